// The replace that also shows what it replaced. Not installed; not part of
// the library's boundary.
#ifndef COMMON_UTILS_FILESWAP_INTERNAL_H_
#define COMMON_UTILS_FILESWAP_INTERNAL_H_

#include <functional>
#include <string>

#include "common/utils/fileutils.h"

namespace tarnel::utils {

// Writes `bytes` at `path` as WriteBytesToFile does, but swaps the new file
// with the one at the name in one step (renameat2 with RENAME_EXCHANGE) and
// calls `swapped_out` with the temporary name the old file then has, before
// removing it: the caller sees exactly the version it replaced, also one that
// arrived after it last looked. Where the file system cannot swap (EINVAL,
// ENOSYS), or there was no file, it renames over the name as WriteBytesToFile
// does, and `swapped_out` is not called: there a version that lands between
// the caller's last look and the rename is replaced unseen.
FileResult WriteBytesSwapping(const std::string& bytes, const tarnel_ustring& path,
                              const std::function<void(const std::string&)>& swapped_out);

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILESWAP_INTERNAL_H_
