// Reads of files beyond fileutils.h. Not installed; not part of the library's
// boundary.
#ifndef COMMON_UTILS_FILEUTILS_INTERNAL_H_
#define COMMON_UTILS_FILEUTILS_INTERNAL_H_

#include <cerrno>
#include <cstddef>
#include <string>

#include "common/utils/fileutils.h"

namespace tarnel::utils {

class FileStamp;

// As ReadBytesFromFile, but reads at most `max_bytes`: for what is found at
// a file's start. `stamp`, when
// given, records the file the read opened, before it read it; nothing there
// is recorded as missing, and a file that could not be read as
// FileStamp::Record finds it.
bool ReadFileStart(const tarnel_ustring& path, std::size_t max_bytes, std::string& out,
                   FileStamp* stamp = nullptr);

// Returns whether the errno of a failed FileSystem::OpenNoLinks (or
// ListFolderNoLinks) leaves the question open: a link on the way, which the
// link rule must judge, or a system that cannot tell.
inline bool LinksUntold(int err) {
  return err == ELOOP || err == ENOSYS || err == EPERM || err == EINVAL || err == E2BIG;
}

// Returns whether the errno of a failed ReadBytesFromFile means that nothing
// is at the path (rather than a file there that cannot be read).
inline bool NothingThere(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILEUTILS_INTERNAL_H_
