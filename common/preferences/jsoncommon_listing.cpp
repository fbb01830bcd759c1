// What reads of the JSON-file store see: the categories and names whose
// values sit in the level GetLevel gives their pair.
#include <map>
#include <utility>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_levels_internal.h"

namespace tarnel::prefs {

std::vector<StoredName> JsonCommon::ListNames(const tarnel_ustring& category) {
  // A name stored in several levels is read from one of them only.
  std::map<tarnel_ustring, EShareLevel, Compare> found;
  index_->Settle();
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    const LevelMap& map = std::as_const(prefs_)[level];
    const auto names = map.find(category);
    if (names == map.end()) continue;
    for (const auto& entry : names->second) {
      if (LevelFor(Key(category, entry.first)) == level) {
        found.emplace(entry.first, static_cast<EShareLevel>(level));
      }
    }
  }
  std::vector<StoredName> listed;
  listed.reserve(found.size());
  for (const auto& [name, level] : found) listed.push_back({name, level});
  return listed;
}

std::vector<StoredCategory> JsonCommon::ListCategories() {
  // Spelled as the lowest level that reads find it in spells it.
  std::map<tarnel_ustring, int, Compare> found;
  index_->Settle();
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    for (const auto& [category, names] : std::as_const(prefs_)[level]) {
      for (const auto& entry : names) {
        if (LevelFor(Key(category, entry.first)) != level) continue;
        found.emplace(category, 0).first->second |= 1 << level;
        break;
      }
    }
  }
  std::vector<StoredCategory> listed;
  listed.reserve(found.size());
  for (const auto& [category, levels] : found) {
    listed.push_back({category, static_cast<EPrefsBits>(levels)});
  }
  return listed;
}

}  // namespace tarnel::prefs
