// Runs forked children at the same moment, for tests of several processes
// that share files.
#ifndef TESTS_SUPPORT_CONCURRENTCHILDREN_H_
#define TESTS_SUPPORT_CONCURRENTCHILDREN_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace tarnel::testing {

// Forks `count` children that wait until all are forked, then each leaves
// through exit() (so that exit-time handlers run) with the status `body(i)`
// returns. Returns how many exited with 0.
inline int RunChildrenAtOnce(int count, const std::function<int(int)>& body) {
  int go[2];
  if (::pipe(go) != 0) return 0;
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char c;
      while (::read(go[0], &c, 1) < 0) {
      }
      std::exit(body(i));
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // the children's reads end: all start
  int ok = 0;
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ok;
  }
  return ok;
}

}  // namespace tarnel::testing

#endif  // TESTS_SUPPORT_CONCURRENTCHILDREN_H_
