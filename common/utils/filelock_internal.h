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
// cannot be trusted (one that is no regular file, or that belongs to neither
// this process's user nor the guarded file's owner: planted by someone else
// in a folder others may write, it would otherwise stop every save), and when
// another holder keeps the lock beyond the wait (a process that hangs with it
// would otherwise fail every save, the one at exit too).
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

// How long a FileLock waits for another holder by default: far longer than
// any save holds the lock, even on a machine under heavy load.
inline constexpr int kFileLockTimeoutMs = 15000;

// Returns how long a FileLock waits when no wait is given:
// kFileLockTimeoutMs unless a test set another.
int FileLockTimeoutMs();
// For tests: makes FileLock wait `timeout_ms` when no wait is given
// (kFileLockTimeoutMs again when negative); returns the wait before.
int SetFileLockTimeoutMsForTesting(int timeout_ms);

// [[nodiscard]]: a lock that is not kept in a variable is let go at once.
class [[nodiscard]] FileLock {
 public:
  // Takes the lock on the guarded file's name + ".lock", creating that file
  // (mode 0600, no link followed; made by root, it gets the guarded file's
  // owner) when it is missing, and waits at most `timeout_ms` (or
  // FileLockTimeoutMs()) for another holder to let go.
  explicit FileLock(const tarnel_ustring& path);
  FileLock(const tarnel_ustring& path, int timeout_ms);
  // Releases the lock; the lock file stays for the next holder.
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Returns true when the lock is held, and also where the caller works on
  // without one: the file system has no locks, the lock file cannot be
  // trusted, or the wait ran out (then nothing is held).
  bool ok() const { return error_.empty(); }
  // Returns whether this object holds the lock.
  bool held() const { return held_; }
  // Returns why the caller cannot go on, for example
  // "cannot lock /x/shared.json.lock: Input/output error", or
  // "cannot follow link /home/u/shared.json: owned by another user" for a
  // link that the write would refuse as well (nothing is then made beyond
  // it); empty when ok().
  const tarnel_ustring& error() const { return error_; }

 private:
  void Release();
  // Checks, in builds with assertions, what holds between calls: the lock is
  // held exactly while the descriptor is open, and never beside an error.
  void AssertInvariant() const;

  int fd_ = -1;
  bool held_ = false;
  tarnel_ustring error_;
};

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILELOCK_INTERNAL_H_
