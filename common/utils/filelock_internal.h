// FileLock: an exclusive advisory lock that guards one file among processes.
//
// The lock is taken on a lock file beside the guarded one, so that it
// survives the atomic replace of the file (which puts a new file at the
// name), and the system drops it when its holder ends, however it ends. The
// guarded file is the one a write to `path` replaces: at the end of its
// symbolic links, followed by the rule WriteBytesToFile follows, so that a
// name and a link to it take one lock. Only processes that take the same
// FileLock are held off; readers are not. On a file system that has no locks
// the object works on without one, and so it does when the lock file there
// cannot be trusted: one that is no regular file, or that belongs to neither
// this process's user nor the guarded file's owner (planted by someone else
// in a folder others may write, it would otherwise stop every save).
//
//   utils::FileLock lock(path);
//   if (!lock.ok()) return lock.error();
//   ... read, merge, replace `path` ...
//
// REQUIRES: one object per path and process at a time (a second one in the
// same process waits for the first like another process would).
#ifndef COMMON_UTILS_FILELOCK_INTERNAL_H_
#define COMMON_UTILS_FILELOCK_INTERNAL_H_

#include "common/utils/export.h"
#include "common/utils/ustring.h"

namespace tarnel::utils {

// How long a FileLock waits for another holder by default.
inline constexpr int kFileLockTimeoutMs = 2000;

class FileLock {
 public:
  // Takes the lock on the guarded file's name + ".lock", creating that file
  // (mode 0600, no link followed; made by root, it gets the guarded file's
  // owner) when it is missing, and waits at most `timeout_ms` for another
  // holder to let go.
  explicit FileLock(const tarnel_ustring& path, int timeout_ms = kFileLockTimeoutMs);
  // Releases the lock; the lock file stays for the next holder.
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Returns true when the lock is held, and also where the file system has
  // no locks or the lock file cannot be trusted (then nothing is held and the
  // caller works on without one).
  bool ok() const { return error_.empty(); }
  // Returns why the lock is not held, for example
  // "cannot lock /x/shared.json.lock: timed out after 2000 ms", or
  // "cannot follow link /tmp/shared.json: Permission denied" for a link that
  // the write would refuse as well; empty when ok().
  const tarnel_ustring& error() const { return error_; }

 private:
  void Release();

  int fd_ = -1;
  tarnel_ustring error_;
};

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILELOCK_INTERNAL_H_
