#include "common/utils/filelock_internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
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
using testing::kOtherUser;
using testing::kUser;
using testing::MakeUserFolder;
using testing::RunAs;
using testing::RunInChild;
using testing::TempHome;
using testing::WriteFile;

tarnel_ustring U(const std::string& utf8) { return tarnel_ustring::FromUtf8(utf8); }

// Returns whether another process could take the lock on `path` at once.
bool FreeForAnotherProcess(const std::string& path) {
  return RunInChild([&] { return FileLock(U(path), 0).held() ? 0 : 1; }) == 0;
}

// A second holder in another process waits; when the wait runs out it goes
// on without the lock (ok, nothing held, no error), and it gets the lock once
// the first holder is killed.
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
  EXPECT_TRUE(waiting.ok());
  EXPECT_FALSE(waiting.held());
  EXPECT_EQ(waiting.error().utf8(), "");
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_FALSE(FreeForAnotherProcess(path));  // still the holder's

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  FileLock taken(U(path), 2000);
  EXPECT_TRUE(taken.ok()) << taken.error().utf8();
  EXPECT_TRUE(taken.held());
  EXPECT_TRUE(taken.error().empty());
}

// The wait that no caller gives is the one a test sets, and its end is the
// same: going on without the lock.
TEST(FileLock, TheDefaultWaitCanBeShortenedForTests) {
  TempHome home;
  const std::string path = home.File("prefs.json");
  const int before = SetFileLockTimeoutMsForTesting(50);
  EXPECT_EQ(before, kFileLockTimeoutMs);
  EXPECT_EQ(FileLockTimeoutMs(), 50);
  FaultInjection faults;
  faults.Fail(FaultInjection::kLock, 1, EWOULDBLOCK, 1000000);
  const auto start = std::chrono::steady_clock::now();
  FileLock lock(U(path));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(lock.ok());
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(SetFileLockTimeoutMsForTesting(-1), 50);
  EXPECT_EQ(FileLockTimeoutMs(), kFileLockTimeoutMs);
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
  // where it points; a named pipe there does not block. Neither is a lock
  // file: the caller works on without a lock.
  ASSERT_EQ(::symlink(home.File("victim").c_str(), home.File("b.lock").c_str()), 0);
  FileLock linked(U(home.File("b")));
  EXPECT_TRUE(linked.ok()) << linked.error().utf8();
  EXPECT_FALSE(Exists(home.File("victim")));
  ASSERT_EQ(::mkfifo(home.File("c.lock").c_str(), 0600), 0);
  FileLock pipe(U(home.File("c")));
  EXPECT_TRUE(pipe.ok()) << pipe.error().utf8();
  // A missing folder is reported, not created.
  FileLock missing(U(home.File("none/d")));
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(Exists(home.File("none")));
}

// The lock guards the file a write replaces: a link and its target, however
// the link is written, take one lock, kept beside the target.
TEST(FileLock, ANameAndLinksToItTakeOneLock) {
  TempHome home;
  ASSERT_EQ(::mkdir(home.File("real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(home.File("link").c_str(), 0700), 0);
  const std::string real = home.File("real/shared.json");
  WriteFile(real, "{}");
  ASSERT_EQ(::symlink("../real/shared.json", home.File("link/shared.json").c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), home.File("absolute.json").c_str()), 0);
  ASSERT_EQ(::symlink("absolute.json", home.File("chain.json").c_str()), 0);
  for (const char* name : {"link/shared.json", "absolute.json", "chain.json"}) {
    SCOPED_TRACE(name);
    FileLock lock(U(home.File(name)));
    ASSERT_TRUE(lock.ok()) << lock.error().utf8();
    EXPECT_FALSE(FreeForAnotherProcess(real));
  }
  FileLock lock(U(real));
  EXPECT_FALSE(FreeForAnotherProcess(home.File("link/shared.json")));
  EXPECT_TRUE(Exists(real + ".lock"));
  EXPECT_FALSE(Exists(home.File("link/shared.json.lock")));
  EXPECT_FALSE(Exists(home.File("chain.json.lock")));
  // A link to a file not made yet locks beside where the write will put it.
  ASSERT_EQ(::symlink("real/new.json", home.File("new.json").c_str()), 0);
  { FileLock first(U(home.File("new.json"))); }
  EXPECT_TRUE(Exists(home.File("real/new.json.lock")));
  EXPECT_FALSE(Exists(home.File("new.json.lock")));
}

// In a sticky world-writable folder owned by a user, another user plants the
// lock file of the user's file. What the lock cannot trust is not used, so
// that no one else can stop a save: the lock is ok at once, holding nothing,
// without trying the planted file.
// A lock file of the writer or of the guarded file's owner is used (held by
// another process, the lock waits for it); root's new lock file for the
// user's file is the user's.
TEST(FileLock, LockFilesPlantedByOthersAreNotUsed) {
  CP_REQUIRE_ROOT();
  enum Kind { kPrivateFile, kPipe, kLink, kFolder, kHeldFile };
  struct Case {
    const char* what;
    Kind kind;
    uid_t planter;
    bool used;  // held by its planter's process, the lock then cannot be had
  } cases[] = {
      {"another user's private file", kPrivateFile, kOtherUser, false},
      {"another user's named pipe", kPipe, kOtherUser, false},
      {"another user's link", kLink, kOtherUser, false},
      {"another user's folder", kFolder, kOtherUser, false},
      {"another user's file, held", kHeldFile, kOtherUser, false},
      {"the owner's own file, held", kHeldFile, kUser, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    ASSERT_TRUE(MakeUserFolder(home, "tmp", 01777));
    const std::string dir = home.File("tmp");
    const std::string path = dir + "/shared.json";
    const std::string lock_path = path + ".lock";
    ASSERT_EQ(RunAs(kUser, [&] { return ::close(::creat(path.c_str(), 0644)); }), 0);
    ASSERT_EQ(RunAs(c.planter,
                    [&] {
                      switch (c.kind) {
                        case kPipe:
                          return ::mkfifo(lock_path.c_str(), 0600);
                        case kLink:
                          return ::symlink(path.c_str(), lock_path.c_str());
                        case kFolder:
                          return ::mkdir(lock_path.c_str(), 0700);
                        default:
                          return ::close(
                              ::creat(lock_path.c_str(), c.kind == kPrivateFile ? 0600 : 0644));
                      }
                    }),
              0);
    pid_t holder = -1;
    if (c.kind == kHeldFile) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      holder = ::fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) {
        const int fd = ::open(lock_path.c_str(), O_RDONLY);
        if (::setgid(c.planter) != 0 || ::setuid(c.planter) != 0 || ::flock(fd, LOCK_EX) != 0 ||
            ::write(ready[1], "x", 1) != 1) {
          ::_exit(1);
        }
        for (;;) ::pause();
      }
      char byte;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
      ::close(ready[0]);
      ::close(ready[1]);
    }
    for (const uid_t writer : {kUser, 0u}) {
      SCOPED_TRACE(writer == 0 ? "root" : "the owner");
      // 1 when the lock file was tried (and found held).
      const auto take = [&] {
        FaultInjection faults;
        const FileLock lock(U(path), 0);
        return lock.ok() && !lock.held() && faults.Count(FaultInjection::kLock) > 0 ? 1 : 0;
      };
      EXPECT_EQ(writer == 0 ? take() : RunAs(writer, take), c.used ? 1 : 0);
    }
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
  }

  // Root's lock file for a user's file, new or there, belongs to the user,
  // who then takes it as usual.
  TempHome home;
  ASSERT_TRUE(MakeUserFolder(home, "u", 0700));
  const std::string dir = home.File("u");
  for (const char* name : {"/missing.json", "/there.json"}) {
    const std::string path = dir + name;
    if (std::string(name) == "/there.json") {
      ASSERT_EQ(RunAs(kUser, [&] { return ::close(::creat(path.c_str(), 0600)); }), 0);
    }
    { ASSERT_TRUE(FileLock(U(path)).ok()); }
    struct stat st {};
    ASSERT_EQ(::lstat((path + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << name;
    EXPECT_EQ(st.st_gid, kUser) << name;
    EXPECT_EQ(RunAs(kUser, [&] { return FileLock(U(path), 0).held() ? 0 : 1; }), 0) << name;
  }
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
