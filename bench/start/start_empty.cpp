// An empty process: main returns at once. Built three times, once linked with
// the C++ standard library only, once also calling one function of
// libCommonPreferences.so (START_LINKED), so that the two differ by what
// linking the library costs, and once calling the one function of a library
// that holds nothing else (START_ONE_FUNCTION), what linking any library
// costs.
#ifdef START_LINKED
#include "common/preferences/prefs.h"
#endif
#ifdef START_ONE_FUNCTION
int StartOneFunction();
#endif

int main() {
#if defined(START_LINKED)
  return tarnel::prefs::GetDefaultShareLevel() == tarnel::prefs::kShareLevelNone ? 0 : 1;
#elif defined(START_ONE_FUNCTION)
  return StartOneFunction();
#else
  return 0;
#endif
}
