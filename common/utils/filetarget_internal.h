// The file that a name leads to, found by the one rule of symbolic links that
// every file function follows: the atomic replace, the lock beside a file and
// the read. Two names of one file (a link and its target) then always lead to
// the same file, its lock and its content.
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
  std::string path;  // the name itself, or the end of its chain of links
  bool exists = false;
  struct stat st {};  // its own status (lstat) when it exists
};

// Finds what `path` leads to: `path` itself, or, when `follow_links`, the end
// of its chain of symbolic links, which need not exist. In a sticky
// world-writable folder (/tmp) a link is followed only when it belongs to the
// folder's owner or to this process, the rule by which the kernel keeps one
// user's planted link from redirecting another user's files. Failures, with
// errno set to the reason: "cannot follow link LINK: REASON" for a link that
// is refused, loops or cannot be read, and "cannot STEP PATH: REASON" when a
// name's status cannot be taken.
FileResult FindFileTarget(FileSystem& fs, const std::string& path, bool follow_links,
                          const char* step, FileTarget& target);

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILETARGET_INTERNAL_H_
