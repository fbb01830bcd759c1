// The library's own classes find their values in the file as loaded until
// anything needs the level maps; any other store builds the maps at load.
// These tests hold the two to the same answers: a store that finds its values
// as the library's own classes do against one that finds them as a subclass
// does, through long random runs of every operation (tests/support/
// storediff.h); and the library's own store, read and torn down, leaving its
// files as they were, or, after a write, saving all it loaded and the write.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/preferences/preferencesjson.h"
#include "tests/support/randomprefs.h"
#include "tests/support/storediff.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::RandomPrefsText;
using testing::ReadFile;
using testing::StoreDiff;
using testing::StoreOp;
using testing::StoreProbe;
using testing::TempHome;
using testing::WriteFile;

// The keys of the random files' few pieces (RandomPrefsText), so that
// operations meet what the files hold, in other letter cases too; a vector's
// category and names.
const char* const kCategories[] = {"a",        "A",        "k", "K",        "\xE2\x84\xAA",
                                   "\xC3\xA9", "\xC3\x89", "s", "\xC5\xBF", "Vec"};
const char* const kNames[] = {"a",        "A", "k", "K",        "\xE2\x84\xAA", "\xC3\xA9",
                              "\xC3\x89", "S", "s", "\xC5\xBF", "count",        "value0"};
constexpr EShareLevel kLevels[] = {
    kThisComputerOnly, kSharedForAllComputers, kWindowsOnly, kMacOnly, kWebOnly, kIOSOnly,
    kAndroidOnly};

std::string MakeFolder(const TempHome& home, const std::string& name) {
  const std::string folder = home.File(name);
  std::filesystem::create_directory(folder);
  return folder;
}

// The reads that leave a file kept as loaded as it is.
constexpr StoreOp::Kind kReads[] = {
    StoreOp::kReadInt,      StoreOp::kReadDouble,       StoreOp::kReadString,
    StoreOp::kReadBool,     StoreOp::kReadVariant,      StoreOp::kIsPreferenceSet,
    StoreOp::kIsLevelEmpty, StoreOp::kReadStringVector, StoreOp::kReadDictionary};

TEST(DeferredLoad, IndexedAndDirectStoresAgreeThroughRandomOperations) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    TempHome home;
    RandomPrefsText files(seed, true);
    std::string first = files.File();
    // One run starts from a file whose content is pieces of random files glued.
    if (seed == 12) first = first.substr(0, first.size() / 2) + files.File();
    StoreDiff diff(MakeFolder(home, "indexed"), MakeFolder(home, "direct"), first);
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto apply = [&](const StoreOp& op, int i) {
      const std::string differs = diff.Apply(op);
      ASSERT_EQ(differs, "") << "operation " << i << ", " << Describe(op)
                             << "\nfirst text: " << first;
    };
    // Right after a load the reads meet the files as loaded: every level is
    // asked about then, and half the operations are reads.
    const auto ask_levels = [&](int i) {
      for (int level = 0; level < kShareLevelNone; ++level) {
        apply({StoreOp::kIsLevelEmpty, tarnel_ustring(), tarnel_ustring(),
               static_cast<EShareLevel>(level), 0},
              i);
      }
    };
    ask_levels(-1);
    for (int i = 0; i < 500 && !HasFatalFailure(); ++i) {
      const auto kind = pick(2) == 0 ? kReads[pick(std::size(kReads))]
                                     : static_cast<StoreOp::Kind>(pick(StoreOp::kCount));
      apply({kind, tarnel_ustring::FromUtf8(kCategories[pick(std::size(kCategories))]),
             tarnel_ustring::FromUtf8(kNames[pick(std::size(kNames))]),
             kLevels[pick(std::size(kLevels))], static_cast<int>(pick(4))},
            i);
      if (kind == StoreOp::kLoadPreferences) ask_levels(i);
    }
    ASSERT_FALSE(HasFatalFailure());
    apply({StoreOp::kSave, tarnel_ustring(), tarnel_ustring(), kMacOnly, 0}, 500);
  }
}

// Steps where the two stores once parted, each run on both; `check` then
// holds each store to the promised end.
struct KnownRun {
  const char* name;
  const char* first;
  std::vector<StoreOp> steps;
  std::function<void(StoreProbe& store, const std::string& folder)> check;
};

// The pending change of the pair at `level` in the shared base beside the
// private file of `folder`, or nothing.
std::optional<Variant> PendingValue(const std::string& folder, int level, const char* category,
                                    const char* name) {
  internal::SharedBase base;
  if (!internal::ReadSharedBase(
          internal::SharedBasePath(tarnel_ustring::FromUtf8(folder + "/private.json")), base)) {
    return std::nullopt;
  }
  const auto cat = base.levels[level].find(tarnel_ustring::FromUtf8(category));
  if (cat == base.levels[level].end()) return std::nullopt;
  const auto it = cat->second.names.find(tarnel_ustring::FromUtf8(name));
  if (it == cat->second.names.end()) return std::nullopt;
  return it->second.after;
}

// One step of a run; `value` picks what a write writes.
StoreOp Op(StoreOp::Kind kind, const char* category = "", const char* name = "",
           EShareLevel level = kMacOnly, int value = 1) {
  return {kind, tarnel_ustring::FromUtf8(category), tarnel_ustring::FromUtf8(name), level, value};
}

TEST(DeferredLoad, BothStoresEndAsPromisedWhereTheyOnceParted) {
  // A saved change stays pending, and in memory, through older versions of
  // the shared file put back (one without its level), reloads and the
  // saves of others.
  const auto still_pending = [](StoreProbe& store, const std::string& folder) {
    const ShareLevelOverride in(kAndroidOnly);
    EXPECT_EQ(store.ReadDouble("Vec", "a", 0), 1e300);
    EXPECT_TRUE(PendingValue(folder, kAndroidOnly, "Vec", "a") == std::optional<Variant>(1e300));
  };
  // A category deleted whole goes from every level, an empty one too, and
  // stays gone in memory, in the file and at the next load, whether or not
  // another store saved meanwhile.
  const auto empty_gone = [](StoreProbe& store, const std::string& folder) {
    EXPECT_EQ(store.level(kAndroidOnly).count(tarnel_ustring("E")), 0u);
    const StoreProbe saved(folder);
    EXPECT_EQ(saved.level(kAndroidOnly).count(tarnel_ustring("E")), 0u);
    EXPECT_EQ(saved.level(kAndroidOnly), store.level(kAndroidOnly));
  };
  // A category replaced whole keeps its spelling in memory (Kelvin sign K),
  // also when an earlier deletion spelled it otherwise and a load puts its
  // pending change back.
  const auto kelvin_spelled = [](StoreProbe& store, const std::string& folder) {
    const tarnel_ustring kelvin = tarnel_ustring::FromUtf8("\xE2\x84\xAA.dictionary");
    const StoreProbe saved(folder);
    for (const JsonCommon::LevelMap* level :
         {&store.level(kWindowsOnly), &saved.level(kWindowsOnly)}) {
      const auto cat = level->find(kelvin);
      ASSERT_NE(cat, level->end());
      EXPECT_EQ(cat->first.utf8(), kelvin.utf8());
    }
  };
  // A vector stays whole: a load of a file without its level leaves it, and
  // its category merges as one with another store's save.
  const auto vector_whole = [](StoreProbe& store, const std::string& folder) {
    const ShareLevelOverride in(kAndroidOnly);
    StoreProbe saved(folder);
    for (StoreProbe* one : {&store, &saved}) {
      std::vector<tarnel_ustring> values;
      EXPECT_TRUE(one->ReadStringVector("K", values));
      EXPECT_EQ(values, (std::vector<tarnel_ustring>{"x", "m"}));
      EXPECT_EQ(one->level(kAndroidOnly).at("K").size(), 3u);
    }
  };
  // Every level there (nothing to write for a level missing), and an empty
  // category.
  const char* const kEmptyCategory =
      R"({"Shared for All Computers": {}, "Windows Only": {}, "Mac Only": {}, "Web Only": {},
          "iOS Only": {}, "Android Only": {"E": {}}, "timestamp": 5})";
  const StoreOp save = Op(StoreOp::kSave);
  const StoreOp put_back = Op(StoreOp::kReplaceShared);
  const StoreOp reload = Op(StoreOp::kReloadChangedFiles);
  const KnownRun runs[] = {
      {"pending change through older versions",
       "{}",
       {Op(StoreOp::kWriteDouble, "Vec", "a", kAndroidOnly, 2),  // 1e300
        save, put_back, Op(StoreOp::kLoadPreferences), Op(StoreOp::kOutsideWrite, "A", "S"),
        put_back, reload, Op(StoreOp::kWriteInt, "A", "e", kSharedForAllComputers, 3), save,
        put_back, Op(StoreOp::kOutsideWrite, "b", "s"), reload},
       still_pending},
      {"vector over an empty category, another store's save between",
       R"({"Android Only": {"E": {}}})",
       {Op(StoreOp::kWriteStringVector, "E", "n"),
        Op(StoreOp::kOutsideWrite, "Other", "count", kAndroidOnly), save},
       empty_gone},
      {"vector over an empty category written into, another store's save between",
       R"({"Android Only": {"E": {}}})",
       {Op(StoreOp::kWriteInt, "E", "q", kAndroidOnly), Op(StoreOp::kWriteStringVector, "E", "n"),
        Op(StoreOp::kOutsideWrite, "Other", "count", kAndroidOnly), save},
       empty_gone},
      {"empty category deleted, nothing else changed",
       kEmptyCategory,
       {Op(StoreOp::kDeleteCategory, "E"), save},
       empty_gone},
      {"empty category written into, its one name deleted",
       kEmptyCategory,
       {Op(StoreOp::kWriteInt, "E", "q", kAndroidOnly),
        Op(StoreOp::kDeletePreference, "E", "q", kAndroidOnly), save},
       empty_gone},
      {"one category replaced whole in two spellings",
       R"({"Windows Only": {}})",
       {Op(StoreOp::kWriteDictionary, "K", "a"),
        Op(StoreOp::kWriteDictionary, "\xE2\x84\xAA", "a", kWindowsOnly), save, put_back,
        Op(StoreOp::kLoadPreferences), save},
       kelvin_spelled},
      {"vector written again, a file without its level loaded, another store's save between",
       R"({"Mac Only": {}})",
       {Op(StoreOp::kWriteStringVector, "K", "n", kAndroidOnly), save,
        Op(StoreOp::kWriteStringVector, "K", "m", kAndroidOnly), put_back,
        Op(StoreOp::kLoadPreferences), Op(StoreOp::kOutsideWrite, "K", "value0", kAndroidOnly),
        save},
       vector_whole},
  };
  for (const KnownRun& run : runs) {
    SCOPED_TRACE(run.name);
    TempHome home;
    const std::string indexed = MakeFolder(home, "indexed");
    const std::string direct = MakeFolder(home, "direct");
    StoreDiff diff(indexed, direct, run.first);
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
      EXPECT_EQ(diff.Apply(run.steps[i]), "") << "step " << i + 1 << ", " << Describe(run.steps[i]);
    }
    {
      SCOPED_TRACE("indexed store");
      run.check(diff.indexed(), indexed);
    }
    {
      SCOPED_TRACE("direct store");
      run.check(diff.direct(), direct);
    }
  }
}

// A pair of files as a program's start finds them: a random file, then
// pairs the built-in key table files under other levels.
std::string StartFile(unsigned seed) {
  std::string text = RandomPrefsText(seed).File();
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text.insert(1, std::string(R"("Shared for All Computers": {"Preferences": {"AutoSave": 1,
        "autosave": 2}}, "Mac Only": {"PrintOptions": {"drawingUnits": "mm"}},
        "This Computer Only": {"Application": {"CID": 7}})") +
                       (text.size() > 2 ? ", " : ""));
  }
  return text;
}

class DeferredLoadStore : public ::testing::Test {
 protected:
  void TearDown() override {
    PreferencesJson::SetSavePrefsFlag(false, false);
    PreferencesJson::Destroy();
  }

  // Writes the two files of `seed`, and a copy of each into `copy`.
  void WriteFiles(unsigned seed) {
    shared_text_ = StartFile(seed);
    private_text_ = StartFile(seed + 1000);
    WriteFile(home_.File("shared.json"), shared_text_);
    WriteFile(home_.File("private.json"), private_text_);
    WriteFile(copy_ + "/shared.json", shared_text_);
    WriteFile(copy_ + "/private.json", private_text_);
  }

  void Open() {
    PreferencesJson::SetPaths(tarnel_ustring::FromUtf8(home_.File("private.json")),
                              tarnel_ustring::FromUtf8(home_.File("shared.json")),
                              tarnel_ustring());
  }

  // Reads, through the library's store, every pair that a subclass's store
  // of the copy lists, in several levels, and a few pairs that are not
  // there; every read must give what the subclass's store gives.
  void ReadEverything() {
    JsonCommon& store = *PreferencesJson::Get();
    StoreProbe direct(copy_);
    ASSERT_EQ(store.ReadTimestamp(), direct.ReadTimestamp());
    for (const EShareLevel level : kLevels) {
      const ShareLevelOverride in(level);
      for (const StoredCategory& category : direct.ListCategories()) {
        for (const StoredName& stored : direct.ListNames(category.category)) {
          const tarnel_ustring& c = category.category;
          const tarnel_ustring& n = stored.name;
          SCOPED_TRACE(c.utf8() + " / " + n.utf8());
          ASSERT_TRUE(testing::SameVariant(store.ReadVariant(c, n), direct.ReadVariant(c, n),
                                           testing::Zeros::kDistinct));
          ASSERT_EQ(store.ReadInt(c, n, -1), direct.ReadInt(c, n, -1));
          ASSERT_EQ(store.ReadString(c, n, "-"), direct.ReadString(c, n, "-"));
          ASSERT_EQ(store.IsPreferenceSet(c, n), direct.IsPreferenceSet(c, n));
          tarnel_ustring longer = n;
          longer += "x";
          ASSERT_EQ(store.IsPreferenceSet(c, longer), direct.IsPreferenceSet(c, longer));
        }
      }
      ASSERT_EQ(store.ReadInt("Preferences", "AutoSave", -1),
                direct.ReadInt("Preferences", "AutoSave", -1));
      ASSERT_FALSE(store.IsPreferenceSet("NoSuchCategory", "a"));
    }
  }

  TempHome home_;
  const std::string copy_ = MakeFolder(home_, "copy");
  std::string shared_text_;
  std::string private_text_;
};

TEST_F(DeferredLoadStore, ReadsAloneLeaveTheFilesAsTheyWere) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    WriteFiles(seed);
    Open();
    ReadEverything();
    PreferencesJson::Destroy();  // saves when dirty; nothing was written
    EXPECT_EQ(ReadFile(home_.File("shared.json")), shared_text_);
    EXPECT_EQ(ReadFile(home_.File("private.json")), private_text_);
  }
}

TEST_F(DeferredLoadStore, AWriteAfterReadsSavesEverythingLoadedAndTheWrite) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    WriteFiles(seed);
    Open();
    ReadEverything();
    {
      const ShareLevelOverride in(kMacOnly);
      PreferencesJson::Get()->WriteInt("New", "n", 5);
    }
    PreferencesJson::Get()->WriteString("a", "A", "written");
    PreferencesJson::Destroy();

    // What the copy loads, with the same writes, is what the files now hold.
    StoreProbe expected(copy_);
    {
      const ShareLevelOverride in(kMacOnly);
      expected.WriteInt("New", "n", 5);
    }
    expected.WriteString("a", "A", "written");
    const StoreProbe saved(home_.path());
    for (int level = 0; level < kShareLevelNone; ++level) {
      EXPECT_EQ(saved.level(level), expected.level(level)) << "level " << level;
    }
  }
}

}  // namespace
}  // namespace tarnel::prefs
