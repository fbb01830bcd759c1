// Writes the standard domain's changes at normal process exit.
#include "common/platform/domaincache_internal.h"

namespace tarnel::platform {
namespace {

// A static object's teardown is registered when the library loads, so it runs
// after the exit handlers registered later (the stores' singletons, which may
// still save into the defaults); anything set after it is written at once.
struct ExitFlush {
  ~ExitFlush() { internal::FlushAtExit(); }
} s_exit_flush;

}  // namespace
}  // namespace tarnel::platform
