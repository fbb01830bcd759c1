// The three-way merge of preferences: what this computer changed (ours),
// what another process or computer saved (theirs), and the value each of our
// changes replaced (its base), decided unit by unit. A unit is one pair, or a
// category that was replaced whole (a string vector, DeleteCategory), which
// merges as one so that a vector never mixes both sides.
//
// The rule, per unit:
// - no pending change of ours: theirs (a conflict copy: the file in place);
// - ours pending and theirs still its base, or both the same: ours;
// - deleted on one side and changed on the other: the change;
// - both changed it: the side the caller names (at a save or a reload our
//   unsaved change; otherwise the later "timestamp").
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_PREFSMERGE_INTERNAL_H_
#define COMMON_PREFERENCES_PREFSMERGE_INTERNAL_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/utils/mergerule_internal.h"

namespace tarnel::prefs::internal {

using utils::internal::MergeUnit;
using utils::internal::Side;

// A pending change of this computer to one unit: the value it replaced
// (`before`, the unit's base), the value it set (`after`; nullopt: deleted),
// and how a conflict over it is decided: an unsaved change (made since the
// file was last read or written) wins at a save or a reload; a saved one
// against the later of `time`, when it was saved, and theirs' "timestamp".
// `earlier` holds the values this computer's change set in between (the
// latest last): theirs holding one of them has not changed the unit either,
// it holds a version of ours it received.
template <typename T>
struct Pending {
  std::optional<T> before;
  std::optional<T> after;
  std::uint64_t time = 0;
  bool unsaved = false;
  std::vector<std::optional<T>> earlier;

  static constexpr std::size_t kMaxEarlier = 16;
  // Notes that the change now sets `next` instead of `after`.
  void ChangeTo(std::optional<T> next) {
    if (after != before && std::find(earlier.begin(), earlier.end(), after) == earlier.end()) {
      earlier.push_back(std::move(after));
      if (earlier.size() > kMaxEarlier) earlier.erase(earlier.begin());
    }
    after = std::move(next);
  }
  // Returns whether `value` is the base or one of the earlier values.
  bool Held(const std::optional<T>& value) const {
    return value == before || std::find(earlier.begin(), earlier.end(), value) != earlier.end();
  }
};

// The pending changes of one category: replaced whole, or name by name.
struct CategoryPending {
  std::optional<Pending<JsonCommon::NameMap>> whole;
  std::map<tarnel_ustring, Pending<Variant>, Compare> names;
  bool empty() const { return !whole && names.empty(); }
};
using LevelPending = std::map<tarnel_ustring, CategoryPending, Compare>;
using PendingLevels = std::array<LevelPending, kShareLevelNone>;

// The other side of a merge.
struct TheirSide {
  const JsonCommon::LevelMap& map;
  std::uint64_t time = 0;  // its "timestamp"; 0 when it has none
  // A conflict copy: units without a pending change of ours, and ties of
  // time, keep ours (the file in place), which is theirs otherwise.
  bool is_copy = false;
};

// A unit whose pending change is settled: theirs holds it, or theirs won.
struct Settled {
  tarnel_ustring category;
  tarnel_ustring name;  // empty with `whole`
  bool whole = false;
  bool theirs_won = false;  // else theirs holds what ours set
};

// What merging one level gave.
struct MergeOutcome {
  // The merged categories that differ from ours (a changed category missing
  // here is not there).
  JsonCommon::LevelMap result;
  // The pairs whose value (or presence) differs between ours and the result,
  // found on the merge's own walk; the user-defaults domains find theirs with
  // NoteDifferences (domaincache.cpp says why two).
  std::vector<std::pair<tarnel_ustring, tarnel_ustring>> changed;
  // The categories that differ between ours and the result.
  std::vector<tarnel_ustring> changed_categories;
  // Whether the result differs from theirs (then it must be written).
  bool differs_from_theirs = false;
  std::vector<Settled> settled;
};

// Merges one level: ours with `pending` (its changes and their bases) and
// theirs, per unit as the top of this file says.
MergeOutcome MergeLevel(const LevelPending& pending, const JsonCommon::LevelMap& ours,
                        const TheirSide& theirs);

// Makes `target` (ours, changed in place so that references to the pairs that
// stay are kept) hold what `outcome` says.
void ApplyOutcome(const MergeOutcome& outcome, JsonCommon::LevelMap& target);

// Returns the changes that turn `known` (a file's level as last read or
// written; nullptr when the file held none) into `now`, each with the value it
// replaced, marked unsaved at `time`. The categories of `replaced` (deleted
// whole since) are whole units.
LevelPending ChangesSince(const JsonCommon::LevelMap* known, const JsonCommon::LevelMap& now,
                          const std::set<tarnel_ustring, Compare>& replaced, std::uint64_t time);

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_PREFSMERGE_INTERNAL_H_
