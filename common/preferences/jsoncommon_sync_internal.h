// What a JSON-file store knows of its files: each file's levels as it last
// read or wrote them (memory differs from them where this store changed
// something, also through a subclass's direct edit of the level maps), how it
// last found each file, and the shared file's pending changes, so that a save
// or a reload merges what others saved meanwhile (prefsmerge_internal.h)
// without undoing this computer's own changes.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_JSONCOMMON_SYNC_INTERNAL_H_
#define COMMON_PREFERENCES_JSONCOMMON_SYNC_INTERNAL_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/prefsmerge_internal.h"
#include "common/utils/filestamp_internal.h"

namespace tarnel::prefs::internal {

// One category's own changes: replaced whole (deleted, then perhaps written
// anew), and the names set or deleted. Whether a name was set or deleted is
// what memory holds at the save: present means set, missing means deleted.
struct CategoryChange {
  bool replaced = false;
  std::set<tarnel_ustring, Compare> names;
};
using LevelChanges = std::map<tarnel_ustring, CategoryChange, Compare>;

using utils::FileStamp;

// The pending changes of this computer to the shared file that no version
// from outside has shown yet, each with the value it replaced (its base),
// and the "timestamp"s of the shared files this computer wrote lately (a
// file that holds one of them is this computer's own version, not one from
// outside). Kept beside the private file (SharedBasePath), never in the
// shared file's folder, which a sync engine may carry to other computers.
struct SharedBase {
  PendingLevels levels;
  std::vector<std::uint64_t> written;  // oldest first, at most kMaxWritten

  static constexpr std::size_t kMaxWritten = 64;
  // The start of the base's file that holds its "written" (LastWritten).
  static constexpr std::size_t kWrittenBytes = 16384;
  // At most this many pending units are kept, the latest: a computer alone
  // (or one whose partner is long away) would otherwise keep every change it
  // ever made, and pay for it at each load and save.
  static constexpr std::size_t kMaxPending = 1000;
  // Drops the oldest pending units beyond `max`; of units as old as the
  // oldest kept, those met first (by level, category, whole before names).
  void Cap(std::size_t max = kMaxPending);
  // AddChanges of each level's `changes`, then Cap(max); a change to a
  // category the base holds nothing of, which Cap would drop at once, is not
  // added at all.
  void Add(PendingLevels changes, std::size_t max = kMaxPending);
  bool Wrote(std::uint64_t timestamp) const;
  // Returns whether no change is pending.
  bool Empty() const {
    return std::all_of(levels.begin(), levels.end(),
                       [](const LevelPending& level) { return level.empty(); });
  }
  void NoteWritten(std::uint64_t timestamp);
  bool operator==(const SharedBase& other) const;
};

// Where the shared base of a store with the private file `private_path`
// lives: NAME.pending beside it; empty when there is no private path.
tarnel_ustring SharedBasePath(const tarnel_ustring& private_path);
// Reads the base at `path`; a missing, empty or unparsable one is empty.
// False, with `out` left alone, when it is there but cannot be read.
// `stamp`, when given, records the file read (utils::ReadFileStart).
bool ReadSharedBase(const tarnel_ustring& path, SharedBase& out, FileStamp* stamp = nullptr);
// Returns the last "timestamp" the base at `path` says this computer wrote,
// found without reading the rest of it; nothing when there is none.
std::optional<std::uint64_t> LastWritten(const tarnel_ustring& path);
// Writes the base to `path` as the files are written.
utils::FileResult WriteSharedBase(const SharedBase& base, const tarnel_ustring& path);

// Lays the changes of `pending` into `now`: the values they set.
void ApplyPendingValues(const LevelPending& pending, JsonCommon::LevelMap& now);
// Adds `changes` (made since the file was last read or written) to the
// pending changes in `base`: an earlier pending change keeps its base; a
// change back to its base is no change.
void AddChanges(LevelPending changes, LevelPending& base);
// Returns whether AddChanges of `changes` into an empty base would leave a
// change pending.
bool AddsPending(const PendingLevels& changes);
// Copies into `gone` the entries of `pending` that `settled` names.
void NoteSettled(const std::vector<Settled>& settled, const LevelPending& pending,
                 LevelPending& gone);
// Removes from `pending` the entries that are still as `gone` holds them
// (a later change of the unit stays).
void DropMatching(const LevelPending& gone, LevelPending& pending);
// Removes the settled units from `pending`.
void DropSettled(const std::vector<Settled>& settled, LevelPending& pending);
// Returns the pending changes that `base` records of the levels whose values
// `now` still holds as they set them, as saved (not unsaved) changes, with
// `unsaved` (this store's changes since it last read or wrote the file) on
// top.
LevelPending PendingOf(const LevelPending& base, const JsonCommon::LevelMap& now,
                       LevelPending unsaved);

// Notes in `adopted` the saved pending changes of `pending` whose values
// memory (`now`) holds while the file does not: memory took them back from the
// base, and they are no new changes of this store.
void NoteAdopted(const LevelPending& pending, const JsonCommon::LevelMap& now,
                 const JsonCommon::LevelMap& file, LevelPending& adopted);
// Removes from `changes` those that only hold an adopted value.
void DropAdopted(const LevelPending& adopted, LevelPending& changes);

// This store's own changes to the level maps since each file was last read
// or written, noted by the value index as they are made (only while it is in
// use: the library's own classes), each with the value it replaced. A save
// then finds them without the file's levels as they were, which are not kept
// meanwhile: memory with the record undone is what the file held. Before a
// level's record is dropped (code changes its map at will: ValueIndex::
// ForUpdate, a merge; or the index is off), that level is made from it; the
// save then compares memory with it.
class ChangeRecord {
 public:
  using CategoryNode = JsonCommon::LevelMap::value_type;
  using NameNode = JsonCommon::NameMap::value_type;

  // Starts an empty record of `level`: its map is as its file holds it.
  void Start(int level);
  // Stops recording `level` until the next Start; `before_drop` is called
  // first, while the record still holds the level's changes.
  void Drop(int level) {
    if (before_drop) before_drop(level);
    levels_[level] = Level();
  }
  std::function<void(int)> before_drop;
  void DropAll() {
    for (int level = 0; level < kShareLevelNone; ++level) Drop(level);
  }
  // Returns whether every change of the level since its Start is noted.
  bool Kept(int level) const { return levels_[level].kept; }

  // The existing pair `name` of `category` is about to take the value `next`.
  void NoteSet(int level, const CategoryNode& category, const NameNode& name, const Variant& next) {
    Level& record = levels_[level];
    if (!record.kept) return;
    // The same value again changes nothing. (Equal doubles may differ in
    // their bits, as may what vectors and maps hold: those are noted.)
    const int type = next.GetType();
    if (type != Variant::kDouble && type != Variant::kVector && type != Variant::kMap &&
        name.second == next) {
      return;
    }
    if (record.NotedByName(category.first, name.first)) return;
    if (record.Find(&name) == nullptr) record.Add(category, name, name.second);
  }
  // `name` was just added to `category`.
  void NoteAdded(int level, const CategoryNode& category, const NameNode& name);
  // `category` was just made, with its one name.
  void NoteCategoryAdded(int level, const CategoryNode& category);
  // The pair is about to be erased (its category too, when it is the last).
  void NoteErased(int level, const CategoryNode& category, const NameNode& name);
  // The category is about to be erased whole.
  void NoteCategoryErased(int level, const CategoryNode& category);

  // The changes that turn the file's level into `now`, as ChangesSince gives
  // them. With `held`, of the categories it lacks only the last ones are
  // given, as many as hold at least `wanted` changes (all when they hold
  // fewer; none when `wanted` is 0): since all are of one time, they hold
  // every one of them that a cap of `wanted` units keeps. REQUIRES:
  // Kept(level).
  LevelPending ChangesOf(int level, const JsonCommon::LevelMap& now,
                         const std::set<tarnel_ustring, Compare>& replaced, std::uint64_t time,
                         const LevelPending* held = nullptr, std::size_t wanted = 0) const;
  // Returns whether `now` differs from the file's level, keys' letter case
  // included. REQUIRES: Kept(level).
  bool Differs(int level, const JsonCommon::LevelMap& now) const;
  // Returns whether the record fits `now`, the level's map: each noted pair
  // is a live node of it, in the category noted, found through the table;
  // no name is noted beside its category erased whole. For assertions.
  bool Fits(int level, const JsonCommon::LevelMap& now) const;
  // Returns the file's level: `now` with every noted change undone.
  // REQUIRES: Kept(level).
  JsonCommon::LevelMap Undone(int level, const JsonCommon::LevelMap& now) const;

 private:
  // A pair set or added, by its map node, which stays until the pair is
  // erased.
  struct Noted {
    const NameNode* node;  // nullptr once the pair is erased
    const CategoryNode* category;
    std::optional<Variant> before;  // nullopt: the pair was not there
  };
  // The notes of one level, found by node address in an open-addressing
  // table, so that a write costs a probe and no string copies.
  struct Level {
    // An erased pair's slot keeps its node's address, which a new node may
    // get again, with kErased for its note.
    struct Slot {
      const NameNode* node = nullptr;  // nullptr: empty
      std::uint32_t note = 0;
    };
    static constexpr std::uint32_t kErased = UINT32_MAX;
    bool kept = false;
    std::vector<Noted> notes;
    std::vector<Slot> slots;  // a power of two in size, at most half in use
    std::size_t used = 0;     // slots in use, erased ones included
    // By name: pairs erased (their nodes are gone) and categories erased
    // whole, each with the value it replaced.
    LevelPending gone;
    // The categories made since Start: any other one the file held, also
    // when it held no name. By name, those the file held that went with
    // their last name (a category of that name may be made again since).
    std::unordered_set<const CategoryNode*> made;
    std::set<tarnel_ustring, Compare> vanished;

    static std::size_t Hash(const NameNode* node) {
      const auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node) >> 4) *
                     0x9E3779B97F4A7C15ull;
      return static_cast<std::size_t>(h >> 32);
    }
    Noted* Find(const NameNode* node) {
      if (slots.empty()) return nullptr;
      const std::size_t mask = slots.size() - 1;
      for (std::size_t i = Hash(node) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (slot.node == node && slot.note != kErased) return &notes[slot.note];
        if (slot.node == nullptr) return nullptr;
      }
    }
    const Noted* Find(const NameNode* node) const { return const_cast<Level*>(this)->Find(node); }
    void Add(const CategoryNode& category, const NameNode& name, std::optional<Variant> before);
    // Returns whether the pair is noted by name in `gone` (erased before, or
    // in a category erased whole): its first value replaced is noted there,
    // and a node of it must not be noted as well.
    bool NotedByName(const tarnel_ustring& category, const tarnel_ustring& name) const {
      if (gone.empty()) return false;
      const auto cat = gone.find(category);
      return cat != gone.end() && (cat->second.whole || cat->second.names.count(name) != 0);
    }
    // Erases the note of `node` (which must be noted).
    void Forget(const NameNode* node);
    void Rehash(std::size_t size);
    // Returns whether the file held the category `node` (nullptr: none in
    // memory) of that name.
    bool FileHeld(const CategoryNode* node, const tarnel_ustring& category) const {
      return (node != nullptr && made.count(node) == 0) || vanished.count(category) != 0;
    }
  };
  // The category as the file held it: `now`'s (nullptr: missing) with the
  // changes of `names` undone; `held`: the file held the category.
  static std::optional<JsonCommon::NameMap> Undo(const JsonCommon::NameMap* now,
                                                 const CategoryPending* names, bool held);
  // The level's changes name by name, equal values left out, but for the
  // categories `skip` names.
  static LevelPending NameChanges(const Level& record, const JsonCommon::LevelMap& now,
                                  std::uint64_t time,
                                  const std::function<bool(const tarnel_ustring&)>& skip);
  // The category from which on (in the map's order) the categories of `now`
  // that `held` lacks hold at least `wanted` changes; nullptr when they hold
  // fewer.
  static const tarnel_ustring* FreshCut(const Level& record, const JsonCommon::LevelMap& now,
                                        const std::set<tarnel_ustring, Compare>& replaced,
                                        const LevelPending& held, std::size_t wanted);

  std::array<Level, kShareLevelNone> levels_;
};

// What a store knows of its files.
class SyncState {
 public:
  // The category was deleted whole from every level (a vector or dictionary
  // may be written into it anew): it merges as one unit until its file is
  // written.
  void NoteReplaced(const tarnel_ustring& category) {
    for (std::set<tarnel_ustring, Compare>& level : replaced) level.insert(category);
  }

  // Each level as its file held it when this store last read or wrote the
  // file; nothing where the file held no object for the level.
  const std::optional<JsonCommon::LevelMap>& Known(int level);
  // Returns whether the file held an object for the level, without parsing.
  bool KnownThere(int level) const {
    return implicit[level] || in_text[level] || known[level].has_value();
  }
  void SetKnown(int level, std::optional<JsonCommon::LevelMap> levels);
  // Makes the known level a copy of `now` (what a write put in the file),
  // changing only the pairs that differ: most of a level is as it was.
  void SetKnownTo(int level, const JsonCommon::LevelMap& now);
  // Keeps `text`, what a load read or a write wrote, as the known levels of
  // its file (0 private, 1 shared) that `held` names: parsed when they are
  // first asked for, so that neither a load nor a write copies the levels.
  void KnowText(int f, std::string text, const std::array<bool, kShareLevelNone>& held);
  // Keeps the known level as memory with the record's changes undone, made
  // only if ever needed: while the record is kept, no copy of the level is.
  // REQUIRES: record.Kept(level).
  void KnowByRecord(int level);
  // Lets go of the file's text: the levels still in it are parsed first.
  void DropText(int f);
  // The file's text is no longer all that is known of it (WholeText); it is
  // let go of once no known level is in it.
  void TextNotWhole(int f);
  // The changes of `now`, the level's map, since the file was last read or
  // written: from the record when it is kept, else by comparing with Known.
  LevelPending OwnChanges(int level, const JsonCommon::LevelMap& now, std::uint64_t time);
  // The changes of levels first..last-1 of the store's maps that a save adds
  // to the shared base (OwnChanges less the adopted ones): of the categories
  // the base holds nothing of, only those a cap of `max` may keep
  // (SharedBase::Add then keeps what it would keep of all).
  PendingLevels ChangesToAdd(int first, int last, std::uint64_t time,
                             std::size_t max = SharedBase::kMaxPending);
  // Returns whether `now` differs from the level as its file held it.
  bool LevelDiffers(int level, const JsonCommon::LevelMap& now);
  // The text of each file (0 private, 1 shared) that holds the known levels
  // marked in_text.
  std::array<std::optional<std::string>, 2> unparsed;
  // Returns the text that a load read or a write wrote when it still is all
  // that is known of its file: a file that holds these bytes again holds
  // nothing new. Nullptr when there is none.
  const std::string* WholeText(int f) const {
    return text_whole[f] && unparsed[f] ? &*unparsed[f] : nullptr;
  }
  std::array<bool, 2> text_whole{};
  std::array<bool, kShareLevelNone> in_text{};
  std::array<bool, kShareLevelNone> implicit{};  // known by the record (KnowByRecord)
  const std::array<JsonCommon::LevelMap, kShareLevelNone>* maps = nullptr;  // the store's
  ChangeRecord record;
  bool HasToDrop() const {
    return std::any_of(to_drop.begin(), to_drop.end(),
                       [](const LevelPending& level) { return !level.empty(); });
  }
  // The text a save just wrote, for NoteFileWritten.
  std::string written;
  // The shared file's "timestamp" when it was last read or written.
  std::optional<std::uint64_t> known_time;
  // Whether each file (0 private, 1 shared) was there at the last look.
  std::array<bool, 2> present{};
  std::array<std::optional<JsonCommon::LevelMap>, kShareLevelNone> known;  // see Known
  // The values memory took back from the shared base (NoteAdopted), by level.
  std::array<LevelPending, kShareLevelNone> adopted;
  // Categories deleted whole since each level was last written or loaded
  // (a load replaces only the levels its file carries).
  std::array<std::set<tarnel_ustring, Compare>, kShareLevelNone> replaced;
  // How each file was found at its last read or write.
  std::array<FileStamp, 2> stamps;
  // The conflict copies found last, and the shared file's folder then.
  std::vector<JsonCommon::ConflictCopy> copies;
  FileStamp folder_stamp;
  // Pending changes a reload found settled, by level: they leave the base's
  // file at the next save, and the base as read again until then.
  std::array<LevelPending, kShareLevelNone> to_drop;
  // The shared base as last read or written, and its file then.
  SharedBase base;
  FileStamp base_stamp;
  bool base_read_failed = false;  // its file is there but could not be read
};

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_JSONCOMMON_SYNC_INTERNAL_H_
