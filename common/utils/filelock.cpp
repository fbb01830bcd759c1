#include "common/utils/filelock_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/utils/filesystem_internal.h"
#include "common/utils/filetarget_internal.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::utils {
namespace {

// Pause between two tries while another process holds the lock.
constexpr auto kRetryPause = std::chrono::milliseconds(5);

int s_timeout_ms = kFileLockTimeoutMs;

// Returns whether `err`, from creating the lock file or from flock, says that
// the file system keeps no locks (NFS without a lock daemon, some FUSE file
// systems, a read-only mount), so that waiting or failing would gain nothing.
bool NoLocksHere(int err) {
  // ENOTSUP and EOPNOTSUPP are one value on some systems, two on others.
  // NOLINTBEGIN(misc-redundant-expression)
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EROFS;
  // NOLINTEND(misc-redundant-expression)
}

tarnel_ustring LockError(const std::string& lock_path, const std::string& reason) {
  return tarnel_ustring::FromUtf8("cannot lock " + lock_path + ": " + reason);
}

// Returns the status of whom a lock file beside `guarded` belongs to besides
// this process's user: the guarded file, or its folder while it is missing.
bool OwnerOfGuarded(FileSystem& fs, const FileTarget& guarded, struct stat& owner) {
  if (guarded.exists) {
    owner = guarded.st;
    return true;
  }
  return fs.Stat(DirName(guarded.path).c_str(), &owner) == 0;
}

// A lock file that root creates for another user's file belongs to that user
// (or to the folder's owner when the file is missing), so that the user's own
// programs can still take the lock.
void GiveToOwnerOfGuarded(FileSystem& fs, int fd, const FileTarget& guarded) {
  if (::geteuid() != 0) return;
  struct stat owner;
  if (!OwnerOfGuarded(fs, guarded, owner)) return;
  if (owner.st_uid != 0 || owner.st_gid != 0) fs.Fchown(fd, owner.st_uid, owner.st_gid);
}

// Returns whether a lock file found with status `st` may be used: a regular
// file of this process's user or of the guarded file's owner. Anything else
// was put there by someone who has no say over the guarded file, in a folder
// others may write (/tmp), and waiting on it would let them stop every save.
bool Trusted(FileSystem& fs, const struct stat& st, const FileTarget& guarded) {
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid == ::geteuid()) return true;
  struct stat owner;
  return OwnerOfGuarded(fs, guarded, owner) && st.st_uid == owner.st_uid;
}

// The lock file as an open found it.
struct LockFile {
  int fd = -1;           // -1 when it could not be opened
  int err = 0;           // then the open's errno
  bool created = false;  // this open made it
};

// Opens the lock file at `lock_path`, making it when it is missing. No link is
// followed at its name, and a named pipe planted there does not block the
// open. Only an exclusive create tells that the file is this process's own,
// so that is tried first; a file removed between the two opens is made again.
LockFile OpenLockFile(FileSystem& fs, const std::string& lock_path) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // An open that a signal interrupted is tried again, as every file call is.
  auto open = [&](int flags, mode_t mode) {
    int fd;
    do {
      fd = fs.Open(lock_path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  LockFile file;
  for (int attempt = 0; file.fd < 0 && attempt < 3; ++attempt) {
    file.fd = open(kFlags | O_CREAT | O_EXCL, 0600);
    if (file.fd >= 0) {
      file.created = true;
    } else if (errno == EEXIST) {
      file.fd = open(kFlags, 0);
      if (file.fd < 0 && errno == ENOENT) continue;  // removed in between: create it again
    }
    if (file.fd < 0) break;
  }
  if (file.fd < 0) file.err = errno;
  return file;
}

// Returns why the caller cannot go on after the lock file failed to open with
// `err`; empty where it works on without a lock: the file there cannot be
// trusted, or the file system keeps no locks.
tarnel_ustring OpenFailure(FileSystem& fs, const std::string& lock_path, int err,
                           const FileTarget& guarded) {
  struct stat st;
  if (err != ENOENT && fs.Lstat(lock_path.c_str(), &st) == 0 && !Trusted(fs, st, guarded)) {
    return tarnel_ustring();
  }
  return NoLocksHere(err) ? tarnel_ustring() : LockError(lock_path, std::strerror(err));
}

// Returns whether the opened lock file may be waited on: one found there must
// be trusted, and one this process made goes to the guarded file's owner.
// `error` says why the caller cannot go on, when it cannot.
bool ReadyToLock(FileSystem& fs, const LockFile& file, const std::string& lock_path,
                 const FileTarget& guarded, tarnel_ustring& error) {
  struct stat st;
  if (fs.Fstat(file.fd, &st) != 0) {
    error = LockError(lock_path, std::strerror(errno));
    return false;
  }
  if (!file.created) return Trusted(fs, st, guarded);
  GiveToOwnerOfGuarded(fs, file.fd, guarded);
  return true;
}

// Takes the lock on `fd`, trying again until `timeout_ms` have passed while
// another holder keeps it. Returns 0 once held, else the errno of the last
// try (EWOULDBLOCK when the wait ran out).
int LockWithin(FileSystem& fs, int fd, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (fs.Lock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    const auto now = std::chrono::steady_clock::now();
    if (err != EWOULDBLOCK || now >= deadline) return err;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kRetryPause, deadline - now));
  }
}

}  // namespace

FileLock::FileLock(const tarnel_ustring& path) : FileLock(path, FileLockTimeoutMs()) {}

FileLock::FileLock(const tarnel_ustring& path, int timeout_ms) {
  // Checked on every way out.
  struct Check {
    const FileLock& lock;
    ~Check() { lock.AssertInvariant(); }
  } const check{*this};
  FileSystem& fs = FileSystem::Current();
  // The lock guards the file that a write to `path` replaces, found as the
  // write finds it: a name and a link to it then take one lock.
  FileTarget guarded;
  if (FileResult found = FindFileTarget(fs, path.utf8(), true, "lock", guarded); !found.ok()) {
    error_ = tarnel_ustring::FromUtf8(found.error);
    return;
  }
  const std::string lock_path = guarded.path + ".lock";
  // A lock file that cannot be trusted is not used: the caller works on
  // without a lock, as where the file system has none.
  const LockFile file = OpenLockFile(fs, lock_path);
  if (file.fd < 0) {
    error_ = OpenFailure(fs, lock_path, file.err, guarded);
    return;
  }
  fd_ = file.fd;
  if (!ReadyToLock(fs, file, lock_path, guarded, error_)) {
    Release();
    return;
  }
  const int err = LockWithin(fs, fd_, timeout_ms);
  if (err == 0) {
    held_ = true;
    return;
  }
  // A holder that keeps the lock this long is stuck: the caller goes on
  // without the lock, as where the file system has none, rather than failing
  // every save (and the last one at exit) for good.
  if (err != EWOULDBLOCK && !NoLocksHere(err)) error_ = LockError(lock_path, std::strerror(err));
  Release();
}

int FileLockTimeoutMs() { return s_timeout_ms; }

int SetFileLockTimeoutMsForTesting(int timeout_ms) {
  const int previous = s_timeout_ms;
  s_timeout_ms = timeout_ms < 0 ? kFileLockTimeoutMs : timeout_ms;
  return previous;
}

FileLock::~FileLock() {
  AssertInvariant();
  Release();
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(other.fd_), held_(other.held_), error_(std::move(other.error_)) {
  other.fd_ = -1;
  other.held_ = false;
  other.error_ = tarnel_ustring();
  AssertInvariant();
  other.AssertInvariant();
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    held_ = other.held_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
    other.held_ = false;
    other.error_ = tarnel_ustring();
  }
  AssertInvariant();
  other.AssertInvariant();
  return *this;
}

void FileLock::AssertInvariant() const {
  assert((fd_ >= 0) == held_);
  assert(!held_ || error_.empty());
}

void FileLock::Release() {
  // Held only through its descriptor, which is closed once: then it is -1.
  assert(!held_ || fd_ >= 0);
  if (fd_ < 0) return;
  FileSystem& fs = FileSystem::Current();
  // Unlocked first: a child forked meanwhile shares the lock until it closes
  // its copy of the descriptor.
  if (held_) fs.Lock(fd_, LOCK_UN);
  fs.Close(fd_);
  fd_ = -1;
  held_ = false;
}

}  // namespace tarnel::utils
