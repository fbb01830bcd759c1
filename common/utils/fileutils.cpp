#include "common/utils/fileutils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/utils/filesystem_internal.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::utils {
namespace {

// Symbolic links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;
// Taken temporary names skipped before a write gives up.
constexpr int kMaxTempNameAttempts = 100;

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns the path that a write must replace: `path` itself, or the file its
// chain of symbolic links ends at (which need not exist yet). False on a loop.
bool ResolveWriteTarget(FileSystem& fs, std::string path, std::string& target) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (fs.Lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = path;
      return true;
    }
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = fs.ReadLink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return false;
    std::string link(buf.data(), static_cast<std::size_t>(n));
    path = (!link.empty() && link[0] == '/') ? link : DirName(path) + "/" + link;
  }
  return false;
}

bool WriteAll(FileSystem& fs, int fd, const char* data, std::size_t size) {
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
bool SyncFile(FileSystem& fs, int fd) {
  for (;;) {
    if (fs.Fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void SyncFolder(FileSystem& fs, const std::string& dir) {
  const int fd = fs.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  fs.SyncDir(fd);  // best effort: some file systems refuse to sync a folder
  fs.Close(fd);
}

}  // namespace

bool ReadBytesFromFile(const tarnel_ustring& path, std::string& out) {
  out.clear();
  if (path.empty()) return false;
  // Only regular files: opening a named pipe would wait for a writer, and a
  // device such as /dev/zero never ends. O_NONBLOCK keeps the open itself from
  // waiting; it changes nothing for a regular file.
  FileSystem& fs = FileSystem::Current();
  const int fd = fs.Open(path.utf8().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat st;
  if (fs.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fs.Close(fd);
    return false;
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = fs.Read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  fs.Close(fd);
  if (!ok) out.clear();
  return ok;
}

tarnel_ustring UnreadableCopyPath(const tarnel_ustring& path) {
  tarnel_ustring copy = path;
  copy += ".unreadable";
  return copy;
}

bool KeepUnreadableCopy(const std::string& bytes, const tarnel_ustring& path) {
  return WriteBytesToFile(bytes, UnreadableCopyPath(path));
}

tarnel_ustring ReadStringFromFile(const tarnel_ustring& path) {
  std::string bytes;
  ReadBytesFromFile(path, bytes);
  return tarnel_ustring::FromUtf8(bytes);
}

bool WriteStringToFile(const tarnel_ustring& text, const tarnel_ustring& path) {
  return WriteBytesToFile(text.utf8(), path);
}

bool WriteBytesToFile(const std::string& bytes, const tarnel_ustring& path) {
  if (path.empty()) return false;
  FileSystem& fs = FileSystem::Current();
  std::string target;
  if (!ResolveWriteTarget(fs, path.utf8(), target)) return false;
  const std::string dir = DirName(target);

  // A name unique to this process (and to this write within it), in the target's
  // folder so that the rename stays on one file system. A name that is taken was
  // left by a process that crashed mid-write with the same id: try the next one.
  static std::atomic<unsigned long> counter{0};
  const std::string prefix = dir + "/." + BaseName(target) + ".tmp." + std::to_string(::getpid());
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kMaxTempNameAttempts; ++attempt) {
    temp = prefix + "." + std::to_string(counter.fetch_add(1));
    fd = fs.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = true;
  struct stat st;
  if (fs.Stat(target.c_str(), &st) == 0) {
    ok = fs.Fchmod(fd, st.st_mode & 07777) == 0;  // keep the file's permission bits
  }
  ok = ok && WriteAll(fs, fd, bytes.data(), bytes.size());
  ok = ok && SyncFile(fs, fd);
  ok = (fs.Close(fd) == 0) && ok;
  ok = ok && fs.Rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    fs.Unlink(temp.c_str());
    return false;
  }
  SyncFolder(fs, dir);
  return true;
}

bool RemoveFileIfExists(const tarnel_ustring& path) {
  if (path.empty()) return true;
  if (FileSystem::Current().Unlink(path.utf8().c_str()) == 0) return true;
  return errno == ENOENT || errno == ENOTDIR;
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
