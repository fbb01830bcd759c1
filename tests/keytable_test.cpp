// The built-in key table: its size, levels, categories, uniqueness, order and
// a few exact rows.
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

}  // namespace
}  // namespace tarnel::prefs
