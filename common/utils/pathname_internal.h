// Path names as the library's file functions take them apart.
#ifndef COMMON_UTILS_PATHNAME_INTERNAL_H_
#define COMMON_UTILS_PATHNAME_INTERNAL_H_

#include <string>

#include "common/utils/export.h"

namespace tarnel::utils {

// Returns the folder that holds `path`: everything before its last '/', "/"
// for a name right below the root, "." for a name without a folder.
//   DirName("/a/b.json") == "/a", DirName("/b") == "/", DirName("b") == "."
std::string DirName(const std::string& path);
// Returns what follows the last '/' of `path` (all of it without one).
//   BaseName("/a/b.json") == "b.json", BaseName("b") == "b"
std::string BaseName(const std::string& path);

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_PATHNAME_INTERNAL_H_
