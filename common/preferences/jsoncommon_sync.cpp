// The JSON-file store among other processes: what it changed since it last
// read or wrote each file, how it last found each file, and the merge of its
// own changes onto what another process saved.
#include "common/preferences/jsoncommon_sync_internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/utils/filesystem_internal.h"

namespace tarnel::prefs {
namespace internal {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

FileStamp::Seen FileStamp::Look(const tarnel_ustring& path) {
  Seen seen;
  if (path.empty()) return seen;
  utils::FileSystem& fs = utils::FileSystem::Current();
  const std::string name = path.utf8();
  seen.exists = fs.Stat(name.c_str(), &seen.st) == 0;
  if (!seen.exists) return seen;
  auto* handle = reinterpret_cast<file_handle*>(seen.handle.data());
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  seen.has_handle = fs.NameToHandle(name.c_str(), handle, &mount_id) == 0;
  if (!seen.has_handle) seen.handle.fill(0);
  return seen;
}

void FileStamp::Take(const tarnel_ustring& path) {
  taken_ = true;
  seen_ = Look(path);
}

bool FileStamp::Matches(const tarnel_ustring& path) const {
  if (!taken_) return false;
  const Seen now = Look(path);
  if (now.exists != seen_.exists) return false;
  if (!now.exists) return true;
  return SameFile(now.st, seen_.st) && now.has_handle == seen_.has_handle &&
         now.handle == seen_.handle;
}

bool NodeSet::Group::Insert(const NameEntry* node) {
  if (2 * (used + 1) > slots.size()) Rehash();
  const std::size_t mask = slots.size() - 1;
  const NameEntry** reuse = nullptr;
  for (std::size_t i = Hash(reinterpret_cast<std::uintptr_t>(node)) & mask;; i = (i + 1) & mask) {
    const NameEntry*& slot = slots[i];
    if (slot == node) return false;
    if (slot == nullptr) {
      if (reuse == nullptr) {
        reuse = &slot;
        ++used;
      }
      *reuse = node;
      ++live;
      return true;
    }
    if (slot == Removed() && reuse == nullptr) reuse = &slot;
  }
}

void NodeSet::Group::Erase(const NameEntry* node) {
  if (live == 0) return;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = Hash(reinterpret_cast<std::uintptr_t>(node)) & mask;; i = (i + 1) & mask) {
    const NameEntry*& slot = slots[i];
    if (slot == nullptr) return;
    if (slot == node) {
      slot = Removed();
      --live;
      return;
    }
  }
}

void NodeSet::Group::Rehash() {
  std::size_t size = 8;
  while (size < 4 * (live + 1)) size *= 2;
  std::vector<const NameEntry*> old(size);
  old.swap(slots);
  used = 0;
  live = 0;
  for (const NameEntry* node : old) {
    if (IsNode(node)) Insert(node);
  }
}

NodeSet::Group& NodeSet::FindOrAddGroup(std::uintptr_t key) {
  const auto [it, added] = group_index_.emplace(key, groups_.size());
  if (added) groups_.emplace_back().key = key;
  last_ = it->second;
  return groups_[last_];
}

void NodeSet::Erase(const Entry& entry) {
  if (live_ == 0) return;
  const auto it = group_index_.find(entry.category_and_level);
  if (it == group_index_.end()) return;
  Group& group = groups_[it->second];
  const std::size_t before = group.live;
  group.Erase(entry.node);
  live_ -= before - group.live;
}

void NodeSet::Clear() {
  // Kept small: the groups go, and with them every table.
  groups_.clear();
  group_index_.clear();
  last_ = 0;
  live_ = 0;
}

void SyncState::NoteRemoved(int level, const CategoryEntry& category, const NameEntry& name) {
  set_nodes_.Erase(NodeSet::Entry::Make(&name, &category, level));
  removed_[level][category.first].names.insert(name.first);
}

void SyncState::NoteReplaced(int level, const CategoryEntry& category) {
  if (!set_nodes_.empty()) {
    for (const NameEntry& name : category.second) {
      set_nodes_.Erase(NodeSet::Entry::Make(&name, &category, level));
    }
  }
  CategoryChange& change = removed_[level][category.first];
  change.replaced = true;
  change.names.clear();  // the whole category is taken from memory anyway
}

bool SyncState::HasChanges(int first, int last) const {
  for (int level = first; level < last; ++level) {
    if (!removed_[level].empty()) return true;
  }
  return set_nodes_.Any(
      [&](const NodeSet::Entry& entry) { return entry.level() >= first && entry.level() < last; });
}

std::array<LevelChanges, kShareLevelNone> SyncState::Take(int first, int last) {
  std::array<LevelChanges, kShareLevelNone> taken;
  for (int level = first; level < last; ++level) taken[level] = std::move(removed_[level]);
  set_nodes_.EraseIf([&](const NodeSet::Entry& entry) {
    if (entry.level() < first || entry.level() >= last) return false;
    CategoryChange& change = taken[entry.level()][entry.category()->first];
    if (!change.replaced) change.names.insert(entry.node->first);
    return true;
  });
  if (set_nodes_.empty()) set_nodes_.Clear();
  return taken;
}

void SyncState::Forget(int first, int last) {
  for (int level = first; level < last; ++level) removed_[level].clear();
  set_nodes_.EraseIf(
      [&](const NodeSet::Entry& entry) { return entry.level() >= first && entry.level() < last; });
  if (set_nodes_.empty()) set_nodes_.Clear();
}

void SyncState::ForgetNodesNotIn(int level, const JsonCommon::LevelMap& now) {
  if (!set_nodes_.Any([&](const NodeSet::Entry& entry) { return entry.level() == level; })) {
    return;
  }
  std::unordered_map<const NameEntry*, const CategoryEntry*> live;
  for (const CategoryEntry& category : now) {
    for (const NameEntry& name : category.second) live.emplace(&name, &category);
  }
  set_nodes_.EraseIf([&](const NodeSet::Entry& entry) {
    if (entry.level() != level) return false;
    const auto it = live.find(entry.node);
    return it == live.end() || it->second != entry.category();
  });
}

void SyncState::Restore(int level, const LevelChanges& changes, const JsonCommon::LevelMap& now) {
  for (const auto& [category, change] : changes) {
    const auto cat = now.find(category);
    if (change.replaced) {
      removed_[level][category].replaced = true;  // covers every name it holds
      continue;
    }
    for (const tarnel_ustring& name : change.names) {
      const auto entry =
          cat == now.end() ? JsonCommon::NameMap::const_iterator() : cat->second.find(name);
      if (cat != now.end() && entry != cat->second.end()) {
        NoteSet(level, *cat, *entry);
      } else {
        removed_[level][category].names.insert(name);
      }
    }
  }
}

void ApplyOwnChanges(const LevelChanges& changes, const JsonCommon::LevelMap& mine,
                     JsonCommon::LevelMap& fresh) {
  for (const auto& [category, change] : changes) {
    const auto own = mine.find(category);
    if (change.replaced) {
      // Deleted here and perhaps written anew: the category is what memory holds.
      if (own == mine.end()) {
        fresh.erase(category);
      } else {
        fresh[category] = own->second;
      }
      continue;
    }
    for (const tarnel_ustring& name : change.names) {
      const auto own_entry =
          own == mine.end() ? JsonCommon::NameMap::const_iterator() : own->second.find(name);
      if (own != mine.end() && own_entry != own->second.end()) {
        fresh[category][name] = own_entry->second;
        continue;
      }
      const auto cat = fresh.find(category);
      if (cat == fresh.end() || cat->second.erase(name) == 0) continue;
      // As a deletion here would have: a category it empties goes too.
      if (cat->second.empty()) fresh.erase(cat);
    }
  }
}

void KeepOwnValues(const LevelChanges& changes, const JsonCommon::LevelMap& mine,
                   JsonCommon::LevelMap& kept) {
  for (const auto& [category, change] : changes) {
    const auto own = mine.find(category);
    if (own == mine.end()) continue;
    if (change.replaced) {
      kept.emplace(own->first, own->second);
      continue;
    }
    for (const tarnel_ustring& name : change.names) {
      const auto entry = own->second.find(name);
      if (entry != own->second.end()) kept[own->first].emplace(entry->first, entry->second);
    }
  }
}

void AppendOutsideChanges(const std::array<LevelChanges, kShareLevelNone>& own,
                          const std::vector<ChangedPreference>& found,
                          std::vector<ChangedPreference>& out) {
  for (const ChangedPreference& change : found) {
    const LevelChanges& level = own[change.level];
    const auto cat = level.find(change.category);
    if (cat != level.end() && (cat->second.replaced || cat->second.names.count(change.name))) {
      continue;  // this store's own value is on top again
    }
    out.push_back(change);
  }
}

void DiffLevel(int level, const JsonCommon::LevelMap& before, const JsonCommon::LevelMap& after,
               std::vector<ChangedPreference>& out) {
  const Compare less;
  const auto add_all = [&](const JsonCommon::LevelMap::value_type& cat) {
    for (const auto& entry : cat.second) {
      out.push_back({static_cast<EShareLevel>(level), cat.first, entry.first});
    }
  };
  // Both maps are in Compare order: walk them side by side.
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && less(b->first, a->first))) {
      add_all(*b++);
      continue;
    }
    if (b == before.end() || less(a->first, b->first)) {
      add_all(*a++);
      continue;
    }
    auto bn = b->second.begin();
    auto an = a->second.begin();
    while (bn != b->second.end() || an != a->second.end()) {
      if (an == a->second.end() || (bn != b->second.end() && less(bn->first, an->first))) {
        out.push_back({static_cast<EShareLevel>(level), a->first, bn->first});
        ++bn;
      } else if (bn == b->second.end() || less(an->first, bn->first)) {
        out.push_back({static_cast<EShareLevel>(level), a->first, an->first});
        ++an;
      } else {
        if (!(bn->second == an->second)) {
          out.push_back({static_cast<EShareLevel>(level), a->first, an->first});
        }
        ++bn;
        ++an;
      }
    }
    ++b;
    ++a;
  }
}

}  // namespace internal

bool JsonCommon::HasOwnChanges(PrefsFile file) const {
  return file == PrefsFile::kShared ? sync_->HasChanges(kSharedForAllComputers, kShareLevelNone)
                                    : sync_->HasChanges(kThisComputerOnly, kSharedForAllComputers);
}

bool JsonCommon::RemoveName(int level, const tarnel_ustring& category, const tarnel_ustring& name) {
  const Key key(category, name);
  const internal::ValueIndex::Position found = index_->Locate(level, key);
  if (found.name == nullptr) return false;
  sync_->NoteRemoved(level, *found.category, *found.name);
  index_->Erase(level, key);
  dirty_ = true;
  return true;
}

}  // namespace tarnel::prefs
