// The level maps' index never disagrees with the maps: after any sequence of
// the store's changes (writes, deletes, loads, saves that merge another
// process's changes, reloads, changes of the maps handed out), every (level,
// category, name) that a map holds is found through the index at that very
// value, and nothing else is found. A subclass, whose store works on the maps
// alone, may change them directly at any moment: every read then agrees with
// what they hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_levels_internal.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::StoreProbe;
using testing::TempHome;
using testing::WriteFile;
using utils::Variant;

// How the store under test uses its maps: through the index, as the library's
// own classes do, or as a subclass's, which changes them directly at will.
using Maps = StoreProbe::Maps;

// A small universe of keys, so that random changes meet each other often.
// Spellings differ in letter case (also beyond ASCII), which must not matter.
const std::vector<std::string> kCategories = {"Cat",
                                              "CAT",
                                              "cat",
                                              "Gr\xC3\xBC\xC3\x9F"
                                              "e",
                                              "GR\xC3\x9C\xC3\x9F"
                                              "E",
                                              "A\\B",
                                              "a\\b",
                                              "Z"};
const std::vector<std::string> kNames = {
    "n", "N", "name", "NAME", "count", "value0", "Value1", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89",
    ""};

// The value the map holds for the pair, found by the maps' own ordering.
const Variant* InMap(const JsonCommon::LevelMap& level, const tarnel_ustring& category,
                     const tarnel_ustring& name) {
  const auto cat = level.find(category);
  if (cat == level.end()) return nullptr;
  const auto entry = cat->second.find(name);
  return entry != cat->second.end() ? &entry->second : nullptr;
}

// Checks every key of the universe in every level, and every key the maps
// hold (which covers spellings a load brought in): the store's lookup finds
// the very value the map holds, and so do its reads.
void ExpectIndexMatchesMaps(StoreProbe& store, const std::string& after) {
  ASSERT_TRUE(store.index().CheckInvariants()) << after;
  const auto& levels = store.levels();
  for (int level = 0; level < kShareLevelNone; ++level) {
    ShareLevelOverride in_level(static_cast<EShareLevel>(level));
    for (const std::string& c : kCategories) {
      for (const std::string& n : kNames) {
        const tarnel_ustring category = tarnel_ustring::FromUtf8(c);
        const tarnel_ustring name = tarnel_ustring::FromUtf8(n);
        const Variant* in_map = InMap(levels[level], category, name);
        ASSERT_EQ(store.index().Find(level, JsonCommon::Key(category, name)), in_map)
            << after << ": level " << level << " " << c << "/" << n;
        ASSERT_EQ(store.IsPreferenceSet(category, name), in_map != nullptr)
            << after << ": level " << level << " " << c << "/" << n;
        ASSERT_TRUE(store.ReadVariant(category, name) == (in_map ? *in_map : Variant()))
            << after << ": level " << level << " " << c << "/" << n;
        const int as_int = in_map && in_map->GetType() == Variant::kInt ? int(*in_map) : -1;
        ASSERT_EQ(store.ReadInt(category, name, -1), as_int)
            << after << ": level " << level << " " << c << "/" << n;
      }
    }
    for (const auto& [category, names] : levels[level]) {
      for (const auto& [name, value] : names) {
        ASSERT_EQ(store.index().Find(level, JsonCommon::Key(category, name)), &value)
            << after << ": level " << level << " " << category.utf8() << "/" << name.utf8();
      }
    }
  }
}

class LevelIndex : public ::testing::TestWithParam<Maps> {};

INSTANTIATE_TEST_SUITE_P(IndexedAndDirect, LevelIndex,
                         ::testing::Values(Maps::kIndexed, Maps::kDirect),
                         [](const ::testing::TestParamInfo<Maps>& info) {
                           return info.param == Maps::kIndexed ? "Indexed" : "Direct";
                         });

TEST_P(LevelIndex, FollowsRandomChangesOfTheMaps) {
  TempHome home;
  StoreProbe store(home.path(), StoreProbe::Setup{.load = false, .maps = GetParam()});
  // Another process on the same files.
  StoreProbe other(home.path(), StoreProbe::Setup{.load = false, .maps = Maps::kIndexed});
  // A subclass may keep a reference to a map across any number of calls.
  std::array<JsonCommon::LevelMap*, kShareLevelNone> held;
  for (int level = 0; level < kShareLevelNone; ++level) held[level] = &store.levels()[level];
  std::size_t outside_changes = 0;
  std::mt19937 rng(20261224);
  auto pick = [&](const std::vector<std::string>& from) {
    return tarnel_ustring::FromUtf8(from[rng() % from.size()]);
  };
  const std::string shared = home.File("shared.json");
  const std::string private_path = home.File("private.json");

  for (int step = 0; step < 3000; ++step) {
    const tarnel_ustring category = pick(kCategories);
    const tarnel_ustring name = pick(kNames);
    const auto level = static_cast<EShareLevel>(rng() % kShareLevelNone);
    ShareLevelOverride in_level(level);
    std::string what;
    switch (rng() % 15) {
      case 0:
      case 1:
      case 2:
        what = "write";
        store.WriteInt(category, name, static_cast<int>(rng() % 100));
        break;
      case 3: {
        what = "write without overwrite";
        OverwriteOverride keep(false);
        store.WriteString(category, name, name);
        break;
      }
      case 4:
      case 5:
        what = "delete";
        store.DeletePreference(category, name);
        break;
      case 6:
        what = "delete category";
        store.DeleteCategory(category);
        break;
      case 7:
        what = "string vector";
        store.WriteStringVector(category, {name, name});
        break;
      case 8:
        what = "remove all but one";
        if (rng() % 8 == 0) store.RemoveAllPreferencesExcept(category, name);
        break;
      case 9:
        what = "save and load";
        store.SavePreferences();
        if (rng() % 2 == 0) store.WriteBool(category, name, true);  // lost by the load
        store.LoadPreferences();
        break;
      case 12:
        what = "another process's save";
        // The other store's changes reach this one only through the files.
        other.WriteInt(category, name, static_cast<int>(rng() % 100));
        if (rng() % 3 == 0) other.DeleteCategory(pick(kCategories));
        other.SavePreferences();
        break;
      case 13:
        what = "merging save";
        store.SavePreferences();
        break;
      case 14:
        what = "reload";
        outside_changes += store.ReloadChangedFiles().size();
        break;
      case 10:
        what = "load of a hand-written file";
        // Duplicate spellings within one file fold into one entry each.
        WriteFile(shared,
                  "{\"Mac Only\": {\"Cat\": {\"n\": 1, \"N\": 2, \"name\": 3}, "
                  "\"CAT\": {\"NAME\": 4}, \"Z\": {}}, \"Windows Only\": {\"a\\\\b\": "
                  "{\"\xC3\xA9T\xC3\x89\": \"x\"}}}");
        WriteFile(private_path,
                  "{\"This Computer Only\": {\"Gr\xC3\xBC\xC3\x9F"
                  "e\": {\"count\": 7}}}");
        store.LoadSharedPreferences();
        store.LoadPrivatePreferences();
        break;
      default: {
        what = "direct change of a map";
        // A subclass changes the map it holds at any moment: a node this
        // store set since its last save may be erased under the record of its
        // own changes, which must then forget it before the next merge reads
        // it (AddressSanitizer tells). The store's own code hands a map out
        // through the index, and erases only through the index.
        const bool indexed = GetParam() == Maps::kIndexed;
        JsonCommon::LevelMap& map = indexed ? store.index().ForUpdate(level) : *held[level];
        unsigned change = rng() % 4;
        if (indexed && (change == 1 || change == 2)) change = 0;
        switch (change) {
          case 0:
            map[category][name] = Variant(static_cast<int>(rng() % 100));
            break;
          case 1:
            if (map.count(category) != 0) map.at(category).erase(name);
            break;
          case 2:
            if (!map.empty()) map.erase(map.begin());
            break;
          default:
            for (auto& [cat, names] : map) {
              for (auto& [n, value] : names) value = Variant(2.5);
            }
            break;
        }
        break;
      }
    }
    ExpectIndexMatchesMaps(store, "step " + std::to_string(step) + " (" + what + ")");
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The sequence did take other processes' changes in.
  EXPECT_GT(outside_changes, 0u);
}

TEST_P(LevelIndex, ReplacingAllMapsAtOnceIsFollowed) {
  TempHome home;
  StoreProbe store(home.path(), StoreProbe::Setup{.load = false, .maps = GetParam()});
  store.WriteInt("Cat", "n", 1);
  store.SavePreferences();  // as above: no node of this store's changes is remembered now
  std::array<JsonCommon::LevelMap, kShareLevelNone> maps;
  maps[kThisComputerOnly]["CAT"]["N"] = Variant(2);
  maps[kMacOnly]["Other"]["x"] = Variant(3);
  (GetParam() == Maps::kIndexed ? store.index().ForUpdate() : store.levels()) = maps;
  EXPECT_EQ(store.ReadInt("cat", "n", 0), 2);
  {
    ShareLevelOverride mac(kMacOnly);
    EXPECT_EQ(store.ReadInt("other", "X", 0), 3);
  }
  ExpectIndexMatchesMaps(store, "replacing the maps");
}

}  // namespace
}  // namespace tarnel::prefs
