// File functions of the utility layer. Paths are tarnel_ustring, stored on disk
// as UTF-8; file texts are UTF-8 without a byte-order mark.
#ifndef COMMON_UTILS_FILEUTILS_H_
#define COMMON_UTILS_FILEUTILS_H_

#include <string>

#include "common/utils/export.h"
#include "common/utils/ustring.h"

namespace tarnel::utils {

// Returns the whole file decoded from UTF-8; empty when it is missing or
// cannot be read (links followed as ReadBytesFromFile follows them).
TARNEL_EXPORT tarnel_ustring ReadStringFromFile(const tarnel_ustring& path);
// Returns the whole file's bytes; false (and `out` empty) when it is missing
// or cannot be read. Symbolic links are followed as WriteBytesToFile follows them: a
// link that it would refuse is not read through either (errno EACCES), so that
// no process reveals, through what it read, a file that the link's owner could
// not read himself. On false, errno says why: ENOENT or ENOTDIR when nothing is
// at the path, EISDIR for a folder, EINVAL for another file that is not a
// regular one, else the failed call's error.
TARNEL_EXPORT bool ReadBytesFromFile(const tarnel_ustring& path, std::string& out);

// The result of a file function that changes files: ok, or which step failed
// on which path and the system's reason, for example
// "cannot write /home/u/.config/app/shared.json: No space left on device".
// A caller must look at it: a failure dropped unseen is a save reported as
// done when it was not.
struct [[nodiscard]] FileResult {
  std::string error;  // empty when it worked

  // Return whether it worked.
  bool ok() const { return error.empty(); }
  explicit operator bool() const { return ok(); }
};

// Creates or replaces the file with `text` encoded as UTF-8; see WriteBytesToFile.
TARNEL_EXPORT FileResult WriteStringToFile(const tarnel_ustring& text, const tarnel_ustring& path);
// Creates or replaces the file with `bytes` in one step: the bytes go to a
// temporary file beside the target, are flushed to disk and renamed over it, and
// the folder is flushed. Readers see the old file or the new one, whole, at every
// moment. A failure leaves the target unchanged and no temporary file (except
// when only the final flush of the folder fails: the new file is then in place,
// but it may not survive a crash of the system).
//  - A symbolic link keeps pointing where it did and its target is replaced.
//    A link, at the name or in a folder on the way, is followed only when it
//    belongs to this process's user, to root, or to the owner of what it
//    leads to (for a link to nothing: to whom the new file would belong);
//    otherwise the write fails with "cannot follow link LINK: owned by
//    another user" and nothing is created or replaced. So a user's link
//    cannot make a process run as root replace or create root's files.
//  - The replacement keeps the file's permission bits, and its owner and group
//    where the process may set them (as root it may). A new file gets the mode
//    the umask leaves of 0666.
//  - A file whose owner has no write permission on it (mode 0444) is not
//    replaced, whoever writes: the result is "Permission denied".
//  - A new file that root creates in another user's folder gets the folder's
//    owner and group, as everything the user keeps there.
//  - The temporary name cannot be guessed and is created new, following no
//    link, so that no name planted in the folder can stop or redirect a write.
// The folder must exist (see CreateFolders).
TARNEL_EXPORT FileResult WriteBytesToFile(const std::string& bytes, const tarnel_ustring& path);

// Creates `folder` and its missing parents with mode 0700; ok when it exists.
// A folder that root creates in another user's folder gets that folder's
// owner and group. Links on the way are followed by WriteBytesToFile's rule;
// beyond a refused one nothing is made.
TARNEL_EXPORT FileResult CreateFolders(const tarnel_ustring& folder);

// Returns where a file that could not be read keeps its bytes when it is
// replaced: `path` + ".unreadable".
TARNEL_EXPORT tarnel_ustring UnreadableCopyPath(const tarnel_ustring& path);
// Keeps `bytes`, the content of the file at `path` that could not be read, at
// UnreadableCopyPath(path), replacing an earlier copy in one step (see
// WriteBytesToFile). The copy gets the mode and owner of the file at `path`;
// a link at the copy's name is replaced, never followed. When `path` leads
// through a link that WriteBytesToFile refuses, no copy is made.
TARNEL_EXPORT FileResult KeepUnreadableCopy(const std::string& bytes, const tarnel_ustring& path);

// Removes the file if it exists (a link at the name goes, not its target);
// returns false (errno set to why) only when it exists and stays, as behind a
// link in a folder name that WriteBytesToFile would refuse.
[[nodiscard]] TARNEL_EXPORT bool RemoveFileIfExists(const tarnel_ustring& path);
// Returns whether something exists at the path (following symbolic links).
TARNEL_EXPORT bool FileExists(const tarnel_ustring& path);
// Returns $HOME when set and not empty, else the user's password-database entry.
TARNEL_EXPORT tarnel_ustring HomeDirectory();

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILEUTILS_H_
