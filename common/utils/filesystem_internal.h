// FileSystem: the one interface through which the library calls the file
// system.
//
// Every file function of the library (reading, the atomic replace, removal,
// folder creation, folder listings, locks) makes its system calls through the object that
// FileSystem::Current() returns. By default that is the real file system; a
// test installs a subclass that fails a chosen call (a full disk, an I/O
// error, a short write) to show what the library does then. Each method
// behaves as the system call of the same name: -1 (or false) with errno set
// on failure.
//
// REQUIRES: Install only while no other thread is inside the library.
#ifndef COMMON_UTILS_FILESYSTEM_INTERNAL_H_
#define COMMON_UTILS_FILESYSTEM_INTERNAL_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/utils/export.h"

namespace tarnel::utils {

class FileSystem {
 public:
  virtual ~FileSystem();

  // The file system the library uses now.
  static FileSystem& Current();
  // Makes `fs` the one the library uses (nullptr: the real one again) and
  // returns the one used before. `fs` must outlive its use.
  static FileSystem* Install(FileSystem* fs);

  virtual int Open(const char* path, int flags, mode_t mode);
  // Opens `path` (no O_CREAT) only when no part of it is a symbolic link:
  // ELOOP when one is. Fails with another errno where the system cannot tell
  // (ENOSYS before Linux 5.6, EPERM under some sandboxes).
  virtual int OpenNoLinks(const char* path, int flags);
  virtual int Close(int fd);
  virtual ssize_t Read(int fd, void* buf, std::size_t size);
  virtual ssize_t Write(int fd, const void* buf, std::size_t size);
  // fsync of a file.
  virtual int Fsync(int fd);
  // fsync of an open folder, which makes a rename in it durable.
  virtual int SyncDir(int fd);
  virtual int Rename(const char* from, const char* to);
  // renameat2 with RENAME_EXCHANGE: swaps the two names at once (both must
  // exist); EINVAL where the file system cannot.
  virtual int RenameExchange(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int Stat(const char* path, struct stat* st);
  virtual int Lstat(const char* path, struct stat* st);
  virtual int Fstat(int fd, struct stat* st);
  virtual ssize_t ReadLink(const char* path, char* buf, std::size_t size);
  virtual int Mkdir(const char* path, mode_t mode);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fchown(int fd, uid_t owner, gid_t group);
  // flock.
  virtual int Lock(int fd, int operation);
  // name_to_handle_at of `path`, links followed: the file system's lasting
  // name of the file, which a new file never shares with a removed one.
  virtual int NameToHandle(const char* path, struct file_handle* handle, int* mount_id);
  // The same of the open file `fd`.
  virtual int HandleOf(int fd, struct file_handle* handle, int* mount_id);
  // Lists the folder at `path` (links followed): sets `names` to the names
  // in it, "." and ".." left out, in no particular order.
  virtual int ListFolder(const char* path, std::vector<std::string>& names);
  // ListFolder of a folder opened by OpenNoLinks: ELOOP when a link is on
  // the way, as there.
  virtual int ListFolderNoLinks(const char* path, std::vector<std::string>& names);
};

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILESYSTEM_INTERNAL_H_
