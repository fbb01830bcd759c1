#include "common/platform/exitflush_internal.h"

#include "common/platform/domaincache_internal.h"

namespace tarnel::platform::internal {
namespace {

bool s_exited = false;

// A static object's teardown is registered when the library loads, so it runs
// after the exit handlers registered later (the stores' singletons, which may
// still save into the defaults); anything set after it is written at once.
struct ExitFlush {
  ~ExitFlush() {
    s_exited = true;
    FlushStandardDomain();
  }
} s_exit_flush;

}  // namespace

bool ProcessExited() { return s_exited; }

}  // namespace tarnel::platform::internal
