#include "common/utils/filelock_internal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/faultinjection.h"
#include "tests/support/testsupport.h"

namespace tarnel::utils {
namespace {

using testing::Exists;
using testing::FaultInjection;
using testing::RunInChild;
using testing::TempHome;
using testing::WriteFile;

tarnel_ustring U(const std::string& utf8) { return tarnel_ustring::FromUtf8(utf8); }

// Returns whether another process could take the lock on `path` at once.
bool FreeForAnotherProcess(const std::string& path) {
  return RunInChild([&] { return FileLock(U(path), 0).ok() ? 0 : 1; }) == 0;
}

// A second holder in another process waits, times out with a message that
// names the lock file, and gets the lock once the first holder is killed.
TEST(FileLock, OtherProcessWaitsAndKilledHolderFreesTheLock) {
  TempHome home;
  const std::string path = home.File("shared.json");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    FileLock lock(U(path));
    const char byte = lock.ok() ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');

  const auto start = std::chrono::steady_clock::now();
  FileLock waiting(U(path), 300);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error().utf8(), "cannot lock " + path + ".lock: timed out after 300 ms");
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  FileLock taken(U(path), 2000);
  EXPECT_TRUE(taken.ok()) << taken.error().utf8();
  EXPECT_TRUE(taken.error().empty());
}

TEST(FileLock, HeldUntilTheLastOwnerEnds) {
  TempHome home;
  const std::string path = home.File("prefs.json");
  {
    FileLock first(U(path));
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(FreeForAnotherProcess(path));
    FileLock moved(std::move(first));
    EXPECT_FALSE(FreeForAnotherProcess(path));
    FileLock assigned(U(home.File("other")));
    assigned = std::move(moved);  // lets go of "other", takes over the lock on path
    EXPECT_TRUE(FreeForAnotherProcess(home.File("other")));
    EXPECT_FALSE(FreeForAnotherProcess(path));
  }
  EXPECT_TRUE(FreeForAnotherProcess(path));
  EXPECT_TRUE(Exists(path + ".lock"));  // kept for the next holder
  EXPECT_FALSE(Exists(path));           // the guarded file is not touched
}

TEST(FileLock, LockFileIsPrivateAndNoPlantedNameIsFollowed) {
  TempHome home;
  const mode_t old_mask = ::umask(0);
  { FileLock lock(U(home.File("a"))); }
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::lstat(home.File("a.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link at the lock file's name is not followed, and nothing is created
  // where it points; a named pipe there does not block.
  ASSERT_EQ(::symlink(home.File("victim").c_str(), home.File("b.lock").c_str()), 0);
  FileLock linked(U(home.File("b")));
  EXPECT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().utf8(),
            "cannot lock " + home.File("b.lock") + ": " + std::strerror(ELOOP));
  EXPECT_FALSE(Exists(home.File("victim")));
  ASSERT_EQ(::mkfifo(home.File("c.lock").c_str(), 0600), 0);
  FileLock pipe(U(home.File("c")));
  EXPECT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error().utf8(), "cannot lock " + home.File("c.lock") + ": not a regular file");
  // A missing folder is reported, not created.
  FileLock missing(U(home.File("none/d")));
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(Exists(home.File("none")));
}

// Where the file system keeps no locks the caller works on without one; a call
// a signal interrupted is tried again; other failures are reported with the
// system's reason.
TEST(FileLock, FileSystemWithoutLocksIsNoFailure) {
  TempHome home;
  const std::string path = home.File("prefs.json");
  struct Case {
    FaultInjection::Call call;
    int err;
    bool ok;
  } cases[] = {
      {FaultInjection::kLock, ENOLCK, true},  {FaultInjection::kLock, EOPNOTSUPP, true},
      {FaultInjection::kOpen, EROFS, true},   {FaultInjection::kLock, EIO, false},
      {FaultInjection::kOpen, EACCES, false}, {FaultInjection::kOpen, EINTR, true},
      {FaultInjection::kLock, EINTR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FaultInjection::Name(c.call)) + " " + std::strerror(c.err));
    FaultInjection faults;
    faults.Fail(c.call, 1, c.err);
    FileLock lock(U(path));
    EXPECT_EQ(faults.Fired(), 1);
    EXPECT_EQ(lock.ok(), c.ok);
    EXPECT_EQ(lock.error().utf8(),
              c.ok ? "" : "cannot lock " + path + ".lock: " + std::strerror(c.err));
    EXPECT_EQ(FreeForAnotherProcess(path), c.err != EINTR);  // retried: held
  }
}

}  // namespace
}  // namespace tarnel::utils
