// FileLock: an exclusive advisory lock that guards one file among processes.
//
// The lock is taken on a lock file beside the guarded one, `path` + ".lock",
// so that it survives the atomic replace of `path` (which puts a new file at
// the name), and the system drops it when its holder ends, however it ends.
// Only processes that take the same FileLock are held off; readers are not.
// On a file system that has no locks the object works on without one.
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
  // Takes the lock on `path` + ".lock", creating that file (mode 0600, no link
  // followed) when it is missing, and waits at most `timeout_ms` for another
  // holder to let go.
  explicit FileLock(const tarnel_ustring& path, int timeout_ms = kFileLockTimeoutMs);
  // Releases the lock; the lock file stays for the next holder.
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Returns true when the lock is held, and also where the file system has
  // no locks (then nothing is held and the caller works on without one).
  bool ok() const { return error_.empty(); }
  // Returns why the lock is not held, for example
  // "cannot lock /x/shared.json.lock: timed out after 2000 ms"; empty when ok().
  const tarnel_ustring& error() const { return error_; }

 private:
  void Release();

  int fd_ = -1;
  tarnel_ustring error_;
};

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILELOCK_INTERNAL_H_
