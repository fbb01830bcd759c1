// The shared and private preference files: exact texts, round trips, the
// timestamp, damaged and foreign files, failed and interrupted saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "common/json/document.h"
#include "common/utils/fileutils.h"
#include "common/preferences/jsoncommon.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempHome;
using testing::WriteFile;
using utils::VariantMap;
using utils::VariantVector;

// A store on two files of a temporary folder, with access to its state.
class Store : public JsonCommon {
 public:
  explicit Store(const TempHome& home, bool load = true) {
    private_path_ = home.File("private.json").c_str();
    shared_path_ = home.File("shared.json").c_str();
    if (load) LoadPreferences();
  }
  bool dirty() const { return dirty_; }
  void set_save(bool save, bool remove) {
    save_prefs_ = save;
    remove_files_ = remove;
  }
  const LevelMap& level(int n) const { return prefs_[n]; }
};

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
    Store store(home);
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
    Store store(home);
    store.WriteInt("Preferences", "AutoSaveFreq", 10);                    // level 1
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
    Store store(home);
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
  Store store(home);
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
  Store store(home);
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
  Store reloaded(home);
  EXPECT_EQ(reloaded.ReadTimestamp(), static_cast<std::uint64_t>(stamp));
}

TEST(PreferenceFiles, TimestampThatIsNoUnsignedIntegerIsIgnored) {
  TempHome home;
  for (const char* stamp : {"1.5", "-3", "\"x\"", "null"}) {
    WriteFile(home.File("shared.json"), std::string("{\"timestamp\": ") + stamp + "}");
    Store store(home);
    EXPECT_EQ(store.ReadTimestamp(), 0u) << stamp;
  }
  WriteFile(home.File("shared.json"), "{\"timestamp\": 18446744073709551615}");
  EXPECT_EQ(Store(home).ReadTimestamp(), 18446744073709551615u);
}

TEST(PreferenceFiles, ValueStrandedInAnotherLevelIsInvisibleButSavedBack) {
  TempHome home;
  WriteFile(home.File("shared.json"),
            R"({"Mac Only": {"Preferences": {"AutoSave": true}}, "timestamp": 5})");
  {
    Store store(home);
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(store.level(kMacOnly).size(), 1u);
    EXPECT_FALSE(store.ReadBool("Preferences", "AutoSave", false));  // sought in level 1
    EXPECT_FALSE(store.IsPreferenceSet("Preferences", "AutoSave"));
    store.SavePreferences();
  }
  Store again(home);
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
  Store store(home);
  const auto& mac = store.level(kMacOnly);
  ASSERT_EQ(mac.size(), 1u);  // "B" and "b" are one category, the first spelling kept
  EXPECT_EQ(mac.begin()->first.utf8(), "B");
  EXPECT_EQ(mac.begin()->second.size(), 1u);
  EXPECT_EQ(mac.begin()->second.count("y"), 1u);  // the later object replaces the former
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
  Store store(home, false);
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
      Store seed(home);
      seed.WriteInt("C", "n", 1);
    }
    const std::string before = ReadFile(home.File("private.json"));
    {
      Store store(home);
      store.set_save(c.save, c.remove);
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
    Store store(home);
    store.set_save(false, false);
    store.WriteInt("C", "n", 3);
    store.SavePreferences();
  }
  EXPECT_TRUE(Exists(home.File("shared.json")));
  EXPECT_EQ(Store(home).ReadInt("C", "n", 0), 3);
}

TEST(PreferenceFiles, CleanStoreWritesNothing) {
  TempHome home;
  { Store(home).WriteInt("C", "n", 1); }
  const auto stamp = std::filesystem::last_write_time(home.File("shared.json"));
  const std::string text = ReadFile(home.File("shared.json"));
  {
    Store store(home);
    EXPECT_EQ(store.ReadInt("C", "n", 0), 1);
  }
  EXPECT_EQ(ReadFile(home.File("shared.json")), text);
  EXPECT_EQ(std::filesystem::last_write_time(home.File("shared.json")), stamp);
}

TEST(PreferenceFiles, DeletePreferencesRemovesFilesAndKeepsMemory) {
  TempHome home;
  Store store(home);
  store.WriteInt("C", "n", 1);
  store.SavePreferences();
  store.DeletePreferences();
  EXPECT_FALSE(Exists(home.File("private.json")));
  EXPECT_FALSE(Exists(home.File("shared.json")));
  EXPECT_EQ(store.ReadInt("C", "n", 0), 1);
  store.set_save(false, false);
}

// Damage that the loader must survive, and whose bytes a save must keep.
TEST(PreferenceFiles, DamagedFileIsKeptBesideItsReplacement) {
  TempHome home;
  {
    Store seed(home);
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
    std::filesystem::remove(home.File("shared.json.unreadable"));
    {
      Store store(home);
      EXPECT_FALSE(store.dirty());  // an untouched store leaves the damaged file alone
    }
    EXPECT_EQ(ReadFile(home.File("shared.json")), damaged);
    EXPECT_FALSE(Exists(home.File("shared.json.unreadable")));
    {
      Store store(home);
      store.WriteInt("Preferences", "AutoSave", 1);
    }
    json::Document reread;
    EXPECT_TRUE(reread.Load(utils::ReadStringFromFile(home.File("shared.json").c_str())));
    EXPECT_EQ(Store(home).ReadInt("Preferences", "AutoSave", 0), 1);
    EXPECT_EQ(ReadFile(home.File("shared.json.unreadable")), damaged);
  }
}

// A file that is there but cannot be read (a named pipe stands in for one
// without read permission, which root could read anyway) loads as missing,
// but no save replaces it: the store stays dirty and tries again later.
TEST(PreferenceFiles, FileThatCannotBeReadIsNeverReplaced) {
  TempHome home;
  ASSERT_EQ(::mkfifo(home.File("shared.json").c_str(), 0600), 0);
  {
    Store store(home);
    EXPECT_TRUE(store.dirty());
    store.WriteInt("Preferences", "AutoSave", 3);
    store.WriteInt("Private", "Kept", 4);
    store.SavePreferences();
    EXPECT_TRUE(store.dirty());
    EXPECT_TRUE(std::filesystem::is_fifo(home.File("shared.json")));
    EXPECT_FALSE(Exists(home.File("shared.json.unreadable")));
    EXPECT_EQ(Store(home).ReadInt("Private", "Kept", 0), 4);  // the other file is saved
  }
  EXPECT_TRUE(std::filesystem::is_fifo(home.File("shared.json")));
  // Once the file can be read again, saving replaces it as usual.
  std::filesystem::remove(home.File("shared.json"));
  {
    Store store(home);
    store.WriteInt("Preferences", "AutoSave", 5);
  }
  EXPECT_EQ(Store(home).ReadInt("Preferences", "AutoSave", 0), 5);
}

TEST(PreferenceFiles, FailedWriteKeepsTheChangeForALaterSave) {
  TempHome home;
  { Store(home).WriteInt("C", "n", 1); }
  const std::string old_private = ReadFile(home.File("private.json"));
  const std::string old_shared = ReadFile(home.File("shared.json"));
  {
    Store store(home);
    store.WriteInt("C", "n", 2);
    store.WriteInt("Preferences", "AutoSave", 2);
    // A file-size limit makes every write of a file fail (EFBIG).
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    tiny.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &tiny);
    store.SavePreferences();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_TRUE(store.dirty());
    EXPECT_EQ(ReadFile(home.File("private.json")), old_private);
    EXPECT_EQ(ReadFile(home.File("shared.json")), old_shared);
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "private.json" || name == "shared.json" || name.ends_with(".json.lock"))
          << name;
    }
  }  // the cause is gone: teardown saves
  Store store(home);
  EXPECT_EQ(store.ReadInt("C", "n", 0), 2);
  EXPECT_EQ(store.ReadInt("Preferences", "AutoSave", 0), 2);
}

TEST(PreferenceFiles, LinkedSharedFileStaysALink) {
  TempHome home;
  std::filesystem::create_directory(home.File("synced"));
  WriteFile(home.File("synced/shared.json"), "{}");
  std::filesystem::create_symlink("synced/shared.json", home.File("shared.json"));
  std::filesystem::permissions(home.File("synced/shared.json"),
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write);
  {
    Store store(home);
    store.WriteInt("Preferences", "AutoSave", 4);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(home.File("shared.json")));
  EXPECT_EQ(Store(home).ReadInt("Preferences", "AutoSave", 0), 4);
  EXPECT_EQ(std::filesystem::status(home.File("synced/shared.json")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A child saves a large store again and again, flipping one marker value;
// killed at random moments, it must leave a whole file with either content.
TEST(PreferenceFiles, KilledWhileSavingLeavesAWholeFile) {
  TempHome home;
  {
    Store seed(home);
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
      Store store(home);
      ShareLevelOverride shared(kSharedForAllComputers);
      for (int n = 1;; ++n) {
        store.WriteInt("Marker", "m", n % 2);
        store.SaveSharedPreferences();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    json::Document document;
    ASSERT_TRUE(document.Load(utils::ReadStringFromFile(home.File("shared.json").c_str())))
        << "round " << round;
    Store store(home);
    store.set_save(false, false);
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
                name.rfind(".shared.json.tmp", 0) == 0)
        << name;
  }
}

}  // namespace
}  // namespace tarnel::prefs
