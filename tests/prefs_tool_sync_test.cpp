// The prefs tool beside other processes on the same files: a host that holds
// the files open, many tool commands at once, and `prefs watch`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/prefs.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

#ifndef CP_PREFS_TOOL
// With an empty path, each test below skips itself before it starts any process.
#define CP_PREFS_TOOL ""
#endif

namespace tarnel::prefs {
namespace {

using testing::StoreProbe;
using testing::TempHome;

// Takes its two paths from a TempHome, so every process given the same Files works on the same
// pair of files. The strings are kept here, which lets Args be called for as many commands as a
// test needs.
class Files {
 public:
  explicit Files(const TempHome& home)
      : shared_(home.File("shared.json")), private_(home.File("private.json")) {}
  const std::string& shared() const { return shared_; }
  const std::string& priv() const { return private_; }
  std::vector<std::string> Args(std::vector<std::string> command) const {
    // The program path must come first because StartTool executes argv[0]. The file options come
    // next and the command last: {"delete", "Tool", "v1"} ends up after --private and its path.
    std::vector<std::string> args{CP_PREFS_TOOL, "--shared", shared_, "--private", private_};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

 private:
  std::string shared_;
  std::string private_;
};

// Starts the tool; its standard output and error go to the pipes whose read
// ends are returned in `out` and `err` when given, else to /dev/null.
pid_t StartTool(const std::vector<std::string>& args, int* out = nullptr, int* err = nullptr) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (out != nullptr && ::pipe(out_pipe) != 0) return -1;
  if (err != nullptr && ::pipe(err_pipe) != 0) return -1;
  // Empties the stdio buffers before the fork, so the child does not start with a copy of output
  // still waiting to be written.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out != nullptr ? out_pipe[1] : null, 1);
    ::dup2(err != nullptr ? err_pipe[1] : null, 2);
    // The pointers refer to the strings in `args`, which stay in place until execv replaces the
    // process image. execv finds the end of the list by the null pointer added last.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The parent gives up its write ends; while it held one open, a read would never report end of
  // file after the tool exits. The caller owns the read ends it receives and has to close them.
  for (auto [pipe_fds, end] : {std::pair{out_pipe, out}, std::pair{err_pipe, err}}) {
    if (end == nullptr) continue;
    ::close(pipe_fds[1]);
    *end = pipe_fds[0];
  }
  return pid;
}

// Gives the exit code, or -1 when waitpid fails or a signal ended the process, so a crashed tool
// cannot pass for one that returned 0.
int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunTool(const std::vector<std::string>& args) { return Wait(StartTool(args)); }

// Reads from `fd` until `text` has appeared or `timeout_ms` passed; returns
// everything read.
std::string ReadUntil(int fd, const std::string& text, int timeout_ms) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Searches everything gathered so far, so a text split across two reads is still found.
  while (got.find(text) == std::string::npos) {
    // The time left is worked out anew on each pass, so `timeout_ms` bounds the whole call and not
    // each poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char buf[1024];
    // One read may take in bytes that follow `text`. They are returned as well and will not be
    // seen by a later call, so callers must search the earlier result before reading on.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(ToolBesideOthers, SetBesideAHostThatHoldsTheFilesIsKept) {
  if (std::string(CP_PREFS_TOOL).empty()) GTEST_SKIP() << "the tool is not built";
  TempHome home;
  const Files files(home);
  // `ready` carries a byte from the host to the test and `finish` one back, which fixes the order:
  // host writes, tool commands, then the host's last write and save.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  std::fflush(nullptr);
  const pid_t host = ::fork();
  // The child leaves only through _exit, so it never returns into the test runner. A failed pipe
  // call exits with 1, which the test sees through Wait(host).
  if (host == 0) {
    SetPaths(tarnel_ustring::FromUtf8(files.priv()), tarnel_ustring::FromUtf8(files.shared()), "");
    Get()->WriteInt("Preferences", "AutoSaveFreq", 10);
    Get()->WriteInt("Host", "own", 1);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    if (::read(finish[0], &c, 1) < 0) ::_exit(1);
    Get()->WriteInt("Host", "later", 2);
    Destroy();  // saves on top of what the tool saved meanwhile
    ::_exit(0);
  }
  char c;
  // Blocks until the host has made its first two writes, so every tool command below runs while
  // the host is alive.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  for (int i = 0; i < 8; ++i) {
    const std::string category = i % 2 == 0 ? "Preferences" : "Tool";
    EXPECT_EQ(RunTool(files.Args({"set", category, "v" + std::to_string(i), std::to_string(i)})),
              0);
  }
  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  EXPECT_EQ(Wait(host), 0);

  StoreProbe check(files.priv(), files.shared());  // the files as they are now
  for (int i = 0; i < 8; ++i) {
    const std::string category = i % 2 == 0 ? "Preferences" : "Tool";
    // The fallback is -1 because v0 is stored as 0; a fallback of 0 would hide the loss of that
    // value.
    EXPECT_EQ(check.ReadInt(tarnel_ustring::FromUtf8(category),
                            tarnel_ustring::FromUtf8("v" + std::to_string(i)), -1),
              i);
  }
  EXPECT_EQ(check.ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  EXPECT_EQ(check.ReadInt("Host", "own", 0), 1);
  EXPECT_EQ(check.ReadInt("Host", "later", 0), 2);
}

TEST(ToolBesideOthers, SetsRunAtOnceKeepEveryValue) {
  if (std::string(CP_PREFS_TOOL).empty()) GTEST_SKIP() << "the tool is not built";
  TempHome home;
  const Files files(home);
  constexpr int kAtOnce = 10;
  constexpr int kRounds = 4;
  // StartTool does not wait, so the ten commands of a round overlap; all are reaped before the
  // next round starts.
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> tools;
    for (int i = 0; i < kAtOnce; ++i) {
      // Shared and private values, so that both files are contended.
      const std::string category = i % 2 == 0 ? "Preferences" : "Tool";
      // Each name is used once, such as r2n3 in Tool for round 2 and command 3, so a lost write
      // cannot be covered by another command's write.
      tools.push_back(StartTool(files.Args(
          {"set", category, "r" + std::to_string(round) + "n" + std::to_string(i), "1"})));
    }
    for (const pid_t pid : tools) EXPECT_EQ(Wait(pid), 0);
  }
  StoreProbe check(files.priv(), files.shared());  // the files as they are now
  int kept = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kAtOnce; ++i) {
      const std::string category = i % 2 == 0 ? "Preferences" : "Tool";
      // A kept value adds its stored 1 and a missing one adds 0, so the sum reaches 40 only if
      // nothing was lost.
      kept += check.ReadInt(
          tarnel_ustring::FromUtf8(category),
          tarnel_ustring::FromUtf8("r" + std::to_string(round) + "n" + std::to_string(i)), 0);
    }
  }
  EXPECT_EQ(kept, kAtOnce * kRounds);
}

TEST(ToolBesideOthers, WatchPrintsWhatSetAndDeleteChange) {
  if (std::string(CP_PREFS_TOOL).empty()) GTEST_SKIP() << "the tool is not built";
  TempHome home;
  const Files files(home);
  // Stored before the watch begins, so that there is a value for the later delete to remove.
  ASSERT_EQ(RunTool(files.Args({"set", "Preferences", "AutoSave", "true"})), 0);
  int out = -1;
  int err = -1;
  const pid_t watch = StartTool(files.Args({"watch", "preferences"}), &out, &err);
  ASSERT_GT(watch, 0);
  // The changes must wait for this message on standard error; made earlier, they could precede the
  // watcher's first look and never be reported.
  EXPECT_NE(ReadUntil(err, "watching", 10000).find("watching"), std::string::npos);

  ASSERT_EQ(RunTool(files.Args({"set", "Other", "x", "1"})), 0);  // another category
  ASSERT_EQ(RunTool(files.Args({"set", "Preferences", "AutoSaveFreq", "12"})), 0);
  ASSERT_EQ(RunTool(files.Args({"delete", "Preferences", "AutoSave"})), 0);
  // Changes that land between two looks come in one batch, in key order.
  std::string printed = ReadUntil(out, "deleted\n", 10000);
  // In a single batch AutoSave sorts before AutoSaveFreq, so the "deleted" line can arrive before
  // the "12" line. The second read is made only if the first did not already bring it, as it would
  // otherwise wait out its full timeout.
  if (printed.find("12\n") == std::string::npos) printed += ReadUntil(out, "12\n", 10000);
  EXPECT_NE(printed.find("Shared for All Computers  Preferences  AutoSaveFreq  12\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Shared for All Computers  Preferences  AutoSave  deleted\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("Other"), std::string::npos) << printed;

  ::kill(watch, SIGTERM);
  // Reaps the watcher. The result is dropped because a process ended by SIGTERM yields -1.
  Wait(watch);
  ::close(out);
  ::close(err);
}

// --format=tsv separates the fields by tabs (level names hold spaces), and
// --format=json writes one object a line; the options may follow the command.
TEST(ToolBesideOthers, WatchFormatsForScripts) {
  if (std::string(CP_PREFS_TOOL).empty()) GTEST_SKIP() << "the tool is not built";
  // Each entry pairs an option with two whole lines, first the one for the set and then the one
  // for the delete.
  const std::pair<const char*, std::pair<const char*, const char*>> formats[] = {
      {"--format=tsv",
       {"Shared for All Computers\tPreferences\tAutoSaveFreq\t12\n",
        "Shared for All Computers\tPreferences\tAutoSave\tdeleted\n"}},
      {"--format=json",
       {R"({"level":"Shared for All Computers","category":"Preferences","name":"AutoSaveFreq","value":12})"
        "\n",
        R"({"level":"Shared for All Computers","category":"Preferences","name":"AutoSave","deleted":true})"
        "\n"}},
  };
  for (const auto& [format, lines] : formats) {
    SCOPED_TRACE(format);
    // A new home for each format makes AutoSaveFreq absent again; in a reused one, setting it to
    // 12 a second time would change nothing.
    TempHome home;
    const Files files(home);
    ASSERT_EQ(RunTool(files.Args({"set", "Preferences", "AutoSave", "true"})), 0);
    int out = -1;
    int err = -1;
    const pid_t watch = StartTool(files.Args({"watch", "Preferences", format}), &out, &err);
    ASSERT_GT(watch, 0);
    EXPECT_NE(ReadUntil(err, "watching", 10000).find("watching"), std::string::npos);
    ASSERT_EQ(RunTool(files.Args({"set", "Preferences", "AutoSaveFreq", "12"})), 0);
    ASSERT_EQ(RunTool(files.Args({"delete", "Preferences", "AutoSave"})), 0);
    std::string printed = ReadUntil(out, lines.second, 10000);
    if (printed.find(lines.first) == std::string::npos) {
      printed += ReadUntil(out, lines.first, 10000);
    }
    EXPECT_NE(printed.find(lines.first), std::string::npos) << printed;
    EXPECT_NE(printed.find(lines.second), std::string::npos) << printed;
    ::kill(watch, SIGTERM);
    Wait(watch);
    ::close(out);
    ::close(err);
  }
}

}  // namespace
}  // namespace tarnel::prefs
