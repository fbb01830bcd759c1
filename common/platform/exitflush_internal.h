// The standard domain's changes reach its file at normal process exit.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_EXITFLUSH_INTERNAL_H_
#define COMMON_PLATFORM_EXITFLUSH_INTERNAL_H_

namespace tarnel::platform::internal {

// Returns whether the exit-time flush has run; changes made after it must be
// written at once.
bool ProcessExited();

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_EXITFLUSH_INTERNAL_H_
