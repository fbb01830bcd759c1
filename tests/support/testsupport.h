// Helpers shared by the tests: a temporary folder that is also $HOME, and
// small file helpers.
#ifndef TESTS_SUPPORT_TESTSUPPORT_H_
#define TESTS_SUPPORT_TESTSUPPORT_H_

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/ustring.h"

namespace tarnel::utils {
// Shows strings as their text in test failures.
inline void PrintTo(const tarnel_ustring& s, std::ostream* os) { *os << '"' << s.utf8() << '"'; }
}  // namespace tarnel::utils

namespace tarnel::testing {

// A fresh folder under the system's temporary folder, removed with its content
// when the object ends. While it lives, $HOME points at it.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // Returns path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string old_home_;
  bool had_home_ = false;
};

// Returns the file's bytes, or an empty string when it cannot be read.
std::string ReadFile(const std::string& path);
// The .json files of `dir` and of its "roundtrip" folder (the real-world
// documents of the shared test data), sorted; none when `dir` is missing.
std::vector<std::filesystem::path> JsonDocumentsIn(const std::filesystem::path& dir);
// Writes the bytes to the file, replacing it; aborts the test on failure.
void WriteFile(const std::string& path, const std::string& bytes);
// Returns whether something exists at the path.
bool Exists(const std::string& path);

// Runs `body` in a forked child that then leaves through exit() (so that
// exit-time handlers run) with the status `body` returns. Returns the child's
// exit status, or -1 when it did not exit normally.
int RunInChild(const std::function<int()>& body);

// Runs `first` in a forked child, then `meanwhile` in this process while the
// child waits; the child then leaves through exit() with the status `first`
// returned, so that its exit-time handlers run after `meanwhile`. Returns the
// child's exit status, or -1 when it did not exit normally.
int RunInChildExitingAfter(const std::function<int()>& first,
                           const std::function<void()>& meanwhile);

// Two users other than root, for the tests that need someone else's files.
inline constexpr uid_t kUser = 1000;
inline constexpr uid_t kOtherUser = 1001;

// Runs `body` in a child process as user `uid` (and group `uid`), through
// RunInChild; returns its status (99 when the switch failed).
int RunAs(uid_t uid, const std::function<int()>& body);

// Makes the folder `home`/`name`, owned by kUser with `mode`, in a home that
// other users may pass through (0755); returns whether it worked.
bool MakeUserFolder(const TempHome& home, const std::string& name, mode_t mode);

// Leaves the test unless it runs as root, which it needs to act as other users.
#define CP_REQUIRE_ROOT()                               \
  if (::geteuid() != 0) {                               \
    GTEST_SKIP() << "needs root to act as other users"; \
  }

// Damages `text` with one to three random edits: a byte replaced by one of
// `bytes`, one of `bytes` inserted, or up to eight bytes erased.
// REQUIRES: `text` and `bytes` are not empty.
void DamageText(std::string& text, std::mt19937& rng, std::string_view bytes);

// Returns whether the environment asks for the shared test data
// (CP_REQUIRE_TESTDATA set and not "0"): tests that read it then fail, rather
// than skip, when it is missing.
bool TestDataRequired();

// Leaves the test when the shared test data folder `dir` is missing: it fails
// when TestDataRequired(), as in CI, and is skipped otherwise.
#define CP_SKIP_WITHOUT_TESTDATA(dir)                                                \
  do {                                                                               \
    if (!std::filesystem::is_directory(dir)) {                                       \
      if (::tarnel::testing::TestDataRequired()) {                                   \
        FAIL() << "no test data at " << (dir) << ", and CP_REQUIRE_TESTDATA is set"; \
      }                                                                              \
      GTEST_SKIP() << "no test data at " << (dir);                                   \
    }                                                                                \
  } while (false)

// Returns whether python3 can be started.
bool HavePython();
// Runs the Python program `script` with python3, its standard output going to
// `out` when given. Returns the exit status, or -1 when it did not exit normally.
int RunPython(const std::string& script, std::string* out = nullptr);

}  // namespace tarnel::testing

#endif  // TESTS_SUPPORT_TESTSUPPORT_H_
