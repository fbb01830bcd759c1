// The names of the seven share levels, as the preference files spell them.
#ifndef COMMON_PREFERENCES_LEVELNAMES_INTERNAL_H_
#define COMMON_PREFERENCES_LEVELNAMES_INTERNAL_H_

#include "common/preferences/prefs.h"

namespace tarnel::prefs {

// Indexed by level 0..6: "This Computer Only" ... "Android Only". Made at
// the first look, not when the library loads, and never destroyed: a save
// at exit still uses them.
struct LevelNameTable {
  const tarnel_ustring& operator[](int level) const;
};
constexpr LevelNameTable kLevelNames{};

}  // namespace tarnel::prefs

#endif  // COMMON_PREFERENCES_LEVELNAMES_INTERNAL_H_
