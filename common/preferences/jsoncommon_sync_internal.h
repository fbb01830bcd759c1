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

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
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
  // Drops the oldest pending units beyond kMaxPending.
  void Cap();
  bool Wrote(std::uint64_t timestamp) const;
  void NoteWritten(std::uint64_t timestamp);
  bool operator==(const SharedBase& other) const;
};

// Where the shared base of a store with the private file `private_path`
// lives: NAME.pending beside it; empty when there is no private path.
tarnel_ustring SharedBasePath(const tarnel_ustring& private_path);
// Reads the base at `path`; a missing, empty or unparsable one is empty.
// False, with `out` left alone, when it is there but cannot be read.
bool ReadSharedBase(const tarnel_ustring& path, SharedBase& out);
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

// What a store knows of its files.
class SyncState {
 public:
  // The category was deleted whole from every level (a vector or dictionary
  // may be written into it anew): it merges as one unit until its file is
  // written.
  void NoteReplaced(const tarnel_ustring& category) {
    replaced[0].insert(category);
    replaced[1].insert(category);
  }

  // Each level as its file held it when this store last read or wrote the
  // file; nothing where the file held no object for the level.
  const std::optional<JsonCommon::LevelMap>& Known(int level);
  void SetKnown(int level, std::optional<JsonCommon::LevelMap> levels);
  // Makes the known level a copy of `now` (what a write put in the file),
  // changing only the pairs that differ: most of a level is as it was.
  void SetKnownTo(int level, const JsonCommon::LevelMap& now);
  // A file's text (0 private, 1 shared) as a load read it: parsed into the
  // known levels when they are first asked for, so that a load does not copy
  // the levels it fills.
  std::array<std::optional<std::string>, 2> unparsed;
  // The shared file's "timestamp" when it was last read or written.
  std::optional<std::uint64_t> known_time;
  // Whether each file (0 private, 1 shared) was there at the last look.
  std::array<bool, 2> present{};
  std::array<std::optional<JsonCommon::LevelMap>, kShareLevelNone> known;  // see Known
  // The values memory took back from the shared base (NoteAdopted), by level.
  std::array<LevelPending, kShareLevelNone> adopted;
  // Categories deleted whole since each file was last written.
  std::array<std::set<tarnel_ustring, Compare>, 2> replaced;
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
