// The three-way merge of the JSON-file store's levels (prefsmerge_internal.h).
#include "common/preferences/prefsmerge_internal.h"

namespace tarnel::prefs::internal {
namespace {

using LevelMap = JsonCommon::LevelMap;
using NameMap = JsonCommon::NameMap;

// Chooses the side for one unit. `ours` and `theirs` are nullopt where that side lacks it, so a
// deletion takes part as a value like any other.
template <typename T>
Side Decide(const Pending<T>* pending, const std::optional<T>& ours, const std::optional<T>& theirs,
            const TheirSide& side) {
  // The file in place wins what nothing else decides.
  const Side in_place = side.is_copy ? Side::kOurs : Side::kTheirs;
  // Theirs holding a value of ours from before is no change of theirs.
  if (pending != nullptr && ours != theirs && theirs != pending->before && pending->Held(theirs)) {
    // With base 1, earlier values {2} and ours now 3, theirs holding 2 is just our older value
    // coming back, so 3 stays. Theirs equal to the base is left for MergeUnit to judge.
    return Side::kOurs;
  }
  // An unsaved change keeps this default, so timestamps are compared only for a change already
  // saved.
  Side both_changed = Side::kOurs;
  if (pending != nullptr && !pending->unsaved) {
    // A change saved at 100 loses to theirs at 120 and beats theirs at 90. Theirs without a
    // timestamp counts as 0 and so loses to a nonzero time. At 100 against 100 the file in place
    // wins.
    if (side.time != pending->time) {
      both_changed = side.time > pending->time ? Side::kTheirs : Side::kOurs;
    } else {
      both_changed = in_place;
    }
  }
  return MergeUnit(pending != nullptr ? &pending->before : nullptr, ours, theirs, in_place,
                   both_changed, [](const auto& a, const auto& b) { return a == b; });
}

// Calls fn(key, a_value, b_value) for every key of two maps ordered by
// Compare, with nullptr for a side that lacks it (either map may be nullptr).
template <typename Map, typename Fn>
void WalkBoth(const Map* a, const Map* b, Fn fn) {
  // A shared empty map stands in for a missing one, so the loop needs no null checks.
  static const Map kNone;
  if (a == nullptr) a = &kNone;
  if (b == nullptr) b = &kNone;
  auto i = a->begin();
  auto j = b->begin();
  // Both maps must be sorted by the same caseless order, or matching keys would pass each other
  // unpaired. When keys differ only in letter case, fn gets the spelling of `a`.
  while (i != a->end() || j != b->end()) {
    // The order of the two keys, compared once (Compare's order).
    const int order = i == a->end() ? 1 : j == b->end() ? -1 : i->first.compare_nocase(j->first);
    if (order < 0) {
      fn(i->first, &i->second, nullptr);
      ++i;
    } else if (order > 0) {
      fn(j->first, nullptr, &j->second);
      ++j;
    } else {
      fn(i->first, &i->second, &j->second);
      ++i;
      ++j;
    }
  }
}

bool SameCategory(const NameMap* a, const NameMap* b) {
  // A missing category is not the same as an empty one. The pointer test also spares a deep
  // comparison when the result is one of the two inputs.
  if (a == nullptr || b == nullptr || a == b) return a == b;
  return *a == *b;
}

std::optional<NameMap> Copy(const NameMap* names) {
  return names != nullptr ? std::optional<NameMap>(*names) : std::nullopt;
}

// Notes in `out` that the category is `result` (nullptr: not there).
void NoteResult(const tarnel_ustring& category, const NameMap* ours, const NameMap* theirs,
                const NameMap* result, MergeOutcome& out) {
  // This has to come before the early return: a result equal to ours can still differ from theirs
  // and need writing.
  if (!SameCategory(result, theirs)) out.differs_from_theirs = true;
  if (SameCategory(result, ours)) return;
  // Recorded even when the result is absent, since a category listed here but missing from
  // `out.result` is how ApplyOutcome learns to erase it.
  out.changed_categories.push_back(category);
  WalkBoth(ours, result, [&](const tarnel_ustring& name, const Variant* o, const Variant* r) {
    if (o == nullptr || r == nullptr || !(*o == *r)) out.changed.emplace_back(category, name);
  });
  if (result != nullptr) out.result.emplace(category, *result);
}

void MergeCategory(const tarnel_ustring& category, const NameMap* ours, const NameMap* theirs,
                   const CategoryPending* pending, const TheirSide& side, MergeOutcome& out) {
  if (pending == nullptr) {
    // Nothing of ours to weigh: the file in place decides, whole.
    NoteResult(category, ours, theirs, side.is_copy ? ours : theirs, out);
    return;
  }
  // Stays nullopt if the merged category is not to exist, which is distinct from holding no names.
  std::optional<NameMap> merged;
  if (pending != nullptr && pending->whole) {
    const std::optional<NameMap> mine = Copy(ours);
    const std::optional<NameMap> other = Copy(theirs);
    const Side taken = Decide(&*pending->whole, mine, other, side);
    // If ours wins over a different value, nothing is settled and the change stays pending,
    // because theirs does not hold it yet.
    if (mine == other || taken == Side::kTheirs) {
      out.settled.push_back({category, {}, true, mine != other});
    }
    merged = taken == Side::kOurs ? mine : other;
  } else {
    NameMap names;
    WalkBoth(ours, theirs, [&](const tarnel_ustring& name, const Variant* o, const Variant* t) {
      const std::optional<Variant> mine = o ? std::optional<Variant>(*o) : std::nullopt;
      const std::optional<Variant> other = t ? std::optional<Variant>(*t) : std::nullopt;
      const Pending<Variant>* own = nullptr;
      if (pending != nullptr) {
        const auto it = pending->names.find(name);
        if (it != pending->names.end()) own = &it->second;
      }
      const Side taken = mine == other ? Side::kOurs : Decide(own, mine, other, side);
      // Only names with a pending change of their own can be settled; other names of the category
      // are merged without a report.
      if (own != nullptr && (mine == other || taken == Side::kTheirs)) {
        out.settled.push_back({category, name, false, mine != other});
      }
      const std::optional<Variant>& value = taken == Side::kOurs ? mine : other;
      // No value means the chosen side lacks the name, so leaving it out carries the deletion
      // through.
      if (value) names.emplace(name, *value);
    });
    // A category left without names stays where the side that decides has it.
    const bool ours_decides = pending != nullptr || side.is_copy;
    // If ours deleted the only name but kept the category, the result is an empty category. If
    // ours dropped the category too, `merged` stays nullopt and it goes.
    if (!names.empty() || (ours_decides ? ours != nullptr : theirs != nullptr)) {
      merged = std::move(names);
    }
  }
  NoteResult(category, ours, theirs, merged ? &*merged : nullptr, out);
}

}  // namespace

// Neither input is modified. The outcome holds only differences from ours, for ApplyOutcome to
// carry out afterwards.
MergeOutcome MergeLevel(const LevelPending& pending, const LevelMap& ours,
                        const TheirSide& theirs) {
  MergeOutcome out;
  WalkBoth(
      &ours, &theirs.map, [&](const tarnel_ustring& category, const NameMap* o, const NameMap* t) {
        const auto own = pending.find(category);
        MergeCategory(category, o, t, own != pending.end() ? &own->second : nullptr, theirs, out);
      });
  return out;
}

void ApplyOutcome(const MergeOutcome& outcome, LevelMap& target) {
  for (const tarnel_ustring& category : outcome.changed_categories) {
    const auto result = outcome.result.find(category);
    const auto now = target.find(category);
    // Listed as changed but without a result: the category was removed by the merge.
    if (result == outcome.result.end()) {
      if (now != target.end()) target.erase(now);
      continue;
    }
    if (now == target.end()) {
      target.emplace(result->first, result->second);
      continue;
    }
    // Edited name by name, not assigned whole, so map nodes that stay keep their addresses.
    // Turning {a=1, b=2} into {b=3, c=4} erases a, assigns b in its node and inserts c.
    NameMap& names = now->second;
    for (auto it = names.begin(); it != names.end();) {
      it = result->second.count(it->first) != 0 ? std::next(it) : names.erase(it);
    }
    for (const auto& [name, value] : result->second) {
      const auto it = names.find(name);
      if (it == names.end()) {
        names.emplace(name, value);
      } else if (!(it->second == value)) {
        it->second = value;
      }
    }
  }
}

// With `known` null, each pair in `now` becomes a change whose base is nullopt, meaning it was not
// there before.
LevelPending ChangesSince(const LevelMap* known, const LevelMap& now,
                          const std::set<tarnel_ustring, Compare>& replaced, std::uint64_t time) {
  LevelPending changes;
  WalkBoth(known, &now, [&](const tarnel_ustring& category, const NameMap* k, const NameMap* n) {
    if (replaced.count(category) != 0) {
      // A category deleted and then refilled with the same content is no change and gets no entry.
      if (!SameCategory(k, n)) {
        changes[category].whole = Pending<NameMap>{Copy(k), Copy(n), time, true, {}};
      }
      return;
    }
    if (SameCategory(k, n)) return;
    // Categories and names come in order: each goes at the end.
    CategoryPending* into = nullptr;
    WalkBoth(k, n, [&](const tarnel_ustring& name, const Variant* before, const Variant* after) {
      // From {a=1, b=2} to {a=1, b=5, c=3}, a is skipped, b is recorded with base 2, and c with no
      // base. A name missing from `now` gets a nullopt `after`, a deletion.
      if (before != nullptr && after != nullptr && *before == *after) return;
      // The entry is made at the first differing name, so no category entry is left without
      // changes. The pointer stays valid because map nodes do not move.
      if (into == nullptr)
        into = &changes.emplace_hint(changes.end(), category, CategoryPending())->second;
      into->names.emplace_hint(
          into->names.end(), name,
          Pending<Variant>{before ? std::optional<Variant>(*before) : std::nullopt,
                           after ? std::optional<Variant>(*after) : std::nullopt,
                           time,
                           true,
                           {}});
    });
  });
  return changes;
}

}  // namespace tarnel::prefs::internal
