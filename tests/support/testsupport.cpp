/*
 * Supports tests with a temporary home, file access, child processes, random text damage and a
 * Python runner. TempHome changes HOME for the whole process, so nested ones must end in reverse
 * order of creation. RunAs goes through RunInChild, which keeps the change of user out of the test
 * process. The helpers that start processes return the exit status, or -1 when there is none to
 * report.
 */
#include "tests/support/testsupport.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnel::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cprefs-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so path_ can only be taken from it
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  if (const char* home = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = home;
  }
  ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (had_home_) {
    ::setenv("HOME", old_home_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ec;
  // Restore write permission that a test may have taken away, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator yields a folder before it enters it, so a folder left at mode 0000 is opened up
    // in time for the next increment. is_directory follows links, hence the second check: chmod
    // through a link would change a folder outside the home.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::filesystem::path> JsonDocumentsIn(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const fs::path& folder : {dir, dir / "roundtrip"}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing first flushes the buffer, so a write that fails only then still shows in the stream's
  // state.
  out.close();
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int RunInChild(const std::function<int()>& body) {
  // Output still buffered here would be copied into the child and printed a second time when its
  // exit flushes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // exit runs the exit-time handlers but does not unwind the stack, so a TempHome in a caller's
  // frame is not removed by the child.
  if (pid == 0) std::exit(body());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The two pipes carry no bytes: closing the last write end makes the other side's read return 0,
// which is the signal. Each side therefore first closes its copies of the ends it does not use. A
// child that dies inside `first` releases the parent too.
int RunInChildExitingAfter(const std::function<int()>& first,
                           const std::function<void()>& meanwhile) {
  int ready[2];
  int go[2];
  if (::pipe(ready) != 0) return -1;
  if (::pipe(go) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return -1;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    const int status = first();
    ::close(ready[1]);  // the parent's read ends
    char c;
    while (::read(go[0], &c, 1) < 0) {
    }
    std::exit(status);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char c;
  while (pid > 0 && ::read(ready[0], &c, 1) < 0) {
  }
  ::close(ready[0]);
  if (pid > 0) meanwhile();
  ::close(go[1]);  // the child's read ends: it leaves
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAs(uid_t uid, const std::function<int()>& body) {
  return RunInChild([&] {
    // The user comes last, since without root the process could no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return 99;
    return body();
  });
}

void DamageText(std::string& text, std::mt19937& rng, std::string_view bytes) {
  for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
    const std::size_t at = rng() % text.size();
    const char byte = bytes[rng() % bytes.size()];
    switch (rng() % 3) {
      case 0:
        text[at] = byte;
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
        break;
      default:
        // erase stops at the end of the text: with 8 bytes and `at` 5, a draw of 8 removes 3.
        text.erase(at, 1 + rng() % 8);
        break;
    }
  }
}

bool MakeUserFolder(const TempHome& home, const std::string& name, mode_t mode) {
  const std::string dir = home.File(name);
  // mkdir's mode is subject to the umask and chmod's is not, so the exact mode is set last.
  return ::chmod(home.path().c_str(), 0755) == 0 && ::mkdir(dir.c_str(), 0700) == 0 &&
         ::chown(dir.c_str(), kUser, kUser) == 0 && ::chmod(dir.c_str(), mode) == 0;
}

bool TestDataRequired() {
  const char* value = std::getenv("CP_REQUIRE_TESTDATA");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

bool HavePython() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

int RunPython(const std::string& script, std::string* out) {
  char name[] = "/tmp/cprefs-py-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::close(fd);
  WriteFile(name, script);
  std::fflush(nullptr);
  FILE* pipe = ::popen((std::string("python3 ") + name).c_str(), "r");
  if (pipe == nullptr) {
    ::unlink(name);
    return -1;
  }
  std::string text;
  char buf[4096];
  // Reading to the end before pclose keeps a script with much output from blocking on a full pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  const int status = ::pclose(pipe);
  ::unlink(name);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarnel::testing
