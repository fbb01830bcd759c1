// The names of the seven share levels, as the preference files spell them.
#ifndef COMMON_PREFERENCES_LEVELNAMES_INTERNAL_H_
#define COMMON_PREFERENCES_LEVELNAMES_INTERNAL_H_

#include "common/preferences/prefs.h"

namespace tarnel::prefs {

// Indexed by level 0..6: "This Computer Only" ... "Android Only".
extern const tarnel_ustring kLevelNames[kShareLevelNone];

}  // namespace tarnel::prefs

#endif  // COMMON_PREFERENCES_LEVELNAMES_INTERNAL_H_
