// The JSON-file store among other processes: what it changed since it last
// read or wrote each file, how it last found each file, and the merge of its
// own changes onto what another process saved.
#include "common/preferences/jsoncommon_sync_internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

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

void SyncState::NoteRemoved(int level, const tarnel_ustring& category, const NameEntry& name) {
  if (!set_nodes_.empty()) set_nodes_.erase(&name);
  removed_[level][category].names.insert(name.first);
}

void SyncState::NoteReplaced(int level, const CategoryEntry& category) {
  if (!set_nodes_.empty()) {
    for (const NameEntry& name : category.second) set_nodes_.erase(&name);
  }
  CategoryChange& change = removed_[level][category.first];
  change.replaced = true;
  change.names.clear();  // the whole category is taken from memory anyway
}

bool SyncState::HasChanges(int first, int last) const {
  for (int level = first; level < last; ++level) {
    if (!removed_[level].empty()) return true;
  }
  for (const auto& [node, origin] : set_nodes_) {
    if (origin.level >= first && origin.level < last) return true;
  }
  return false;
}

std::array<LevelChanges, kShareLevelNone> SyncState::Take(int first, int last) {
  std::array<LevelChanges, kShareLevelNone> taken;
  for (int level = first; level < last; ++level) taken[level] = std::move(removed_[level]);
  for (auto it = set_nodes_.begin(); it != set_nodes_.end();) {
    const Origin& origin = it->second;
    if (origin.level < first || origin.level >= last) {
      ++it;
      continue;
    }
    CategoryChange& change = taken[origin.level][origin.category->first];
    if (!change.replaced) change.names.insert(it->first->first);
    it = set_nodes_.erase(it);
  }
  return taken;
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
  LevelMap& map = prefs_[level];
  const auto cat = map.find(category);
  if (cat == map.end()) return false;
  const auto entry = cat->second.find(name);
  if (entry == cat->second.end()) return false;
  sync_->NoteRemoved(level, cat->first, *entry);
  cat->second.erase(entry);
  if (cat->second.empty()) map.erase(cat);
  dirty_ = true;
  return true;
}

}  // namespace tarnel::prefs
