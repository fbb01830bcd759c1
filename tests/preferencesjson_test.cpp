// The JSON-file store singleton and the facade while it is selected.
#include "common/preferences/preferencesjson.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/support/faultinjection.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::Exists;
using testing::FaultInjection;
using testing::ReadFile;
using testing::RunInChild;
using testing::RunInChildExitingAfter;
using testing::TempHome;
using testing::WriteFile;

class PreferencesJsonTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetSavePrefsFlag(false, false);
    Destroy();
  }
  tarnel_ustring Private() const { return home_.File("private.json").c_str(); }
  tarnel_ustring Shared() const { return home_.File("shared.json").c_str(); }
  TempHome home_;
};

TEST_F(PreferencesJsonTest, GetBeforeSetPathsIsAnEmptyStoreInMemory) {
  IPreferences* store = Get();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store, Get());
  EXPECT_EQ(store->GetLevel("Preferences", "AutoSave"), kThisComputerOnly);  // no key table
  store->WriteInt("Preferences", "AutoSave", 1);
  EXPECT_EQ(store->ReadInt("Preferences", "AutoSave", 0), 1);
  EXPECT_EQ(PreferencesExist(kNoLevels), 1);
}

TEST_F(PreferencesJsonTest, DestroyWithoutAnyUseWritesNothing) {
  Destroy();
  EXPECT_EQ(utils::Singleton<PreferencesJson>::static_instance_, nullptr);
  SetPaths(Private(), Shared(), "");
  Destroy();  // dirty (no shared file yet) and saving on: both files appear
  EXPECT_TRUE(Exists(home_.File("shared.json")));
  EXPECT_TRUE(Exists(home_.File("private.json")));
}

TEST_F(PreferencesJsonTest, SetPathsReloadsOnlyWhenAPathChanged) {
  WriteFile(home_.File("shared.json"),
            R"({"Shared for All Computers": {"Preferences": {"AutoSave": 1}}})");
  SetPaths(Private(), Shared(), "ignored");
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSave", 0), 1);
  Get()->WriteInt("Preferences", "AutoSave", 2);
  SetPaths(Private(), Shared(), "");  // the same paths: memory stays
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSave", 0), 2);

  // Another spelling of the same path counts as a change and reloads.
  tarnel_ustring upper = home_.File("SHARED.json").c_str();
  SetPaths(Private(), upper, "");
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSave", 0), 2);  // SHARED.json missing: level kept
  WriteFile(home_.File("other.json"),
            R"({"Shared for All Computers": {"Preferences": {"AutoSave": 3}}})");
  SetPaths(Private(), home_.File("other.json").c_str(), "");
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSave", 0), 3);
}

TEST_F(PreferencesJsonTest, EmptyPathsOnAFreshStoreLoadNothing) {
  SetPaths("", "", "");
  EXPECT_EQ(Get()->GetLevel("Preferences", "AutoSave"), kThisComputerOnly);
}

TEST_F(PreferencesJsonTest, PreferencesExistListsLevelsHoldingCategories) {
  WriteFile(home_.File("shared.json"),
            R"({"Shared for All Computers": {"A": {}}, "Mac Only": {"B": {"x": 1}}})");
  WriteFile(home_.File("private.json"), R"({"This Computer Only": {"C": {"y": 2}}})");
  SetPaths(Private(), Shared(), "");
  for (int bits : {0, 1, 64, 127, -1}) {
    EXPECT_EQ(PreferencesExist(static_cast<EPrefsBits>(bits)), 11) << bits;
  }
}

TEST_F(PreferencesJsonTest, SaveFlagsGovernTeardown) {
  SetPaths(Private(), Shared(), "");
  Get()->SavePreferences();
  SetSavePrefsFlag(false, true);
  EXPECT_FALSE(GetSavePrefsFlag());
  Get()->WriteInt("C", "n", 1);
  Destroy();
  EXPECT_FALSE(Exists(home_.File("shared.json")));
  EXPECT_FALSE(Exists(home_.File("private.json")));

  SetPaths(Private(), Shared(), "");  // a fresh store: loads again
  EXPECT_TRUE(GetSavePrefsFlag());
  SetSavePrefsFlag(true, true);
  Get()->WriteInt("C", "n", 2);
  Destroy();
  SetPaths(Private(), Shared(), "");
  EXPECT_EQ(Get()->ReadInt("C", "n", 0), 2);
}

TEST_F(PreferencesJsonTest, SetWriteImmediatelyChangesNothingHere) {
  SetPaths(Private(), Shared(), "");
  SetWriteImmediately(false);
  Get()->WriteInt("C", "n", 1);
  EXPECT_FALSE(Exists(home_.File("private.json")));
  EXPECT_EQ(Get()->ReadInt("C", "n", 0), 1);
}

TEST_F(PreferencesJsonTest, ProcessExitSavesTheStoreOnce) {
  const std::string dir = home_.path();
  const int status = RunInChild([&] {
    SetPaths((dir + "/private.json").c_str(), (dir + "/shared.json").c_str(), "");
    Destroy();  // the first instance is saved and gone
    SetPaths((dir + "/private.json").c_str(), (dir + "/shared.json").c_str(), "");
    Get()->WriteInt("Preferences", "AutoSaveFreq", 10);
    return 0;  // exit() runs the registered teardown
  });
  ASSERT_EQ(status, 0);
  SetPaths(Private(), Shared(), "");
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  EXPECT_NE(ReadFile(home_.File("shared.json")).find("\"AutoSaveFreq\": 10"), std::string::npos);
}

// The save at exit re-reads a file another process replaced meanwhile; its
// short text beyond ASCII is decoded while the process's thread-local objects
// are already gone.
TEST_F(PreferencesJsonTest, ProcessExitSaveKeepsWhatAnotherProcessSavedMeanwhile) {
  const tarnel_ustring private_path = Private();
  const tarnel_ustring shared_path = Shared();
  const int status = RunInChildExitingAfter(
      [&] {
        SetPaths(private_path, shared_path, "");
        return Get()->WriteString("hbPlain", "a", tarnel_ustring::FromUtf8("café crème")) ? 0 : 1;
      },
      [&] {
        EXPECT_EQ(RunInChild([&] {
                    SetPaths(private_path, shared_path, "");
                    Get()->WriteString("hbPlain", "b", tarnel_ustring::FromUtf8("crème-brûlée"));
                    Get()->SavePreferences();
                    return LastSaveError().empty() ? 0 : 1;
                  }),
                  0);
      });
  EXPECT_EQ(status, 0);
  SetPaths(private_path, shared_path, "");
  EXPECT_EQ(Get()->ReadString("hbPlain", "a", "").utf8(), "café crème");
  EXPECT_EQ(Get()->ReadString("hbPlain", "b", "").utf8(), "crème-brûlée");
}

// A host learns that a file it loaded was damaged, and what becomes of it;
// and that one file given for both paths is refused.
TEST_F(PreferencesJsonTest, LastLoadErrorTellsTheHostWhatTheLoadCouldNotTake) {
  const std::string shared = home_.File("shared.json");
  const std::string damaged =
      "{\"Shared for All Computers\": {\"Preferences\": {\n"
      "  \"AutoSaveFreq\": 10,,\n}}}\n";
  WriteFile(shared, damaged);
  const std::string expected = shared +
                               ":2:22: not valid JSON: Missing a name for object member. Nothing "
                               "of it was loaded; the next save keeps its bytes as " +
                               shared + ".unreadable.";
  EXPECT_EQ(LastLoadError().utf8(), "");  // nothing loaded yet
  SetPaths(Private(), Shared(), "");
  EXPECT_EQ(LastLoadError().utf8(), expected);
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSaveFreq", 0), 0);
  Destroy();  // nothing changed: the file stays as it is
  EXPECT_EQ(ReadFile(shared), damaged);
  EXPECT_EQ(LastLoadError().utf8(), "");

  SetPaths(Private(), Shared(), "");
  EXPECT_EQ(LastLoadError().utf8(), expected);
  Get()->WriteInt("Preferences", "AutoSaveFreq", 3);
  Destroy();
  EXPECT_EQ(ReadFile(shared + ".unreadable"), damaged);
  SetPaths(Private(), Shared(), "");
  EXPECT_EQ(LastLoadError().utf8(), "");
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSaveFreq", 0), 3);

  SetPaths(Shared(), Shared(), "");
  EXPECT_EQ(LastLoadError().utf8(),
            shared + " is the same file as the shared file " + shared +
                ". Only the shared levels were loaded from it, and no save writes either file "
                "while they are one.");
  Get()->SavePreferences();
  EXPECT_EQ(LastSaveError().utf8(),
            "cannot write " + shared + ": it is also the private file " + shared);
}

// A host learns that a save failed, also the one at teardown, and that the
// next one worked.
TEST(LastSaveError, ReportsTheLastSaveOfTheStoreAlsoAfterDestroy) {
  TempHome home;
  WriteFile(home.File("plain"), "a file where a folder should be");
  const std::string blocked = home.File("plain");
  SetPaths((blocked + "/private.json").c_str(), (blocked + "/shared.json").c_str(), "");
  Get()->WriteInt("Preferences", "AutoSave", 1);
  Get()->SavePreferences();
  const std::string expected = "cannot create folder " + blocked + ": Not a directory";
  EXPECT_EQ(LastSaveError().utf8(), expected);
  Destroy();  // still dirty: teardown tries again and fails the same way
  EXPECT_EQ(LastSaveError().utf8(), expected);

  SetPaths(home.File("new/private.json").c_str(), home.File("new/shared.json").c_str(), "");
  EXPECT_EQ(LastSaveError().utf8(), expected);  // a load is no save
  Get()->WriteInt("Preferences", "AutoSave", 1);
  {
    FaultInjection faults;
    faults.Fail(FaultInjection::kFsync, 1, EIO);
    Get()->SavePreferences();
  }
  EXPECT_EQ(LastSaveError().utf8(),
            "cannot sync " + home.File("new/shared.json") + ": " + std::strerror(EIO));
  Destroy();
  EXPECT_EQ(LastSaveError().utf8(), "");
  EXPECT_EQ(ReadFile(home.File("new/private.json")).empty(), false);
}

}  // namespace
}  // namespace tarnel::prefs
