// Conflict copies of the shared file: when two computers changed the file
// between two syncs, a sync engine keeps one version at the file's name and
// the other beside it under a name of its own, and may delete such copies
// later (Syncthing keeps 10 by default). The store takes each copy in (merging
// it as prefsmerge_internal.h says) and then moves it out of the synced
// folder into the private area, where nothing deletes it for a while.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_CONFLICTCOPIES_INTERNAL_H_
#define COMMON_PREFERENCES_CONFLICTCOPIES_INTERNAL_H_

#include <string>
#include <vector>

#include "common/utils/fileutils.h"

namespace tarnel::prefs::internal {

// Returns whether `name` (a file name, no folder) is a conflict copy of the
// file named `file` (NAME.EXT), as the engines name them:
//   Syncthing            NAME.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.EXT
//   Dropbox              NAME (WHO's conflicted copy YYYY-MM-DD).EXT, also
//                        with " (N)" before the closing parenthesis
//   Nextcloud, ownCloud  NAME (conflicted copy YYYY-MM-DD HHMMSS).EXT, also
//                        with the user's name before the date
bool IsConflictCopyName(const std::string& name, const std::string& file);

// Sets `found` to the paths of the conflict copies beside the file at
// `path`, in name order: regular files only, no link followed at their names,
// the folder found by the link rule (filetarget_internal.h). A missing folder
// holds none. Returns the failure of the listing (`found` then empty), so that
// the caller looks again rather than take a folder it could not list for one
// without copies.
[[nodiscard]] utils::FileResult FindConflictCopies(const std::string& path,
                                                   std::vector<std::string>& found);

// The folder beside the private file at `private_path` that copies are moved
// into: NAME.conflicts.
std::string ConflictFolder(const std::string& private_path);

// Moves the copy at `copy` into `folder` (made when missing, as the files'
// folders are): its bytes are written there first, then the copy is removed.
// On failure, returned, the copy is where it was, whole. Once it is moved, the
// copies there older than kConflictDays are removed (those that cannot be
// stay for a later move).
[[nodiscard]] utils::FileResult MoveConflictCopy(const std::string& copy,
                                                 const std::string& folder);
inline constexpr int kConflictDays = 90;

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_CONFLICTCOPIES_INTERNAL_H_
