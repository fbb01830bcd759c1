// The file that a name leads to, found by the one rule of symbolic links that
// every file function follows: the atomic replace, the lock beside a file, the
// read, the copy of a damaged file, removal and new folders. Two names of
// one file (a link and its target) then always lead to the same file, its lock
// and its content.
//
// The rule: a link is followed only when that cannot lead this process where
// the link's owner could not go, that is when the link belongs to this
// process's (effective) user, to root, or to the owner of what it leads to. A
// link to something missing leads to what this process would make there: its
// own file, or, for root in another user's folder, that user's (as root's new
// files in a user's folder are given to him). The rule holds for every link
// on the way, those in folder names too, in every folder. So a user's link in
// his own folder cannot make a process run as root (`sudo prefs set`) read,
// copy, replace, create or remove root's files, and nobody's link makes a
// process follow it to its user's files.
#ifndef COMMON_UTILS_FILETARGET_INTERNAL_H_
#define COMMON_UTILS_FILETARGET_INTERNAL_H_

#include <sys/stat.h>

#include <string>

#include "common/utils/filesystem_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::utils {

// Returns the result of a failed `step` on `path`:
// "cannot STEP PATH: REASON", REASON being the system's text for `err`.
FileResult FileFailure(const char* step, const std::string& path, int err);

// What a name leads to.
struct FileTarget {
  // The name with every link on the way replaced by what it leads to (the
  // name itself when it holds no link); the part after a missing folder is
  // kept as it was written.
  std::string path;
  bool exists = false;
  struct stat st {};  // its own status (lstat) when it exists
};

// Finds what `path` leads to: the links in its folders are followed, and so,
// when `follow_links`, are those at the name itself; the end need not exist.
// Failures, with errno set to the reason: "cannot follow link LINK: owned by
// another user" (EACCES) for a link the rule refuses, "cannot follow link
// LINK: REASON" for one that loops or cannot be read, and "cannot STEP PATH:
// REASON" when a name's status cannot be taken.
FileResult FindFileTarget(FileSystem& fs, const std::string& path, bool follow_links,
                          const char* step, FileTarget& target);

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILETARGET_INTERNAL_H_
