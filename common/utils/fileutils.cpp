#include "common/utils/fileutils.h"
#include "common/utils/fileswap_internal.h"
#include "common/utils/fileutils_internal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/utils/filestamp_internal.h"
#include "common/utils/filesystem_internal.h"
#include "common/utils/filetarget_internal.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::utils {
namespace {

// Taken temporary names skipped before a write gives up.
constexpr int kMaxTempNameAttempts = 100;

// Makes what root creates in another user's folder (a new file, a new
// folder) that user's, with the folder's group, as the rest of the folder
// is: the user's own programs can then replace it. `folder_st` is the status
// of the folder it is created in. Nothing changes for other processes.
void GiveToFolderOwner(FileSystem& fs, int fd, const struct stat& folder_st) {
  if (::geteuid() != 0 || folder_st.st_uid == ::geteuid()) return;
  fs.Fchown(fd, folder_st.st_uid, folder_st.st_gid);
}

[[nodiscard]] bool WriteAll(FileSystem& fs, int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = fs.Write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Flushes a file, retrying when a signal interrupts the flush.
[[nodiscard]] bool SyncFile(FileSystem& fs, int fd) {
  for (;;) {
    if (fs.Fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Flushes the folder so that a rename in it lasts. A folder that cannot be
// opened for it (no read permission) or whose file system does not flush
// folders is no failure; an I/O error is.
FileResult SyncFolder(FileSystem& fs, const std::string& dir) {
  const int fd = fs.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return {};
  int err = 0;
  while (fs.SyncDir(fd) != 0) {
    if (errno == EINTR) continue;
    // ENOTSUP and EOPNOTSUPP are one value on some systems, two on others.
    // NOLINTBEGIN(misc-redundant-expression)
    if (errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EROFS) err = errno;
    // NOLINTEND(misc-redundant-expression)
    break;
  }
  fs.Close(fd);
  return err == 0 ? FileResult{} : FileFailure("sync folder", dir, err);
}

// Returns a name for a temporary file that no one can guess: another user who
// may write the folder can then neither take it in advance nor point it
// elsewhere.
std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string suffix;
  for (const unsigned char b : bytes) suffix += kChars[b % (sizeof kChars - 1)];
  return suffix;
}

// How Replace treats the name it writes to.
struct ReplaceRules {
  // Follow symbolic links at the name and replace the file they lead to.
  bool follow_links = true;
  // Refuse to replace a file whose owner took away his own write permission.
  bool keep_read_only = true;
  // When set, the new file takes this status's mode and owner instead of the
  // replaced file's.
  const struct stat* like = nullptr;
  // When set, a file at the name is swapped with the new one in one step
  // (RENAME_EXCHANGE) and handed, at its temporary name, to this before it is
  // removed; where the file system cannot swap, it is replaced as usual.
  const std::function<void(const std::string& swapped_out)>* swapped_out = nullptr;
};

// Makes a new file beside `target` (in its folder, so that the rename stays
// on one file system), named `temp`. The name is new (O_EXCL) and no link is
// followed at it. A file that is to take the mode of another (`private_mode`)
// stays private until it has that mode; a new one gets what the umask gives.
FileResult CreateTempBeside(FileSystem& fs, const std::string& target, bool private_mode,
                            std::string& temp, int& fd) {
  const std::string prefix = DirName(target) + "/." + BaseName(target) + ".tmp.";
  fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kMaxTempNameAttempts; ++attempt) {
    temp = prefix + RandomSuffix();
    fd = fs.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 private_mode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return FileFailure("write", target, errno);
  }
  if (fd < 0) return FileFailure("write", target, EEXIST);
  return FileResult{};
}

// Gives the new file `fd` the owner and mode of `like`; without one, under
// root, the owner of its folder `dir`.
FileResult MatchOwnerAndMode(FileSystem& fs, int fd, const struct stat* like,
                             const std::string& dir, const std::string& target) {
  if (like == nullptr) {
    struct stat folder_st;
    if (::geteuid() == 0 && fs.Stat(dir.c_str(), &folder_st) == 0) {
      GiveToFolderOwner(fs, fd, folder_st);
    }
    return FileResult{};
  }
  // The owner first: a change of owner clears the set-id bits that the mode
  // then puts back. Setting the owner is for root (or a group the process is
  // in); where it is not permitted the file is the process's own.
  struct stat temp_st;
  if (fs.Fstat(fd, &temp_st) == 0 &&
      (temp_st.st_uid != like->st_uid || temp_st.st_gid != like->st_gid)) {
    fs.Fchown(fd, like->st_uid, like->st_gid);
  }
  if (fs.Fchmod(fd, like->st_mode & 07777) != 0) return FileFailure("write", target, errno);
  return FileResult{};
}

// Puts the written file `temp` in place of `target`: swapped with it when the
// rules ask to see the file swapped out and the file system can swap, else
// renamed over it.
FileResult PutInPlace(FileSystem& fs, const std::string& temp, const FileTarget& target,
                      const ReplaceRules& rules) {
  if (rules.swapped_out != nullptr && target.exists) {
    if (fs.RenameExchange(temp.c_str(), target.path.c_str()) == 0) {
      (*rules.swapped_out)(temp);
      fs.Unlink(temp.c_str());
      return FileResult{};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT) {
      return FileFailure("replace", target.path, errno);
    }
  }
  if (fs.Rename(temp.c_str(), target.path.c_str()) != 0) {
    return FileFailure("replace", target.path, errno);
  }
  return FileResult{};
}

// Puts `bytes` at `path` in one step: written to a temporary file beside the
// target, flushed, renamed over it, and the folder flushed.
FileResult Replace(const std::string& bytes, const std::string& path, const ReplaceRules& rules) {
  if (path.empty()) return FileResult{"cannot write: no path given"};
  FileSystem& fs = FileSystem::Current();
  FileTarget target;
  if (FileResult found = FindFileTarget(fs, path, rules.follow_links, "write", target);
      !found.ok()) {
    return found;
  }
  if (target.exists && S_ISDIR(target.st.st_mode)) return FileFailure("write", target.path, EISDIR);
  if (rules.keep_read_only && target.exists && S_ISREG(target.st.st_mode) &&
      (target.st.st_mode & S_IWUSR) == 0) {
    return FileFailure("write", target.path, EACCES);
  }
  const struct stat* like = rules.like != nullptr                            ? rules.like
                            : (target.exists && !S_ISLNK(target.st.st_mode)) ? &target.st
                                                                             : nullptr;
  const std::string dir = DirName(target.path);
  std::string temp;
  int fd = -1;
  if (FileResult made = CreateTempBeside(fs, target.path, like != nullptr, temp, fd); !made.ok()) {
    return made;
  }
  FileResult result = MatchOwnerAndMode(fs, fd, like, dir, target.path);
  if (result.ok() && !WriteAll(fs, fd, bytes.data(), bytes.size())) {
    result = FileFailure("write", target.path, errno);
  }
  if (result.ok() && !SyncFile(fs, fd)) result = FileFailure("sync", target.path, errno);
  if (fs.Close(fd) != 0 && result.ok()) result = FileFailure("write", target.path, errno);
  if (result.ok()) result = PutInPlace(fs, temp, target, rules);
  if (!result.ok()) {
    fs.Unlink(temp.c_str());
    return result;
  }
  return SyncFolder(fs, dir);
}

}  // namespace

bool ReadBytesFromFile(const tarnel_ustring& path, std::string& out) {
  return ReadFileStart(path, std::string::npos, out);
}

bool ReadFileStart(const tarnel_ustring& path, std::size_t max_bytes, std::string& out,
                   FileStamp* stamp) {
  out.clear();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Only regular files: opening a named pipe would wait for a writer, and a
  // device such as /dev/zero never ends. O_NONBLOCK keeps the open itself from
  // waiting; it changes nothing for a regular file.
  FileSystem& fs = FileSystem::Current();
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  const std::string name = path.utf8();
  const auto fail = [&](int err) {
    if (stamp != nullptr) {
      if (NothingThere(err)) {
        stamp->RecordMissing();
      } else {
        stamp->Record(path);
      }
    }
    errno = err;
    return false;
  };
  // A name without links opens in one step. Links are followed as a write
  // follows them, so that nothing is read through a link that a save would
  // refuse to replace through (errno is then EACCES). The open of what they
  // lead to follows none.
  int fd = fs.OpenNoLinks(name.c_str(), kFlags);
  if (fd < 0 && LinksUntold(errno)) {
    FileTarget target;
    if (!FindFileTarget(fs, name, true, "read", target).ok()) return fail(errno);
    fd = fs.Open(target.path.c_str(), kFlags, 0);
  }
  if (fd < 0) return fail(errno);
  struct stat st;
  const bool examined = fs.Fstat(fd, &st) == 0;
  if (!examined || !S_ISREG(st.st_mode)) {
    const int err = !examined ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    fs.Close(fd);
    return fail(err);
  }
  if (stamp != nullptr) stamp->RecordOpen(fs, fd, st);
  // Read straight into `out`, sized for the whole file and one byte more, so
  // that the read which finds the end needs no room of its own; a file that
  // grows meanwhile gets more.
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  out.resize(expected < max_bytes ? expected + 1 : max_bytes);
  std::size_t used = 0;
  int err = 0;
  while (used < max_bytes) {
    if (used == out.size()) out.resize(out.size() < max_bytes / 2 ? out.size() * 2 : max_bytes);
    const ssize_t n = fs.Read(fd, out.data() + used, out.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  fs.Close(fd);
  if (err == 0) return true;
  out.clear();
  errno = err;
  return false;
}

tarnel_ustring UnreadableCopyPath(const tarnel_ustring& path) {
  tarnel_ustring copy = path;
  copy += ".unreadable";
  return copy;
}

FileResult KeepUnreadableCopy(const std::string& bytes, const tarnel_ustring& path) {
  // The copy takes the original's mode and owner, so that it shows no one
  // bytes the original hid from them; a link planted at its name is replaced,
  // not followed.
  // The original is found by the links a write follows: a link that the rule
  // refuses gives no copy (its bytes are not this process's to show).
  FileTarget original;
  if (FileResult found = FindFileTarget(FileSystem::Current(), path.utf8(), true, "read", original);
      !found.ok()) {
    return found;
  }
  if (!original.exists) return FileFailure("read", path.utf8(), ENOENT);
  ReplaceRules rules;
  rules.follow_links = false;
  rules.keep_read_only = false;
  rules.like = &original.st;
  return Replace(bytes, UnreadableCopyPath(path).utf8(), rules);
}

tarnel_ustring ReadStringFromFile(const tarnel_ustring& path) {
  std::string bytes;
  ReadBytesFromFile(path, bytes);
  return tarnel_ustring::FromUtf8(bytes);
}

FileResult WriteStringToFile(const tarnel_ustring& text, const tarnel_ustring& path) {
  return WriteBytesToFile(text.utf8(), path);
}

FileResult WriteBytesToFile(const std::string& bytes, const tarnel_ustring& path) {
  return Replace(bytes, path.utf8(), ReplaceRules{});
}

FileResult WriteBytesSwapping(const std::string& bytes, const tarnel_ustring& path,
                              const std::function<void(const std::string&)>& swapped_out) {
  ReplaceRules rules;
  rules.swapped_out = &swapped_out;
  return Replace(bytes, path.utf8(), rules);
}

FileResult CreateFolders(const tarnel_ustring& folder) {
  FileSystem& fs = FileSystem::Current();
  // Made where the links on the way lead, as far as the rule follows them.
  FileTarget target;
  if (FileResult found = FindFileTarget(fs, folder.utf8(), true, "create folder", target);
      !found.ok()) {
    return found;
  }
  const std::string& path = target.path;
  // The folders from the deepest one that exists down to `folder`.
  std::vector<std::string> missing;
  struct stat parent_st;  // of the folder the next one is made in
  bool have_parent = false;
  for (std::string p = path; !p.empty() && p != "/" && p != ".";) {
    if (fs.Stat(p.c_str(), &parent_st) == 0) {
      if (!S_ISDIR(parent_st.st_mode)) return FileFailure("create folder", p, ENOTDIR);
      have_parent = true;
      break;
    }
    // ENOTDIR: a file further up is in the way; the walk up finds it.
    if (errno != ENOENT && errno != ENOTDIR) return FileFailure("create folder", p, errno);
    missing.push_back(p);
    const std::string parent = DirName(p);
    if (parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs.Mkdir(it->c_str(), 0700) == 0) {
      // Root's new folder takes the owner of the one it is in, and so do the
      // folders made in it. No link put in its place meanwhile is followed,
      // and what is not root's is left as it is.
      if (::geteuid() == 0 && have_parent && parent_st.st_uid != 0) {
        const int fd = fs.Open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        struct stat made;
        if (fd >= 0 && fs.Fstat(fd, &made) == 0 && made.st_uid == 0) {
          GiveToFolderOwner(fs, fd, parent_st);
        }
        if (fd >= 0) fs.Close(fd);
      }
      continue;
    }
    const int err = errno;
    if (err == EEXIST && fs.Stat(it->c_str(), &parent_st) == 0) {
      // Made by someone else meanwhile is as good.
      if (S_ISDIR(parent_st.st_mode)) continue;
      return FileFailure("create folder", *it, ENOTDIR);
    }
    return FileFailure("create folder", *it, err);
  }
  return {};
}

bool RemoveFileIfExists(const tarnel_ustring& path) {
  if (path.empty()) return true;
  // The links in its folders are followed by the rule; a refused one keeps
  // the file where it leads.
  FileSystem& fs = FileSystem::Current();
  FileTarget target;
  if (!FindFileTarget(fs, path.utf8(), false, "remove", target).ok()) return false;
  if (!target.exists || fs.Unlink(target.path.c_str()) == 0) return true;
  return NothingThere(errno);  // gone meanwhile: removed all the same
}

bool FileExists(const tarnel_ustring& path) {
  if (path.empty()) return false;
  struct stat st;
  return FileSystem::Current().Stat(path.utf8().c_str(), &st) == 0;
}

tarnel_ustring HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return tarnel_ustring(home);
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return tarnel_ustring(result->pw_dir);
  }
  return tarnel_ustring();
}

}  // namespace tarnel::utils
