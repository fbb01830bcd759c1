// The built-in key table: its size, levels, categories, uniqueness, order and
// a few exact rows; the key-to-level map the store fills from it, and the
// compiled table's lookup that stands for the map in the library's classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/preferences/keytable_internal.h"

namespace tarnel::prefs {
namespace {

using Rows = std::vector<CategoryNamePrefsData>;

std::string Describe(const CategoryNamePrefsData& row) {
  return "(\"" + row.category.utf8() + "\", \"" + row.name.utf8() + "\", " +
         std::to_string(static_cast<int>(row.data.level)) + ")";
}

// Index of the row with exactly this category and name, or rows.size().
std::size_t Find(const Rows& rows, const char* category, const char* name) {
  const tarnel_ustring c(category);
  const tarnel_ustring n(name);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].category == c && rows[i].name == n) return i;
  }
  return rows.size();
}

// The level-0 names of "Preferences" that sit among its level-1 rows.
bool IsOutOfLevelOrder(const CategoryNamePrefsData& row) {
  static const char* const kNames[] = {"BrowserHome", "FlipCursors", "HLRItemBufferMaxSize"};
  if (!(row.category == tarnel_ustring("Preferences")) || row.data.level != kThisComputerOnly) {
    return false;
  }
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* n) { return row.name == tarnel_ustring(n); });
}

TEST(KeyTable, HasRowsAndCategoriesPerLevel) {
  const Rows rows = GetCategoryNamePrefsData();
  ASSERT_EQ(rows.size(), 572u);

  std::map<int, int> rows_per_level;
  std::map<int, std::set<tarnel_ustring, Compare>> categories_per_level;
  std::set<tarnel_ustring, Compare> categories;
  std::set<std::u16string> categories_exact;
  for (const CategoryNamePrefsData& row : rows) {
    const int level = static_cast<int>(row.data.level);
    ++rows_per_level[level];
    categories_per_level[level].insert(row.category);
    categories.insert(row.category);
    categories_exact.insert(row.category.units());
  }

  struct Expected {
    int level;
    int rows;
    std::size_t categories;
  };
  const Expected kExpected[] = {
      {kThisComputerOnly, 239, 48},
      {kSharedForAllComputers, 247, 41},
      {kMacOnly, 86, 17},
  };
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.level);
    EXPECT_EQ(rows_per_level[e.level], e.rows);
    EXPECT_EQ(categories_per_level[e.level].size(), e.categories);
  }
  // Nothing at levels 2, 4, 5, 6 or outside the seven levels.
  EXPECT_EQ(rows_per_level.size(), 3u);

  EXPECT_EQ(categories.size(), 103u);
  // No two categories differ only in letter case.
  EXPECT_EQ(categories_exact.size(), categories.size());
}

TEST(KeyTable, NoPairTwiceIgnoringCase) {
  const Rows rows = GetCategoryNamePrefsData();
  struct PairLess {
    bool operator()(const CategoryNamePrefsData* a, const CategoryNamePrefsData* b) const {
      const int c = a->category.compare_nocase(b->category);
      if (c != 0) return c < 0;
      return a->name.compare_nocase(b->name) < 0;
    }
  };
  std::set<const CategoryNamePrefsData*, PairLess> seen;
  for (const CategoryNamePrefsData& row : rows) {
    const auto [it, inserted] = seen.insert(&row);
    EXPECT_TRUE(inserted) << Describe(row) << " repeats " << Describe(**it);
  }
  EXPECT_EQ(seen.size(), rows.size());
}

TEST(KeyTable, CategoriesSpanningLevels) {
  const Rows rows = GetCategoryNamePrefsData();
  std::map<std::u16string, std::set<int>> levels;
  for (const CategoryNamePrefsData& row : rows) {
    levels[row.category.units()].insert(static_cast<int>(row.data.level));
  }
  EXPECT_EQ(levels[u"Application"], (std::set<int>{0, 1}));
  EXPECT_EQ(levels[u"Preferences"], (std::set<int>{0, 1, 3}));
  // They are the only categories with names at more than one level.
  int spanning = 0;
  for (const auto& [category, set] : levels) spanning += set.size() > 1 ? 1 : 0;
  EXPECT_EQ(spanning, 2);
}

TEST(KeyTable, RowsRunLevelByLevelAndCategoryByCategory) {
  const Rows rows = GetCategoryNamePrefsData();
  ASSERT_FALSE(rows.empty());

  // The out-of-order rows are placed in the level-1 run of "Preferences".
  const tarnel_ustring preferences("Preferences");
  std::size_t first_shared = rows.size();
  std::size_t last_shared = 0;
  std::vector<std::size_t> exceptions;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (IsOutOfLevelOrder(rows[i])) exceptions.push_back(i);
    if (rows[i].category == preferences && rows[i].data.level == kSharedForAllComputers) {
      first_shared = std::min(first_shared, i);
      last_shared = std::max(last_shared, i);
    }
  }
  ASSERT_EQ(exceptions.size(), 3u);
  for (std::size_t i : exceptions) {
    EXPECT_GT(i, first_shared) << Describe(rows[i]);
    EXPECT_LT(i, last_shared) << Describe(rows[i]);
  }

  // Treat those rows as level 1: then levels never go down, and each
  // (level, category) forms one unbroken run.
  std::set<std::pair<int, std::u16string>> finished;
  int previous_level = -1;
  std::u16string previous_category;
  for (const CategoryNamePrefsData& row : rows) {
    const int level =
        IsOutOfLevelOrder(row) ? kSharedForAllComputers : static_cast<int>(row.data.level);
    ASSERT_GE(level, previous_level) << Describe(row);
    if (level != previous_level || row.category.units() != previous_category) {
      if (previous_level >= 0) finished.insert({previous_level, previous_category});
      EXPECT_FALSE(finished.count({level, row.category.units()})) << Describe(row);
      previous_level = level;
      previous_category = row.category.units();
    }
  }

  EXPECT_EQ(Describe(rows.front()), "(\"Application\", \"CID\", 0)");
  EXPECT_EQ(Describe(rows.back()), "(\"StorefoldToolPalette\", \"Formwell.Visible\", 3)");
}

TEST(KeyTable, ExactRows) {
  const Rows rows = GetCategoryNamePrefsData();
  struct Row {
    const char* category;
    const char* name;
    EShareLevel level;
  };
  // clang-format off
  const Row kRows[] = {
      {"Preferences", "AutoSave", kSharedForAllComputers},
      {"Preferences", "AutoSaveFreq", kSharedForAllComputers},
      {"Preferences", "BrowserHome", kThisComputerOnly},
      {"Preferences", "FlipCursors", kThisComputerOnly},
      {"Preferences", "HLRItemBufferMaxSize", kThisComputerOnly},
      {"Preferences", "Image Editor", kMacOnly},
      {"PrintOptions", "drawingUnits", kMacOnly},
      {"Application", "CID", kThisComputerOnly},
      {"Application", "LastSECopyVersion", kSharedForAllComputers},
      {"Workspace\\Trays\\Dialogs\\Layers", "height", kThisComputerOnly},
      {"Workspace\\Trays\\Default Tray", "previously_floated", kThisComputerOnly},
      {"RubyWorkspace\\ToolbarsUser-Summary", "Bars", kThisComputerOnly},
      {"Preferences\\Graphics", "CtxDbgNoFBO", kThisComputerOnly},
      {"WebCommonDialog_Generate Report", "Left", kThisComputerOnly},
      {"WebCommonDialog Sign_Out", "Height", kThisComputerOnly},
      {"Edit Texture", "Save With Fwm", kSharedForAllComputers},
      {"3DS Exporter", "PreserveTextureCoords", kSharedForAllComputers},
      {"PositionTexture", "IntialPinLoc", kSharedForAllComputers},
      {"VelmorToolPalette", "Formwell.Visible", kMacOnly},
      {"CorvaneConnect", "log_to_console", kMacOnly},
  };
  // clang-format on
  for (const Row& r : kRows) {
    SCOPED_TRACE(std::string(r.category) + " / " + r.name);
    const std::size_t i = Find(rows, r.category, r.name);
    if (i == rows.size()) {
      ADD_FAILURE() << "missing";
      continue;
    }
    EXPECT_EQ(rows[i].data.level, r.level);
  }
}

TEST(KeyTable, BackslashIsOneCharacter) {
  const Rows rows = GetCategoryNamePrefsData();
  const std::size_t i = Find(rows, "Workspace\\Trays\\Dialogs\\Layers", "Expand");
  ASSERT_LT(i, rows.size());
  EXPECT_EQ(rows[i].category.units(), u"Workspace\\Trays\\Dialogs\\Layers");
  EXPECT_EQ(rows[i].category.size(), 30u);
  EXPECT_EQ(std::count(rows[i].category.units().begin(), rows[i].category.units().end(), u'\\'), 3);
}

TEST(KeyTable, EachCallReturnsAFreshCopy) {
  Rows first = GetCategoryNamePrefsData();
  const Rows expected = GetCategoryNamePrefsData();
  first.front().name = tarnel_ustring("changed");
  first.front().data.level = kWebOnly;
  first.pop_back();

  const Rows again = GetCategoryNamePrefsData();
  ASSERT_EQ(again.size(), expected.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(Describe(again[i]), Describe(expected[i]));
  }
}

// Flips the letter case of about every other ASCII letter.
tarnel_ustring FlipCase(const tarnel_ustring& text, unsigned seed) {
  std::u16string units = text.units();
  for (char16_t& u : units) {
    seed = seed * 1103515245u + 12345u;
    if (((seed >> 16) & 1) == 0) continue;
    if (u >= u'a' && u <= u'z') {
      u = static_cast<char16_t>(u - 32);
    } else if (u >= u'A' && u <= u'Z') {
      u = static_cast<char16_t>(u + 32);
    }
  }
  return tarnel_ustring(units);
}

// A store whose key-to-level map a test edits directly, as a subclass may.
// A subclass of its own, not the probe: these tests are about what a subclass sees.
class EditingStore : public JsonCommon {
 public:
  using JsonCommon::level_data;
  LevelDataMap& map() { return level_data_; }
};

// LoadLevelData fills level_data_ from compiled rows; it must be the map that
// LoadLevel of every row, in table order, builds. And the compiled lookup of
// JsonCommon itself must answer as the map does, for every key in any letter
// case (its hashes were computed at compile time).
TEST(KeyTable, LevelDataIsTheMapOfLoadLevelAndTheCompiledLookupAgrees) {
  EditingStore by_rows;
  for (const CategoryNamePrefsData& row : GetCategoryNamePrefsData()) {
    by_rows.LoadLevel(row.category, row.name, row.data);
  }
  JsonCommon store;
  store.LoadLevelData();
  EditingStore editing;
  editing.LoadLevelData();
  const JsonCommon::LevelDataMap& map = editing.level_data();
  ASSERT_EQ(map.size(), by_rows.map().size());
  auto expected = by_rows.map().begin();
  for (const auto& [category, names] : map) {
    ASSERT_EQ(category.units(), expected->first.units());  // spelling and order
    ASSERT_EQ(names.size(), expected->second.size()) << category.utf8();
    auto expected_name = expected->second.begin();
    for (const auto& [name, data] : names) {
      EXPECT_EQ(name.units(), expected_name->first.units());
      EXPECT_EQ(data.level, expected_name->second.level);
      ++expected_name;
    }
    ++expected;
  }

  const ShareLevelOverride default_level(kWebOnly);
  unsigned seed = 7;
  for (const CategoryNamePrefsData& row : GetCategoryNamePrefsData()) {
    const tarnel_ustring category = FlipCase(row.category, ++seed);
    const tarnel_ustring name = FlipCase(row.name, ++seed);
    SCOPED_TRACE(category.utf8() + "/" + name.utf8());
    ASSERT_EQ(store.GetLevel(category, name), row.data.level);
    ASSERT_EQ(editing.GetLevel(category, name), row.data.level);
    tarnel_ustring longer = name;
    longer += "x";
    ASSERT_EQ(store.GetLevel(category, longer), kWebOnly);
    ASSERT_EQ(store.GetLevel(name, category), kWebOnly);
  }
  // Letters beyond ASCII fold as the map's Compare folds them.
  EXPECT_EQ(store.GetLevel("Preferences", tarnel_ustring::FromUtf8("Auto\xC5\xBF"
                                                                   "ave")),
            kSharedForAllComputers);  // U+017F LATIN SMALL LETTER LONG S folds to s
}

// A subclass that edits level_data_ directly, with references held across
// calls, is routed by what the map holds, in every read and write.
TEST(KeyTable, DirectEditsOfLevelDataRouteReadsAndWrites) {
  EditingStore store;
  store.LoadLevelData();
  auto& print_options = store.map().at("PrintOptions");
  store.map().at("Preferences").erase("AutoSave");
  store.map()["Mine"]["x"] = PrefsData{kMacOnly};
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kThisComputerOnly);  // the default
  EXPECT_EQ(store.GetLevel("MINE", "X"), kMacOnly);
  EXPECT_EQ(store.GetLevel("PrintOptions", "drawingUnits"), kMacOnly);
  print_options.at("drawingUnits").level = kSharedForAllComputers;
  EXPECT_EQ(store.GetLevel("PrintOptions", "drawingunits"), kSharedForAllComputers);

  ASSERT_TRUE(store.WriteInt("mine", "x", 5));
  ASSERT_TRUE(store.WriteInt("PrintOptions", "drawingUnits", 6));
  EXPECT_EQ(store.ReadInt("Mine", "x", -1), 5);
  EXPECT_EQ(store.ReadInt("PrintOptions", "drawingUnits", -1), 6);
  {
    const ShareLevelOverride other(kWindowsOnly);
    EXPECT_TRUE(store.IsPreferenceSet("Mine", "x"));  // still looked up in level 3
  }
  store.map().erase("Mine");
  EXPECT_EQ(store.ReadInt("Mine", "x", -1), -1);  // now in level 0, where it is not
  // An emptied map stays empty but for what LoadLevel adds.
  store.map().clear();
  EXPECT_TRUE(store.LoadLevel("Other", "y", {kMacOnly}));
  EXPECT_EQ(store.GetLevel("Other", "y"), kMacOnly);
  EXPECT_EQ(store.GetLevel("PrintOptions", "drawingUnits"), kThisComputerOnly);
  EXPECT_EQ(store.map().size(), 1u);
  // LoadLevelData rebuilds the map from the table, forgetting the edits.
  store.LoadLevelData();
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kSharedForAllComputers);
  EXPECT_EQ(store.GetLevel("PrintOptions", "drawingUnits"), kMacOnly);
  EXPECT_EQ(store.map().count("Mine"), 0u);
}

// LoadLevel on one of the library's own classes also changes what GetLevel
// answers: the compiled lookup steps aside.
TEST(KeyTable, LoadLevelOnTheStoreItselfIsFollowed) {
  JsonCommon store;
  store.LoadLevelData();
  EXPECT_FALSE(store.LoadLevel("preferences", "autosave", {kMacOnly}));
  EXPECT_TRUE(store.LoadLevel("Mine", "x", {kSharedForAllComputers}));
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kMacOnly);
  EXPECT_EQ(store.GetLevel("Mine", "x"), kSharedForAllComputers);
  EXPECT_EQ(store.GetLevel("PrintOptions", "drawingUnits"), kMacOnly);
  store.LoadLevelData();
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kSharedForAllComputers);
  EXPECT_EQ(store.GetLevel("Mine", "x"), kThisComputerOnly);
}

}  // namespace
}  // namespace tarnel::prefs
