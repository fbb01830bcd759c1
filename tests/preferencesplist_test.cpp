// The user-defaults store: the domain layout, reads from an override
// application, writes to the standard defaults, the destructor's save rule, the
// facade while it is selected, and files shared with Python's plistlib.
#include "common/preferences/mac/preferencesplist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform/domainfile_internal.h"
#include "common/platform/plistbinary_internal.h"
#include "common/platform/plistlimits_internal.h"
#include "common/platform/userdefaults.h"
#include "common/preferences/preferences.h"
#include "common/preferences/preferencesjson.h"
#include "tests/support/concurrentchildren.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using platform::CopyAppValue;
using platform::Object;
using platform::UserDefaults;
using testing::Exists;
using testing::ReadFile;
using testing::RunChildrenAtOnce;
using testing::RunInChild;
using testing::RunInChildExitingAfter;
using testing::RunPython;
using testing::TempHome;
using testing::WriteFile;

constexpr char kApp[] = "org.example.modeller";
constexpr char kOther[] = "org.example.viewer";

const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

class PreferencesPlistTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetApplicationIdentifier(kApp); }
  void TearDown() override {
    PreferencesPlist::SetWriteImmediately(true);
    PreferencesPlist::SetOverridePlist("");
    PreferencesPlist::Destroy();
    platform::SetApplicationIdentifier("");  // nothing is written after the home is gone
  }

  // The standard defaults' object under the category, as the store wrote it.
  static Object Category(const tarnel_ustring& category) {
    return UserDefaults::StandardUserDefaults()->ObjectForKey(category);
  }
  static void SetCategory(const tarnel_ustring& category, const Object& value) {
    UserDefaults::StandardUserDefaults()->SetObjectForKey(value, category);
  }
  static PreferencesPlist& Store() { return *PreferencesPlist::Get(); }
  std::string DomainFile(const std::string& id) const {
    return home_.File("Library/Preferences/" + id + ".plist");
  }
  // Writes the other application's file with plistlib: {"Preferences":
  // {"AutoSaveFreq": 20, "Name": "viewer"}, "Viewer": {"On": True}}.
  void WriteOtherWithPython(const char* format) {
    ASSERT_EQ(::system(("mkdir -p '" + home_.File("Library/Preferences") + "'").c_str()), 0);
    ASSERT_EQ(RunPython("import plistlib\n"
                        "d = {'Preferences': {'AutoSaveFreq': 20, 'Name': 'viewer'},\n"
                        "     'Viewer': {'On': True}}\n"
                        "with open('" +
                        DomainFile(kOther) + "', 'wb') as f:\n  plistlib.dump(d, f, fmt=plistlib." +
                        format + ")\n"),
              0);
  }

  TempHome home_;
};

TEST_F(PreferencesPlistTest, SaveRewritesTheCategoryDictionaryKeepingItsOtherEntries) {
  Object existing = Object::Dictionary();
  existing.SetObjectForKey(Object::StringWithUString("kept"), "Other");
  SetCategory("Preferences", existing);

  EXPECT_TRUE(Store().SaveInt("Preferences", "AutoSaveFreq", 10));
  const Object category = Category("Preferences");
  ASSERT_TRUE(category.IsDictionary());
  EXPECT_EQ(category.ObjectForKey("AutoSaveFreq").GetKind(), Object::Kind::kInteger);
  EXPECT_EQ(category.ObjectForKey("AutoSaveFreq").IntValue(), 10);
  EXPECT_EQ(category.ObjectForKey("Other").StringValue(), tarnel_ustring("kept"));
  EXPECT_EQ(category.Count(), 2u);
  EXPECT_TRUE(Category("preferences").IsNil());  // letter case counts
}

TEST_F(PreferencesPlistTest, PrimitivesStoreNumbersAndStringsOfTheirKind) {
  EXPECT_TRUE(Store().SaveBool("C", "bool", true));
  EXPECT_TRUE(Store().SaveDouble("C", "double", 2.75));
  EXPECT_TRUE(Store().SaveString("C", "string", "12 monkeys"));
  EXPECT_TRUE(Store().SaveInt("C", "int", -3));
  const Object c = Category("C");
  EXPECT_EQ(c.ObjectForKey("bool").GetKind(), Object::Kind::kBool);
  EXPECT_EQ(c.ObjectForKey("double").GetKind(), Object::Kind::kReal);
  EXPECT_EQ(c.ObjectForKey("string").GetKind(), Object::Kind::kString);
  EXPECT_EQ(c.ObjectForKey("int").GetKind(), Object::Kind::kInteger);

  // Each load takes the number the stored object gives; strings only from strings.
  EXPECT_TRUE(Store().LoadBool("C", "bool", false));
  EXPECT_EQ(Store().LoadInt("C", "bool", 9), 1);
  EXPECT_EQ(Store().LoadInt("C", "double", 9), 2);
  EXPECT_EQ(Store().LoadDouble("C", "double", 9), 2.75);
  EXPECT_EQ(Store().LoadDouble("C", "int", 9), -3.0);
  EXPECT_EQ(Store().LoadInt("C", "string", 9), 12);
  EXPECT_TRUE(Store().LoadBool("C", "string", false));
  EXPECT_EQ(Store().LoadString("C", "string", "d"), tarnel_ustring("12 monkeys"));
  EXPECT_EQ(Store().LoadString("C", "int", "d"), tarnel_ustring("d"));

  // Missing names and categories, and a category key that holds no dictionary.
  SetCategory("NotADictionary", Object::NumberWithInt(4));
  for (const char* category : {"C", "Missing", "NotADictionary"}) {
    SCOPED_TRACE(category);
    EXPECT_EQ(Store().LoadInt(category, "missing", 9), 9);
    EXPECT_EQ(Store().LoadDouble(category, "missing", 0.5), 0.5);
    EXPECT_TRUE(Store().LoadBool(category, "missing", true));
    EXPECT_EQ(Store().LoadString(category, "missing", "d"), tarnel_ustring("d"));
    EXPECT_FALSE(Store().IsPreferenceSet(category, "missing"));
  }
  EXPECT_TRUE(Store().CategoryExists("C"));
  EXPECT_TRUE(Store().IsPreferenceSet("C", "int"));
  EXPECT_FALSE(Store().CategoryExists("Missing"));
  EXPECT_FALSE(Store().CategoryExists("NotADictionary"));
}

TEST_F(PreferencesPlistTest, BytesAndVectorsAreNotKept) {
  EXPECT_FALSE(Store().SaveBinary("C", "b", "bytes"));
  EXPECT_FALSE(Store().WriteBinary("C", "b", "bytes"));
  EXPECT_EQ(Store().ReadBinary("C", "b", "def"), "def");
  EXPECT_FALSE(Store().WriteStringVector("V", {"a", "b"}));
  std::vector<tarnel_ustring> out{"unchanged"};
  EXPECT_FALSE(Store().ReadStringVector("V", out));
  EXPECT_EQ(out, std::vector<tarnel_ustring>{"unchanged"});
  EXPECT_TRUE(Category("C").IsNil());
  EXPECT_TRUE(Category("V").IsNil());
}

TEST_F(PreferencesPlistTest, LevelsAndTheOtherFixedAnswers) {
  Store().WriteInt("Preferences", "AutoSave", 1);
  Store().RemoveAllPreferencesExcept("Other", "x");
  EXPECT_EQ(Store().ReadInt("Preferences", "AutoSave", 0), 1);
  EXPECT_EQ(Category("Preferences").ObjectForKey("AutoSave").IntValue(), 1);
  for (const char* name : {"AutoSave", "anything"}) {
    EXPECT_EQ(Store().GetLevel("Preferences", name), kThisComputerOnly);
  }
  for (int level = 0; level <= kShareLevelNone; ++level) {
    EXPECT_FALSE(Store().IsLevelEmpty(static_cast<EShareLevel>(level)));
  }
  EXPECT_EQ(Store().ReadTimestamp(), 0u);
}

TEST_F(PreferencesPlistTest, CategoryOperationsSeeTheDefaultsNotTheCache) {
  PreferencesPlist::SetWriteImmediately(false);
  Store().WriteInt("Deferred", "x", 1);
  EXPECT_FALSE(Store().IsPreferenceSet("Deferred", "x"));
  EXPECT_FALSE(Store().CategoryExists("Deferred"));
  EXPECT_EQ(Store().ReadInt("Deferred", "x", 0), 1);
  Store().SavePreferences();
  EXPECT_TRUE(Store().IsPreferenceSet("Deferred", "x"));
}

TEST_F(PreferencesPlistTest, DeletingLeavesTheCache) {
  Store().WriteInt("P", "x", 1);
  Store().WriteInt("P", "y", 2);
  Store().DeletePreference("P", "x");
  EXPECT_FALSE(Store().IsPreferenceSet("P", "x"));
  EXPECT_TRUE(Store().IsPreferenceSet("P", "y"));
  EXPECT_EQ(Store().ReadInt("P", "x", 0), 1);  // from the cache

  Store().DeleteCategory("P");
  EXPECT_FALSE(Store().CategoryExists("P"));
  EXPECT_EQ(Store().ReadInt("P", "y", 0), 2);
  Store().DeleteCategory("P");  // missing: no error

  Store().DeletePreference("Missing", "x");  // no category: nothing is written
  EXPECT_TRUE(Category("Missing").IsNil());
}

TEST_F(PreferencesPlistTest, DeferredStoreSavesTheDeletedValueAgainAtDestruction) {
  PreferencesPlist::SetWriteImmediately(false);
  Store().WriteInt("P", "x", 1);
  Store().SavePreferences();
  Store().DeletePreference("P", "x");
  EXPECT_FALSE(Store().IsPreferenceSet("P", "x"));
  PreferencesPlist::Destroy();
  EXPECT_EQ(Category("P").ObjectForKey("x").IntValue(), 1);
}

// The destructor tests the class-wide flag as it stands then, not the mode the
// instance was made with.
TEST_F(PreferencesPlistTest, DestructorTestsTheClassWideFlagAtThatMoment) {
  // Made writing immediately, flag off at the end: writes went through at once,
  // and the destructor saves every cached value once more.
  Store().WriteInt("P", "x", 1);
  EXPECT_EQ(Category("P").ObjectForKey("x").IntValue(), 1);
  PreferencesPlist::SetWriteImmediately(false);
  Store().WriteInt("P", "y", 2);
  EXPECT_EQ(Category("P").ObjectForKey("y").IntValue(), 2);  // the instance's mode is fixed
  Store().DeleteCategory("P");
  PreferencesPlist::Destroy();
  EXPECT_EQ(Category("P").ObjectForKey("x").IntValue(), 1);
  EXPECT_EQ(Category("P").ObjectForKey("y").IntValue(), 2);

  // Made deferred, flag on at the end: nothing reaches the defaults but what an
  // explicit SavePreferences passed on.
  Store().WriteInt("Q", "a", 1);  // made now, deferred
  PreferencesPlist::SetWriteImmediately(true);
  Store().WriteInt("Q", "b", 2);
  EXPECT_TRUE(Category("Q").IsNil());
  Store().SavePreferences();
  Store().WriteInt("Q", "c", 3);
  PreferencesPlist::Destroy();
  const Object q = Category("Q");
  EXPECT_EQ(q.ObjectForKey("a").IntValue(), 1);
  EXPECT_EQ(q.ObjectForKey("b").IntValue(), 2);
  EXPECT_TRUE(q.ObjectForKey("c").IsNil());
}

TEST_F(PreferencesPlistTest, StaticsKeepWhatWasSet) {
  EXPECT_TRUE(PreferencesPlist::GetWriteImmediately());
  EXPECT_EQ(PreferencesPlist::GetOverridePlist(), tarnel_ustring());
  PreferencesPlist::SetWriteImmediately(false);
  PreferencesPlist::SetOverridePlist(kOther);
  EXPECT_FALSE(PreferencesPlist::GetWriteImmediately());
  EXPECT_EQ(PreferencesPlist::GetOverridePlist(), tarnel_ustring(kOther));
}

TEST_F(PreferencesPlistTest, PathExistsTestsTheOverridesFile) {
  ASSERT_EQ(::system(("mkdir -p '" + home_.File("Library/Preferences") + "'").c_str()), 0);
  EXPECT_FALSE(PreferencesPlist::PathExists());
  WriteFile(home_.File("Library/Preferences/.plist"), "");
  EXPECT_TRUE(PreferencesPlist::PathExists());  // empty name: ".plist" alone

  PreferencesPlist::SetOverridePlist(kOther);
  EXPECT_FALSE(PreferencesPlist::PathExists());
  WriteFile(DomainFile(kOther), "any bytes");
  EXPECT_TRUE(PreferencesPlist::PathExists());

  // A name that would leave the folder is not probed there.
  WriteFile(home_.File("Library/escape.plist"), "");
  PreferencesPlist::SetOverridePlist("../escape");
  EXPECT_FALSE(PreferencesPlist::PathExists());
}

TEST_F(PreferencesPlistTest, FacadeWhileThisStoreIsSelected) {
  SetPaths(home_.File("private.json").c_str(), home_.File("shared.json").c_str(), "");
  IPreferences* json = Get();
  SetSavePrefsFlag(false, false);
  SetPath("");
  IPreferences* plist = Get();
  EXPECT_EQ(plist, PreferencesPlist::Get());
  EXPECT_NE(plist, json);
  EXPECT_TRUE(GetSavePrefsFlag());
  SetSavePrefsFlag(true, true);  // nothing happens
  Destroy();                     // nothing happens
  EXPECT_EQ(utils::Singleton<PreferencesJson>::static_instance_, json);
  EXPECT_EQ(utils::Singleton<PreferencesPlist>::static_instance_, plist);

  SetWriteImmediately(false);
  EXPECT_FALSE(PreferencesPlist::GetWriteImmediately());
  SetWriteImmediately(true);

  SetPath(kOther);
  EXPECT_EQ(PreferencesPlist::GetOverridePlist(), tarnel_ustring(kOther));
  for (int bits : {0, 1, 127, -1}) {
    EXPECT_EQ(PreferencesExist(static_cast<EPrefsBits>(bits)), 0) << bits;
  }
  ASSERT_EQ(::system(("mkdir -p '" + home_.File("Library/Preferences") + "'").c_str()), 0);
  WriteFile(DomainFile(kOther), "");
  for (int bits : {0, 1, 127, -1}) {
    EXPECT_EQ(PreferencesExist(static_cast<EPrefsBits>(bits)), 127) << bits;
  }

  SetPaths(home_.File("private.json").c_str(), home_.File("shared.json").c_str(), "");
  EXPECT_EQ(Get(), json);
  EXPECT_FALSE(GetSavePrefsFlag());
  SetWriteImmediately(false);  // the JSON-file store is selected: no effect
  EXPECT_TRUE(PreferencesPlist::GetWriteImmediately());
  Destroy();
}

TEST_F(PreferencesPlistTest, WithoutADefaultsObjectSavesFailAndLoadsGiveTheDefault) {
  platform::SetApplicationIdentifier("");
  EXPECT_FALSE(Store().SaveInt("P", "x", 1));
  EXPECT_FALSE(Store().WriteInt("P", "x", 1));
  EXPECT_EQ(Store().ReadInt("P", "x", 0), 1);  // the cache still answers
  EXPECT_EQ(Store().LoadInt("P", "x", 5), 5);
  EXPECT_FALSE(Store().CategoryExists("P"));
  Store().DeleteCategory("P");
  Store().DeletePreference("P", "x");
  Store().Synchronize();
}

// Reads come from the other application; writes and deletions go to the
// running application's standard defaults.
TEST_F(PreferencesPlistTest, OverrideRoutesReadsToTheOtherApplication) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  for (const char* format : {"FMT_BINARY", "FMT_XML"}) {
    SCOPED_TRACE(format);
    PreferencesPlist::SetOverridePlist("");
    PreferencesPlist::Destroy();
    SetCategory("Preferences", Object());
    SetCategory("Viewer", Object());
    WriteOtherWithPython(format);

    SetPath(kOther);
    IPreferences* store = Get();
    EXPECT_EQ(store->ReadInt("Preferences", "AutoSaveFreq", 0), 20);
    EXPECT_EQ(store->ReadString("Preferences", "Name", ""), tarnel_ustring("viewer"));
    EXPECT_TRUE(store->ReadBool("Viewer", "On", false));
    EXPECT_TRUE(store->CategoryExists("Viewer"));
    EXPECT_TRUE(Category("Viewer").IsNil());

    // The first save of a category copies the other application's entries.
    EXPECT_TRUE(store->WriteInt("Preferences", "Added", 5));
    const Object copied = Category("Preferences");
    EXPECT_EQ(copied.ObjectForKey("AutoSaveFreq").IntValue(), 20);
    EXPECT_EQ(copied.ObjectForKey("Added").IntValue(), 5);
    EXPECT_FALSE(store->IsPreferenceSet("Preferences", "Added"));  // not in the other app

    // Deleting a name the other application lacks still writes its category here.
    store->DeletePreference("Viewer", "Missing");
    EXPECT_TRUE(Category("Viewer").ObjectForKey("On").BoolValue());
    store->DeleteCategory("Viewer");
    EXPECT_TRUE(Category("Viewer").IsNil());
    EXPECT_TRUE(store->CategoryExists("Viewer"));  // still there in the other app
  }
  EXPECT_NE(ReadFile(DomainFile(kOther)).find("viewer"), std::string::npos);
}

// A later process starts with an empty cache: a value only the standard
// defaults hold is not found while the override is set.
TEST_F(PreferencesPlistTest, SavedValuesLandInTheStandardDefaultsForTheNextProcess) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  WriteOtherWithPython("FMT_XML");
  EXPECT_EQ(RunInChild([] {
              SetPath(kOther);
              return Get()->WriteInt("Mine", "x", 7) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(RunInChild([] {
              SetPath(kOther);
              const bool hidden = Get()->ReadInt("Mine", "x", -1) == -1;
              SetPath("");
              const bool standard = PreferencesPlist::Get()->LoadInt("Mine", "x", -1) == 7;
              return hidden && standard ? 0 : 1;
            }),
            0);
}

// Values written in one process are read in the next: at normal exit the
// defaults reach their file by themselves (also what a deferred store saves in
// its exit-time teardown); a process ending without exit handlers keeps what
// it synchronized.
TEST_F(PreferencesPlistTest, ValuesWrittenInOneProcessAreReadInTheNext) {
  EXPECT_EQ(RunInChild([] {
              SetPath("");
              Get()->WriteInt("P", "exit", 1);
              return 0;
            }),
            0);
  EXPECT_EQ(RunInChild([] {
              PreferencesPlist::SetWriteImmediately(false);
              SetPath("");
              Get()->WriteString("P", "deferred", "d");
              return 0;
            }),
            0);
  EXPECT_EQ(RunInChild([] {
              SetPath("");
              Get()->WriteDouble("P", "synchronized", 0.5);
              Get()->Synchronize();
              Get()->WriteBool("P", "lost", true);
              ::_exit(0);
              return 1;
            }),
            0);
  EXPECT_EQ(RunInChild([] {
              SetPath("");
              IPreferences* store = Get();
              const bool ok = store->ReadInt("P", "exit", 0) == 1 &&
                              store->ReadString("P", "deferred", "") == tarnel_ustring("d") &&
                              store->ReadDouble("P", "synchronized", 0) == 0.5 &&
                              !store->IsPreferenceSet("P", "lost");
              return ok ? 0 : 1;
            }),
            0);
}

// The defaults' exit-time flush, and a deferred store's save at its teardown,
// re-read a file another process replaced meanwhile; its short text beyond
// ASCII is decoded while the process's thread-local objects are already gone.
TEST_F(PreferencesPlistTest, ExitTimeWritesKeepWhatAnotherProcessWroteMeanwhile) {
  for (const bool write_immediately : {true, false}) {
    SCOPED_TRACE(write_immediately);
    const int status = RunInChildExitingAfter(
        [&] {
          PreferencesPlist::SetWriteImmediately(write_immediately);
          SetPath("");
          return Get()->WriteString("hbPlain", "a", tarnel_ustring::FromUtf8("café crème")) ? 0 : 1;
        },
        [] {
          EXPECT_EQ(RunInChild([] {
                      SetPath("");
                      Get()->WriteString("hbPlain", "b", tarnel_ustring::FromUtf8("crème-brûlée"));
                      Get()->Synchronize();
                      return LastSaveError().empty() ? 0 : 1;
                    }),
                    0);
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(RunInChild([] {
                SetPath("");
                const bool a = Get()->ReadString("hbPlain", "a", "").utf8() == "café crème";
                const bool b = Get()->ReadString("hbPlain", "b", "").utf8() == "crème-brûlée";
                return a && b ? 0 : 1;
              }),
              0);
    ASSERT_EQ(::unlink(DomainFile(kApp).c_str()), 0);
  }
}

// A host learns that the domain's file was damaged and that the next write
// keeps its bytes; once written, the file is read again without complaint.
TEST_F(PreferencesPlistTest, LastLoadErrorTellsTheHostOfADamagedDomainFile) {
  const std::string file = DomainFile(kApp);
  ASSERT_TRUE(std::filesystem::create_directories(home_.File("Library/Preferences")));
  const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>Preferences</key>";
  WriteFile(file, damaged);
  SetPath("");
  EXPECT_EQ(LastLoadError().utf8(),
            file +
                " does not hold a property list dictionary. Nothing of it was read; the next "
                "write keeps its bytes as " +
                file + ".unreadable.");
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSaveFreq", 0), 0);
  Get()->WriteInt("Preferences", "AutoSaveFreq", 10);
  Get()->Synchronize();
  EXPECT_EQ(LastSaveError().utf8(), "");
  EXPECT_EQ(LastLoadError().utf8(), "");
  EXPECT_EQ(ReadFile(file + ".unreadable"), damaged);
  EXPECT_EQ(RunInChild([] {
              SetPath("");
              return LastLoadError().empty() &&
                             Get()->ReadInt("Preferences", "AutoSaveFreq", 0) == 10
                         ? 0
                         : 1;
            }),
            0);
}

// Another program's binary file holding a string with U+0000 in it: read
// through the override name and written back into the standard domain, the
// string arrives whole, and the file holds exactly what was meant (plistlib
// reads it as the same dictionary).
TEST_F(PreferencesPlistTest, StringsWithNullFromOtherProgramsArriveWhole) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  ASSERT_EQ(::system(("mkdir -p '" + home_.File("Library/Preferences") + "'").c_str()), 0);
  ASSERT_EQ(RunPython("import plistlib\n"
                      "d = {'Cat': {'S': '\\u00e9\\x00' + 'x' * 40, '\\x00k': 'nul key'}}\n"
                      "open('" +
                      DomainFile(kOther) +
                      "', 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n"),
            0);
  SetPath(kOther);
  const tarnel_ustring expected(u"\u00e9" + std::u16string(1, u'\0') + std::u16string(40, u'x'));
  EXPECT_EQ(Get()->ReadString("Cat", "S", ""), expected);
  EXPECT_TRUE(Get()->WriteInt("Cat", "N", 1));  // copies the category into the standard domain
  Get()->Synchronize();

  std::string out;
  ASSERT_EQ(RunPython("import plistlib\n"
                      "d = plistlib.load(open('" +
                          DomainFile(kApp) +
                          "', 'rb'))\n"
                          "print(d == {'Cat': {'S': '\\u00e9\\x00' + 'x' * 40, '\\x00k': 'nul key',"
                          " 'N': 1}})\n",
                      &out),
            0);
  EXPECT_EQ(out, "True\n");
  EXPECT_EQ(CopyAppValue("Cat", kApp).ObjectForKey("S").StringValue(), expected);
  // Every byte of the file is the encoding of what it holds, nothing else.
  const std::string bytes = ReadFile(DomainFile(kApp));
  EXPECT_EQ(platform::internal::WriteBinaryPlist(platform::internal::ParseDictionary(bytes)),
            bytes);
}

// A string with a control character that XML cannot carry is kept as it is:
// its domain is written in the binary format, which plistlib reads; once no
// such string is left, the domain is XML again.
TEST_F(PreferencesPlistTest, ControlCharactersKeepTheDomainReadable) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  SetPath("");
  IPreferences* store = Get();
  const tarnel_ustring control(u"bell \u0007 esc \u001b end");
  EXPECT_TRUE(store->WriteString("C", "control", control));
  EXPECT_TRUE(store->WriteString("C", "plain", u"tab\tline\n"));
  EXPECT_TRUE(store->WriteString("C", "return", u"cr\r crlf\r\n"));
  store->Synchronize();
  EXPECT_EQ(ReadFile(DomainFile(kApp)).rfind("bplist00", 0), 0u);
  const std::string read =
      "import plistlib\nd = plistlib.load(open('" + DomainFile(kApp) +
      "', 'rb'))\nprint(repr(d['C']['control']), repr(d['C']['plain']), repr(d['C']['return']))\n";
  std::string out;
  ASSERT_EQ(RunPython(read, &out), 0);
  EXPECT_EQ(out, "'bell \\x07 esc \\x1b end' 'tab\\tline\\n' 'cr\\r crlf\\r\\n'\n");
  PreferencesPlist::Destroy();
  platform::SetApplicationIdentifier("");  // read back from the file
  platform::SetApplicationIdentifier(kApp);
  EXPECT_EQ(Get()->ReadString("C", "control", ""), control);

  EXPECT_TRUE(Get()->WriteString("C", "control", "none left"));
  EXPECT_TRUE(Get()->WriteString("C", "return", "none either"));
  Get()->Synchronize();
  EXPECT_EQ(ReadFile(DomainFile(kApp)).rfind("<?xml", 0), 0u);
  ASSERT_EQ(RunPython(read, &out), 0);
  EXPECT_EQ(out, "'none left' 'tab\\tline\\n' 'none either'\n");
}

// A negative zero, which the XML writer would write as 0.0, also keeps its
// domain in the binary format and comes back with its sign.
TEST_F(PreferencesPlistTest, NegativeZeroKeepsItsSign) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  SetPath("");
  EXPECT_TRUE(Get()->WriteDouble("C", "zero", -0.0));
  Get()->Synchronize();
  EXPECT_NE(ReadFile(DomainFile(kApp)).find("<real>-0.0</real>"), std::string::npos);
  std::string out;
  ASSERT_EQ(RunPython("import plistlib\nprint(repr(plistlib.load(open('" + DomainFile(kApp) +
                          "', 'rb'))['C']['zero']))\n",
                      &out),
            0);
  EXPECT_EQ(out, "-0.0\n");
  PreferencesPlist::Destroy();
  platform::SetApplicationIdentifier("");  // read back from the file
  platform::SetApplicationIdentifier(kApp);
  EXPECT_TRUE(std::signbit(Get()->ReadDouble("C", "zero", 1.0)));
}

// A domain the file cannot hold (here a string past a narrowed size limit)
// is not written: the save's failure is reported and the file stays.
TEST_F(PreferencesPlistTest, DomainTheFileCannotHoldIsReportedAndNotWritten) {
  SetPath("");
  EXPECT_TRUE(Get()->WriteInt("C", "n", 1));
  Get()->Synchronize();
  ASSERT_EQ(LastSaveError(), tarnel_ustring());
  const std::string before = ReadFile(DomainFile(kApp));
  const platform::internal::ScopedPlistLimits limits({.bytes = 4096});
  EXPECT_TRUE(Get()->WriteString("C", "s", tarnel_ustring::FromUtf8(std::string(5000, 'x'))));
  Get()->Synchronize();
  EXPECT_EQ(LastSaveError().utf8().rfind("cannot write " + DomainFile(kApp) + ": ", 0), 0u)
      << LastSaveError().utf8();
  EXPECT_EQ(ReadFile(DomainFile(kApp)), before);
}

// A category or name the file cannot hold as written is refused by the save
// primitives: nothing reaches the defaults, and a write that saves at once
// returns false. So is a string value with an unpaired surrogate, which no strict
// reader of the domain file takes; other string values are kept whatever they
// hold. The cache, as the base class has it, keeps what was written.
TEST_F(PreferencesPlistTest, KeysTheFileCannotHoldAreRefused) {
  const tarnel_ustring nul(std::u16string(u"a\0b", 3));
  const tarnel_ustring high(std::u16string(u"k\xD800", 2));
  const tarnel_ustring low(std::u16string(u"k\xDC00", 2));
  for (const bool immediately : {true, false}) {
    SCOPED_TRACE(immediately ? "immediately" : "deferred");
    PreferencesPlist::Destroy();
    PreferencesPlist::SetWriteImmediately(immediately);
    for (const auto& [category, name] :
         {std::pair{nul, tarnel_ustring("n")}, std::pair{tarnel_ustring("C"), nul},
          std::pair{tarnel_ustring("C"), high}, std::pair{tarnel_ustring("C"), low},
          std::pair{high, tarnel_ustring("n")}}) {
      EXPECT_EQ(Store().WriteInt(category, name, 1), !immediately);
      EXPECT_EQ(Store().WriteString(category, name, "v"), !immediately);
      EXPECT_FALSE(Store().SaveInt(category, name, 1));
      EXPECT_FALSE(Store().SaveString(category, name, "v"));
      EXPECT_EQ(Store().LoadInt(category, name, 9), 9);
      EXPECT_FALSE(Store().IsPreferenceSet(category, name));
    }
    Store().SavePreferences();
    EXPECT_TRUE(Category("C").IsNil());
    EXPECT_TRUE(Category(nul).IsNil());
  }
  PreferencesPlist::Destroy();
  PreferencesPlist::SetWriteImmediately(true);
  const tarnel_ustring odd(std::u16string(u"x\0y\x01", 4));
  EXPECT_TRUE(Store().WriteString("C", "odd", odd));
  EXPECT_EQ(Store().LoadString("C", "odd", ""), odd);
  for (const tarnel_ustring& lone : {high, low}) {
    EXPECT_FALSE(Store().SaveString("C", "lone", lone));
    EXPECT_FALSE(Store().WriteString("C", "lone", lone));
    EXPECT_FALSE(Store().WriteVariant("C", "lone", utils::Variant(lone)));
  }
  EXPECT_FALSE(Store().IsPreferenceSet("C", "lone"));
  Store().Synchronize();
  std::string out;
  ASSERT_EQ(RunPython("import plistlib\n"
                      "with open('" +
                          DomainFile(kApp) +
                          "', 'rb') as f:\n"
                          "  print(repr(plistlib.load(f)['C']))\n",
                      &out),
            0);
  EXPECT_EQ(out, "{'odd': 'x\\x00y\\x01'}\n");
}

// Processes of one application that each write names of their own, half in
// one shared category and half in a category of their own, and exit normally
// at the same moment, keep every name, round after round.
TEST_F(PreferencesPlistTest, ProcessesOfOneApplicationKeepEveryName) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 5;
  auto name = [](int round, int process, int k) {
    return tarnel_ustring(
        ("r" + std::to_string(round) + "p" + std::to_string(process) + "k" + std::to_string(k))
            .c_str());
  };
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(RunChildrenAtOnce(kProcesses,
                                [&](int i) {
                                  SetPath("");
                                  IPreferences* store = Get();
                                  bool ok = true;
                                  for (int k = 0; k < 10; ++k) {
                                    const int value = round * 1000 + i * 100 + k;
                                    ok &= store->WriteInt("Shared", name(round, i, k), value);
                                    ok &= store->WriteInt(("Private" + std::to_string(i)).c_str(),
                                                          name(round, i, k), value);
                                  }
                                  return ok ? 0 : 1;
                                }),
              kProcesses);
  }
  int kept = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kProcesses; ++i) {
      for (int k = 0; k < 10; ++k) {
        const int value = round * 1000 + i * 100 + k;
        kept += Store().LoadInt("Shared", name(round, i, k), -1) == value;
        kept += Store().LoadInt(("Private" + std::to_string(i)).c_str(), name(round, i, k), -1) ==
                value;
      }
    }
  }
  EXPECT_EQ(kept, kRounds * kProcesses * 20);
}

// What the store and the flat functions wrote, read back by plistlib.
TEST_F(PreferencesPlistTest, PlistlibReadsTheStandardDomain) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  SetPath("");
  IPreferences* store = Get();
  store->WriteInt("Preferences", "AutoSaveFreq", 10);
  store->WriteDouble("Preferences", "Ratio", 0.1);
  store->WriteBool("Preferences", "AutoSave", true);
  store->WriteString("Workspace\\Trays\\Dialogs\\Layers", "Title", u"Ebenen \u00fc");
  preferences::WriteDefaultInt(W(u"Preferences"), W(u"AutoSaveFreq"), -5);
  preferences::WriteDefaultDouble(W(u"Preferences"), W(u"Ratio"), 1.0 / 3);
  preferences::WriteDefaultBool(W(u"Preferences"), W(u"AutoSave"), false);
  preferences::SetDefaultLocation(W(u"Loc"));
  preferences::WriteDefaultString(W(u"Preferences"), W(u"Name"), W(u"x.y"));
  preferences::SetDefaultLocation(W(u""));
  store->Synchronize();

  std::string out;
  ASSERT_EQ(RunPython("import plistlib\n"
                      "with open('" +
                          DomainFile(kApp) +
                          "', 'rb') as f:\n  d = plistlib.load(f)\n"
                          "for k in sorted(d):\n"
                          "  v = d[k]\n"
                          "  if isinstance(v, dict):\n"
                          "    for n in sorted(v):\n"
                          "      print(k, '/', n, type(v[n]).__name__, repr(v[n]))\n"
                          "  else:\n"
                          "    print(k, type(v).__name__, repr(v))\n",
                      &out),
            0);
  EXPECT_EQ(out,
            "Loc.Preferences.Name str 'x.y'\n"
            "Preferences / AutoSave bool True\n"
            "Preferences / AutoSaveFreq int 10\n"
            "Preferences / Ratio float 0.1\n"
            "Preferences.AutoSave str 'NO'\n"
            "Preferences.AutoSaveFreq str '-5'\n"
            "Preferences.Ratio str '0.333333333333333'\n"
            "Workspace\\Trays\\Dialogs\\Layers / Title str 'Ebenen \u00fc'\n");
}

}  // namespace
}  // namespace tarnel::prefs
