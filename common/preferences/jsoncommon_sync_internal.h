// What a JSON-file store changed since it last read or wrote each of its
// files, and how it last found each file, so that a save or a reload can take
// in what other processes saved meanwhile without undoing its own changes.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_JSONCOMMON_SYNC_INTERNAL_H_
#define COMMON_PREFERENCES_JSONCOMMON_SYNC_INTERNAL_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/preferences/jsoncommon.h"

namespace tarnel::prefs::internal {

// One category's own changes: replaced whole (deleted, then perhaps written
// anew), and the names set or deleted. Whether a name was set or deleted is
// what memory holds at the save: present means set, missing means deleted.
struct CategoryChange {
  bool replaced = false;
  std::set<tarnel_ustring, Compare> names;
};
using LevelChanges = std::map<tarnel_ustring, CategoryChange, Compare>;

// A file as this store last read or wrote it. Another process replaced or
// rewrote it when the file at the path no longer matches: its stat (device,
// inode, size, modification and change times) and the file system's handle of
// it. The handle tells a new file from a removed one even when the new one
// got the same inode number, which file systems hand out again within
// milliseconds, within the same timestamp tick; where there are no handles,
// the stat alone decides.
class FileStamp {
 public:
  // Remembers the file at `path` as it is now (links followed).
  void Take(const tarnel_ustring& path);
  // Returns whether the file at `path` is still the one taken, unchanged.
  bool Matches(const tarnel_ustring& path) const;

 private:
  struct Seen {
    bool exists = false;
    struct stat st {};
    bool has_handle = false;
    alignas(file_handle) std::array<unsigned char, sizeof(file_handle) + MAX_HANDLE_SZ> handle{};
  };
  static Seen Look(const tarnel_ustring& path);

  bool taken_ = false;
  Seen seen_;
};

using CategoryEntry = JsonCommon::LevelMap::value_type;
using NameEntry = JsonCommon::NameMap::value_type;

// The map nodes of the pairs a store set, by address, grouped by the node of
// their category: each group is a small table with open addressing, and
// writes come category by category, so that remembering one costs a probe of
// a table that is in the caches, and allocates nothing most of the time.
class NodeSet {
 public:
  // 16 bytes: the level (0..6) lives in the low bits of the category's
  // address, which its alignment leaves free.
  struct Entry {
    const NameEntry* node = nullptr;
    std::uintptr_t category_and_level = 0;

    static Entry Make(const NameEntry* node, const CategoryEntry* category, int level) {
      return {node,
              reinterpret_cast<std::uintptr_t>(category) | static_cast<std::uintptr_t>(level)};
    }
    const CategoryEntry* category() const {
      return reinterpret_cast<const CategoryEntry*>(category_and_level & ~std::uintptr_t{7});
    }
    int level() const { return static_cast<int>(category_and_level & 7); }
  };
  static_assert(alignof(CategoryEntry) >= 8 && kShareLevelNone <= 8);

  void Insert(const Entry& entry) {
    Group& group = GroupOf(entry.category_and_level);
    if (group.Insert(entry.node)) ++live_;
  }
  void Erase(const Entry& entry);
  bool empty() const { return live_ == 0; }
  void Clear();
  // Returns whether fn(entry) is true for some entry.
  template <typename Fn>
  bool Any(Fn fn) const {
    if (live_ == 0) return false;
    for (const Group& group : groups_) {
      for (const NameEntry* node : group.slots) {
        if (IsNode(node) && fn(Entry{node, group.key})) return true;
      }
    }
    return false;
  }
  // Calls fn(entry) for every entry; those for which it returns true go.
  template <typename Fn>
  void EraseIf(Fn fn) {
    if (live_ == 0) return;
    for (Group& group : groups_) {
      for (const NameEntry*& node : group.slots) {
        if (IsNode(node) && fn(static_cast<const Entry&>(Entry{node, group.key}))) {
          node = Removed();
          --group.live;
          --live_;
        }
      }
    }
  }

 private:
  static const NameEntry* Removed() {
    return reinterpret_cast<const NameEntry*>(alignof(NameEntry));
  }
  static bool IsNode(const NameEntry* node) { return node != nullptr && node != Removed(); }
  static std::size_t Hash(std::uintptr_t address) {
    std::uint64_t h = address >> 4;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }

  // The nodes of one category of one level (`key`, as Entry holds it).
  struct Group {
    std::uintptr_t key = 0;
    std::vector<const NameEntry*> slots;  // a power of two in size, at most half used
    std::size_t used = 0;                 // live and removed slots
    std::size_t live = 0;

    // Returns whether the node was new.
    bool Insert(const NameEntry* node);
    void Erase(const NameEntry* node);
    void Rehash();
  };
  // Returns the group of `key`, made when missing.
  Group& GroupOf(std::uintptr_t key) {
    if (last_ < groups_.size() && groups_[last_].key == key) return groups_[last_];
    return FindOrAddGroup(key);
  }
  Group& FindOrAddGroup(std::uintptr_t key);

  std::vector<Group> groups_;
  std::unordered_map<std::uintptr_t, std::size_t> group_index_;  // key -> place in groups_
  std::size_t last_ = 0;                                         // the group used last
  std::size_t live_ = 0;
};

class SyncState {
 public:
  // The pair `name` of `category` in `level` was set. Remembered by its map
  // node, which stays where it is until the pair is erased, so that a write
  // costs one table insertion and no string copies.
  void NoteSet(int level, const CategoryEntry& category, const NameEntry& name) {
    set_nodes_.Insert(NodeSet::Entry::Make(&name, &category, level));
  }
  // The pair is about to be erased from its category.
  void NoteRemoved(int level, const CategoryEntry& category, const NameEntry& name);
  // The category is about to be erased from the level, with all its names.
  void NoteReplaced(int level, const CategoryEntry& category);

  // Returns whether any change of the levels first..last-1 is remembered.
  bool HasChanges(int first, int last) const;
  // Returns the changes of the levels first..last-1 by name and forgets them.
  std::array<LevelChanges, kShareLevelNone> Take(int first, int last);
  // Forgets the changes of the levels first..last-1.
  void Forget(int first, int last);
  // Remembers `changes` of `level` again, against the level map now in memory.
  void Restore(int level, const LevelChanges& changes, const JsonCommon::LevelMap& now);
  // Forgets the pairs of `level` set by this store whose nodes are no longer
  // in `now`, the level's map: a subclass that changed the map directly may
  // have erased them. Reads none of the forgotten nodes.
  void ForgetNodesNotIn(int level, const JsonCommon::LevelMap& now);

  // How each file was found at its last read or write (0 private, 1 shared).
  std::array<FileStamp, 2> stamps;

 private:
  NodeSet set_nodes_;
  // Deleted pairs and replaced categories, by name: their nodes are gone.
  std::array<LevelChanges, kShareLevelNone> removed_;
};

// Puts this store's own changes (`changes`, values from `mine`) on top of
// `fresh`, what a file holds now: its sets win, its deletions delete, and
// everything else stays as `fresh` has it.
void ApplyOwnChanges(const LevelChanges& changes, const JsonCommon::LevelMap& mine,
                     JsonCommon::LevelMap& fresh);

// Copies the values that `changes` (of one level) names from `mine` into
// `kept`: whole categories replaced, single names set.
void KeepOwnValues(const LevelChanges& changes, const JsonCommon::LevelMap& mine,
                   JsonCommon::LevelMap& kept);

// Appends to `out` the pairs of `found` that none of this store's own changes
// (`own`, by level) covers: those are what other processes changed.
void AppendOutsideChanges(const std::array<LevelChanges, kShareLevelNone>& own,
                          const std::vector<ChangedPreference>& found,
                          std::vector<ChangedPreference>& out);

// Appends every pair of `level` whose value differs between `before` and
// `after` (present in one only, or another value).
void DiffLevel(int level, const JsonCommon::LevelMap& before, const JsonCommon::LevelMap& after,
               std::vector<ChangedPreference>& out);

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_JSONCOMMON_SYNC_INTERNAL_H_
