// The JSON-file store among other processes and computers: how it last found
// each file, and the shared file's pending changes kept beside the private
// file.
#include "common/preferences/jsoncommon_sync_internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/json/document.h"
#include "common/json/jsontext_internal.h"
#include "common/json/jsonvariant_internal.h"
#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/preferences/levelnames_internal.h"
#include "common/preferences/prefstext_internal.h"
#include "common/utils/filesystem_internal.h"
#include "common/utils/fileutils_internal.h"

namespace tarnel::prefs {
namespace internal {

namespace {

int FileOf(int level) { return level == kThisComputerOnly ? 0 : 1; }

}  // namespace

const std::optional<JsonCommon::LevelMap>& SyncState::Known(int level) {
  if (implicit[level]) {
    assert(maps != nullptr && record.Kept(level));
    implicit[level] = false;
    known[level] = record.Undone(level, (*maps)[level]);
    return known[level];
  }
  const int f = FileOf(level);
  assert(!in_text[level] || unparsed[f]);
  if (in_text[level] && unparsed[f]) {
    std::string text = std::move(*unparsed[f]);
    unparsed[f].reset();
    text_whole[f] = false;
    PrefsFileContent content;
    const bool shared = f == 1;
    const int first = shared ? kSharedForAllComputers : kThisComputerOnly;
    const int last = shared ? kShareLevelNone : kSharedForAllComputers;
    // The text parsed once already: only the levels it holds change. A level
    // a write left out of it was empty.
    const bool parsed = ReadPrefsText(text, first, last, shared, content);
    for (int l = first; l < last; ++l) {
      if (!in_text[l]) continue;
      in_text[l] = false;
      if (!parsed) continue;
      known[l] = content.levels[l] ? std::move(content.levels[l]) : JsonCommon::LevelMap();
    }
  }
  return known[level];
}

void SyncState::SetKnown(int level, std::optional<JsonCommon::LevelMap> levels) {
  implicit[level] = false;
  known[level] = std::move(levels);
  in_text[level] = false;
  record.Drop(level);  // its changes are against the levels as they were
  TextNotWhole(FileOf(level));
}

void SyncState::TextNotWhole(int f) {
  text_whole[f] = false;
  const int first = f == 1 ? kSharedForAllComputers : kThisComputerOnly;
  const int last = f == 1 ? kShareLevelNone : kSharedForAllComputers;
  if (std::none_of(in_text.begin() + first, in_text.begin() + last, [](bool b) { return b; })) {
    unparsed[f].reset();
  }
}

void SyncState::KnowText(int f, std::string text, const std::array<bool, kShareLevelNone>& held) {
  const int first = f == 1 ? kSharedForAllComputers : kThisComputerOnly;
  const int last = f == 1 ? kShareLevelNone : kSharedForAllComputers;
  // Levels of an earlier text that this one lacks keep what they knew.
  for (int l = first; l < last; ++l) {
    if (!held[l] && in_text[l]) Known(l);
  }
  for (int l = first; l < last; ++l) {
    if (!held[l]) continue;
    in_text[l] = true;
    known[l].reset();
  }
  unparsed[f] = std::move(text);
  // A level the text lacks but an earlier read or write knew makes the text
  // less than all that is known of the file: the same bytes again may then
  // hold something new (that level's object gone, a version from outside).
  text_whole[f] = true;
  for (int l = first; l < last; ++l) {
    if (!held[l] && KnownThere(l)) text_whole[f] = false;
  }
}

void SyncState::KnowByRecord(int level) {
  assert(record.Kept(level) && !in_text[level]);
  known[level].reset();
  implicit[level] = true;
}

void SyncState::DropText(int f) {
  const int first = f == 1 ? kSharedForAllComputers : kThisComputerOnly;
  const int last = f == 1 ? kShareLevelNone : kSharedForAllComputers;
  for (int l = first; l < last; ++l) {
    if (in_text[l]) Known(l);
  }
  unparsed[f].reset();
  text_whole[f] = false;
}

LevelPending SyncState::OwnChanges(int level, const JsonCommon::LevelMap& now, std::uint64_t time) {
  const std::set<tarnel_ustring, Compare>& whole = replaced[level];
  if (record.Kept(level)) return record.ChangesOf(level, now, whole, time);
  const std::optional<JsonCommon::LevelMap>& was = Known(level);
  return ChangesSince(was ? &*was : nullptr, now, whole, time);
}

PendingLevels SyncState::ChangesToAdd(int first, int last, std::uint64_t time, std::size_t max) {
  PendingLevels changes;
  // The cap meets the levels from the first: the changes it may keep are
  // found from the last.
  std::size_t wanted = max;
  for (int level = last - 1; level >= first; --level) {
    const LevelPending& held = base.levels[level];
    LevelPending& mine = changes[level];
    // Adopted values leave changes out: all are made then.
    if (record.Kept(level) && adopted[level].empty()) {
      mine = record.ChangesOf(level, (*maps)[level], replaced[level], time, &held, wanted);
    } else {
      mine = OwnChanges(level, (*maps)[level], time);
      DropAdopted(adopted[level], mine);
    }
    for (const auto& [category, change] : mine) {
      if (held.count(category) != 0) continue;
      const std::size_t units = change.whole ? 1 : change.names.size();
      wanted -= std::min(wanted, units);
    }
  }
  return changes;
}

bool SyncState::LevelDiffers(int level, const JsonCommon::LevelMap& now) {
  if (record.Kept(level)) return !KnownThere(level) || record.Differs(level, now);
  const std::optional<JsonCommon::LevelMap>& was = Known(level);
  return !was || !(*was == now);
}

void ChangeRecord::Start(int level) {
  Level& record = levels_[level];
  // The table keeps its size: the next save's changes are likely as many.
  record.notes.clear();
  std::fill(record.slots.begin(), record.slots.end(), Level::Slot());
  record.used = 0;
  record.gone.clear();
  record.made.clear();
  record.vanished.clear();
  record.kept = true;
}

void ChangeRecord::Level::Add(const CategoryNode& category, const NameNode& name,
                              std::optional<Variant> before) {
  if ((used + 1) * 2 > slots.size()) Rehash(std::max<std::size_t>(64, notes.size() * 4));
  notes.push_back(Noted{&name, &category, std::move(before)});
  const std::size_t mask = slots.size() - 1;
  std::size_t i = Hash(&name) & mask;
  while (slots[i].node != nullptr) i = (i + 1) & mask;
  slots[i] = Slot{&name, static_cast<std::uint32_t>(notes.size() - 1)};
  ++used;
}

void ChangeRecord::Level::Forget(const NameNode* node) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = Hash(node) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots[i];
    assert(slot.node != nullptr);
    if (slot.node != node || slot.note == kErased) continue;
    notes[slot.note].node = nullptr;
    slot.note = kErased;
    return;
  }
}

void ChangeRecord::Level::Rehash(std::size_t size) {
  std::size_t capacity = 64;
  while (capacity < size) capacity *= 2;
  slots.assign(capacity, Slot());
  used = 0;
  const std::size_t mask = capacity - 1;
  for (std::size_t n = 0; n < notes.size(); ++n) {
    if (notes[n].node == nullptr) continue;
    std::size_t i = Hash(notes[n].node) & mask;
    while (slots[i].node != nullptr) i = (i + 1) & mask;
    slots[i] = Slot{notes[n].node, static_cast<std::uint32_t>(n)};
    ++used;
  }
}

void ChangeRecord::NoteAdded(int level, const CategoryNode& category, const NameNode& name) {
  Level& record = levels_[level];
  if (!record.kept) return;
  if (record.NotedByName(category.first, name.first)) return;
  record.Add(category, name, std::nullopt);
}

void ChangeRecord::NoteCategoryAdded(int level, const CategoryNode& category) {
  Level& record = levels_[level];
  if (!record.kept) return;
  record.made.insert(&category);
  NoteAdded(level, category, *category.second.begin());
}

void ChangeRecord::NoteErased(int level, const CategoryNode& category, const NameNode& name) {
  Level& record = levels_[level];
  if (!record.kept) return;
  // The category goes with its last name.
  if (category.second.size() == 1 && record.made.erase(&category) == 0) {
    record.vanished.insert(category.first);
  }
  std::optional<Variant> before = name.second;
  if (Noted* noted = record.Find(&name)) {
    before = std::move(noted->before);
    record.Forget(&name);
  }
  CategoryPending& gone = record.gone[category.first];
  if (gone.whole) return;
  // The first value replaced stays: the pair may have been erased before.
  gone.names.emplace(name.first, Pending<Variant>{std::move(before), std::nullopt, 0, true, {}});
}

void ChangeRecord::NoteCategoryErased(int level, const CategoryNode& category) {
  Level& record = levels_[level];
  if (!record.kept) return;
  CategoryPending names;
  for (Noted& noted : record.notes) {
    if (noted.node == nullptr || noted.category != &category) continue;
    names.names.emplace(noted.node->first,
                        Pending<Variant>{std::move(noted.before), std::nullopt, 0, true, {}});
    record.Forget(noted.node);
  }
  CategoryPending& gone = record.gone[category.first];
  if (gone.whole) return;
  for (auto& [name, one] : gone.names) names.names.emplace(name, std::move(one));
  gone.names.clear();
  gone.whole.emplace();
  gone.whole->before = Undo(&category.second, &names, record.FileHeld(&category, category.first));
  record.made.erase(&category);
}

JsonCommon::LevelMap ChangeRecord::Undone(int level, const JsonCommon::LevelMap& now) const {
  const Level& record = levels_[level];
  assert(record.kept && Fits(level, now));
  JsonCommon::LevelMap was = now;
  const auto undo = [&](const tarnel_ustring& category, const tarnel_ustring& name,
                        const std::optional<Variant>& before) {
    if (before) {
      was[category].insert_or_assign(name, *before);
      return;
    }
    const auto cat = was.find(category);
    if (cat == was.end()) return;
    cat->second.erase(name);
    if (cat->second.empty()) was.erase(cat);
  };
  for (const Noted& noted : record.notes) {
    if (noted.node != nullptr) undo(noted.category->first, noted.node->first, noted.before);
  }
  for (const auto& [category, gone] : record.gone) {
    for (const auto& [name, one] : gone.names) undo(category, name, one.before);
  }
  // A category the file held stays, also with no name left.
  for (const Noted& noted : record.notes) {
    if (noted.node != nullptr && record.FileHeld(noted.category, noted.category->first))
      was.try_emplace(noted.category->first);
  }
  for (const tarnel_ustring& category : record.vanished) was.try_emplace(category);
  // Wholes last: what was noted in such a category since is undone with it.
  for (const auto& [category, gone] : record.gone) {
    if (!gone.whole) continue;
    if (gone.whole->before) {
      was.insert_or_assign(category, *gone.whole->before);
    } else {
      was.erase(category);
    }
  }
  return was;
}

std::optional<JsonCommon::NameMap> ChangeRecord::Undo(const JsonCommon::NameMap* now,
                                                      const CategoryPending* names, bool held) {
  JsonCommon::NameMap was = now != nullptr ? *now : JsonCommon::NameMap();
  if (names != nullptr) {
    for (const auto& [name, one] : names->names) {
      if (one.before) {
        was.insert_or_assign(name, *one.before);
      } else {
        was.erase(name);
      }
    }
  }
  if (was.empty() && !held) return std::nullopt;
  return was;
}

const tarnel_ustring* ChangeRecord::FreshCut(const Level& record, const JsonCommon::LevelMap& now,
                                             const std::set<tarnel_ustring, Compare>& replaced,
                                             const LevelPending& held, std::size_t wanted) {
  // Each name noted with a value other than the one it replaced is a change
  // of its own, unless its category changed whole (one change at most).
  std::unordered_map<const CategoryNode*, std::size_t> changed;
  for (const Noted& noted : record.notes) {
    if (noted.node != nullptr && (!noted.before || !(*noted.before == noted.node->second)))
      ++changed[noted.category];
  }
  std::size_t found = 0;
  for (auto cat = now.rbegin(); cat != now.rend(); ++cat) {
    if (held.count(cat->first) != 0 || replaced.count(cat->first) != 0) continue;
    const auto gone = record.gone.find(cat->first);
    if (gone != record.gone.end() && gone->second.whole) continue;
    const auto count = changed.find(&*cat);
    if (count != changed.end()) found += count->second;
    if (found >= wanted) return &cat->first;
  }
  return nullptr;
}

LevelPending ChangeRecord::NameChanges(const Level& record, const JsonCommon::LevelMap& now,
                                       std::uint64_t time,
                                       const std::function<bool(const tarnel_ustring&)>& skip) {
  LevelPending out;
  // The live notes by category (writes come category by category).
  std::unordered_map<const CategoryNode*, std::vector<const Noted*>> by_category;
  const CategoryNode* last = nullptr;
  std::vector<const Noted*>* group = nullptr;
  for (const Noted& noted : record.notes) {
    if (noted.node == nullptr) continue;
    if (noted.category != last) {
      last = noted.category;
      group = &by_category[last];
    }
    group->push_back(&noted);
  }
  const auto by_node = [](const Noted* a, const Noted* b) {
    return std::less<const NameNode*>()(a->node, b->node);
  };
  const auto by_name = [](const Noted* a, const Noted* b) {
    return Compare()(a->node->first, b->node->first);
  };
  // Categories and names in the maps' order, each appended at the end.
  for (const CategoryNode& category : now) {
    const auto found = by_category.find(&category);
    if (found == by_category.end() || skip(category.first)) continue;
    std::vector<const Noted*>& notes = found->second;
    CategoryPending* into = nullptr;
    const auto emit = [&](const Noted& noted) {
      if (noted.before && *noted.before == noted.node->second) return;
      if (into == nullptr)
        into = &out.emplace_hint(out.end(), category.first, CategoryPending())->second;
      into->names.emplace_hint(into->names.end(), noted.node->first,
                               Pending<Variant>{noted.before, noted.node->second, time, true, {}});
    };
    if (notes.size() * 8 < category.second.size()) {
      // A few names of many: sorted by name.
      std::sort(notes.begin(), notes.end(), by_name);
      for (const Noted* noted : notes) emit(*noted);
    } else {
      // Most of them: the category's own order, each name looked up by its
      // node among the notes.
      std::sort(notes.begin(), notes.end(), by_node);
      for (const NameNode& name : category.second) {
        const Noted key{&name, nullptr, std::nullopt};
        const auto it = std::lower_bound(notes.begin(), notes.end(), &key, by_node);
        if (it != notes.end() && (*it)->node == &name) emit(**it);
      }
    }
  }
  for (const auto& [category, gone] : record.gone) {
    if (gone.whole || skip(category)) continue;
    const auto cat = now.find(category);
    for (const auto& [name, one] : gone.names) {
      std::optional<Variant> after;
      if (cat != now.end()) {
        const auto it = cat->second.find(name);
        if (it != cat->second.end()) after = it->second;
      }
      if (after == one.before) continue;
      out[category].names.emplace(name, Pending<Variant>{one.before, after, time, true, {}});
    }
  }
  return out;
}

LevelPending ChangeRecord::ChangesOf(int level, const JsonCommon::LevelMap& now,
                                     const std::set<tarnel_ustring, Compare>& replaced,
                                     std::uint64_t time, const LevelPending* held,
                                     std::size_t wanted) const {
  const Level& record = levels_[level];
  assert(record.kept && Fits(level, now));
  // Categories before the cut that `held` lacks are left out; with nothing
  // wanted of them, all of them are. Fewer notes than wanted make no cut.
  const tarnel_ustring* cut = held != nullptr && wanted > 0 && record.notes.size() >= wanted
                                  ? FreshCut(record, now, replaced, *held, wanted)
                                  : nullptr;
  const auto skip = [&](const tarnel_ustring& category) {
    if (held == nullptr || (wanted > 0 && (cut == nullptr || !Compare()(category, *cut))))
      return false;
    return held->count(category) == 0;
  };
  LevelPending out = NameChanges(record, now, time, skip);
  // Categories replaced whole are one unit each.
  const auto as_whole = [&](const tarnel_ustring& category,
                            const std::optional<JsonCommon::NameMap>* before) {
    const auto cat = now.find(category);
    const JsonCommon::NameMap* after = cat != now.end() ? &cat->second : nullptr;
    const auto own = out.find(category);
    std::optional<JsonCommon::NameMap> was =
        before != nullptr ? *before
                          : Undo(after, own != out.end() ? &own->second : nullptr,
                                 record.FileHeld(cat != now.end() ? &*cat : nullptr, category));
    std::optional<JsonCommon::NameMap> is =
        after != nullptr ? std::optional<JsonCommon::NameMap>(*after) : std::nullopt;
    if (own != out.end()) out.erase(own);
    if (was == is) return;
    // Spelled as the file held it, else as memory does (as ChangesSince
    // spells it): the set of replaced categories keeps the spelling of the
    // first deletion, which may be of no level's category.
    const auto gone = record.gone.find(category);
    const tarnel_ustring& key = was && gone != record.gone.end() ? gone->first
                                : after != nullptr               ? cat->first
                                                                 : category;
    out[key].whole = Pending<JsonCommon::NameMap>{std::move(was), std::move(is), time, true, {}};
  };
  for (const auto& [category, gone] : record.gone) {
    if (gone.whole && !skip(category)) as_whole(category, &gone.whole->before);
  }
  for (const tarnel_ustring& category : replaced) {
    const auto gone = record.gone.find(category);
    if ((gone == record.gone.end() || !gone->second.whole) && !skip(category))
      as_whole(category, nullptr);
  }
  return out;
}

bool ChangeRecord::Fits(int level, const JsonCommon::LevelMap& now) const {
  const Level& record = levels_[level];
  std::size_t live = 0;
  for (const Noted& noted : record.notes) {
    if (noted.node == nullptr) continue;
    ++live;
    const auto cat = now.find(noted.category->first);
    if (cat == now.end() || &*cat != noted.category) return false;
    const auto name = cat->second.find(noted.node->first);
    if (name == cat->second.end() || &*name != noted.node) return false;
    if (record.Find(noted.node) != &noted) return false;
  }
  if (live > record.used || record.used * 2 > record.slots.size()) return false;
  return std::none_of(record.gone.begin(), record.gone.end(), [](const auto& entry) {
    return entry.second.whole && !entry.second.names.empty();
  });
}

bool ChangeRecord::Differs(int level, const JsonCommon::LevelMap& now) const {
  const Level& record = levels_[level];
  assert(record.kept && Fits(level, now));
  for (const Noted& noted : record.notes) {
    if (noted.node != nullptr && (!noted.before || !(*noted.before == noted.node->second)))
      return true;
  }
  // A category the file held, gone with its last name (one the file held
  // empty, whose names were all written since).
  for (const tarnel_ustring& category : record.vanished) {
    if (now.count(category) == 0) return true;
  }
  for (const auto& [category, gone] : record.gone) {
    const auto cat = now.find(category);
    // A key back in another letter case differs in the file's text.
    if (cat != now.end() && !(cat->first == category)) return true;
    if (gone.whole) {
      const JsonCommon::NameMap* is = cat != now.end() ? &cat->second : nullptr;
      if (gone.whole->before.has_value() != (is != nullptr) ||
          (is != nullptr && !(*gone.whole->before == *is))) {
        return true;
      }
      continue;
    }
    for (const auto& [name, one] : gone.names) {
      const JsonCommon::NameMap::const_iterator it =
          cat != now.end() ? cat->second.find(name) : JsonCommon::NameMap::const_iterator();
      const bool there = cat != now.end() && it != cat->second.end();
      if (there != one.before.has_value()) return true;
      if (there && (!(it->first == name) || !(it->second == *one.before))) return true;
    }
  }
  return false;
}

namespace {

// Makes `target` equal to `source`, keys in their letter case, keeping the
// entries whose key is already there; `update` makes such an entry's value
// equal to the source's.
template <typename Map, typename Update>
void MakeEqual(Map& target, const Map& source, Update update) {
  auto t = target.begin();
  for (const auto& entry : source) {
    int order = 0;
    while (t != target.end() && (order = t->first.compare_nocase(entry.first)) < 0) {
      t = target.erase(t);
    }
    if (t != target.end() && order == 0 && t->first == entry.first) {
      update(t->second, entry.second);
      ++t;
      continue;
    }
    if (t != target.end() && order == 0) t = target.erase(t);  // the key in another case
    target.emplace_hint(t, entry);
  }
  target.erase(t, target.end());
}

}  // namespace

void SyncState::SetKnownTo(int level, const JsonCommon::LevelMap& now) {
  Known(level);                 // parsed if it is not yet
  TextNotWhole(FileOf(level));  // the text read is no longer what the file holds
  std::optional<JsonCommon::LevelMap>& levels = known[level];
  if (!levels) {
    levels = now;
    return;
  }
  MakeEqual(*levels, now, [](JsonCommon::NameMap& names, const JsonCommon::NameMap& from) {
    MakeEqual(names, from, [](Variant& value, const Variant& to) {
      // Equal doubles may differ in their bits (-0.0), and so may what
      // vectors and maps hold: those are copied whatever they hold.
      const int type = to.GetType();
      const bool plain =
          type != Variant::kDouble && type != Variant::kVector && type != Variant::kMap;
      if (!plain || !(value == to)) value = to;
    });
  });
}

bool SharedBase::Wrote(std::uint64_t timestamp) const {
  return std::find(written.begin(), written.end(), timestamp) != written.end();
}

namespace {

// A change that sets its unit back to its base, with no value saved in
// between, leaves nothing pending.
template <typename T>
bool NoChange(const Pending<T>& pending) {
  return pending.before == pending.after && pending.earlier.empty();
}

// Calls `each` with the time of every unit pending in `category`, in Cap's
// order: the whole category first, then the names.
template <typename Each>
void ForEachTime(const CategoryPending& category, Each each) {
  if (category.whole) each(category.whole->time);
  for (const auto& [name, one] : category.names) each(one.time);
}

}  // namespace

void SharedBase::Cap(std::size_t max) {
  std::vector<std::uint64_t> times;
  for (const LevelPending& level : levels) {
    for (const auto& [category, change] : level) {
      ForEachTime(change, [&](std::uint64_t t) { times.push_back(t); });
    }
  }
  if (times.size() <= max) return;
  std::nth_element(times.begin(), times.end() - static_cast<std::ptrdiff_t>(max), times.end());
  const std::uint64_t oldest_kept = *(times.end() - static_cast<std::ptrdiff_t>(max));
  std::size_t older = 0;  // units older than the oldest kept go, ties the first ones met
  for (std::uint64_t t : times) older += t < oldest_kept;
  std::size_t tied_to_drop = times.size() - max - older;
  for (LevelPending& level : levels) {
    for (auto cat = level.begin(); cat != level.end();) {
      const auto goes = [&](std::uint64_t t) {
        if (t < oldest_kept) return true;
        if (t == oldest_kept && tied_to_drop > 0) {
          --tied_to_drop;
          return true;
        }
        return false;
      };
      if (cat->second.whole && goes(cat->second.whole->time)) cat->second.whole.reset();
      for (auto it = cat->second.names.begin(); it != cat->second.names.end();) {
        it = goes(it->second.time) ? cat->second.names.erase(it) : std::next(it);
      }
      cat = cat->second.empty() ? level.erase(cat) : std::next(cat);
    }
  }
}

// `changes` by value: its entries are moved into the base.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void SharedBase::Add(PendingLevels changes, std::size_t max) {
  // Changes to a category the base holds may merge with, cancel or clear
  // what is pending there: they are added as they are. The others (fresh)
  // only add units, each with its own time.
  PendingLevels fresh;
  for (int level = 0; level < kShareLevelNone; ++level) {
    LevelPending& mine = changes[level];
    for (auto it = mine.begin(); it != mine.end();) {
      const auto next = std::next(it);
      if (levels[level].count(it->first) == 0)
        fresh[level].insert(fresh[level].end(), mine.extract(it));
      it = next;
    }
    AddChanges(std::move(mine), levels[level]);
  }
  // A fresh category's units as AddChanges would leave them: a whole category
  // alone (its names go with it), no change back to its base.
  for (LevelPending& level : fresh) {
    for (auto cat = level.begin(); cat != level.end();) {
      CategoryPending& change = cat->second;
      if (change.whole) {
        change.names.clear();
        if (NoChange(*change.whole)) change.whole.reset();
      }
      for (auto it = change.names.begin(); it != change.names.end();) {
        it = NoChange(it->second) ? change.names.erase(it) : std::next(it);
      }
      cat = change.empty() ? level.erase(cat) : std::next(cat);
    }
  }
  std::vector<std::uint64_t> times;
  for (const PendingLevels* all : {&levels, &fresh}) {
    for (const LevelPending& level : *all) {
      for (const auto& [category, change] : level) {
        ForEachTime(change, [&](std::uint64_t t) { times.push_back(t); });
      }
    }
  }
  if (times.size() > max) {
    // Cap keeps the units later than the oldest kept, and of those as old
    // the last ones met: the fresh units it would drop go now, found from the
    // end in Cap's order.
    std::nth_element(times.begin(), times.end() - static_cast<std::ptrdiff_t>(max), times.end());
    const std::uint64_t oldest_kept = *(times.end() - static_cast<std::ptrdiff_t>(max));
    std::size_t later = 0;
    for (std::uint64_t t : times) later += t > oldest_kept;
    std::size_t tied_kept = max - later;
    const auto tied = [&](std::uint64_t t) {
      if (t == oldest_kept && tied_kept > 0) --tied_kept;
    };
    const auto stays = [&](std::uint64_t t) {
      if (t > oldest_kept) return true;
      if (t < oldest_kept || tied_kept == 0) return false;
      --tied_kept;
      return true;
    };
    for (int level = kShareLevelNone - 1; level >= 0; --level) {
      const LevelPending& held = levels[level];
      LevelPending& add = fresh[level];
      auto b = held.rbegin();
      const auto pass_held = [&](const tarnel_ustring* down_to) {
        for (; b != held.rend() && (down_to == nullptr || Compare()(*down_to, b->first)); ++b) {
          const CategoryPending& change = b->second;
          for (auto it = change.names.rbegin(); it != change.names.rend(); ++it)
            tied(it->second.time);
          if (change.whole) tied(change.whole->time);
        }
      };
      for (auto cat = add.end(); cat != add.begin();) {
        --cat;
        pass_held(&cat->first);
        CategoryPending& change = cat->second;
        for (auto it = change.names.end(); it != change.names.begin();) {
          --it;
          if (!stays(it->second.time)) it = change.names.erase(it);
        }
        if (change.whole && !stays(change.whole->time)) change.whole.reset();
        if (change.empty()) cat = add.erase(cat);
      }
      pass_held(nullptr);
    }
  }
  for (int level = 0; level < kShareLevelNone; ++level) {
    AddChanges(std::move(fresh[level]), levels[level]);
  }
  Cap(max);
}

void SharedBase::NoteWritten(std::uint64_t timestamp) {
  written.push_back(timestamp);
  if (written.size() > kMaxWritten) written.erase(written.begin());
}

namespace {

// The base's file: {"written": [timestamps], LEVEL: {CATEGORY: {"whole":
// PENDING, "names": {NAME: PENDING}}}}, where PENDING is {"time": ms,
// "before": value, "after": value, "earlier": [{"value": value}]}, a missing
// "before", "after" or "value" meaning that the unit was not there. A whole category's values are
// objects of its names.
constexpr char kWritten[] = "written";
constexpr char kWhole[] = "whole";
constexpr char kNames[] = "names";
constexpr char kTime[] = "time";
constexpr char kBefore[] = "before";
constexpr char kAfter[] = "after";
constexpr char kEarlier[] = "earlier";
constexpr char kValue[] = "value";

tarnel_ustring Name(const char* text) { return tarnel_ustring::FromUtf8(text); }

void Get(const json::Value& v, std::optional<Variant>& out) { out = v.ToVariant(); }

void Get(const json::Value& v, std::optional<JsonCommon::NameMap>& out) {
  if (!v.IsObject()) return;
  out.emplace();
  for (unsigned i = 0; i < v.MemberCount(); ++i)
    out->emplace(v.MemberNameAt(i), v.MemberAt(i).ToVariant());
}

template <typename T>
bool Decode(const json::Value& v, Pending<T>& out) {
  if (!v.IsObject() || !v[Name(kTime)].IsUint64()) return false;
  out.time = v[Name(kTime)].GetUint64();
  if (v.HasMember(Name(kBefore))) Get(v[Name(kBefore)], out.before);
  if (v.HasMember(Name(kAfter))) Get(v[Name(kAfter)], out.after);
  const json::Value& earlier = v[Name(kEarlier)];
  if (earlier.IsArray()) {
    for (unsigned i = 0; i < earlier.Size(); ++i) {
      std::optional<T>& value = out.earlier.emplace_back();
      if (earlier[i].HasMember(Name(kValue))) Get(earlier[i][Name(kValue)], value);
    }
  }
  return true;
}

}  // namespace

tarnel_ustring SharedBasePath(const tarnel_ustring& private_path) {
  if (private_path.empty()) return {};
  return tarnel_ustring::FromUtf8(private_path.utf8() + ".pending");
}

bool ReadSharedBase(const tarnel_ustring& path, SharedBase& out, FileStamp* stamp) {
  std::string bytes;
  if (!path.empty() && !utils::ReadFileStart(path, std::string::npos, bytes, stamp) &&
      !utils::NothingThere(errno)) {
    return false;
  }
  SharedBase& base = out;
  base = SharedBase();
  if (bytes.empty()) return true;
  json::Document doc;
  if (!doc.Load(tarnel_ustring::FromUtf8(bytes)) || !doc.AsValue().IsObject()) return true;
  const json::Value& written = doc[Name(kWritten)];
  if (written.IsArray()) {
    for (unsigned i = 0; i < written.Size(); ++i) {
      if (written[i].IsUint64()) base.NoteWritten(written[i].GetUint64());
    }
  }
  for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
    const json::Value& categories = doc[kLevelNames[level]];
    if (!categories.IsObject()) continue;
    for (unsigned c = 0; c < categories.MemberCount(); ++c) {
      const json::Value& entry = categories.MemberAt(c);
      if (!entry.IsObject()) continue;
      CategoryPending pending;
      if (entry.HasMember(Name(kWhole))) {
        Pending<JsonCommon::NameMap> whole;
        if (Decode(entry[Name(kWhole)], whole)) pending.whole = std::move(whole);
      }
      const json::Value& names = entry[Name(kNames)];
      if (names.IsObject()) {
        for (unsigned n = 0; n < names.MemberCount(); ++n) {
          Pending<Variant> one;
          if (Decode(names.MemberAt(n), one)) pending.names.emplace(names.MemberNameAt(n), one);
        }
      }
      if (!pending.empty()) base.levels[level].emplace(categories.MemberNameAt(c), pending);
    }
  }
  return true;
}

std::optional<std::uint64_t> LastWritten(const tarnel_ustring& path) {
  std::string bytes;
  // The base's writer puts "written" first: [digits, digits, ...], at most
  // kMaxWritten of them, well within the start read.
  if (path.empty() || !utils::ReadFileStart(path, SharedBase::kWrittenBytes, bytes))
    return std::nullopt;
  const std::size_t key = bytes.find("\"written\"");
  const std::size_t open = key == std::string::npos ? key : bytes.find('[', key);
  const std::size_t close = open == std::string::npos ? open : bytes.find(']', open);
  if (close == std::string::npos) return std::nullopt;
  std::optional<std::uint64_t> last;
  std::uint64_t value = 0;
  bool digits = false;
  for (std::size_t i = open + 1; i <= close; ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      digits = true;
    } else if (c == ',' || c == ']' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      if (digits && (c == ',' || c == ']')) last = value;
      if (c == ',' || c == ']') {
        value = 0;
        digits = false;
      }
    } else {
      return std::nullopt;
    }
  }
  return last;
}

namespace {

// Writes the base's text straight from its maps (the format above).
class BaseWriter {
 public:
  explicit BaseWriter(std::string& out) : writer_(out, true) {}

  void Key(const tarnel_ustring& text) {
    writer_.Key(json::internal::ToDocumentText(text, scratch_));
  }
  // One of the format's own names above, written as it stands.
  void Field(std::string_view name) { writer_.Key(name); }
  void Value(const Variant& value) {
    json::internal::EmitVariant(value, writer_, static_cast<unsigned>(writer_.Depth()), scratch_);
  }
  void Value(const JsonCommon::NameMap& names) {
    writer_.StartObject();
    for (const auto& [key, value] : names) {
      Key(key);
      Value(value);
    }
    writer_.EndObject(names.size());
  }
  template <typename T>
  void Value(const Pending<T>& pending) {
    writer_.StartObject();
    Field(kTime);
    writer_.Uint64(pending.time);
    if (pending.before) {
      Field(kBefore);
      Value(*pending.before);
    }
    if (pending.after) {
      Field(kAfter);
      Value(*pending.after);
    }
    if (!pending.earlier.empty()) {
      Field(kEarlier);
      writer_.StartArray();
      for (const std::optional<T>& value : pending.earlier) {
        writer_.StartObject();
        if (value) {
          Field(kValue);
          Value(*value);
        }
        writer_.EndObject(value ? 1 : 0);
      }
      writer_.EndArray(pending.earlier.size());
    }
    writer_.EndObject(0);
  }
  json::internal::TextWriter& writer() { return writer_; }

 private:
  json::internal::TextWriter writer_;
  std::string scratch_;
};

}  // namespace

utils::FileResult WriteSharedBase(const SharedBase& base, const tarnel_ustring& path) {
  if (path.empty()) return {};
  std::string text;
  BaseWriter out(text);
  out.writer().StartObject();
  // "written" first: LastWritten finds it at the start of the file.
  out.Field(kWritten);
  out.writer().StartArray();
  for (std::uint64_t t : base.written) out.writer().Uint64(t);
  out.writer().EndArray(base.written.size());
  for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
    if (base.levels[level].empty()) continue;
    out.Key(kLevelNames[level]);
    out.writer().StartObject();
    for (const auto& [category, pending] : base.levels[level]) {
      out.Key(category);
      out.writer().StartObject();
      if (pending.whole) {
        out.Field(kWhole);
        out.Value(*pending.whole);
      }
      if (!pending.names.empty()) {
        out.Field(kNames);
        out.writer().StartObject();
        for (const auto& [name, one] : pending.names) {
          out.Key(name);
          out.Value(one);
        }
        out.writer().EndObject(pending.names.size());
      }
      out.writer().EndObject(0);
    }
    out.writer().EndObject(base.levels[level].size());
  }
  out.writer().EndObject(0);
  return utils::WriteBytesToFile(text, path);
}

bool SharedBase::operator==(const SharedBase& other) const {
  if (written != other.written) return false;
  const auto same_pending = [](const auto& a, const auto& b) {
    return a.before == b.before && a.after == b.after && a.time == b.time && a.earlier == b.earlier;
  };
  for (int level = 0; level < kShareLevelNone; ++level) {
    const LevelPending& a = levels[level];
    const LevelPending& b = other.levels[level];
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i->first.compare(j->first) != 0 ||
          i->second.whole.has_value() != j->second.whole.has_value() ||
          (i->second.whole && !same_pending(*i->second.whole, *j->second.whole)) ||
          i->second.names.size() != j->second.names.size()) {
        return false;
      }
      for (auto m = i->second.names.begin(), n = j->second.names.begin();
           m != i->second.names.end(); ++m, ++n) {
        if (m->first.compare(n->first) != 0 || !same_pending(m->second, n->second)) return false;
      }
    }
  }
  return true;
}

void ApplyPendingValues(const LevelPending& pending, JsonCommon::LevelMap& now) {
  for (const auto& [category, change] : pending) {
    if (change.whole) {
      if (change.whole->after) {
        now[category] = *change.whole->after;
      } else {
        now.erase(category);
      }
      continue;
    }
    for (const auto& [name, one] : change.names) {
      if (one.after) {
        now[category][name] = *one.after;
        continue;
      }
      const auto cat = now.find(category);
      if (cat == now.end() || cat->second.erase(name) == 0) continue;
      if (cat->second.empty()) now.erase(cat);
    }
  }
}

// `changes` by value: its entries are moved into the base.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void AddChanges(LevelPending changes, LevelPending& base) {
  for (auto& [category, change] : changes) {
    CategoryPending& into = base[category];
    if (change.whole) {
      // The category as a whole: its earlier base is the category as it was
      // before any pending change of it.
      into.names.clear();
      if (into.whole) {
        into.whole->ChangeTo(std::move(change.whole->after));
        into.whole->time = change.whole->time;
      } else {
        into.whole = std::move(change.whole);
        into.whole->unsaved = false;
      }
      // Back to its base, and no value of it ever saved in between: nothing is
      // pending. A value saved in between may be in another computer's file,
      // which must not bring it back.
      if (NoChange(*into.whole)) into.whole.reset();
      continue;
    }
    for (auto& [name, one] : change.names) {
      if (into.whole) {
        // Part of a category pending whole: the whole takes the new value.
        if (!into.whole->after) into.whole->after.emplace();
        if (one.after) {
          (*into.whole->after)[name] = *one.after;
        } else {
          into.whole->after->erase(name);
          if (into.whole->after->empty()) into.whole->after.reset();
        }
        into.whole->time = one.time;
        continue;
      }
      auto it = into.names.lower_bound(name);
      if (it == into.names.end() || Compare()(name, it->first)) {
        it = into.names.emplace_hint(it, name, std::move(one));
        it->second.unsaved = false;
      } else {
        it->second.ChangeTo(std::move(one.after));
        it->second.time = one.time;
      }
      if (NoChange(it->second)) into.names.erase(it);
    }
  }
  for (auto it = base.begin(); it != base.end();) {
    it = it->second.empty() ? base.erase(it) : std::next(it);
  }
}

bool AddsPending(const PendingLevels& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const LevelPending& level) {
    return std::any_of(level.begin(), level.end(), [](const auto& entry) {
      const CategoryPending& change = entry.second;
      if (change.whole) return !NoChange(*change.whole);
      return std::any_of(change.names.begin(), change.names.end(),
                         [](const auto& name) { return !NoChange(name.second); });
    });
  });
}

void NoteSettled(const std::vector<Settled>& settled, const LevelPending& pending,
                 LevelPending& gone) {
  for (const Settled& one : settled) {
    const auto cat = pending.find(one.category);
    if (cat == pending.end()) continue;
    if (one.whole) {
      if (cat->second.whole) gone[one.category].whole = cat->second.whole;
      continue;
    }
    const auto it = cat->second.names.find(one.name);
    if (it != cat->second.names.end())
      gone[one.category].names.insert_or_assign(one.name, it->second);
  }
}

void DropMatching(const LevelPending& gone, LevelPending& pending) {
  const auto same = [](const auto& a, const auto& b) {
    return a.after == b.after && a.time == b.time;
  };
  for (const auto& [category, change] : gone) {
    const auto cat = pending.find(category);
    if (cat == pending.end()) continue;
    if (change.whole && cat->second.whole && same(*change.whole, *cat->second.whole)) {
      cat->second.whole.reset();
    }
    for (const auto& [name, one] : change.names) {
      const auto it = cat->second.names.find(name);
      if (it != cat->second.names.end() && same(one, it->second)) cat->second.names.erase(it);
    }
    if (cat->second.empty()) pending.erase(cat);
  }
}

void DropSettled(const std::vector<Settled>& settled, LevelPending& pending) {
  for (const Settled& one : settled) {
    const auto cat = pending.find(one.category);
    if (cat == pending.end()) continue;
    if (one.whole) {
      cat->second.whole.reset();
    } else {
      cat->second.names.erase(one.name);
    }
    if (cat->second.empty()) pending.erase(cat);
  }
}

LevelPending PendingOf(const LevelPending& base, const JsonCommon::LevelMap& now,
                       LevelPending unsaved) {
  LevelPending out = std::move(unsaved);
  for (const auto& [category, change] : base) {
    const auto cat = now.find(category);
    const JsonCommon::NameMap* names = cat != now.end() ? &cat->second : nullptr;
    CategoryPending& into = out[category];
    // Memory that holds the value a saved change set (a load put it back
    // over a file that lacked it) holds that saved change, not a new one.
    if (change.whole) {
      if (into.whole && into.whole->after == change.whole->after) {
        into.whole = change.whole;
      } else if (into.whole) {
        // The base of both, and the saved value an earlier one.
        const std::optional<JsonCommon::NameMap> held = into.whole->after;
        into.whole = change.whole;
        into.whole->ChangeTo(held);
        into.whole->unsaved = true;
      } else if (names != nullptr ? change.whole->after == *names : !change.whole->after) {
        into.whole = change.whole;
      }
    }
    if (into.whole) continue;  // the category merges as one
    for (const auto& [name, one] : change.names) {
      const auto own = into.names.find(name);
      if (own != into.names.end()) {
        const std::optional<Variant> held = own->second.after;
        const std::uint64_t time = own->second.time;
        own->second = one;
        if (held != one.after) {
          own->second.ChangeTo(held);
          own->second.unsaved = true;
          own->second.time = time;
        }
        continue;
      }
      std::optional<Variant> value;
      if (names != nullptr) {
        const auto it = names->find(name);
        if (it != names->end()) value = it->second;
      }
      if (value == one.after) into.names.emplace(name, one);
    }
    if (into.empty()) out.erase(category);
  }
  return out;
}

namespace {

const JsonCommon::NameMap* NamesIn(const JsonCommon::LevelMap& map,
                                   const tarnel_ustring& category) {
  const auto it = map.find(category);
  return it != map.end() ? &it->second : nullptr;
}

std::optional<Variant> ValueIn(const JsonCommon::NameMap* names, const tarnel_ustring& name) {
  if (names == nullptr) return std::nullopt;
  const auto it = names->find(name);
  return it != names->end() ? std::optional<Variant>(it->second) : std::nullopt;
}

std::optional<JsonCommon::NameMap> CategoryIn(const JsonCommon::NameMap* names) {
  return names != nullptr ? std::optional<JsonCommon::NameMap>(*names) : std::nullopt;
}

}  // namespace

void NoteAdopted(const LevelPending& pending, const JsonCommon::LevelMap& now,
                 const JsonCommon::LevelMap& file, LevelPending& adopted) {
  for (const auto& [category, change] : pending) {
    const JsonCommon::NameMap* mine = NamesIn(now, category);
    const JsonCommon::NameMap* theirs = NamesIn(file, category);
    if (change.whole && !change.whole->unsaved && CategoryIn(mine) == change.whole->after &&
        CategoryIn(theirs) != change.whole->after) {
      adopted[category].whole = change.whole;
    }
    for (const auto& [name, one] : change.names) {
      if (one.unsaved || ValueIn(mine, name) != one.after || ValueIn(theirs, name) == one.after) {
        continue;
      }
      adopted[category].names[name] = one;
    }
  }
}

void DropAdopted(const LevelPending& adopted, LevelPending& changes) {
  for (const auto& [category, kept] : adopted) {
    const auto cat = changes.find(category);
    if (cat == changes.end()) continue;
    if (kept.whole && cat->second.whole && cat->second.whole->after == kept.whole->after) {
      cat->second.whole.reset();
    }
    for (const auto& [name, one] : kept.names) {
      const auto it = cat->second.names.find(name);
      if (it != cat->second.names.end() && it->second.after == one.after) {
        cat->second.names.erase(it);
      }
    }
    if (cat->second.empty()) changes.erase(cat);
  }
}

}  // namespace internal

bool JsonCommon::HasOwnChanges(PrefsFile file) const {
  const int f = file == PrefsFile::kShared ? 1 : 0;
  const int first = f == 1 ? kSharedForAllComputers : kThisComputerOnly;
  const int last = f == 1 ? kShareLevelNone : kSharedForAllComputers;
  for (int level = first; level < last; ++level) {
    if (index_->Keeps(level)) continue;  // as loaded, unchanged since
    const LevelMap& now = std::as_const(prefs_)[level];
    // A level the file held no object for differs only when memory holds some.
    if (sync_->KnownThere(level) ? sync_->LevelDiffers(level, now) : !now.empty()) return true;
  }
  return false;
}

bool JsonCommon::RemoveName(int level, const tarnel_ustring& category, const tarnel_ustring& name) {
  if (!index_->Erase(level, Key(category, name))) return false;
  dirty_ = true;
  return true;
}

}  // namespace tarnel::prefs
