// The flat defaults functions: single values read and written directly in the
// running application's standard user defaults, without a store or a cache.
//
// A value lives under one top-level key, "category.name", or
// "location.category.name" while a location is set; nothing is escaped or
// trimmed and letter case counts. Every value is stored as a string: ints as
// "%d", doubles as "%.15g" (so at most 15 significant digits survive), bools as
// "YES" or "NO". Reading a bool takes "YES" and "NO" in any letter case, and any
// other text as true when the number it begins with is not zero.
//
// These functions ignore the facade and its override property list. With no
// defaults object, reads return the default and writes false; ReadDefaultInt
// and WriteDefaultInt then also print "User defaults not found\n" on standard
// error. Writes do not synchronize. A location, category or name with an
// unpaired surrogate, which the domain's file cannot hold as written, makes no
// key: reads return the default and writes false, silently. A string value
// with an unpaired surrogate is refused the same way; other values are kept as
// they are, whatever characters they hold.
//
// REQUIRES: category, name and string arguments are non-null and
// null-terminated UTF-16; calls do not overlap.
#ifndef COMMON_PREFERENCES_PREFERENCES_H_
#define COMMON_PREFERENCES_PREFERENCES_H_

#include "common/utils/export.h"
#include "common/utils/ustring.h"

namespace tarnel::preferences {

using tarnel::utils::tarnel_ustring;

// The prefix of every key; empty when the library is loaded.
TARNEL_EXPORT extern tarnel_ustring default_preferences_location;

// Returns the location's null-terminated text; valid until the next SetDefaultLocation.
TARNEL_EXPORT const unsigned short* GetLocation();
// Returns the same as GetLocation.
TARNEL_EXPORT const unsigned short* GetDefaultLocation();
// Makes a copy of `location` the prefix of all later keys (empty: none).
TARNEL_EXPORT void SetDefaultLocation(const unsigned short* location);

// Returns whether a string is stored under the key of the pair.
TARNEL_EXPORT bool IsDefaultSet(const unsigned short* category, const unsigned short* name);

// Returns the number the stored text begins with, or `def` when none is stored.
TARNEL_EXPORT int ReadDefaultInt(const unsigned short* category, const unsigned short* name,
                                 int def);
// Stores the value as "%d"; returns whether it was handed to the defaults.
TARNEL_EXPORT bool WriteDefaultInt(const unsigned short* category, const unsigned short* name,
                                   int value);
// Returns the number the stored text spells, or `def` when none is stored.
TARNEL_EXPORT double ReadDefaultDouble(const unsigned short* category, const unsigned short* name,
                                       double def);
// Stores the value as "%.15g", e.g. 0.1 + 0.2 as "0.3" and 1e20 as "1e+20";
// returns whether it was handed to the defaults.
TARNEL_EXPORT bool WriteDefaultDouble(const unsigned short* category, const unsigned short* name,
                                      double value);
// Returns the stored string, or a copy of `def`.
TARNEL_EXPORT tarnel_ustring ReadDefaultString(const unsigned short* category,
                                               const unsigned short* name,
                                               const unsigned short* def);
// Stores a copy of the string; returns whether it was handed to the defaults.
TARNEL_EXPORT bool WriteDefaultString(const unsigned short* category, const unsigned short* name,
                                      const unsigned short* value);
// Returns true for "YES", false for "NO" (any letter case), else whether the
// number the text begins with is not zero; `def` when nothing is stored.
TARNEL_EXPORT bool ReadDefaultBool(const unsigned short* category, const unsigned short* name,
                                   bool def);
// Stores "YES" or "NO"; returns whether it was handed to the defaults.
TARNEL_EXPORT bool WriteDefaultBool(const unsigned short* category, const unsigned short* name,
                                    bool value);

}  // namespace tarnel::preferences

#endif  // COMMON_PREFERENCES_PREFERENCES_H_
