// The rule of the three-way merge for one unit (a pair, or a category
// replaced whole), shared by the JSON-file store
// (common/preferences/prefsmerge_internal.h) and the user-defaults domains
// (common/platform/domaincache.cpp): ours is what this process or computer
// changed, theirs what another saved, and the base the value our change
// replaced. It lives in the bottom layer so that both may include it; it
// knows no value type.
// Not installed; not part of the library's boundary.
#ifndef COMMON_UTILS_MERGERULE_INTERNAL_H_
#define COMMON_UTILS_MERGERULE_INTERNAL_H_

#include <optional>

namespace tarnel::utils::internal {

// The side a unit takes.
enum class Side { kOurs, kTheirs };

// Decides one unit. `base` is the value our pending change replaced, or
// nullptr when ours holds no pending change of the unit (then `without_base`
// wins); `both_changed` wins when both sides changed it to different values.
// A missing value (nullopt) is a deletion. `same` compares two values.
template <typename T, typename Same>
Side MergeUnit(const std::optional<T>* base, const std::optional<T>& ours,
               const std::optional<T>& theirs, Side without_base, Side both_changed, Same same) {
  if (base == nullptr) return without_base;
  if (same(ours, theirs) || same(theirs, *base)) return Side::kOurs;
  if (same(ours, *base)) return Side::kTheirs;
  if (!ours.has_value()) return Side::kTheirs;  // deleted here, changed there
  if (!theirs.has_value()) return Side::kOurs;
  return both_changed;
}

}  // namespace tarnel::utils::internal

#endif  // COMMON_UTILS_MERGERULE_INTERNAL_H_
