// The location of the flat defaults functions.
#include "common/preferences/preferences.h"

namespace tarnel::preferences {

// Empty, constant-initialised: loading the library runs nothing for it.
tarnel_ustring default_preferences_location;

const unsigned short* GetLocation() { return default_preferences_location.c_str(); }

const unsigned short* GetDefaultLocation() { return GetLocation(); }

void SetDefaultLocation(const unsigned short* location) {
  default_preferences_location = tarnel_ustring(location);
}

}  // namespace tarnel::preferences
