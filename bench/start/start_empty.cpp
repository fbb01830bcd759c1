// An empty process: main returns at once. Built twice, once linked with the
// C++ standard library only and once also calling one function of
// libCommonPreferences.so (START_LINKED), so that the two differ by what
// linking the library costs.
#ifdef START_LINKED
#include "common/preferences/prefs.h"
#endif

int main() {
#ifdef START_LINKED
  return tarnel::prefs::GetDefaultShareLevel() == tarnel::prefs::kShareLevelNone ? 0 : 1;
#else
  return 0;
#endif
}
