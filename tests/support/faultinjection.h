// FaultInjection: a file system for tests that fails the calls it is told to.
//
// While the object lives, the library's file functions go through it: every
// call is passed to the real file system unless a fault was armed for it.
//   testing::FaultInjection faults;
//   faults.Fail(testing::FaultInjection::kFsync, 1, EIO);  // the next fsync fails
//   store.SavePreferences();
#ifndef TESTS_SUPPORT_FAULTINJECTION_H_
#define TESTS_SUPPORT_FAULTINJECTION_H_

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/utils/filesystem_internal.h"

namespace tarnel::testing {

class FaultInjection : public utils::FileSystem {
 public:
  // The kinds of calls counted and failed, one for each call of the file
  // system except that kOpen counts opens of files and kOpenDir opens of
  // folders (O_DIRECTORY).
  enum Call {
    kOpen,
    kOpenDir,
    kClose,
    kRead,
    kWrite,
    kFsync,
    kSyncDir,
    kRename,
    kUnlink,
    kStat,
    kLstat,
    kFstat,
    kReadLink,
    kMkdir,
    kChmod,
    kChown,
    kLock,
    kNameToHandle,
    kListFolder,
    kCallCount
  };
  // Returns the name of a kind, for test names and traces ("fsync").
  static const char* Name(Call call);

  // Installs itself; the destructor puts back what was installed before.
  FaultInjection();
  ~FaultInjection() override;
  FaultInjection(const FaultInjection&) = delete;
  FaultInjection& operator=(const FaultInjection&) = delete;

  // Makes the `nth` call of `call` from now on (1: the next one), and the
  // `times` - 1 calls after it, fail with `err` without reaching the system.
  void Fail(Call call, int nth, int err, int times = 1);
  // Makes the next open of `path` (as the library spells it) fail with `err`:
  // with ENOENT, a file that another process creates just after the open.
  void FailOpenOf(std::string path, int err) {
    open_path_ = std::move(path);
    open_err_ = err;
  }
  // Makes every write from now on pass at most `bytes` bytes (0: no cap).
  void CapWrites(std::size_t bytes) { write_cap_ = bytes; }
  // Returns how many calls of `call` were made since the object was made.
  int Count(Call call) const { return counts_[call]; }
  // Returns how many armed faults have failed a call.
  int Fired() const { return fired_; }

  int Open(const char* path, int flags, mode_t mode) override;
  // Counted as an open.
  int OpenNoLinks(const char* path, int flags) override;
  int Close(int fd) override;
  ssize_t Read(int fd, void* buf, std::size_t size) override;
  ssize_t Write(int fd, const void* buf, std::size_t size) override;
  int Fsync(int fd) override;
  int SyncDir(int fd) override;
  int Rename(const char* from, const char* to) override;
  // Counted as a rename.
  int RenameExchange(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int Stat(const char* path, struct stat* st) override;
  int Lstat(const char* path, struct stat* st) override;
  int Fstat(int fd, struct stat* st) override;
  ssize_t ReadLink(const char* path, char* buf, std::size_t size) override;
  int Mkdir(const char* path, mode_t mode) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t owner, gid_t group) override;
  int Lock(int fd, int operation) override;
  int NameToHandle(const char* path, struct file_handle* handle, int* mount_id) override;
  // Counted as NameToHandle.
  int HandleOf(int fd, struct file_handle* handle, int* mount_id) override;
  int ListFolder(const char* path, std::vector<std::string>& names) override;
  // Counted as ListFolder.
  int ListFolderNoLinks(const char* path, std::vector<std::string>& names) override;

 private:
  // Counts an open; returns true (errno set) when it is to fail.
  bool OpenFaulted(const char* path, int flags);
  // Counts the call; returns true (errno set) when it is to fail.
  bool Faulted(Call call);

  struct Fault {
    int from = 0;  // the count at which failing starts; 0: none armed
    int until = 0;
    int err = 0;
  };
  std::array<int, kCallCount> counts_{};
  std::array<Fault, kCallCount> faults_{};
  std::size_t write_cap_ = 0;
  std::string open_path_;  // FailOpenOf's path; empty once it failed
  int open_err_ = 0;
  int fired_ = 0;
  utils::FileSystem* previous_;
};

}  // namespace tarnel::testing

#endif  // TESTS_SUPPORT_FAULTINJECTION_H_
