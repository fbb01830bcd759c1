// The shared and private preference files: exact texts, round trips, the
// timestamp, damaged and foreign files, failed and interrupted saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "common/json/document.h"
#include "common/preferences/jsoncommon.h"
#include "common/utils/fileutils.h"
#include "tests/support/faultinjection.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::Exists;
using testing::FaultInjection;
using testing::ReadFile;
using testing::StoreProbe;
using testing::TempHome;
using testing::WriteFile;
using utils::VariantMap;
using utils::VariantVector;

// The stores of these tests save at teardown, as the library's own store does.
const StoreProbe::Setup kSaving{.save_at_teardown = true};
const StoreProbe::Setup kSavingUnloaded{.load = false, .save_at_teardown = true};

// The shared file's text with its timestamp replaced by "T".
std::string WithoutTimestamp(const std::string& text) {
  return std::regex_replace(text, std::regex("\"timestamp\": [0-9]+"), "\"timestamp\": T");
}

constexpr char kEmptyShared[] =
    "{\n"
    "    \"Shared for All Computers\": {},\n"
    "    \"Windows Only\": {},\n"
    "    \"Mac Only\": {},\n"
    "    \"Web Only\": {},\n"
    "    \"iOS Only\": {},\n"
    "    \"Android Only\": {},\n"
    "    \"timestamp\": T\n"
    "}";
constexpr char kEmptyPrivate[] =
    "{\n"
    "    \"This Computer Only\": {}\n"
    "}";

TEST(PreferenceFiles, MissingFilesLoadNothingAndTeardownWritesEveryLevel) {
  TempHome home;
  {
    StoreProbe store(home.path(), kSaving);
    EXPECT_TRUE(store.dirty());
    EXPECT_EQ(store.ReadTimestamp(), 0u);
    for (int level = 0; level < kShareLevelNone; ++level) {
      EXPECT_TRUE(store.IsLevelEmpty(static_cast<EShareLevel>(level)));
    }
  }
  EXPECT_EQ(WithoutTimestamp(ReadFile(home.File("shared.json"))), kEmptyShared);
  EXPECT_EQ(ReadFile(home.File("private.json")), kEmptyPrivate);
}

TEST(PreferenceFiles, ExactTextOfStoredValues) {
  TempHome home;
  {
    StoreProbe store(home.path(), kSaving);
    store.WriteInt("Preferences", "AutoSaveFreq", 10);                     // level 1
    store.WriteString("Workspace\\Trays\\Dialogs\\Components", "b", "x");  // level 0
    store.WriteDouble("Workspace\\Trays\\Dialogs\\Components", "A", 2.0);
  }
  EXPECT_EQ(WithoutTimestamp(ReadFile(home.File("shared.json"))),
            "{\n"
            "    \"Shared for All Computers\": {\n"
            "        \"Preferences\": {\n"
            "            \"AutoSaveFreq\": 10\n"
            "        }\n"
            "    },\n"
            "    \"Windows Only\": {},\n"
            "    \"Mac Only\": {},\n"
            "    \"Web Only\": {},\n"
            "    \"iOS Only\": {},\n"
            "    \"Android Only\": {},\n"
            "    \"timestamp\": T\n"
            "}");
  EXPECT_EQ(ReadFile(home.File("private.json")),
            "{\n"
            "    \"This Computer Only\": {\n"
            "        \"Workspace\\\\Trays\\\\Dialogs\\\\Components\": {\n"
            "            \"A\": 2.0,\n"
            "            \"b\": \"x\"\n"
            "        }\n"
            "    }\n"
            "}");
}

TEST(PreferenceFiles, EveryValueKindSurvivesASaveAndALoad) {
  TempHome home;
  const VariantVector vector{Variant(1), Variant(tarnel_ustring("two")), Variant()};
  const VariantMap map{{"k", Variant(true)}, {"n", Variant(-7)}};
  {
    StoreProbe store(home.path(), kSaving);
    store.WriteInt("K", "int", 5);
    store.WriteInt("K", "negative", -5);
    store.WriteVariant("K", "big", Variant(5000000000LL));
    store.WriteVariant("K", "verybig", Variant(18446744073709551615ULL));
    store.WriteVariant("K", "verynegative", Variant(-5000000000LL));
    store.WriteDouble("K", "double", 0.1);
    store.WriteDouble("K", "whole", 2.0);
    store.WriteBool("K", "bool", true);
    store.WriteString("K", "string", "line\n\"quoted\" back\\slash \x01 é 𝄞");
    store.WriteVariant("K", "vector", Variant(vector));
    store.WriteVariant("K", "map", Variant(map));
    store.WriteVariant("K", "empty", Variant());
    store.SavePreferences();
  }
  StoreProbe store(home.path(), kSaving);
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(store.ReadInt("K", "int", 0), 5);
  EXPECT_EQ(store.ReadInt("K", "negative", 0), -5);
  EXPECT_EQ(static_cast<long long>(store.ReadVariant("K", "big")), 5000000000LL);
  EXPECT_EQ(store.ReadVariant("K", "verybig").GetLargeUnsigned(), 18446744073709551615ULL);
  EXPECT_EQ(static_cast<long long>(store.ReadVariant("K", "verynegative")), -5000000000LL);
  EXPECT_EQ(store.ReadDouble("K", "double", 0), 0.1);
  EXPECT_EQ(store.ReadDouble("K", "whole", 0), 2.0);
  EXPECT_TRUE(store.ReadBool("K", "bool", false));
  EXPECT_EQ(store.ReadString("K", "string", "").utf8(), "line\n\"quoted\" back\\slash \x01 é 𝄞");
  EXPECT_EQ(store.ReadVariant("K", "vector"), Variant(vector));
  EXPECT_EQ(store.ReadVariant("K", "map"), Variant(map));
  EXPECT_EQ(store.ReadVariant("K", "empty").GetType(), Variant::kEmpty);
  EXPECT_TRUE(store.IsPreferenceSet("K", "empty"));
}

TEST(PreferenceFiles, TwoSavesDifferOnlyInTimestampWhichIsTheTimeInMilliseconds) {
  TempHome home;
  StoreProbe store(home.path(), kSaving);
  store.WriteInt("Preferences", "AutoSave", 1);
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  store.SavePreferences();
  const std::string first = ReadFile(home.File("shared.json"));
  store.SavePreferences();
  const std::string second = ReadFile(home.File("shared.json"));
  EXPECT_EQ(WithoutTimestamp(first), WithoutTimestamp(second));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(second, m, std::regex("\"timestamp\": ([0-9]+)")));
  const long long stamp = std::stoll(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LT(stamp, before + 60000);
  EXPECT_EQ(store.ReadTimestamp(), 0u);  // saving never changes what was read
  StoreProbe reloaded(home.path(), kSaving);
  EXPECT_EQ(reloaded.ReadTimestamp(), static_cast<std::uint64_t>(stamp));
}

TEST(PreferenceFiles, TimestampThatIsNoUnsignedIntegerIsIgnored) {
  TempHome home;
  for (const char* stamp : {"1.5", "-3", "\"x\"", "null"}) {
    WriteFile(home.File("shared.json"), std::string("{\"timestamp\": ") + stamp + "}");
    StoreProbe store(home.path(), kSaving);
    EXPECT_EQ(store.ReadTimestamp(), 0u) << stamp;
  }
  WriteFile(home.File("shared.json"), "{\"timestamp\": 18446744073709551615}");
  EXPECT_EQ(StoreProbe(home.path(), kSaving).ReadTimestamp(), 18446744073709551615u);
}

TEST(PreferenceFiles, ValueStrandedInAnotherLevelIsInvisibleButSavedBack) {
  TempHome home;
  WriteFile(home.File("shared.json"),
            R"({"Mac Only": {"Preferences": {"AutoSave": true}}, "timestamp": 5})");
  {
    StoreProbe store(home.path(), kSaving);
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(store.level(kMacOnly).size(), 1u);
    EXPECT_FALSE(store.ReadBool("Preferences", "AutoSave", false));  // sought in level 1
    EXPECT_FALSE(store.IsPreferenceSet("Preferences", "AutoSave"));
    store.SavePreferences();
  }
  StoreProbe again(home.path(), kSaving);
  EXPECT_EQ(again.level(kMacOnly).at("Preferences").count("AutoSave"), 1u);
}

TEST(PreferenceFiles, ForeignMembersAreIgnoredAndLevelNamesMatchExactly) {
  TempHome home;
  WriteFile(home.File("shared.json"), R"({
    "mac only": {"A": {"x": 1}},
    "Mac Only": {"B": {"x": 2}, "b": {"y": 3}, "NotAnObject": 4},
    "Mac Only": {"C": {"x": 5}},
    "This Computer Only": {"D": {"x": 6}},
    "Windows Only": {"Empty": {}},
    "Web Only": [1, 2],
    "extra": true
  })");
  WriteFile(home.File("private.json"),
            R"({"This Computer Only": {"E": {"x": 7, "X": 8}}, "Mac Only": {"F": {}}})");
  StoreProbe store(home.path(), kSaving);
  const auto& mac = store.level(kMacOnly);
  ASSERT_EQ(mac.size(), 1u);  // "B" and "b" are one category, the first spelling kept
  EXPECT_EQ(mac.begin()->first.utf8(), "B");
  EXPECT_EQ(mac.begin()->second.size(), 1u);
  EXPECT_EQ(mac.begin()->second.count("y"), 1u);   // the later object replaces the former
  EXPECT_FALSE(store.IsLevelEmpty(kWindowsOnly));  // an empty category still counts
  EXPECT_TRUE(store.IsLevelEmpty(kWebOnly));
  const auto& level0 = store.level(kThisComputerOnly);
  ASSERT_EQ(level0.size(), 1u);
  EXPECT_EQ(level0.begin()->first.utf8(), "E");
  ASSERT_EQ(level0.begin()->second.size(), 1u);
  EXPECT_EQ(level0.begin()->second.begin()->first.utf8(), "x");
  EXPECT_EQ(static_cast<int>(level0.begin()->second.begin()->second), 8);
}

TEST(PreferenceFiles, LoadingAFileReplacesOnlyTheLevelsItCarries) {
  TempHome home;
  StoreProbe store(home.path(), kSavingUnloaded);
  {
    ShareLevelOverride windows(kWindowsOnly);
    store.WriteInt("Pending", "w", 1);
  }
  store.WriteInt("Pending", "p", 1);  // level 0
  WriteFile(home.File("shared.json"), R"({"Mac Only": {"M": {"x": 1}}})");
  store.LoadPreferences();
  EXPECT_FALSE(store.dirty());  // a non-empty shared file marks the store clean
  EXPECT_FALSE(store.IsLevelEmpty(kWindowsOnly));
  EXPECT_FALSE(store.IsLevelEmpty(kThisComputerOnly));  // no private file: level 0 kept
}

TEST(PreferenceFiles, TeardownFlags) {
  struct Case {
    bool save, remove, change;
    bool files_after;
  } cases[] = {
      {false, true, true, false},  // removed, nothing written
      {true, true, true, true},    // removed, then written anew
      {false, false, true, true},  // left as they were
      {true, false, false, true},  // clean: nothing to write, files stay
  };
  for (const Case& c : cases) {
    TempHome home;
    {
      StoreProbe seed(home.path(), kSaving);
      seed.WriteInt("C", "n", 1);
    }
    const std::string before = ReadFile(home.File("private.json"));
    {
      StoreProbe store(home.path(), kSaving);
      store.set_teardown(c.save, c.remove);
      if (c.change) store.WriteInt("C", "n", 2);
    }
    EXPECT_EQ(Exists(home.File("private.json")), c.files_after) << c.save << c.remove;
    EXPECT_EQ(Exists(home.File("shared.json")), c.files_after) << c.save << c.remove;
    if (c.files_after && !(c.save && c.change)) {
      EXPECT_EQ(ReadFile(home.File("private.json")), before);
    }
  }
  // With saving off an explicit save still writes both files.
  TempHome home;
  {
    StoreProbe store(home.path(), kSaving);
    store.set_teardown(false, false);
    store.WriteInt("C", "n", 3);
    store.SavePreferences();
  }
  EXPECT_TRUE(Exists(home.File("shared.json")));
  EXPECT_EQ(StoreProbe(home.path(), kSaving).ReadInt("C", "n", 0), 3);
}

TEST(PreferenceFiles, CleanStoreWritesNothing) {
  TempHome home;
  { StoreProbe(home.path(), kSaving).WriteInt("C", "n", 1); }
  const auto stamp = std::filesystem::last_write_time(home.File("shared.json"));
  const std::string text = ReadFile(home.File("shared.json"));
  {
    StoreProbe store(home.path(), kSaving);
    EXPECT_EQ(store.ReadInt("C", "n", 0), 1);
  }
  EXPECT_EQ(ReadFile(home.File("shared.json")), text);
  EXPECT_EQ(std::filesystem::last_write_time(home.File("shared.json")), stamp);
}

TEST(PreferenceFiles, DeletePreferencesRemovesFilesAndKeepsMemory) {
  TempHome home;
  StoreProbe store(home.path(), kSaving);
  store.WriteInt("C", "n", 1);
  store.SavePreferences();
  store.DeletePreferences();
  EXPECT_FALSE(Exists(home.File("private.json")));
  EXPECT_FALSE(Exists(home.File("shared.json")));
  EXPECT_EQ(store.ReadInt("C", "n", 0), 1);
  EXPECT_EQ(store.LastSaveError().utf8(), "");
  // What cannot be removed stays, and is reported.
  std::filesystem::create_directory(home.File("shared.json"));
  store.DeletePreferences();
  EXPECT_EQ(store.LastSaveError().utf8(),
            "cannot remove " + home.File("shared.json") + ": " + std::strerror(EISDIR));
  store.set_teardown(false, false);
}

// Damage that the loader must survive, and whose bytes a save must keep.
TEST(PreferenceFiles, DamagedFileIsKeptBesideItsReplacement) {
  TempHome home;
  {
    StoreProbe seed(home.path(), kSaving);
    for (int i = 0; i < 200; ++i) seed.WriteInt("Preferences", "AutoSave", i);
    for (int i = 0; i < 200; ++i) {
      ShareLevelOverride shared(kSharedForAllComputers);
      seed.WriteString("Bulk", tarnel_ustring::Format("name%d", i), "some text to fill the file");
    }
  }
  const std::string good = ReadFile(home.File("shared.json"));
  ASSERT_GT(good.size(), 4096u);
  std::string zeroed = good;
  std::fill(zeroed.begin(), zeroed.begin() + 1024, '\0');
  const std::string damages[] = {zeroed, good.substr(0, good.size() / 2), "[1, 2, 3]", "{\"a\":"};
  for (const std::string& damaged : damages) {
    WriteFile(home.File("shared.json"), damaged);
    ::chmod(home.File("shared.json").c_str(), 0600);
    std::filesystem::remove(home.File("shared.json.unreadable"));
    {
      StoreProbe store(home.path(), kSaving);
      EXPECT_FALSE(store.dirty());  // an untouched store leaves the damaged file alone
    }
    EXPECT_EQ(ReadFile(home.File("shared.json")), damaged);
    EXPECT_FALSE(Exists(home.File("shared.json.unreadable")));
    {
      StoreProbe store(home.path(), kSaving);
      store.WriteInt("Preferences", "AutoSave", 1);
    }
    json::Document reread;
    EXPECT_TRUE(reread.Load(utils::ReadStringFromFile(home.File("shared.json").c_str())));
    EXPECT_EQ(StoreProbe(home.path(), kSaving).ReadInt("Preferences", "AutoSave", 0), 1);
    EXPECT_EQ(ReadFile(home.File("shared.json.unreadable")), damaged);
    // The copy shows no one what the file hid from them.
    EXPECT_EQ(std::filesystem::status(home.File("shared.json.unreadable")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

// A file that is there but cannot be read (a named pipe stands in for one
// without read permission, which root could read anyway) loads as missing,
// but no save replaces it: the store stays dirty and tries again later.
TEST(PreferenceFiles, FileThatCannotBeReadIsNeverReplaced) {
  TempHome home;
  ASSERT_EQ(::mkfifo(home.File("shared.json").c_str(), 0600), 0);
  {
    StoreProbe store(home.path(), kSaving);
    EXPECT_TRUE(store.dirty());
    store.WriteInt("Preferences", "AutoSave", 3);
    store.WriteInt("Private", "Kept", 4);
    store.SavePreferences();
    EXPECT_TRUE(store.dirty());
    EXPECT_TRUE(std::filesystem::is_fifo(home.File("shared.json")));
    EXPECT_FALSE(Exists(home.File("shared.json.unreadable")));
    // The other file is saved.
    EXPECT_EQ(StoreProbe(home.path(), kSaving).ReadInt("Private", "Kept", 0), 4);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(home.File("shared.json")));
  // Once the file can be read again, saving replaces it as usual.
  std::filesystem::remove(home.File("shared.json"));
  {
    StoreProbe store(home.path(), kSaving);
    store.WriteInt("Preferences", "AutoSave", 5);
  }
  EXPECT_EQ(StoreProbe(home.path(), kSaving).ReadInt("Preferences", "AutoSave", 0), 5);
}

// The load tells what it could not take: where a text goes wrong, or why a
// file could not be read, and what the next save does; a save clears it.
TEST(PreferenceFiles, LastLoadErrorTellsWhatALoadCouldNotTake) {
  TempHome home;
  const std::string shared = home.File("shared.json");
  const std::string priv = home.File("private.json");
  const std::string damaged =
      "{\n  \"Shared for All Computers\": {\n    \"Preferences\": {\n      \"AutoSaveFreq\": "
      "10,,\n    }\n  }\n}\n";
  const std::string kept = " Nothing of it was loaded; the next save keeps its bytes as ";
  struct Case {
    const char* name;
    std::string shared_text;  // "" leaves the file out
    std::string private_text;
    std::string expected;
  } cases[] = {
      {"damaged shared file", damaged, "",
       shared + ":4:26: not valid JSON: Missing a name for object member." + kept + shared +
           ".unreadable."},
      {"top-level array", "", "[1, 2]",
       priv + ": the top-level value is not an object." + kept + priv + ".unreadable."},
      {"top-level number", "", "7",
       priv + ":1:1: the top-level value is not an object." + kept + priv + ".unreadable."},
      {"nested too deep", std::string(600, '[') + std::string(600, ']'), "",
       shared + ":1:513: nested deeper than 512 objects and arrays." + kept + shared +
           ".unreadable."},
      {"both", "{", "{\"This Computer Only\": x}",
       shared + ":1:2: not valid JSON: Missing a name for object member." + kept + shared +
           ".unreadable.\n" + priv + ":1:24: not valid JSON: Invalid value." + kept + priv +
           ".unreadable."},
      {"good files", "{}", "{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(shared);
    std::filesystem::remove(priv);
    if (!c.shared_text.empty()) WriteFile(shared, c.shared_text);
    if (!c.private_text.empty()) WriteFile(priv, c.private_text);
    StoreProbe store(home.path(), kSaving);
    EXPECT_EQ(store.LastLoadError().utf8(), c.expected);
    store.WriteInt("Preferences", "AutoSaveFreq", 3);
    store.SavePreferences();
    EXPECT_EQ(store.LastSaveError().utf8(), "");
    EXPECT_EQ(store.LastLoadError().utf8(), "");
    EXPECT_EQ(StoreProbe(home.path(), kSaving).LastLoadError().utf8(), "");
  }

  // A file that cannot be read: the read's own error, and it stays.
  std::filesystem::remove(shared);
  ASSERT_EQ(::mkfifo(shared.c_str(), 0600), 0);
  StoreProbe store(home.path(), kSaving);
  const std::string unread = "cannot read " + shared + ": " + std::strerror(EINVAL) +
                             ". Nothing of it was loaded, and no save replaces it while it "
                             "cannot be read.";
  EXPECT_EQ(store.LastLoadError().utf8(), unread);
  store.SavePreferences();
  EXPECT_EQ(store.LastLoadError().utf8(), unread);
  store.set_teardown(false, false);
}

// A file another process creates while this one loads (missing at the open,
// there at any later look) is a missing file, not one that cannot be read:
// no save keeps a copy of it, and the load reports nothing. Both at a load
// and at the re-read of a save.
TEST(PreferenceFiles, AFileThatAppearsWhileItIsReadCountsAsMissing) {
  TempHome home;
  const std::string shared = home.File("shared.json");
  for (const bool at_load : {true, false}) {
    SCOPED_TRACE(at_load ? "at a load" : "at the re-read of a save");
    std::filesystem::remove(shared);
    std::filesystem::remove(shared + ".unreadable");
    std::optional<StoreProbe> store;
    if (!at_load) store.emplace(home.path(), kSaving);
    {
      StoreProbe other(home.path(), kSaving);
      ShareLevelOverride level(kSharedForAllComputers);
      other.WriteInt("Other", "n", 1);
    }
    {
      FaultInjection appearing;
      appearing.FailOpenOf(shared, ENOENT);
      if (at_load) store.emplace(home.path(), kSaving);
      ShareLevelOverride level(kSharedForAllComputers);
      store->WriteInt("Mine", "n", 2);
      store->SavePreferences();
    }
    EXPECT_FALSE(store->shared_not_loaded());
    EXPECT_EQ(store->LastLoadError().utf8(), "");
    EXPECT_EQ(store->LastSaveError().utf8(), "");
    EXPECT_FALSE(Exists(shared + ".unreadable"));
  }
}

// Puts another version in place of one file (atomic replace) once a read
// has opened it: the reader then reads the version it opened.
class ReplacedOnceOpened : public utils::FileSystem {
 public:
  ReplacedOnceOpened(std::string path, std::string replacement)
      : path_(std::move(path)), replacement_(std::move(replacement)) {
    previous_ = Install(this);
  }
  ~ReplacedOnceOpened() override { Install(previous_); }
  ReplacedOnceOpened(const ReplacedOnceOpened&) = delete;
  ReplacedOnceOpened& operator=(const ReplacedOnceOpened&) = delete;

  int OpenNoLinks(const char* path, int flags) override {
    return Replaced(path, previous_->OpenNoLinks(path, flags));
  }
  int Open(const char* path, int flags, mode_t mode) override {
    return Replaced(path, previous_->Open(path, flags, mode));
  }

  bool replaced = false;

 private:
  int Replaced(const char* path, int fd) {
    if (fd >= 0 && !replaced && path_ == path) {
      replaced = true;
      WriteFile(path_ + ".new", replacement_);
      std::filesystem::rename(path_ + ".new", path_);
    }
    return fd;
  }

  std::string path_;
  std::string replacement_;
  utils::FileSystem* previous_;
};

// Another process replaces a file just after the load opened it: the load
// takes the version it read, and the next save sees the file changed since
// and merges the other version in instead of writing over it.
TEST(PreferenceFiles, AFileReplacedWhileItIsLoadedIsMergedAtTheNextSave) {
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "the shared file" : "the private file");
    TempHome home;
    const std::string file = home.File(shared ? "shared.json" : "private.json");
    const EShareLevel level = shared ? kSharedForAllComputers : kThisComputerOnly;
    {
      StoreProbe before(home.path(), kSaving);
      ShareLevelOverride at(level);
      before.WriteInt("C", "old", 1);
    }
    const std::string loaded = ReadFile(file);
    {
      // Another computer's, for the shared file: its own private file.
      StoreProbe other(shared ? home.File("other/private.json") : file, home.File("shared.json"),
                       kSaving);
      ShareLevelOverride at(level);
      other.WriteInt("C", "theirs", 2);
    }
    const std::string theirs = ReadFile(file);
    WriteFile(file, loaded);
    std::optional<StoreProbe> store;
    {
      ReplacedOnceOpened replacing(file, theirs);
      store.emplace(home.path(), kSaving);
      ASSERT_TRUE(replacing.replaced);
    }
    ShareLevelOverride at(level);
    EXPECT_EQ(store->ReadInt("C", "theirs", -1), -1);  // the version it opened
    store->WriteInt("C", "mine", 3);
    store->SavePreferences();
    EXPECT_EQ(store->LastSaveError().utf8(), "");
    EXPECT_EQ(store->ReadInt("C", "theirs", -1), 2);
    const std::string saved = ReadFile(file);
    EXPECT_NE(saved.find("\"theirs\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"mine\""), std::string::npos) << saved;
  }
}

// The same file given for both paths, through the same name, a link or a
// second name: loaded once as the shared file, never saved, and reported.
TEST(PreferenceFiles, TheSameFileForBothPathsIsLoadedOnceAndNeverSaved) {
  TempHome home;
  const std::string shared = home.File("shared.json");
  const std::string text = R"({"Shared for All Computers": {"Preferences": {"AutoSaveFreq": 10}},)"
                           R"( "This Computer Only": {"Mine": {"n": 1}}})";
  const std::string names[] = {shared, home.File("link.json"), home.File("hard.json"),
                               home.File("folder/../shared.json")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::filesystem::remove(home.File("link.json"));
    std::filesystem::remove(home.File("hard.json"));
    WriteFile(shared, text);
    std::filesystem::create_directory(home.File("folder"));
    std::filesystem::create_symlink(shared, home.File("link.json"));
    std::filesystem::create_hard_link(shared, home.File("hard.json"));
    StoreProbe store(name, shared, kSaving);
    EXPECT_EQ(store.LastLoadError().utf8(),
              name + " is the same file as the shared file " + shared +
                  ". Only the shared levels were loaded from it, and no save writes either file "
                  "while they are one.");
    {
      ShareLevelOverride level(kSharedForAllComputers);
      EXPECT_EQ(store.ReadInt("Preferences", "AutoSaveFreq", 0), 10);
    }
    EXPECT_FALSE(store.IsPreferenceSet("Mine", "n"));  // not loaded as the private file
    store.WriteInt("Mine", "n", 2);
    store.SavePreferences();
    EXPECT_EQ(store.LastSaveError().utf8(),
              "cannot write " + shared + ": it is also the private file " + name);
    EXPECT_TRUE(store.dirty());
    EXPECT_EQ(store.SavePrivatePreferences().error,
              "cannot write " + name + ": it is also the shared file " + shared);
    EXPECT_EQ(ReadFile(shared), text);
    store.set_teardown(false, false);
  }
}

// Every step of a save failed in turn: the file that failed keeps its old
// bytes whole and leaves no temporary file, the store stays dirty, the failure
// is reported, and the next save succeeds. A signal's interruption is retried,
// not reported.
TEST(PreferenceFiles, EveryFailedStepOfASaveKeepsTheOldFileAndIsReported) {
  using F = FaultInjection;
  struct Case {
    F::Call call;
    int nth;  // counted from the start of the save: the shared file comes first
    int err;
    const char* step;  // nullptr: the save succeeds
    const char* what;  // the path named: "shared.json", "private.json" or a folder
    bool in_new_folder = false;
  } cases[] = {
      // Each file's save opens its lock file (twice: the create finds it
      // there), then its temporary file; the shared file's save reads its
      // pending changes (private.json.pending) first and writes them after it.
      {F::kOpen, 1, EACCES, "lock", "shared.json.lock"},
      {F::kOpen, 6, EACCES, "lock", "private.json.lock"},
      {F::kOpen, 4, ENOSPC, "write", "shared.json"},
      {F::kOpen, 4, EACCES, "write", "shared.json"},
      {F::kOpen, 8, EIO, "write", "private.json"},
      {F::kOpen, 4, EINTR, nullptr, nullptr},
      {F::kWrite, 1, ENOSPC, "write", "shared.json"},
      {F::kWrite, 3, EIO, "write", "private.json"},
      {F::kWrite, 1, EINTR, nullptr, nullptr},
      {F::kChmod, 1, EPERM, "write", "shared.json"},
      {F::kFsync, 1, EIO, "sync", "shared.json"},
      {F::kFsync, 3, ENOSPC, "sync", "private.json"},
      {F::kFsync, 1, EINTR, nullptr, nullptr},
      {F::kClose, 2, EIO, "write", "shared.json"},
      {F::kRename, 1, EACCES, "replace", "shared.json"},
      {F::kRename, 3, EIO, "replace", "private.json"},
      {F::kSyncDir, 1, EIO, "sync folder", ""},
      {F::kSyncDir, 1, EINVAL, nullptr, nullptr},  // a file system that cannot sync folders
      {F::kMkdir, 1, EACCES, "create folder", "", true},
      {F::kMkdir, 1, ENOSPC, "create folder", "", true},
  };
  // The short write: the disk fills after the first 50 bytes.
  for (bool short_write : {false, true}) {
    for (const Case& c : short_write
                             ? std::vector<Case>{{F::kWrite, 2, ENOSPC, "write", "shared.json"}}
                             : std::vector<Case>(std::begin(cases), std::end(cases))) {
      SCOPED_TRACE(std::string(F::Name(c.call)) + " #" + std::to_string(c.nth) + " " +
                   std::strerror(c.err) + (short_write ? " after a short write" : ""));
      TempHome home;
      const std::string folder = c.in_new_folder ? home.File("new/sub") : home.path();
      const std::string shared = folder + "/shared.json";
      const std::string priv = folder + "/private.json";
      if (!c.in_new_folder) {
        StoreProbe seed(home.path(), kSaving);
        seed.WriteInt("C", "n", 1);
        seed.WriteInt("Preferences", "AutoSave", 1);
      }
      const std::string old_shared = ReadFile(shared);
      const std::string old_private = ReadFile(priv);
      StoreProbe store(priv, shared, kSaving);
      store.WriteInt("C", "n", 2);
      store.WriteInt("Preferences", "AutoSave", 2);
      {
        FaultInjection faults;
        if (short_write) faults.CapWrites(50);
        faults.Fail(c.call, c.nth, c.err);
        store.SavePreferences();
        EXPECT_EQ(faults.Fired(), 1);
      }
      if (c.step == nullptr) {
        EXPECT_FALSE(store.dirty());
        EXPECT_EQ(store.LastSaveError().utf8(), "");
      } else {
        const std::string named = c.in_new_folder               ? home.File("new")
                                  : std::string(c.what).empty() ? folder
                                                                : folder + "/" + c.what;
        EXPECT_TRUE(store.dirty());
        EXPECT_EQ(store.LastSaveError().utf8(),
                  std::string("cannot ") + c.step + " " + named + ": " + std::strerror(c.err));
        // Only a failed flush of the folder comes after the new file is in place.
        if (c.call != F::kSyncDir && std::string(c.what) == "shared.json") {
          EXPECT_EQ(ReadFile(shared), old_shared);
        }
        if (c.call != F::kSyncDir && std::string(c.what) == "private.json") {
          EXPECT_EQ(ReadFile(priv), old_private);
        }
      }
      if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string name = entry.path().filename().string();
          EXPECT_TRUE(name == "private.json" || name == "shared.json" ||
                      name == "private.json.pending" || name.ends_with(".json.lock"))
              << name;
        }
      }
      store.SavePreferences();  // the cause is gone
      EXPECT_FALSE(store.dirty());
      EXPECT_EQ(store.LastSaveError().utf8(), "");
      StoreProbe reloaded(priv, shared, kSaving);
      EXPECT_EQ(reloaded.ReadInt("C", "n", 0), 2);
      EXPECT_EQ(reloaded.ReadInt("Preferences", "AutoSave", 0), 2);
      reloaded.set_teardown(false, false);
    }
  }
}

// A missing folder is created, parents included, private to the user; a
// folder that is a regular file is reported, and so is a file its owner made
// read-only, which no save replaces.
TEST(PreferenceFiles, SaveCreatesTheFolderAndReportsWhatStopsIt) {
  TempHome home;
  const mode_t old_mask = ::umask(022);
  {
    StoreProbe store(home.File(".config/app/private.json"), home.File(".config/app/shared.json"),
                     kSaving);
    store.WriteInt("Preferences", "AutoSave", 1);
  }  // teardown saves
  ::umask(old_mask);
  for (const char* folder : {".config", ".config/app"}) {
    EXPECT_EQ(std::filesystem::status(home.File(folder)).permissions(),
              std::filesystem::perms::owner_all)
        << folder;
  }
  EXPECT_TRUE(Exists(home.File(".config/app/shared.json")));
  EXPECT_TRUE(Exists(home.File(".config/app/private.json")));

  WriteFile(home.File("plain"), "x");
  StoreProbe blocked(home.path(), kSavingUnloaded);
  blocked.set_paths(home.File("plain/private.json"), home.File("plain/shared.json"));
  blocked.WriteInt("C", "n", 1);
  blocked.SavePreferences();
  EXPECT_TRUE(blocked.dirty());
  EXPECT_EQ(blocked.LastSaveError().utf8(),
            "cannot create folder " + home.File("plain") + ": Not a directory");
  blocked.set_teardown(false, false);

  {
    StoreProbe seed(home.path(), kSaving);
    seed.WriteInt("C", "n", 1);
  }
  const std::string old_private = ReadFile(home.File("private.json"));
  ASSERT_EQ(::chmod(home.File("private.json").c_str(), 0444), 0);
  StoreProbe store(home.path(), kSaving);
  store.WriteInt("C", "n", 2);
  store.SavePreferences();
  EXPECT_TRUE(store.dirty());
  EXPECT_EQ(store.LastSaveError().utf8(),
            "cannot write " + home.File("private.json") + ": " + std::strerror(EACCES));
  EXPECT_EQ(ReadFile(home.File("private.json")), old_private);
  ASSERT_EQ(::chmod(home.File("private.json").c_str(), 0644), 0);
  store.SavePreferences();
  EXPECT_EQ(store.LastSaveError().utf8(), "");
  EXPECT_FALSE(store.dirty());
}

TEST(PreferenceFiles, LinkedSharedFileStaysALink) {
  TempHome home;
  std::filesystem::create_directory(home.File("synced"));
  WriteFile(home.File("synced/shared.json"), "{}");
  std::filesystem::create_symlink("synced/shared.json", home.File("shared.json"));
  std::filesystem::permissions(
      home.File("synced/shared.json"),
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    StoreProbe store(home.path(), kSaving);
    store.WriteInt("Preferences", "AutoSave", 4);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(home.File("shared.json")));
  EXPECT_EQ(StoreProbe(home.path(), kSaving).ReadInt("Preferences", "AutoSave", 0), 4);
  EXPECT_EQ(std::filesystem::status(home.File("synced/shared.json")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Root saving in a user's fresh home (as "sudo prefs set" does) leaves the
// folders, files and lock files it makes the user's, so that the user's own
// next save works.
TEST(PreferenceFiles, RootSavingInAUsersFreshHomeLeavesItAllTheUsers) {
  CP_REQUIRE_ROOT();
  TempHome home;
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  const std::string user = home.File("u");
  ASSERT_EQ(::mkdir(user.c_str(), 0700), 0);
  ASSERT_EQ(::chown(user.c_str(), testing::kUser, testing::kUser), 0);
  const std::string folder = user + "/.config/commonpreferences";
  {
    StoreProbe store(folder + "/private.json", folder + "/shared.json", kSaving);
    store.WriteInt("Preferences", "AutoSaveFreq", 1);
    store.WriteInt("Mine", "private", 2);
    store.SavePreferences();
    ASSERT_EQ(store.LastSaveError().utf8(), "");
  }
  for (const char* name : {"/.config", "/.config/commonpreferences", "/shared.json",
                           "/shared.json.lock", "/private.json", "/private.json.lock"}) {
    const std::string path =
        std::string(name).starts_with("/.config") ? user + name : folder + name;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, testing::kUser) << path;
    EXPECT_EQ(st.st_gid, testing::kUser) << path;
  }
  EXPECT_EQ(testing::RunAs(testing::kUser,
                           [&] {
                             StoreProbe store(folder + "/private.json", folder + "/shared.json",
                                              kSaving);
                             if (store.ReadInt("Preferences", "AutoSaveFreq", 0) != 1) return 1;
                             store.WriteInt("Preferences", "AutoSaveFreq", 3);
                             store.WriteInt("Mine", "private", 4);
                             store.SavePreferences();
                             return store.LastSaveError().empty() ? 0 : 2;
                           }),
            0);
  StoreProbe after(folder + "/private.json", folder + "/shared.json", kSaving);
  EXPECT_EQ(after.ReadInt("Preferences", "AutoSaveFreq", 0), 3);
  EXPECT_EQ(after.ReadInt("Mine", "private", 0), 4);
}

// Root saving the files of a user (as "sudo prefs set" does) follows none of
// the user's links to where the user could not go: not to a root-only file
// (its bytes neither read into memory nor kept as a copy in the user's
// folder), not to a file that would be made in a root-only folder. The save
// fails and says why; nothing is created, replaced or copied, and no lock
// file is made there. The user's links to his own files, and root's own
// links, work as always.
TEST(PreferenceFiles, RootFollowsNoUserLinkToWhereTheUserCouldNotGo) {
  CP_REQUIRE_ROOT();
  TempHome home;
  ASSERT_TRUE(testing::MakeUserFolder(home, "u", 0700));
  const std::string user = home.File("u");
  const std::string root_only = home.File("ROOTONLY");
  ASSERT_EQ(::mkdir(root_only.c_str(), 0700), 0);
  const std::string daemon_text =
      "{\n    \"Shared for All Computers\": {\"Preferences\": {\"AutoSaveFreq\": 9}}\n}";
  WriteFile(root_only + "/daemon.json", daemon_text);
  WriteFile(root_only + "/conf", "root's secret");
  ASSERT_EQ(::chmod((root_only + "/conf").c_str(), 0644), 0);
  const auto link = [&](const std::string& name, const std::string& to, uid_t owner) {
    std::filesystem::remove(user + "/" + name);
    ASSERT_EQ(::symlink(to.c_str(), (user + "/" + name).c_str()), 0);
    ASSERT_EQ(::lchown((user + "/" + name).c_str(), owner, owner), 0);
  };
  // `read` is the value the load finds: 0 when root's file is not read.
  const auto save_as_root = [&](int read) {
    StoreProbe store(user + "/private.json", user + "/shared.json", kSaving);
    EXPECT_EQ(store.ReadInt("Preferences", "AutoSaveFreq", 0), read);
    store.WriteInt("Preferences", "AutoSaveFreq", 3);
    store.WriteInt("Mine", "private", 2);
    const std::string shared_error = store.SaveSharedPreferences().error;
    const std::string private_error = store.SavePrivatePreferences().error;
    return std::pair{shared_error, private_error};
  };
  const auto refused = [&](const char* name) {
    return "cannot follow link " + user + "/" + name + ": owned by another user";
  };
  const std::map<std::string, std::string> root_files = {{"conf", "root's secret"},
                                                         {"daemon.json", daemon_text}};
  const auto expect_root_files_untouched = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_only)) {
      found[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    EXPECT_EQ(found, root_files);
  };

  link("shared.json", root_only + "/daemon.json", testing::kUser);
  link("private.json", root_only + "/nologin", testing::kUser);
  EXPECT_EQ(save_as_root(0), std::pair(refused("shared.json"), refused("private.json")));
  expect_root_files_untouched();

  // A 0644 file in the root-only folder, which does not parse: its bytes are
  // not copied beside the link, where the user could read them.
  link("shared.json", root_only + "/conf", testing::kUser);
  std::filesystem::remove(user + "/private.json");
  EXPECT_EQ(save_as_root(0).first, refused("shared.json"));
  expect_root_files_untouched();
  EXPECT_FALSE(Exists(user + "/shared.json.unreadable"));

  // The user's links to his own files, and root's links to root's file.
  ASSERT_EQ(::mkdir((user + "/synced").c_str(), 0700), 0);
  ASSERT_EQ(::chown((user + "/synced").c_str(), testing::kUser, testing::kUser), 0);
  link("shared.json", user + "/synced/shared.json", testing::kUser);
  link("private.json", user + "/synced/private.json", testing::kUser);
  EXPECT_EQ(save_as_root(0), std::pair(std::string(), std::string()));
  for (const char* name : {"/synced/shared.json", "/synced/private.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((user + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, testing::kUser) << name;
  }
  link("shared.json", root_only + "/daemon.json", 0);
  link("private.json", root_only + "/private.json", 0);
  // Another pair of files from here on: the changes pending for the user's
  // shared file are not this one's.
  std::filesystem::remove(user + "/private.json.pending");
  EXPECT_EQ(save_as_root(9), std::pair(std::string(), std::string()));
  StoreProbe check(root_only + "/private.json", root_only + "/daemon.json", kSaving);
  EXPECT_EQ(check.ReadInt("Preferences", "AutoSaveFreq", 0), 3);
  EXPECT_EQ(check.ReadInt("Mine", "private", 0), 2);
}

// In a sticky world-writable folder a user keeps the files; another user
// plants a `shared.json` link to a file of values and lock files at the
// private file's lock name. The link is neither read nor written through (the
// save of that file fails and says so, its target unchanged); the planted
// lock file stops no save.
TEST(PreferenceFiles, NamesPlantedInASharedFolderNeitherRedirectNorStopASave) {
  CP_REQUIRE_ROOT();
  TempHome home;
  ASSERT_TRUE(testing::MakeUserFolder(home, "tmp", 01777));
  const std::string dir = home.File("tmp");
  const std::string planted = home.File("planted.json");
  const std::string planted_text =
      "{\n    \"Shared for All Computers\": {\"Preferences\": {\"AutoSaveFreq\": 9}}\n}";
  WriteFile(planted, planted_text);
  ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
  for (const char* kind : {"private file", "named pipe"}) {
    SCOPED_TRACE(kind);
    std::filesystem::remove(dir + "/private.json.lock");
    std::filesystem::remove(dir + "/private.json");
    ASSERT_EQ(testing::RunAs(testing::kOtherUser,
                             [&] {
                               const std::string lock = dir + "/private.json.lock";
                               if (std::string(kind) == "named pipe") {
                                 return ::mkfifo(lock.c_str(), 0600);
                               }
                               return ::close(::creat(lock.c_str(), 0600));
                             }),
              0);
    std::filesystem::remove(dir + "/shared.json");
    ASSERT_EQ(
        testing::RunAs(testing::kOtherUser,
                       [&] { return ::symlink(planted.c_str(), (dir + "/shared.json").c_str()); }),
        0);
    EXPECT_EQ(
        testing::RunAs(testing::kUser,
                       [&] {
                         StoreProbe store(dir + "/private.json", dir + "/shared.json", kSaving);
                         if (store.ReadInt("Preferences", "AutoSaveFreq", 0) != 0) return 1;
                         store.WriteInt("Preferences", "AutoSaveFreq", 1);
                         store.WriteInt("Mine", "private", 2);
                         store.SavePreferences();
                         if (store.LastSaveError().utf8() !=
                             "cannot follow link " + dir + "/shared.json: owned by another user") {
                           return 2;
                         }
                         StoreProbe check(dir + "/private.json", dir + "/shared.json", kSaving);
                         return check.ReadInt("Mine", "private", 0) == 2 ? 0 : 3;
                       }),
        0);
    EXPECT_EQ(ReadFile(planted), planted_text);
  }
}

// A child saves a large store again and again, flipping one marker value;
// killed at random moments, it must leave a whole file with either content.
TEST(PreferenceFiles, KilledWhileSavingLeavesAWholeFile) {
  TempHome home;
  {
    StoreProbe seed(home.path(), kSaving);
    ShareLevelOverride shared(kSharedForAllComputers);
    for (int i = 0; i < 20000; ++i) {
      seed.WriteString(tarnel_ustring::Format("Category%d", i % 50),
                       tarnel_ustring::Format("Name%d", i), "a value of a fair length, ünïcode");
    }
    seed.WriteInt("Marker", "m", 0);
  }
  std::mt19937 rng(1234);
  for (int round = 0; round < 25; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      StoreProbe store(home.path(), kSaving);
      ShareLevelOverride shared(kSharedForAllComputers);
      for (int n = 1;; ++n) {
        store.WriteInt("Marker", "m", n % 2);
        (void)store.SaveSharedPreferences();  // killed in the middle: the file tells
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    json::Document document;
    ASSERT_TRUE(document.Load(utils::ReadStringFromFile(home.File("shared.json").c_str())))
        << "round " << round;
    StoreProbe store(home.path(), kSaving);
    store.set_teardown(false, false);
    ShareLevelOverride shared(kSharedForAllComputers);
    const int marker = store.ReadInt("Marker", "m", -1);
    EXPECT_TRUE(marker == 0 || marker == 1) << marker;
    EXPECT_EQ(store.level(kSharedForAllComputers).size(), 51u);
  }
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    // A killed writer may leave its temporary file; it never replaces the
    // target. The lock files stay for the next save.
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "shared.json" || name == "private.json" || name.ends_with(".json.lock") ||
                name == "private.json.pending" || name.rfind(".shared.json.tmp", 0) == 0 ||
                name.rfind(".private.json.pending.tmp", 0) == 0)
        << name;
  }
}

}  // namespace
}  // namespace tarnel::prefs
