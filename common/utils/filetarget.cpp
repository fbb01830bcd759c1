#include "common/utils/filetarget_internal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/utils/pathname_internal.h"

namespace tarnel::utils {
namespace {

// Symbolic links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;

// Returns whether a link may be followed where `link_st` (the link's own
// status) was found in `folder`: not when the folder is sticky and
// world-writable and the link belongs to neither the folder's owner nor this
// process.
bool MayFollow(FileSystem& fs, const std::string& folder, const struct stat& link_st) {
  struct stat folder_st;
  if (fs.Stat(folder.c_str(), &folder_st) != 0) return false;
  const bool shared_sticky =
      (folder_st.st_mode & S_ISVTX) != 0 && (folder_st.st_mode & S_IWOTH) != 0;
  return !shared_sticky || link_st.st_uid == folder_st.st_uid || link_st.st_uid == ::geteuid();
}

// FileFailure with errno left at `err`, for callers that report errno.
FileResult FailWithErrno(const char* step, const std::string& path, int err) {
  FileResult result = FileFailure(step, path, err);
  errno = err;
  return result;
}

}  // namespace

FileResult FileFailure(const char* step, const std::string& path, int err) {
  return FileResult{std::string("cannot ") + step + " " + path + ": " + std::strerror(err)};
}

FileResult FindFileTarget(FileSystem& fs, const std::string& path, bool follow_links,
                          const char* step, FileTarget& target) {
  std::string name = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    target.path = name;
    if (fs.Lstat(name.c_str(), &target.st) != 0) {
      if (errno != ENOENT) return FailWithErrno(step, name, errno);
      target.exists = false;
      return {};
    }
    target.exists = true;
    if (!S_ISLNK(target.st.st_mode) || !follow_links) return {};
    if (hop == kMaxLinkHops) break;
    if (!MayFollow(fs, DirName(name), target.st)) {
      return FailWithErrno("follow link", name, EACCES);
    }
    std::vector<char> buf(
        static_cast<std::size_t>(target.st.st_size > 0 ? target.st.st_size : 255) + 1);
    const ssize_t n = fs.ReadLink(name.c_str(), buf.data(), buf.size());
    if (n < 0) return FailWithErrno("follow link", name, errno);
    if (static_cast<std::size_t>(n) >= buf.size()) {
      return FailWithErrno("follow link", name, ENAMETOOLONG);
    }
    std::string link(buf.data(), static_cast<std::size_t>(n));
    name = (!link.empty() && link[0] == '/') ? link : DirName(name) + "/" + link;
  }
  return FailWithErrno("follow link", target.path, ELOOP);
}

}  // namespace tarnel::utils
