// The user-defaults stand-in: domains as property-list files, what reaches the
// file and when, the identifier rules, number and string values, and files
// that are damaged or hostile.
#include "common/platform/userdefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/platform/domainfile_internal.h"
#include "common/platform/plistbinary_internal.h"
#include "common/platform/plistlib_internal.h"
#include "common/platform/plistlimits_internal.h"
#include "common/platform/plistobject_internal.h"
#include "common/platform/plistxml_internal.h"
#include "common/utils/filelock_internal.h"
#include "tests/support/concurrentchildren.h"
#include "tests/support/faultinjection.h"
#include "tests/support/testsupport.h"

namespace tarnel::platform {
namespace {

using testing::Exists;
using testing::FaultInjection;
using testing::ReadFile;
using testing::RunChildrenAtOnce;
using testing::RunInChild;
using testing::RunPython;
using testing::TempHome;
using testing::WriteFile;

constexpr char kApp[] = "org.example.modeller";

// First in the file: later cases set the identifier.
TEST(UserDefaultsIdentifier, DefaultsToTheExecutablesName) {
  EXPECT_EQ(GetApplicationIdentifier(), tarnel_ustring("userdefaults_test"));
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationIdentifier(kApp);
    ::mkdir(home_.File("Library").c_str(), 0700);
    ::mkdir(home_.File("Library/Preferences").c_str(), 0700);
  }
  // Leaves no domain that could be written outside the temporary home later.
  void TearDown() override { SetApplicationIdentifier(""); }

  std::string DomainFile(const std::string& id) const {
    return home_.File("Library/Preferences/" + id + ".plist");
  }
  static UserDefaults& Defaults() { return *UserDefaults::StandardUserDefaults(); }

  TempHome home_;
};

// An XML property list holding `body` as its top-level object.
std::string Xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</plist>\n";
}

// Builds a binary property list from encoded objects; object i's references
// are indexes. Object 0 is the top.
std::string Binary(const std::vector<std::string>& objects, unsigned ref_size) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  const std::uint64_t table = out.size();
  for (std::uint64_t off : offsets) {
    for (int k = 3; k >= 0; --k) out += static_cast<char>(off >> (8 * k));
  }
  auto be64 = [&](std::uint64_t v) {
    for (int k = 7; k >= 0; --k) out += static_cast<char>(v >> (8 * k));
  };
  out += std::string(6, '\0');
  out += static_cast<char>(4);  // offset size
  out += static_cast<char>(ref_size);
  be64(objects.size());
  be64(0);
  be64(table);
  return out;
}

// Encodes a reference of `size` bytes.
std::string Ref(std::uint64_t index, unsigned size) {
  std::string r;
  for (int k = static_cast<int>(size) - 1; k >= 0; --k) r += static_cast<char>(index >> (8 * k));
  return r;
}

// A container marker with its count (counts from 15 take an int object).
std::string Container(unsigned kind, std::uint64_t count) {
  std::string m;
  if (count < 15) return std::string(1, static_cast<char>((kind << 4) | count));
  m += static_cast<char>((kind << 4) | 0xF);
  m += static_cast<char>(0x13);
  for (int k = 7; k >= 0; --k) m += static_cast<char>(count >> (8 * k));
  return m;
}

// {"k": object 2} with object 1 the key; the caller appends objects from 2 on.
std::vector<std::string> DictOfK(unsigned ref_size) {
  return {Container(0xD, 1) + Ref(1, ref_size) + Ref(2, ref_size), "\x51k"};
}

TEST_F(UserDefaultsTest, ValuesReachTheFileAtSynchronizeAsXml) {
  Object category = Object::Dictionary();
  category.SetObjectForKey(Object::NumberWithInt(10), "AutoSaveFreq");
  Defaults().SetObjectForKey(category, "Preferences");
  EXPECT_FALSE(Exists(DomainFile(kApp)));  // pending until synchronized
  EXPECT_TRUE(Defaults().Synchronize());
  const std::string xml = ReadFile(DomainFile(kApp));
  EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<key>AutoSaveFreq</key>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<integer>10</integer>"), std::string::npos) << xml;
}

TEST_F(UserDefaultsTest, CreatesThePreferencesFolderWhenItFirstWrites) {
  ::rmdir(home_.File("Library/Preferences").c_str());
  ::rmdir(home_.File("Library").c_str());
  Defaults().SetObjectForKey(Object::StringWithUString("v"), "k");
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_TRUE(Exists(DomainFile(kApp)));
}

// One child process writes, the next one reads: at normal exit the changes are
// written by themselves; a process that ends without exit handlers keeps only
// what it synchronized.
TEST_F(UserDefaultsTest, ValuesSurviveTheProcess) {
  EXPECT_EQ(RunInChild([] {
              UserDefaults::StandardUserDefaults()->SetObjectForKey(Object::NumberWithInt(1),
                                                                    "at-exit");
              return 0;
            }),
            0);
  EXPECT_EQ(RunInChild([] {
              UserDefaults* d = UserDefaults::StandardUserDefaults();
              d->SetObjectForKey(Object::NumberWithInt(2), "synchronized");
              d->Synchronize();
              d->SetObjectForKey(Object::NumberWithInt(3), "lost");
              ::_exit(0);
              return 1;
            }),
            0);
  EXPECT_EQ(RunInChild([] {
              UserDefaults* d = UserDefaults::StandardUserDefaults();
              const bool ok = d->ObjectForKey("at-exit").IntValue() == 1 &&
                              d->ObjectForKey("synchronized").IntValue() == 2 &&
                              d->ObjectForKey("lost").IsNil();
              return ok ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Defaults().ObjectForKey("synchronized").IntValue(), 2);
}

// Another process's changes to other keys are kept when this one writes, and
// become visible to it.
TEST_F(UserDefaultsTest, WritesMergeWithWhatOtherProcessesWrote) {
  Defaults().SetObjectForKey(Object::NumberWithInt(1), "mine");
  Defaults().SetObjectForKey(Object::NumberWithInt(1), "both");
  EXPECT_EQ(RunInChild([] {
              UserDefaults* d = UserDefaults::StandardUserDefaults();
              d->RemoveObjectForKey("mine");  // the child's copy of the parent's change
              d->SetObjectForKey(Object::NumberWithInt(2), "theirs");
              d->SetObjectForKey(Object::NumberWithInt(2), "both");
              ::_exit(d->Synchronize() ? 0 : 1);
              return 1;
            }),
            0);
  EXPECT_EQ(Defaults().ObjectForKey("theirs").IntValue(), 2);
  EXPECT_EQ(Defaults().ObjectForKey("both").IntValue(), 1);  // this process's change wins
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(Defaults().ObjectForKey("mine").IntValue(), 1);
  EXPECT_EQ(CopyAppValue("theirs", kApp).IntValue(), 2);
}

// A change is what the caller's dictionary differs in from what it read, even
// when another process wrote the file in between: the other's names stay,
// in the file and in what this process reads.
TEST_F(UserDefaultsTest, ChangesAreWhatTheCallerChangedInWhatItRead) {
  Object c = Object::Dictionary();
  c.SetObjectForKey(Object::NumberWithInt(1), "gone");
  Defaults().SetObjectForKey(c, "C");
  ASSERT_TRUE(Defaults().Synchronize());

  Object mine = Defaults().ObjectForKey("C").MutableCopy();
  EXPECT_EQ(RunInChild([] {
              UserDefaults* d = UserDefaults::StandardUserDefaults();
              Object theirs = d->ObjectForKey("C").MutableCopy();
              theirs.SetObjectForKey(Object::NumberWithInt(2), "theirs");
              d->SetObjectForKey(theirs, "C");
              Object fresh = Object::Dictionary();  // a category new to both
              fresh.SetObjectForKey(Object::NumberWithInt(2), "theirs");
              d->SetObjectForKey(fresh, "New");
              ::_exit(d->Synchronize() ? 0 : 1);
              return 1;
            }),
            0);
  EXPECT_TRUE(Defaults().ObjectForKey("Unrelated").IsNil());  // a read that sees their file
  mine.SetObjectForKey(Object::NumberWithInt(3), "mine");
  mine.RemoveObjectForKey("gone");
  Defaults().SetObjectForKey(mine, "C");
  EXPECT_EQ(Defaults().ObjectForKey("C").ObjectForKey("theirs").IntValue(), 2);
  Object fresh = Object::Dictionary();
  fresh.SetObjectForKey(Object::NumberWithInt(3), "mine");
  Defaults().SetObjectForKey(fresh, "New");
  ASSERT_TRUE(Defaults().Synchronize());

  SetApplicationIdentifier("");  // read the file again
  SetApplicationIdentifier(kApp);
  for (const char* category : {"C", "New"}) {
    SCOPED_TRACE(category);
    const Object back = Defaults().ObjectForKey(category);
    EXPECT_EQ(back.ObjectForKey("theirs").IntValue(), 2);
    EXPECT_EQ(back.ObjectForKey("mine").IntValue(), 3);
    EXPECT_EQ(back.Count(), 2u);
  }
}

TEST_F(UserDefaultsTest, TheDomainFollowsTheIdentifierAndTheHome) {
  Defaults().SetObjectForKey(Object::NumberWithInt(1), "k");
  SetApplicationIdentifier("org.example.other");
  EXPECT_TRUE(Exists(DomainFile(kApp)));  // the old domain was written out on the switch
  EXPECT_TRUE(Defaults().ObjectForKey("k").IsNil());
  EXPECT_EQ(CopyAppValue("k", kApp).IntValue(), 1);
  EXPECT_EQ(GetApplicationIdentifier(), tarnel_ustring("org.example.other"));

  TempHome second;
  EXPECT_TRUE(CopyAppValue("k", kApp).IsNil());
  Defaults().SetObjectForKey(Object::NumberWithInt(2), "k");
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_TRUE(Exists(second.File("Library/Preferences/org.example.other.plist")));
}

TEST_F(UserDefaultsTest, IdentifierRules) {
  SetApplicationIdentifier("");
  EXPECT_EQ(UserDefaults::StandardUserDefaults(), nullptr);
  EXPECT_EQ(DomainPath(""), tarnel_ustring());

  for (const char* id : {"a/b", ".", "..", "../Library", "/etc/passwd"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(NamesDomain(id));
    EXPECT_EQ(DomainPath(id), tarnel_ustring());
    EXPECT_TRUE(CopyAppValue("k", id).IsNil());
    // A running application under such a name keeps its defaults in memory.
    SetApplicationIdentifier(id);
    ASSERT_NE(UserDefaults::StandardUserDefaults(), nullptr);
    Defaults().SetObjectForKey(Object::NumberWithInt(1), "k");
    EXPECT_EQ(Defaults().ObjectForKey("k").IntValue(), 1);
    EXPECT_FALSE(Defaults().Synchronize());
  }
  EXPECT_FALSE(NamesDomain(tarnel_ustring(std::u16string(u"a\0b", 3))));
  EXPECT_TRUE(NamesDomain("..."));
  EXPECT_EQ(DomainPath("x"),
            tarnel_ustring((home_.path() + "/Library/Preferences/x.plist").c_str()));
  // No file was written for any of them.
  EXPECT_TRUE(std::filesystem::is_empty(home_.File("Library/Preferences")));
  EXPECT_FALSE(Exists(home_.File("Library/.plist")));
}

TEST_F(UserDefaultsTest, ObjectsAreValues) {
  Object category = Object::Dictionary();
  category.SetObjectForKey(Object::NumberWithInt(1), "a");
  Defaults().SetObjectForKey(category, "C");
  category.SetObjectForKey(Object::NumberWithInt(2), "a");  // after it was handed over
  EXPECT_EQ(Defaults().ObjectForKey("C").ObjectForKey("a").IntValue(), 1);

  Object fetched = Defaults().ObjectForKey("C");
  Object copy = fetched.MutableCopy();
  copy.RemoveObjectForKey("a");
  fetched.SetObjectForKey(Object::NumberWithInt(3), "b");
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_EQ(fetched.Count(), 2u);
  EXPECT_EQ(Defaults().ObjectForKey("C").Count(), 1u);

  // A child taken out of a dictionary outlives the dictionary and stays as it was.
  Object inner;
  {
    Object outer = Object::Dictionary();
    Object d = Object::Dictionary();
    d.SetObjectForKey(Object::StringWithUString("x"), "s");
    outer.SetObjectForKey(d, "d");
    inner = outer.ObjectForKey("d");
    outer.SetObjectForKey(Object::NumberWithInt(0), "d");
  }
  EXPECT_EQ(inner.ObjectForKey("s").StringValue(), tarnel_ustring("x"));

  // Keys are held by their length: "a" and "a" followed by U+0000 are two.
  const tarnel_ustring nul(std::u16string(u"a\0", 2));
  category.SetObjectForKey(Object::NumberWithInt(7), nul);
  EXPECT_EQ(category.ObjectForKey(nul).IntValue(), 7);
  EXPECT_EQ(category.ObjectForKey("a").IntValue(), 2);
  // Other objects ignore key calls.
  Object number = Object::NumberWithInt(1);
  number.SetObjectForKey(Object::NumberWithInt(1), "k");
  EXPECT_TRUE(number.ObjectForKey("k").IsNil());
  EXPECT_EQ(number.IntValue(), 1);
}

TEST(UserDefaultsObject, NumberValues) {
  struct Case {
    const char* what;
    Object object;
    int int_value;
    double double_value;
    bool bool_value;
  };
  const Case cases[] = {
      {"int", Object::NumberWithInt(-5), -5, -5.0, true},
      {"int max", Object::NumberWithInt(INT_MAX), INT_MAX, INT_MAX, true},
      {"zero", Object::NumberWithInt(0), 0, 0.0, false},
      {"real", Object::NumberWithDouble(2.9), 2, 2.9, true},
      {"negative real", Object::NumberWithDouble(-2.9), -2, -2.9, true},
      {"huge real", Object::NumberWithDouble(1e300), INT_MAX, 1e300, true},
      {"small real", Object::NumberWithDouble(0.25), 0, 0.25, true},
      {"true", Object::NumberWithBool(true), 1, 1.0, true},
      {"false", Object::NumberWithBool(false), 0, 0.0, false},
      {"nil", Object(), 0, 0.0, false},
      {"dictionary", Object::Dictionary(), 0, 0.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.object.IntValue(), c.int_value) << c.what;
    EXPECT_EQ(c.object.DoubleValue(), c.double_value) << c.what;
    EXPECT_EQ(c.object.BoolValue(), c.bool_value) << c.what;
    EXPECT_EQ(c.object.StringValue(), tarnel_ustring()) << c.what;
  }
  EXPECT_TRUE(Object::NumberWithBool(true).IsNumber());
  EXPECT_FALSE(Object::StringWithUString("1").IsNumber());
}

// Strings give the number their leading text spells after white space.
TEST(UserDefaultsObject, StringValues) {
  struct Case {
    const char* text;
    int int_value;
    double double_value;
    bool bool_value;
  };
  const Case cases[] = {
      {"42", 42, 42.0, true},
      {"  -7 apples", -7, -7.0, true},
      {"+3", 3, 3.0, true},
      {"3.75", 3, 3.75, true},
      {"\t1e+20", 1, 1e20, true},
      {".5", 0, 0.5, false},
      {"0.333333333333333", 0, 0.333333333333333, false},
      {"1e", 1, 1.0, true},
      {"abc", 0, 0.0, false},
      {"", 0, 0.0, false},
      {"-", 0, 0.0, false},
      {"99999999999", INT_MAX, 99999999999.0, true},
      {"-99999999999", INT_MIN, -99999999999.0, true},
      {"YES", 0, 0.0, true},
      {"yes", 0, 0.0, true},
      {"true", 0, 0.0, true},
      {"NO", 0, 0.0, false},
      {"00012", 12, 12.0, true},
      {"0", 0, 0.0, false},
      {"1e999", 1, HUGE_VAL, true},
      {"inf", 0, HUGE_VAL, false},
      {" -Infinity", 0, -HUGE_VAL, false},
  };
  for (const Case& c : cases) {
    const Object s = Object::StringWithUString(c.text);
    EXPECT_TRUE(s.IsString()) << c.text;
    EXPECT_EQ(s.IntValue(), c.int_value) << c.text;
    EXPECT_EQ(s.DoubleValue(), c.double_value) << c.text;
    EXPECT_EQ(s.BoolValue(), c.bool_value) << c.text;
    EXPECT_EQ(s.StringValue(), tarnel_ustring(c.text)) << c.text;
  }
  const tarnel_ustring wide(u"Größe \U0001F600");
  EXPECT_EQ(Object::StringWithUString(wide).StringValue(), wide);
}

TEST_F(UserDefaultsTest, ReadsOtherApplicationsFilesXmlOrBinary) {
  WriteFile(DomainFile("org.example.xml"),
            Xml("<dict><key>Preferences</key><dict><key>AutoSaveFreq</key><integer>10</integer>"
                "<key>Ratio</key><real>2.5</real><key>On</key><true/>"
                "<key>Name</key><string>A &amp; B</string></dict>"
                "<key>List</key><array><integer>1</integer></array></dict>"));
  const Object category = CopyAppValue("Preferences", "org.example.xml");
  ASSERT_TRUE(category.IsDictionary());
  EXPECT_EQ(category.ObjectForKey("AutoSaveFreq").IntValue(), 10);
  EXPECT_EQ(category.ObjectForKey("Ratio").DoubleValue(), 2.5);
  EXPECT_TRUE(category.ObjectForKey("On").BoolValue());
  EXPECT_EQ(category.ObjectForKey("Name").StringValue(), tarnel_ustring("A & B"));
  EXPECT_EQ(CopyAppValue("List", "org.example.xml").GetKind(), Object::Kind::kOther);
  EXPECT_TRUE(CopyAppValue("Missing", "org.example.xml").IsNil());
  EXPECT_TRUE(CopyAppValue("Preferences", "org.example.none").IsNil());

  // {"k": 7}
  WriteFile(
      DomainFile("org.example.bin"),
      Binary({Container(0xD, 1) + Ref(1, 1) + Ref(2, 1), "\x51k", std::string("\x10\x07")}, 1));
  EXPECT_EQ(CopyAppValue("k", "org.example.bin").IntValue(), 7);

  // Another application's file is only read.
  const std::string before = ReadFile(DomainFile("org.example.bin"));
  Defaults().SetObjectForKey(Object::NumberWithInt(1), "k");
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(ReadFile(DomainFile("org.example.bin")), before);

  // A change of the file is seen at the next read.
  WriteFile(
      DomainFile("org.example.bin"),
      Binary({Container(0xD, 1) + Ref(1, 1) + Ref(2, 1), "\x51k", std::string("\x10\x08")}, 1));
  EXPECT_EQ(CopyAppValue("k", "org.example.bin").IntValue(), 8);
}

// Another program's domain file, with every kind of value the formats hold:
// rewritten here with one more value, it keeps all of them, exactly (Python's
// plistlib reads the same dictionary back), in the format that holds them.
TEST_F(UserDefaultsTest, FilesFromOtherProgramsKeepEveryValueWhenRewritten) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  const std::string common =
      "import plistlib, datetime\n"
      "d = {'C': {'long': '\\u00e9' * 100, 'astral': '\\U0001F600', 'neg': -5, 'i16': 300,\n"
      "           'i32': 70000, 'i64': 2**40, 'real': 0.1, 'yes': True, 'no': False,\n"
      "           'data': b'\\x00\\xff' * 20, 'date': datetime.datetime(2020, 1, 2, 3, 4, 5),\n"
      "           'array': [1, 'two', [3.5]], 'nested': {'k': 'v'}, 'empty': ''},\n"
      "     'ascii': 'x' * 20}\n";
  const std::string binary_only =
      "d['C'].update({'nul': 'a\\x00b', 'ctl': 'x\\x01y', 'big': 2**63 + 5,\n"
      "               'uid': plistlib.UID(300), 'many': list(range(40))})\n"
      "d['a\\x00key'] = 1\n";
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    SetApplicationIdentifier("");
    const std::string make = common + (binary ? binary_only : "");
    ASSERT_EQ(
        RunPython(make + "open('" + DomainFile(kApp) + "', 'wb').write(plistlib.dumps(d, fmt=" +
                  (binary ? "plistlib.FMT_BINARY" : "plistlib.FMT_XML") + "))\n"),
        0);
    SetApplicationIdentifier(kApp);
    const Object c = Defaults().ObjectForKey("C");
    EXPECT_EQ(c.ObjectForKey("long").StringValue(), tarnel_ustring(std::u16string(100, u'\u00e9')));
    EXPECT_EQ(c.ObjectForKey("neg").IntValue(), -5);
    EXPECT_EQ(c.ObjectForKey("i64").DoubleValue(), 1099511627776.0);
    if (binary) {
      EXPECT_EQ(c.ObjectForKey("nul").StringValue(), tarnel_ustring(std::u16string(u"a\0b", 3)));
      EXPECT_EQ(c.ObjectForKey("big").DoubleValue(), 9223372036854775813.0);
      EXPECT_EQ(Defaults().ObjectForKey(tarnel_ustring(std::u16string(u"a\0key", 5))).IntValue(),
                1);
    }

    Defaults().SetObjectForKey(Object::NumberWithInt(1), "added");
    ASSERT_TRUE(Defaults().Synchronize());
    const std::string bytes = ReadFile(DomainFile(kApp));
    EXPECT_EQ(bytes.rfind(binary ? "bplist00" : "<?xml", 0), 0u);
    std::string out;
    ASSERT_EQ(RunPython(make +
                            "d['added'] = 1\n"
                            "r = plistlib.load(open('" +
                            DomainFile(kApp) +
                            "', 'rb'))\n"
                            "print(r == d or (r, d))\n",
                        &out),
              0);
    EXPECT_EQ(out, "True\n");
    if (binary) {
      // Every byte of the file is the encoding of what it holds, nothing else.
      EXPECT_EQ(internal::WriteBinaryPlist(internal::ParseDictionary(bytes)), bytes);
    }
  }
}

// Which strings and keys the XML format holds as they are; a domain holding
// any other is written in the binary format.
TEST(UserDefaultsFormat, XmlHoldsWhatItsReadersKeep) {
  const struct {
    std::u16string text;
    bool xml;
  } cases[] = {
      {u"plain", true},
      {u"tab\t line\n", true},
      {u"\u00e9 \U0001F600 \uFFFD", true},
      {u"", true},
      {std::u16string(u"\0", 1), false},
      {u"bell \u0007", false},
      {u"\u001f", false},
      {u"cr\r", true},  // written as a character reference
      {u"\uFFFE", false},
      {u"\uFFFF", false},
      {std::u16string(u"\xD800", 1), false},
      {std::u16string(u"\xDC00x", 2), false},
      {std::u16string(u"x\xD83D", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tarnel_ustring(c.text).utf8());
    Object value = Object::Dictionary();
    value.SetObjectForKey(Object::StringWithUString(tarnel_ustring(c.text)), "k");
    EXPECT_EQ(internal::FitsXml(value), c.xml);
    Object key = Object::Dictionary();
    key.SetObjectForKey(Object::NumberWithInt(1), tarnel_ustring(c.text));
    EXPECT_EQ(internal::FitsXml(key), c.xml);
  }
}

// What plistlib cannot write (unpaired surrogates) survives the binary format.
TEST_F(UserDefaultsTest, AnyTextSurvivesTheFile) {
  const std::u16string texts[] = {
      std::u16string(u"lone \xD800 high", 12),
      std::u16string(u"\xDC00", 1),
      std::u16string(u"\0", 1),
      std::u16string(u"\xFFFE\xFFFF", 2),
      std::u16string(300, u'\x7F'),
      std::u16string(u"\U0001F600 \u00e9"),
  };
  Object c = Object::Dictionary();
  for (const std::u16string& t : texts)
    c.SetObjectForKey(Object::StringWithUString(tarnel_ustring(t)), tarnel_ustring(t));
  Defaults().SetObjectForKey(c, "C");
  ASSERT_TRUE(Defaults().Synchronize());
  SetApplicationIdentifier("");  // forget the domain; read it again from its file
  SetApplicationIdentifier(kApp);
  const Object back = Defaults().ObjectForKey("C");
  EXPECT_EQ(back.Count(), std::size(texts));
  for (const std::u16string& t : texts) {
    EXPECT_EQ(back.ObjectForKey(tarnel_ustring(t)).StringValue().units(), t);
  }
}

// Randomly damaged files, binary and XML: nothing crashes or reads past its
// input (under the sanitizers), and whatever is accepted survives being
// written in either format and read back.
TEST(UserDefaultsFormat, DamagedFilesAreReadSafely) {
  Object inner = Object::Dictionary();
  inner.SetObjectForKey(Object::StringWithUString(u"\u00e9t\u00e9 \U0001F600"), "s");
  inner.SetObjectForKey(Object::StringWithUString(std::string(20, 'x').c_str()), "long");
  inner.SetObjectForKey(Object::NumberWithInt(-70000), "i");
  inner.SetObjectForKey(Object::NumberWithDouble(0.1), "d");
  inner.SetObjectForKey(Object::NumberWithBool(true), "b");
  Object root = Object::Dictionary();
  root.SetObjectForKey(inner, "C");
  root.SetObjectForKey(inner, "Again");  // shared
  std::string xml;
  ASSERT_TRUE(internal::WriteXmlPlist(root, xml));
  const std::string seeds[] = {internal::WriteBinaryPlist(root), xml};
  std::mt19937 random(20261224);
  int accepted = 0;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 3) {
          case 0:
            bytes[at] = static_cast<char>(random());
            break;
          case 1:
            bytes.erase(at, 1 + random() % 4);
            break;
          default:
            bytes.insert(at, 1, static_cast<char>(random()));
        }
        if (bytes.empty()) bytes = "x";
      }
      const Object read = internal::ParseDictionary(bytes);
      if (read.IsNil()) continue;
      ++accepted;
      const Object back = internal::ReadBinaryPlist(internal::WriteBinaryPlist(read));
      ASSERT_TRUE(SameObject(read, back)) << round;
      if (internal::FitsXml(read)) {
        std::string text;
        ASSERT_TRUE(internal::WriteXmlPlist(read, text));
        ASSERT_TRUE(SameObject(read, internal::ParseDictionary(text))) << text;
      }
    }
  }
  EXPECT_GT(accepted, 0);
}

// Damaged files read as empty domains; the first write keeps their bytes
// beside them and never fails because of them.
TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideBeforeItIsReplaced) {
  const std::string damaged[] = {
      "not a property list",
      Xml("<dict><key>k</key><integer>1</integer>"),  // unfinished
      Xml("<array><integer>1</integer></array>"),     // no dictionary at the top
      std::string("bplist00\xff\xff", 10),
      std::string("\0\0\0\0", 4),
      Xml(std::string("<dict><key>k</key><string>a\0b</string></dict>", 45)),  // XML has no U+0000
  };
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes);
    SetApplicationIdentifier("");
    ::unlink((DomainFile(kApp) + ".unreadable").c_str());
    WriteFile(DomainFile(kApp), bytes);
    SetApplicationIdentifier(kApp);
    EXPECT_TRUE(Defaults().ObjectForKey("k").IsNil());
    Defaults().SetObjectForKey(Object::NumberWithInt(2), "k");
    ASSERT_TRUE(Defaults().Synchronize());
    EXPECT_EQ(ReadFile(DomainFile(kApp) + ".unreadable"), bytes);
    EXPECT_EQ(CopyAppValue("k", kApp).IntValue(), 2);
  }
  // An empty file holds nothing worth keeping.
  SetApplicationIdentifier("");
  ::unlink((DomainFile(kApp) + ".unreadable").c_str());
  WriteFile(DomainFile(kApp), "");
  SetApplicationIdentifier(kApp);
  Defaults().SetObjectForKey(Object::NumberWithInt(2), "k");
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_FALSE(Exists(DomainFile(kApp) + ".unreadable"));
}

// A file missing at the open is missing, whatever a later look finds: not a
// file that cannot be read, which would fail the write.
TEST_F(UserDefaultsTest, AFileThatAppearsWhileItIsReadIsMissing) {
  WriteFile(DomainFile(kApp), Xml("<dict><key>k</key><integer>1</integer></dict>"));
  FaultInjection appearing;
  appearing.FailOpenOf(DomainFile(kApp), ENOENT);
  Defaults().SetObjectForKey(Object::NumberWithInt(2), "mine");
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(LastWriteError().utf8(), "");
  EXPECT_EQ(LastReadError().utf8(), "");
  EXPECT_EQ(appearing.Fired(), 1);
  EXPECT_EQ(CopyAppValue("mine", kApp).IntValue(), 2);
}

// Replaces the byte `from_end` bytes before the end (the trailer's fields:
// offset size at 26, reference size at 25, the last bytes of the object
// count at 17, of the top object at 9, of the offset table's start at 1;
// with four-byte offsets and three objects, the top object's offset ends at 41).
std::string WithTrailerByte(std::string bytes, std::size_t from_end, unsigned char value) {
  bytes[bytes.size() - from_end] = static_cast<char>(value);
  return bytes;
}

// Files that are malformed, or built to exhaust the stack or memory of a
// reader, are refused whole: each case breaks one check of the structure.
TEST_F(UserDefaultsTest, HostileFilesAreRefusedWithoutHarm) {
  // {"k": 7}, and the same file with each field of its structure broken.
  const std::string good = Binary({DictOfK(1)[0], DictOfK(1)[1], "\x10\x07"}, 1);
  WriteFile(DomainFile("org.example.hostile"), good);
  ASSERT_EQ(CopyAppValue("k", "org.example.hostile").IntValue(), 7);

  std::vector<std::pair<std::string, std::string>> files = {
      {"offset size 0", WithTrailerByte(good, 26, 0)},
      {"offset size 9", WithTrailerByte(good, 26, 9)},
      {"reference size 0", WithTrailerByte(good, 25, 0)},
      {"no objects", WithTrailerByte(good, 17, 0)},
      {"more objects than offsets", WithTrailerByte(good, 17, 200)},
      {"top object out of range", WithTrailerByte(good, 9, 3)},
      {"offset table inside the header", WithTrailerByte(good, 1, 4)},
      {"offset table inside the trailer", WithTrailerByte(good, 1, 250)},
      {"object offset inside the header", WithTrailerByte(good, 41, 2)},
      {"object offset past the objects", WithTrailerByte(good, 41, 200)},
  };

  std::vector<std::string> out_of_range = DictOfK(1);
  out_of_range.push_back(Container(0xA, 1) + Ref(200, 1));
  files.emplace_back("reference out of range", Binary(out_of_range, 1));

  std::vector<std::string> long_count = DictOfK(1);
  long_count.push_back(Container(0xA, 0xFFFFFFFFFFFFull));
  files.emplace_back("count past the end", Binary(long_count, 1));

  std::vector<std::string> bad_length = DictOfK(1);
  bad_length.push_back("\xAF\x55\x01");  // the length is no integer object
  files.emplace_back("length that is no integer", Binary(bad_length, 1));

  std::vector<std::string> cycle = DictOfK(1);
  cycle.push_back(Container(0xA, 1) + Ref(2, 1));  // an array holding itself
  files.emplace_back("cycle", Binary(cycle, 1));

  std::vector<std::string> deep = DictOfK(4);
  for (std::uint64_t i = 2; i < 100000; ++i) deep.push_back(Container(0xA, 1) + Ref(i + 1, 4));
  deep.push_back("\x10\x01");
  files.emplace_back("deep binary", Binary(deep, 4));

  // Each level refers to the next one twice: 2^60 nodes once expanded.
  std::vector<std::string> laughs = DictOfK(1);
  for (std::uint64_t i = 2; i < 62; ++i) {
    laughs.push_back(Container(0xA, 2) + Ref(i + 1, 1) + Ref(i + 1, 1));
  }
  laughs.push_back("\x10\x01");
  files.emplace_back("exponential binary", Binary(laughs, 1));

  std::string deep_xml;
  for (int i = 0; i < 100000; ++i) deep_xml += "<array>";
  files.emplace_back("deep xml", Xml("<dict><key>k</key>" + deep_xml + "</dict>"));

  for (std::size_t cut = 9; cut < good.size(); cut += 3) {
    files.emplace_back("truncated binary " + std::to_string(cut), good.substr(0, cut));
  }

  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    WriteFile(DomainFile("org.example.hostile"), bytes);
    EXPECT_TRUE(CopyAppValue("k", "org.example.hostile").IsNil());
  }
}

// Root writing a user's domain follows none of the user's links to where he
// could not go: at the domain file or at a folder on the way. Root's file is
// neither read nor replaced, and no lock file is made beside it; the write
// fails and says why. The user's link to his own file works as always.
TEST_F(UserDefaultsTest, RootFollowsNoUserLinkToWhereTheUserCouldNotGo) {
  CP_REQUIRE_ROOT();
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  const std::string root_only = home_.File("ROOTONLY");
  ASSERT_EQ(::mkdir(root_only.c_str(), 0700), 0);
  const std::string root_text =
      Xml("<dict><key>Cat</key><dict><key>secret</key><integer>9</integer></dict></dict>");
  const std::string root_file = root_only + "/" + kApp + ".plist";
  WriteFile(root_file, root_text);
  const std::string preferences = home_.File("Library/Preferences");
  const auto link = [](const std::string& at, const std::string& to, uid_t owner) {
    std::filesystem::remove_all(at);
    ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
  };
  for (const bool folder_link : {false, true}) {
    SCOPED_TRACE(folder_link ? "Library/Preferences -> root's folder" : "app.plist -> root's file");
    const std::string link_path = folder_link ? preferences : DomainFile(kApp);
    link(link_path, folder_link ? root_only : root_file, testing::kUser);
    EXPECT_EQ(RunInChild([&] {
                if (!Defaults().ObjectForKey("Cat").IsNil()) return 1;  // root's value unread
                Defaults().SetObjectForKey(Object::NumberWithInt(1), "k");
                if (Defaults().Synchronize()) return 2;
                return LastWriteError().utf8() ==
                               "cannot follow link " + link_path + ": owned by another user"
                           ? 0
                           : 3;
              }),
              0);
    EXPECT_EQ(ReadFile(root_file), root_text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_only),
                            std::filesystem::directory_iterator()),
              1);
  }
  std::filesystem::remove(preferences);
  ASSERT_EQ(::mkdir(preferences.c_str(), 0700), 0);
  ASSERT_TRUE(testing::MakeUserFolder(home_, "u", 0700));
  link(DomainFile(kApp), home_.File("u/domain.plist"), testing::kUser);
  Defaults().SetObjectForKey(Object::NumberWithInt(1), "k");
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(LastWriteError(), tarnel_ustring());
  EXPECT_EQ(CopyAppValue("k", kApp).IntValue(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(home_.File("u/domain.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing::kUser);
}

// The text of a dictionary whose values nest `levels` objects deep, itself
// counted: a chain of dictionaries under "k" ending in the integer 1. Each
// dictionary starts with `filler`.
std::string NestedXml(int levels, const std::string& filler = "") {
  std::string out;
  for (int i = 1; i < levels; ++i) out += "<dict>" + filler + "<key>k</key>";
  out += "<integer>1</integer>";
  for (int i = 1; i < levels; ++i) out += "</dict>";
  return out;
}

// Returns how many levels the chain under "k" holds, the top one counted;
// 0 when it does not end in the integer 1.
int ChainLevels(const Object& top) {
  int levels = 1;
  Object at = top;
  while (at.IsDictionary()) {
    at = at.ObjectForKey("k");
    ++levels;
  }
  return at.GetKind() == Object::Kind::kInteger && at.IntValue() == 1 ? levels : 0;
}

// However the markup is spelled, nesting is counted as the parser nests: the
// deepest file allowed reads back, one level more is refused, and the crafted
// files that once hid deep nesting from the count are read without harm.
TEST(UserDefaultsFormat, NestingIsCountedAlikeInEverySpelling) {
  const std::string plist = "<plist version=\"1.0\">";
  const struct {
    const char* what;
    std::string before;  // up to the top object
    std::string filler;  // in each dictionary
  } spellings[] = {
      {"plain", plist, ""},
      {"document type with a quoted '>'", "<!DOCTYPE plist '>' \"'>\">" + plist, ""},
      {"internal subset", "<!DOCTYPE plist [<!ENTITY e \"]>'\"><!-- ' ]> --><?p '?>]>" + plist, ""},
      {"attributes in either quotes",
       "<?xml version='1.0' encoding=\"UTF-8\"?><plist version='1.0' a=\"'>\" b='\">'>", ""},
      {"comments, CDATA and instructions holding tags", plist,
       "<!-- </dict><dict> --><?p </dict>?><key>c</key>"
       "<string><![CDATA[<dict></dict></dict>]]></string>"},
      {"tags with white space", "<plist >", "<key >c</key\n><string\t/>"},
  };
  for (const auto& s : spellings) {
    SCOPED_TRACE(s.what);
    auto file = [&](int levels) { return s.before + NestedXml(levels, s.filler) + "</plist>"; };
    EXPECT_EQ(ChainLevels(internal::ParseDictionary(file(128))), 128);
    EXPECT_TRUE(internal::ParseDictionary(file(129)).IsNil());
    EXPECT_TRUE(internal::ParseDictionary(file(40000)).IsNil());
  }

  std::string deep;
  for (int i = 0; i < 40000; ++i) deep += "<array>";
  for (int i = 0; i < 40000; ++i) deep += "</array>";
  const std::string after = Xml("<dict><key>k</key><integer>7</integer></dict>");
  // The quoted literal holds the arrays; the dictionary after it is read.
  EXPECT_EQ(internal::ParseDictionary("<!DOCTYPE plist '>" + deep + "'>" + after)
                .ObjectForKey("k")
                .IntValue(),
            7);
  std::string deeper;
  for (int i = 0; i < 200000; ++i) deeper += "<array>";
  const std::string crafted[] = {
      "<!DOCTYPE plist '>" + deep,
      "<plist version='1.0>" + deep.substr(0, 50000 * 7) + "</plist>",
      "<array a='>" + deeper,
      "<plist><plist>" + deep + "</plist></plist>",
  };
  for (const std::string& bytes : crafted) {
    EXPECT_TRUE(internal::ParseDictionary(bytes).IsNil()) << bytes.substr(0, 40);
  }
}

// A binary file whose shared objects would expand past the size limit is
// refused like a file that large: one 100-byte data object referred to a
// million times (about 100 MB written out) in a file of 1 MB.
TEST(UserDefaultsFormat, SharedObjectsCountAsOftenAsTheyAreReferredTo) {
  auto file = [](std::uint64_t references) {
    std::vector<std::string> objects = DictOfK(1);
    objects.push_back(Container(0xA, references) + std::string(references, '\x03'));
    objects.push_back(Container(0x4, 100) + std::string(100, 'd'));
    return Binary(objects, 1);
  };
  const std::string amplified = file(1000000);
  EXPECT_LT(amplified.size(), 1100000u);
  EXPECT_TRUE(internal::ParseDictionary(amplified).IsNil());
  const Object taken = internal::ParseDictionary(file(500000));  // about 51 MB
  const auto* array = std::get_if<PlistArray>(&ObjectAccess::Node(taken.ObjectForKey("k"))->value);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->items.size(), 500000u);
}

// What the writer makes, the reader takes back: a domain that would break a
// limit of the reader is not written, the write fails with the reason, and
// the file stays as it was; one just within every limit reads back.
TEST_F(UserDefaultsTest, WritesStayWithinWhatTheReaderTakes) {
  // A chain of dictionaries under "C", `levels` deep with the domain's top.
  auto chain = [](int levels) {
    Object value = Object::NumberWithInt(1);
    for (int i = 2; i < levels; ++i) {
      Object d = Object::Dictionary();
      d.SetObjectForKey(value, "k");
      value = d;
    }
    return value;
  };
  auto dictionary_of = [](int entries) {
    Object d = Object::Dictionary();
    for (int i = 0; i < entries; ++i) {
      d.SetObjectForKey(Object::NumberWithInt(i), tarnel_ustring::FromUtf8(std::to_string(i)));
    }
    return d;
  };
  for (const bool binary : {false, true}) {
    // A binary domain holds one more key and value (see below).
    const std::uint64_t nodes = 3 + 2 * 20 + (binary ? 2 : 0);
    const struct {
      const char* what;
      internal::PlistLimits limits;
      Object under;
      Object over;
      bool binary_only = false;
    } cases[] = {
        // The real nesting limit: 128 levels.
        {"nesting", {}, chain(128), chain(129)},
        // Small limits stand for the real ones (2^21 nodes, 2^20 objects of a
        // binary file, 64 MiB), which are kept alike.
        {"nodes", {.nodes = nodes}, dictionary_of(20), dictionary_of(21)},
        {"size",
         {.bytes = 4096},
         Object::StringWithUString(tarnel_ustring::FromUtf8(std::string(3000, 'x'))),
         Object::StringWithUString(tarnel_ustring::FromUtf8(std::string(4096, 'x')))},
        {"binary objects", {.objects = nodes}, dictionary_of(20), dictionary_of(21), true},
    };
    for (const auto& c : cases) {
      if (c.binary_only && !binary) continue;
      SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " XML"));
      const internal::ScopedPlistLimits limits(c.limits);
      SetApplicationIdentifier("");
      ::unlink(DomainFile(kApp).c_str());
      SetApplicationIdentifier(kApp);
      // A control character keeps the domain binary: top, key, value.
      if (binary) Defaults().SetObjectForKey(Object::StringWithUString(u"\u0001"), "b");
      Defaults().SetObjectForKey(c.under, "C");
      ASSERT_TRUE(Defaults().Synchronize()) << LastWriteError().utf8();
      const std::string written = ReadFile(DomainFile(kApp));
      EXPECT_EQ(written.rfind("bplist00", 0) == 0, binary);

      Defaults().SetObjectForKey(c.over, "C");
      EXPECT_FALSE(Defaults().Synchronize());
      EXPECT_EQ(LastWriteError().utf8().rfind("cannot write " + DomainFile(kApp) + ": ", 0), 0u)
          << LastWriteError().utf8();
      EXPECT_EQ(ReadFile(DomainFile(kApp)), written);

      SetApplicationIdentifier("");  // the unwritten change is dropped
      SetApplicationIdentifier(kApp);
      EXPECT_TRUE(SameObject(Defaults().ObjectForKey("C"), c.under));
    }
  }
}

// A carriage return and -0.0 keep the domain in XML, as character reference
// and signed real; a character XML cannot carry at all makes it binary.
TEST_F(UserDefaultsTest, CarriageReturnAndNegativeZeroAreWrittenAsXml) {
  Object c = Object::Dictionary();
  c.SetObjectForKey(Object::StringWithUString(u"a\rb\r\n"), "s");
  c.SetObjectForKey(Object::NumberWithDouble(-0.0), "zero");
  c.SetObjectForKey(Object::NumberWithInt(1), u"cr\rkey");
  Defaults().SetObjectForKey(c, "C");
  ASSERT_TRUE(Defaults().Synchronize());
  const std::string xml = ReadFile(DomainFile(kApp));
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
  EXPECT_EQ(xml.find('\r'), std::string::npos);
  EXPECT_NE(xml.find("\t\t<key>s</key>\n\t\t<string>a&#13;b&#13;\n</string>\n"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("\t\t<key>zero</key>\n\t\t<real>-0.0</real>\n"), std::string::npos) << xml;
  EXPECT_NE(xml.find("\t\t<key>cr&#13;key</key>\n"), std::string::npos) << xml;
  SetApplicationIdentifier("");  // read back from the file
  SetApplicationIdentifier(kApp);
  EXPECT_TRUE(SameObject(Defaults().ObjectForKey("C"), c));
  EXPECT_TRUE(std::signbit(Defaults().ObjectForKey("C").ObjectForKey("zero").DoubleValue()));
  if (testing::HavePython()) {
    std::string out;
    ASSERT_EQ(RunPython("import plistlib\nc = plistlib.load(open('" + DomainFile(kApp) +
                            "', 'rb'))['C']\nprint(repr((c['s'], c['zero'], c['cr\\rkey'])))\n",
                        &out),
              0);
    EXPECT_EQ(out, "('a\\rb\\r\\n', -0.0, 1)\n");
  }

  c.SetObjectForKey(Object::StringWithUString(u"bell \u0007"), "s");
  Defaults().SetObjectForKey(c, "C");
  ASSERT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(ReadFile(DomainFile(kApp)).rfind("bplist00", 0), 0u);
}

TEST_F(UserDefaultsTest, FileThatCannotBeReadIsLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WriteFile(DomainFile(kApp), Xml("<dict><key>k</key><integer>1</integer></dict>"));
  ::chmod(DomainFile(kApp).c_str(), 0);
  Defaults().SetObjectForKey(Object::NumberWithInt(2), "other");
  EXPECT_FALSE(Defaults().Synchronize());
  ::chmod(DomainFile(kApp).c_str(), 0600);
  EXPECT_NE(ReadFile(DomainFile(kApp)).find("<integer>1</integer>"), std::string::npos);
}

// libplist is loaded at the first XML file: without it an XML domain is
// neither read nor replaced, and the error names the library.
TEST_F(UserDefaultsTest, WithoutLibplistXmlFilesAreLeftAloneWithAClearError) {
  const std::string xml = Xml("<dict><key>k</key><integer>1</integer></dict>");
  WriteFile(DomainFile(kApp), xml);
  internal::SetPlistLibFileForTesting("libplist-missing.so.0");
  const std::string why = "cannot load libplist (libplist-missing.so.0)";
  Defaults().SetObjectForKey(Object::NumberWithInt(2), "other");
  EXPECT_FALSE(Defaults().Synchronize());
  EXPECT_NE(LastReadError().utf8().find(why), std::string::npos) << LastReadError().utf8();
  EXPECT_EQ(ReadFile(DomainFile(kApp)), xml);

  // A new domain is not written either, rather than written in another format.
  SetApplicationIdentifier("org.example.other");
  Defaults().SetObjectForKey(Object::NumberWithInt(3), "k");
  EXPECT_FALSE(Defaults().Synchronize());
  EXPECT_NE(LastWriteError().utf8().find(why), std::string::npos) << LastWriteError().utf8();
  EXPECT_FALSE(Exists(DomainFile("org.example.other")));

  internal::SetPlistLibFileForTesting("");
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(CopyAppValue("k", "org.example.other").IntValue(), 3);
  SetApplicationIdentifier(kApp);
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(CopyAppValue("k", kApp).IntValue(), 1);
}

// Processes that synchronize at the same moments, into categories of their
// own and into one shared category, keep every name they wrote, also the last
// ones that half of them leave to the write at exit.
TEST_F(UserDefaultsTest, ProcessesSynchronizingAtOnceKeepEveryName) {
  constexpr int kProcesses = 8;
  constexpr int kNames = 40;
  EXPECT_EQ(
      RunChildrenAtOnce(kProcesses,
                        [](int i) {
                          // Every write under the lock, however long a loaded
                          // machine makes the others hold it: a write that went
                          // on without it could lose another's name.
                          utils::SetFileLockTimeoutMsForTesting(std::numeric_limits<int>::max());
                          UserDefaults* d = UserDefaults::StandardUserDefaults();
                          const tarnel_ustring own = ("Cat" + std::to_string(i)).c_str();
                          for (int k = 0; k < kNames; ++k) {
                            const tarnel_ustring name = tarnel_ustring::FromUtf8(
                                "p" + std::to_string(i) + "k" + std::to_string(k) + "-crème");
                            for (const tarnel_ustring& category : {own, tarnel_ustring("All")}) {
                              Object c = d->ObjectForKey(category).MutableCopy();
                              if (!c.IsDictionary()) c = Object::Dictionary();
                              c.SetObjectForKey(Object::NumberWithInt(i * 1000 + k), name);
                              d->SetObjectForKey(c, category);
                            }
                            // Half the processes leave their last name to
                            // the write at exit.
                            if (i % 2 == 1 && k == kNames - 1) break;
                            if (!d->Synchronize()) return 1;
                          }
                          return 0;
                        }),
      kProcesses);
  const Object all = Defaults().ObjectForKey("All");
  EXPECT_EQ(all.Count(), std::size_t{kProcesses * kNames});
  for (int i = 0; i < kProcesses; ++i) {
    const Object own = Defaults().ObjectForKey(("Cat" + std::to_string(i)).c_str());
    EXPECT_EQ(own.Count(), std::size_t{kNames}) << i;
    for (int k = 0; k < kNames; ++k) {
      const tarnel_ustring name =
          tarnel_ustring::FromUtf8("p" + std::to_string(i) + "k" + std::to_string(k) + "-crème");
      EXPECT_EQ(own.ObjectForKey(name).IntValue(), i * 1000 + k);
      EXPECT_EQ(all.ObjectForKey(name).IntValue(), i * 1000 + k);
    }
  }
}

// A lock that is never released is waited for (here a short wait a test
// sets), then the write goes on without it, merged over what the file holds
// now, and reports no error. A holder that is killed lets go of the lock.
TEST_F(UserDefaultsTest, WritesWaitForTheLockAWhileThenGoOnWithoutIt) {
  {
    const utils::FileLock held(DomainFile(kApp).c_str());
    ASSERT_TRUE(held.held());
    EXPECT_EQ(RunInChild([] {
                Object c = Object::Dictionary();
                c.SetObjectForKey(Object::NumberWithInt(7), "theirs");
                UserDefaults::StandardUserDefaults()->SetObjectForKey(c, "Other");
                utils::SetFileLockTimeoutMsForTesting(0);
                return UserDefaults::StandardUserDefaults()->Synchronize() ? 0 : 1;
              }),
              0);
    Defaults().SetObjectForKey(Object::NumberWithInt(1), "k");
    const int wait_before = utils::SetFileLockTimeoutMsForTesting(100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Defaults().Synchronize());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    utils::SetFileLockTimeoutMsForTesting(wait_before);
    EXPECT_EQ(LastWriteError(), tarnel_ustring());
  }
  EXPECT_EQ(CopyAppValue("k", kApp).IntValue(), 1);
  EXPECT_EQ(CopyAppValue("Other", kApp).ObjectForKey("theirs").IntValue(), 7);
  Defaults().SetObjectForKey(Object::NumberWithInt(2), "k");
  EXPECT_EQ(RunInChild([this] {
              const utils::FileLock held(DomainFile(kApp).c_str());
              ::kill(::getpid(), SIGKILL);
              return held.held() ? 0 : 1;
            }),
            -1);
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(LastWriteError(), tarnel_ustring());
  EXPECT_EQ(CopyAppValue("k", kApp).IntValue(), 2);
}

// Reload reports exactly the pairs another process changed, keeps this
// process's own changes on top, and finds nothing when the file is the same.
TEST_F(UserDefaultsTest, ReloadReportsWhatAnotherProcessChanged) {
  EXPECT_EQ(StandardDomainPath(), tarnel_ustring(DomainFile(kApp).c_str()));
  auto set = [](const char* category, const char* name, const Object& value) {
    UserDefaults* d = UserDefaults::StandardUserDefaults();
    Object c = d->ObjectForKey(category).MutableCopy();
    if (!c.IsDictionary()) c = Object::Dictionary();
    c.SetObjectForKey(value, name);
    d->SetObjectForKey(c, category);
  };
  set("C", "a", Object::NumberWithInt(1));
  set("C", "b", Object::NumberWithInt(2));
  set("C", "same", Object::NumberWithInt(3));
  set("D", "x", Object::NumberWithInt(1));
  Defaults().SetObjectForKey(Object::StringWithUString("s"), "flat.key");
  ASSERT_TRUE(Defaults().Synchronize());
  EXPECT_TRUE(ReloadStandardDomain().empty());

  set("C", "mine", Object::NumberWithInt(5));  // not synchronized
  EXPECT_EQ(RunInChild([&set] {
              set("C", "a", Object::NumberWithInt(10));
              set("C", "b", Object());
              set("C", "new", Object::NumberWithInt(3));
              set("C", "same", Object::NumberWithInt(3));
              UserDefaults* d = UserDefaults::StandardUserDefaults();
              d->RemoveObjectForKey("D");
              d->SetObjectForKey(Object::StringWithUString("t"), "flat.key");
              set("E", "y", Object::NumberWithInt(1));
              ::_exit(d->Synchronize() ? 0 : 1);
              return 1;
            }),
            0);
  using Pairs = std::vector<std::pair<tarnel_ustring, tarnel_ustring>>;
  EXPECT_EQ(
      ReloadStandardDomain(),
      (Pairs{{"C", "a"}, {"C", "b"}, {"C", "new"}, {"D", "x"}, {"E", "y"}, {"flat.key", ""}}));
  const Object c = Defaults().ObjectForKey("C");
  EXPECT_EQ(c.ObjectForKey("a").IntValue(), 10);
  EXPECT_EQ(c.ObjectForKey("mine").IntValue(), 5);
  EXPECT_TRUE(c.ObjectForKey("b").IsNil());
  EXPECT_TRUE(ReloadStandardDomain().empty());

  // The own change reaches the file without undoing the other's.
  ASSERT_TRUE(Defaults().Synchronize());
  EXPECT_TRUE(ReloadStandardDomain().empty());
  SetApplicationIdentifier("");
  SetApplicationIdentifier(kApp);
  EXPECT_EQ(Defaults().ObjectForKey("C").ObjectForKey("mine").IntValue(), 5);
  EXPECT_EQ(Defaults().ObjectForKey("C").ObjectForKey("a").IntValue(), 10);
  EXPECT_TRUE(Defaults().ObjectForKey("D").IsNil());

  SetApplicationIdentifier("a/b");
  EXPECT_EQ(StandardDomainPath(), tarnel_ustring());
  SetApplicationIdentifier("");
  EXPECT_EQ(StandardDomainPath(), tarnel_ustring());
  EXPECT_TRUE(ReloadStandardDomain().empty());
}

// A failed write leaves the file whole and the change pending, and says why;
// the next write that works clears the report.
TEST_F(UserDefaultsTest, LastWriteErrorSaysWhyTheLastWriteFailed) {
  Defaults().SetObjectForKey(Object::NumberWithInt(1), "k");
  ASSERT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(LastWriteError(), tarnel_ustring());
  const std::string before = ReadFile(DomainFile(kApp));

  Defaults().SetObjectForKey(Object::NumberWithInt(2), "k");
  for (const auto call : {FaultInjection::kWrite, FaultInjection::kRename}) {
    SCOPED_TRACE(FaultInjection::Name(call));
    {
      FaultInjection faults;
      faults.Fail(call, 1, ENOSPC);
      EXPECT_FALSE(Defaults().Synchronize());
    }
    const std::string error = LastWriteError().utf8();
    EXPECT_EQ(error.rfind("cannot ", 0), 0u) << error;
    EXPECT_NE(error.find(DomainFile(kApp) + ": " + std::strerror(ENOSPC)), std::string::npos)
        << error;
    EXPECT_EQ(ReadFile(DomainFile(kApp)), before);
  }
  EXPECT_TRUE(Defaults().Synchronize());
  EXPECT_EQ(LastWriteError(), tarnel_ustring());
  EXPECT_EQ(CopyAppValue("k", kApp).IntValue(), 2);
}

TEST_F(UserDefaultsTest, StringForKeyAnswersOnlyStrings) {
  Defaults().SetObjectForKey(Object::StringWithUString("5"), "s");
  Defaults().SetObjectForKey(Object::NumberWithInt(5), "n");
  EXPECT_EQ(Defaults().StringForKey("s").IntValue(), 5);
  EXPECT_TRUE(Defaults().StringForKey("n").IsNil());
  EXPECT_TRUE(Defaults().StringForKey("missing").IsNil());
  Defaults().RemoveObjectForKey("s");
  Defaults().RemoveObjectForKey("never there");
  EXPECT_TRUE(Defaults().ObjectForKey("s").IsNil());
}

}  // namespace
}  // namespace tarnel::platform
