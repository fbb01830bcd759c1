// LevelTable: the key-to-level assignment of the JSON-file store, a map from
// category to name to PrefsData with a hash index over its pairs.
//
// The index's entries are the table's own records, which point at the keys
// inside the map's nodes; the table owns all three and keeps them in step,
// so it is changed only through Set. The table built from the built-in key
// table is made once per process and shared by every store that has loaded
// it; a store that sets a level of its own works on a copy.
#ifndef COMMON_PREFERENCES_LEVELTABLE_INTERNAL_H_
#define COMMON_PREFERENCES_LEVELTABLE_INTERNAL_H_

#include <cstdint>
#include <deque>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/keyindex_internal.h"

namespace tarnel::prefs::internal {

// Returns the hash under which the pair is indexed: alike for pairs that
// match without regard to letter case.
inline std::uint64_t PairHash(std::uint64_t category_hash, std::uint64_t name_hash) {
  return category_hash ^ (name_hash * 0xC2B2AE3D27D4EB4Full);
}

class LevelTable {
 public:
  LevelTable() = default;
  // Copies the assignment; the copy indexes its own map.
  LevelTable(const LevelTable& other);
  LevelTable& operator=(const LevelTable&) = delete;

  // Returns the table of the built-in key table's rows of the levels this
  // platform keeps (0, 1 and the Mac level), built on first use.
  static const LevelTable& Builtin();

  // Gives (category, name) the level of `data`; true when the pair was new
  // (an existing pair keeps its spelling and takes the new level).
  bool Set(const tarnel_ustring& category, const tarnel_ustring& name, const PrefsData& data);

  // Returns the pair's record, or nullptr, given the two strings'
  // hash_nocase.
  const PrefsData* Find(const tarnel_ustring& category, const tarnel_ustring& name,
                        std::uint64_t category_hash, std::uint64_t name_hash) const {
    // Most keys lie in categories the table does not name: a bit per
    // category hash, in one cache line, turns them away before the probe.
    const std::uint64_t bit = CategoryBit(category_hash);
    if ((categories_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return nullptr;
    return FindPair(category, name, PairHash(category_hash, name_hash));
  }

  const JsonCommon::LevelDataMap& map() const { return map_; }

 private:
  struct Record {
    const tarnel_ustring* category;  // keys of map_'s nodes
    const tarnel_ustring* name;
    PrefsData* data;
  };
  struct RecordHash {
    std::uint64_t operator()(const Record& r) const {
      return PairHash(r.category->hash_nocase(), r.name->hash_nocase());
    }
  };

  static std::uint64_t CategoryBit(std::uint64_t category_hash) { return category_hash >> 55; }
  const PrefsData* FindPair(const tarnel_ustring& category, const tarnel_ustring& name,
                            std::uint64_t hash) const;

  std::uint64_t categories_[8] = {};  // 512 bits, one set for each category's hash
  JsonCommon::LevelDataMap map_;
  std::deque<Record> records_;  // stable addresses for the index
  KeyIndex<Record, RecordHash> index_;
};

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_LEVELTABLE_INTERNAL_H_
