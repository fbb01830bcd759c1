// The built-in key table: the share level of every preference the library
// knows by name.
#ifndef COMMON_PREFERENCES_KEYTABLE_INTERNAL_H_
#define COMMON_PREFERENCES_KEYTABLE_INTERNAL_H_

#include <vector>

#include "common/preferences/jsoncommon.h"

namespace tarnel::prefs {

// Returns the built-in key table: 572 rows in their fixed order.
std::vector<CategoryNamePrefsData> GetCategoryNamePrefsData();

}  // namespace tarnel::prefs

#endif  // COMMON_PREFERENCES_KEYTABLE_INTERNAL_H_
