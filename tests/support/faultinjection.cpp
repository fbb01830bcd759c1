/*
 * Stands in for the library's file system during a test, counting calls by kind and failing chosen
 * ones with a set errno. Each override first asks Faulted, or OpenFaulted for opens, which counts
 * the call and decides its fate; a failed call returns -1, and other calls go on to the base
 * class. They go to FileSystem's own implementation, not to `previous_`, so when two objects are
 * nested only the inner one's faults apply.
 */
#include "tests/support/faultinjection.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace tarnel::testing {

const char* FaultInjection::Name(Call call) {
  // Indexed by Call, so the order here must match the enum's; kCallCount itself has no entry.
  static constexpr const char* kNames[kCallCount] = {
      "open",   "opendir", "close", "read",         "write",     "fsync",    "syncdir",
      "rename", "unlink",  "stat",  "lstat",        "fstat",     "readlink", "mkdir",
      "chmod",  "chown",   "lock",  "nametohandle", "listfolder"};
  return kNames[call];
}

FaultInjection::FaultInjection() : previous_(utils::FileSystem::Install(this)) {}

// Nested objects must end in reverse order of creation, or this reinstalls one that is already
// gone.
FaultInjection::~FaultInjection() { utils::FileSystem::Install(previous_); }

void FaultInjection::Fail(Call call, int nth, int err, int times) {
  // Turns the relative `nth` into absolute counts, the end excluded: after 5 calls, nth 2 and
  // times 3 give 7 to 10, so calls 7, 8 and 9 fail. Each kind has one slot, so arming it again
  // replaces the earlier window.
  faults_[call] = Fault{counts_[call] + nth, counts_[call] + nth + times, err};
}

bool FaultInjection::Faulted(Call call) {
  // Counted before the test, so the first call is number 1 and `from` == 0 can mean that nothing
  // is armed.
  const int n = ++counts_[call];
  const Fault& fault = faults_[call];
  if (fault.from == 0 || n < fault.from || n >= fault.until) return false;
  ++fired_;
  errno = fault.err;
  return true;
}

bool FaultInjection::OpenFaulted(const char* path, int flags) {
  // The path's fault comes before any window set by Fail and works once. It counts as kOpen even
  // when the flags hold O_DIRECTORY.
  if (!open_path_.empty() && open_path_ == path) {
    open_path_.clear();
    ++counts_[kOpen];
    ++fired_;
    errno = open_err_;
    return true;
  }
  return Faulted((flags & O_DIRECTORY) != 0 ? kOpenDir : kOpen);
}
int FaultInjection::Open(const char* path, int flags, mode_t mode) {
  return OpenFaulted(path, flags) ? -1 : FileSystem::Open(path, flags, mode);
}
int FaultInjection::OpenNoLinks(const char* path, int flags) {
  return OpenFaulted(path, flags) ? -1 : FileSystem::OpenNoLinks(path, flags);
}
int FaultInjection::Close(int fd) {
  if (Faulted(kClose)) {
    FileSystem::Close(fd);  // as the system does: the descriptor is gone all the same
    return -1;
  }
  return FileSystem::Close(fd);
}
ssize_t FaultInjection::Read(int fd, void* buf, std::size_t size) {
  if (Faulted(kRead)) return -1;
  return FileSystem::Read(fd, buf, size);
}
ssize_t FaultInjection::Write(int fd, const void* buf, std::size_t size) {
  if (Faulted(kWrite)) return -1;
  // A capped write is a short one, not an error: with a cap of 10, a request for 25 bytes passes
  // on 10, and the caller has to write the rest.
  return FileSystem::Write(fd, buf, write_cap_ != 0 ? std::min(size, write_cap_) : size);
}
int FaultInjection::Fsync(int fd) { return Faulted(kFsync) ? -1 : FileSystem::Fsync(fd); }
int FaultInjection::SyncDir(int fd) { return Faulted(kSyncDir) ? -1 : FileSystem::SyncDir(fd); }
int FaultInjection::Rename(const char* from, const char* to) {
  return Faulted(kRename) ? -1 : FileSystem::Rename(from, to);
}

int FaultInjection::RenameExchange(const char* from, const char* to) {
  return Faulted(kRename) ? -1 : FileSystem::RenameExchange(from, to);
}
int FaultInjection::Unlink(const char* path) {
  return Faulted(kUnlink) ? -1 : FileSystem::Unlink(path);
}
// On a fault `st` is left unwritten.
int FaultInjection::Stat(const char* path, struct stat* st) {
  return Faulted(kStat) ? -1 : FileSystem::Stat(path, st);
}
int FaultInjection::Lstat(const char* path, struct stat* st) {
  return Faulted(kLstat) ? -1 : FileSystem::Lstat(path, st);
}
int FaultInjection::Fstat(int fd, struct stat* st) {
  return Faulted(kFstat) ? -1 : FileSystem::Fstat(fd, st);
}
ssize_t FaultInjection::ReadLink(const char* path, char* buf, std::size_t size) {
  return Faulted(kReadLink) ? -1 : FileSystem::ReadLink(path, buf, size);
}
int FaultInjection::Mkdir(const char* path, mode_t mode) {
  return Faulted(kMkdir) ? -1 : FileSystem::Mkdir(path, mode);
}
int FaultInjection::Fchmod(int fd, mode_t mode) {
  return Faulted(kChmod) ? -1 : FileSystem::Fchmod(fd, mode);
}
int FaultInjection::Fchown(int fd, uid_t owner, gid_t group) {
  return Faulted(kChown) ? -1 : FileSystem::Fchown(fd, owner, group);
}
int FaultInjection::Lock(int fd, int operation) {
  return Faulted(kLock) ? -1 : FileSystem::Lock(fd, operation);
}
int FaultInjection::NameToHandle(const char* path, struct file_handle* handle, int* mount_id) {
  return Faulted(kNameToHandle) ? -1 : FileSystem::NameToHandle(path, handle, mount_id);
}
int FaultInjection::HandleOf(int fd, struct file_handle* handle, int* mount_id) {
  return Faulted(kNameToHandle) ? -1 : FileSystem::HandleOf(fd, handle, mount_id);
}
// On a fault `names` stays as the caller passed it.
int FaultInjection::ListFolder(const char* path, std::vector<std::string>& names) {
  return Faulted(kListFolder) ? -1 : FileSystem::ListFolder(path, names);
}
int FaultInjection::ListFolderNoLinks(const char* path, std::vector<std::string>& names) {
  return Faulted(kListFolder) ? -1 : FileSystem::ListFolderNoLinks(path, names);
}

}  // namespace tarnel::testing
