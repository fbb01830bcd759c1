#include "common/preferences/leveltable_internal.h"

#include "common/preferences/keytable_internal.h"

namespace tarnel::prefs::internal {

LevelTable::LevelTable(const LevelTable& other) {
  index_.Reserve(other.index_.size());
  for (const auto& [category, names] : other.map_) {
    for (const auto& [name, data] : names) Set(category, name, data);
  }
}

const LevelTable& LevelTable::Builtin() {
  // Built once and never destroyed: stores torn down at process exit may
  // still look levels up.
  static const LevelTable* const kBuiltin = [] {
    auto* table = new LevelTable();
    // Most lookups are of keys the table does not list: a sparse index ends
    // their probe at the first slot, for 18 KiB.
    table->index_.Reserve(2048 * 7 / 8);
    for (const CategoryNamePrefsData& row : GetCategoryNamePrefsData()) {
      // Only the levels this platform keeps come from the table; a row of
      // another platform's level leaves its key to the default level.
      const EShareLevel level = row.data.level;
      if (level != kThisComputerOnly && level != kSharedForAllComputers && level != kMacOnly) {
        continue;
      }
      table->Set(row.category, row.name, row.data);
    }
    return table;
  }();
  return *kBuiltin;
}

bool LevelTable::Set(const tarnel_ustring& category, const tarnel_ustring& name,
                     const PrefsData& data) {
  const auto cat = map_.try_emplace(category).first;
  const auto [it, inserted] = cat->second.emplace(name, data);
  if (!inserted) {
    it->second = data;  // the index points at this record already
    return false;
  }
  records_.push_back({&cat->first, &it->first, &it->second});
  const std::uint64_t category_hash = category.hash_nocase();
  const std::uint64_t bit = CategoryBit(category_hash);
  categories_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  index_.Insert(PairHash(category_hash, name.hash_nocase()), &records_.back());
  return true;
}

const PrefsData* LevelTable::FindPair(const tarnel_ustring& category, const tarnel_ustring& name,
                                      std::uint64_t hash) const {
  const Record* record = index_.Find(hash, [&](const Record& r) {
    return SameKey(*r.name, name) && SameKey(*r.category, category);
  });
  return record != nullptr ? record->data : nullptr;
}

}  // namespace tarnel::prefs::internal
