/*
 * Splits a path at its last '/' purely as text, without consulting the disk.
 */
#include "common/utils/pathname_internal.h"

namespace tarnel::utils {

std::string DirName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A trailing '/' gives an empty name: for "a/", substr(2) is "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tarnel::utils
