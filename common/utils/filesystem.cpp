/*
 * Forwards each file operation to the Linux system call behind it, leaving errno as the call set
 * it. Callers reach the operations through one process-wide pointer, which is either null, meaning
 * the real file system, or the object last installed. The methods keep no state of their own, so a
 * subclass can override one call and inherit the rest. Folder listings are the exception to plain
 * forwarding: they open a descriptor and hand it to a shared helper that reads the entries and
 * closes it.
 */
#include "common/utils/filesystem_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarnel::utils {
namespace {

// Sets `names` to the entries of the open folder `fd`, "." and ".." left out,
// and closes it. The entries come straight from the descriptor: opendir's
// checks of it would cost three more calls. Through syscall(), which a start
// runs anyway: the C library's own wrapper lies in pages of it that nothing
// else touches.
int ListOpenFolder(int fd, std::vector<std::string>& names) {
  // The records are read in place through a dirent64 pointer, so the buffer needs that type's
  // alignment.
  alignas(dirent64) char buf[16384];
  int err = 0;
  for (;;) {
    const auto n = static_cast<ssize_t>(::syscall(SYS_getdents64, fd, buf, sizeof buf));
    if (n < 0 && errno == EINTR) continue;
    // Zero marks the end of the folder; a negative count is a real error, kept in `err` because
    // the close below may overwrite errno.
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
      // Records vary in length with their names, so the step is the record's own length, not
      // sizeof(dirent64).
      at += entry->d_reclen;
    }
  }
  ::close(fd);
  // A failure midway drops the names already gathered, so a caller never takes a partial list for
  // the whole folder.
  if (err == 0) return 0;
  names.clear();
  errno = err;
  return -1;
}

FileSystem& RealFileSystem() {
  static FileSystem* const real = new FileSystem();  // never destroyed: used at exit
  return *real;
}

FileSystem* s_current = nullptr;

}  // namespace

FileSystem::~FileSystem() = default;

FileSystem& FileSystem::Current() { return s_current != nullptr ? *s_current : RealFileSystem(); }

FileSystem* FileSystem::Install(FileSystem* fs) {
  // Taken before the assignment, and never null: with nothing installed it is the real object, so
  // passing it back to Install restores the earlier state.
  FileSystem* previous = &Current();
  s_current = fs;
  return previous;
}

int FileSystem::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::OpenNoLinks(const char* path, int flags) {
  // Zeroed because openat2 rejects a nonzero mode when no file is to be created.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // Covers every component of the path, whereas O_NOFOLLOW checks just the last one.
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}
int FileSystem::Close(int fd) { return ::close(fd); }
ssize_t FileSystem::Read(int fd, void* buf, std::size_t size) { return ::read(fd, buf, size); }
ssize_t FileSystem::Write(int fd, const void* buf, std::size_t size) {
  return ::write(fd, buf, size);
}
int FileSystem::Fsync(int fd) { return ::fsync(fd); }
int FileSystem::SyncDir(int fd) { return ::fsync(fd); }
int FileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::RenameExchange(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}
int FileSystem::Unlink(const char* path) { return ::unlink(path); }
int FileSystem::Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int FileSystem::Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int FileSystem::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
ssize_t FileSystem::ReadLink(const char* path, char* buf, std::size_t size) {
  return ::readlink(path, buf, size);
}
int FileSystem::Mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int FileSystem::Lock(int fd, int operation) { return ::flock(fd, operation); }
int FileSystem::NameToHandle(const char* path, struct file_handle* handle, int* mount_id) {
  // Without this flag the call would describe a link at the end of `path` itself, unlike open or
  // stat.
  return ::name_to_handle_at(AT_FDCWD, path, handle, mount_id, AT_SYMLINK_FOLLOW);
}
int FileSystem::HandleOf(int fd, struct file_handle* handle, int* mount_id) {
  return ::name_to_handle_at(fd, "", handle, mount_id, AT_EMPTY_PATH);
}
int FileSystem::ListFolder(const char* path, std::vector<std::string>& names) {
  names.clear();
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -1 : ListOpenFolder(fd, names);
}
int FileSystem::ListFolderNoLinks(const char* path, std::vector<std::string>& names) {
  names.clear();
  // The qualified name bypasses virtual dispatch: a subclass that overrides OpenNoLinks does not
  // affect this listing and must override ListFolderNoLinks as well.
  const int fd = FileSystem::OpenNoLinks(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -1 : ListOpenFolder(fd, names);
}

}  // namespace tarnel::utils
