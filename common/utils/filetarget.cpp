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

// FileFailure with errno left at `err`, for callers that report errno.
FileResult FailWithErrno(const char* step, const std::string& path, int err) {
  FileResult result = FileFailure(step, path, err);
  errno = err;
  return result;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// `folder` + "/" + `name`; `folder` is "" for the current folder.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Walks a name component by component, replacing each link by what it leads
// to once the rule allows it. The folder walked so far holds no link, so ".."
// in it is its lexical parent.
class LinkWalk {
 public:
  LinkWalk(FileSystem& fs, const char* step) : fs_(fs), step_(step) {}

  // Resolves `rest` from the folder `from` ("/", or "" for the current one).
  FileResult Resolve(std::string from, const std::string& rest, bool follow_last, FileTarget& out) {
    const std::vector<std::string> parts = Components(rest);
    std::string folder = std::move(from);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      const bool last = i + 1 == parts.size();
      if (part == "." || part == "..") {
        if (part == "..") folder = Parent(folder);
        if (last) return StatusOf(folder.empty() ? "." : folder, out);
        continue;
      }
      const std::string name = Join(folder, part);
      struct stat st;
      if (fs_.Lstat(name.c_str(), &st) != 0) {
        // Missing (or a file where a folder should be): so is the rest.
        if (errno != ENOENT && errno != ENOTDIR) return FailWithErrno(step_, name, errno);
        out.path = WithRest(name, parts, i + 1);
        out.exists = false;
        return {};
      }
      if (!S_ISLNK(st.st_mode) || (last && !follow_last)) {
        if (last) {
          out.path = name;
          out.exists = true;
          out.st = st;
          return {};
        }
        if (!S_ISDIR(st.st_mode)) {  // a file where a folder should be
          out.path = WithRest(name, parts, i + 1);
          out.exists = false;
          return {};
        }
        folder = name;
        continue;
      }
      FileTarget led_to;
      if (FileResult followed = Follow(name, folder, st, led_to); !followed.ok()) return followed;
      if (last) {
        out = led_to;
        return {};
      }
      if (!led_to.exists) {
        out.path = WithRest(led_to.path, parts, i + 1);
        out.exists = false;
        return {};
      }
      folder = led_to.path;
    }
    return StatusOf(folder.empty() ? "." : folder, out);
  }

  // Returns whether a link was followed on the way.
  bool followed_any() const { return followed_any_; }

 private:
  // Finds what the link `name` in `folder`, of status `link_st`, leads to, and
  // whether the rule lets it be followed.
  FileResult Follow(const std::string& name, const std::string& folder, const struct stat& link_st,
                    FileTarget& led_to) {
    if (++hops_ > kMaxLinkHops) return FailWithErrno("follow link", name, ELOOP);
    std::vector<char> buf(static_cast<std::size_t>(link_st.st_size > 0 ? link_st.st_size : 255) +
                          1);
    const ssize_t n = fs_.ReadLink(name.c_str(), buf.data(), buf.size());
    if (n < 0) return FailWithErrno("follow link", name, errno);
    if (static_cast<std::size_t>(n) >= buf.size()) {
      return FailWithErrno("follow link", name, ENAMETOOLONG);
    }
    const std::string text(buf.data(), static_cast<std::size_t>(n));
    if (FileResult found =
            Resolve(!text.empty() && text[0] == '/' ? "/" : folder, text, true, led_to);
        !found.ok()) {
      return found;
    }
    const uid_t owner = led_to.exists ? led_to.st.st_uid : OwnerOfNew(led_to.path);
    const uid_t self = ::geteuid();
    if (link_st.st_uid != self && link_st.st_uid != 0 && link_st.st_uid != owner) {
      FileResult refused{"cannot follow link " + name + ": owned by another user"};
      errno = EACCES;
      return refused;
    }
    followed_any_ = true;
    return {};
  }

  // Who would own a file made at `path`: root's new file in another user's
  // folder is given to that user, anyone else's is his own.
  uid_t OwnerOfNew(const std::string& path) {
    const uid_t self = ::geteuid();
    struct stat folder;
    if (self != 0 || fs_.Stat(DirName(path).c_str(), &folder) != 0) return self;
    return folder.st_uid;
  }

  FileResult StatusOf(const std::string& name, FileTarget& out) {
    out.path = name;
    if (fs_.Lstat(name.c_str(), &out.st) == 0) {
      out.exists = true;
      return {};
    }
    if (errno != ENOENT && errno != ENOTDIR) return FailWithErrno(step_, name, errno);
    out.exists = false;
    return {};
  }

  static std::string Parent(const std::string& folder) {
    if (folder.empty() || folder == "." || folder == ".." || folder.ends_with("/..")) {
      return Join(folder == "." ? "" : folder, "..");
    }
    if (folder == "/") return folder;
    const std::string parent = DirName(folder);
    return parent == "." ? "" : parent;
  }

  static std::string WithRest(std::string name, const std::vector<std::string>& parts,
                              std::size_t from) {
    for (std::size_t i = from; i < parts.size(); ++i) name += "/" + parts[i];
    return name;
  }

  FileSystem& fs_;
  const char* step_;
  int hops_ = 0;
  bool followed_any_ = false;
};

}  // namespace

FileResult FileFailure(const char* step, const std::string& path, int err) {
  return FileResult{std::string("cannot ") + step + " " + path + ": " + std::strerror(err)};
}

FileResult FindFileTarget(FileSystem& fs, const std::string& path, bool follow_links,
                          const char* step, FileTarget& target) {
  target = FileTarget();
  if (path.empty()) {
    target.exists = false;
    return {};
  }
  LinkWalk walk(fs, step);
  const bool absolute = path[0] == '/';
  FileResult result = walk.Resolve(absolute ? "/" : "", path, follow_links, target);
  // A name that holds no link is kept as it was written.
  if (result.ok() && !walk.followed_any()) target.path = path;
  return result;
}

}  // namespace tarnel::utils
