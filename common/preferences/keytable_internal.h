// The built-in key table: the share level of every preference the library
// knows by name, built at compile time (keytable.cpp).
#ifndef COMMON_PREFERENCES_KEYTABLE_INTERNAL_H_
#define COMMON_PREFERENCES_KEYTABLE_INTERNAL_H_

#include <cstdint>
#include <vector>

#include "common/preferences/jsoncommon.h"

namespace tarnel::prefs {

// Returns the built-in key table: 572 rows in their fixed order.
std::vector<CategoryNamePrefsData> GetCategoryNamePrefsData();

namespace internal {

// Whether the rows of `level` give their keys that level on this platform:
// the two levels below 2 and the platform's own (Mac) level.
constexpr bool IsBuiltinLevelKept(EShareLevel level) {
  return level == kThisComputerOnly || level == kSharedForAllComputers || level == kMacOnly;
}

// Returns the hash under which a pair is indexed: alike for pairs that match
// without regard to letter case.
constexpr std::uint64_t PairHash(std::uint64_t category_hash, std::uint64_t name_hash) {
  return category_hash ^ (name_hash * 0xC2B2AE3D27D4EB4Full);
}

// The bit (of 512) that a category's hash sets in the table's set of
// categories.
constexpr std::uint64_t CategoryBit(std::uint64_t category_hash) { return category_hash >> 55; }

// One row of the compiled table: offsets into its UTF-16 text instead of
// pointers, and each string's hash_nocase.
struct BuiltinKey {
  std::uint64_t category_hash = 0;
  std::uint64_t name_hash = 0;
  std::uint16_t category = 0;  // offset of the category's units
  std::uint16_t name = 0;      // offset of the name's units
  std::uint8_t category_size = 0;
  std::uint8_t name_size = 0;
  std::uint8_t level = 0;  // EShareLevel
};

// Returns the level the table gives the pair (letter case ignored), or
// kShareLevelNone when the table does not list it with a level this
// platform keeps.
EShareLevel FindBuiltinLevel(const JsonCommon::Key& key);

// Makes `map` hold exactly the table's pairs of the levels this platform
// keeps, as LoadLevel would for each row.
void FillBuiltinLevels(JsonCommon::LevelDataMap& map);

}  // namespace internal
}  // namespace tarnel::prefs

#endif  // COMMON_PREFERENCES_KEYTABLE_INTERNAL_H_
