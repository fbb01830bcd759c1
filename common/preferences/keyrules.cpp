#include "common/preferences/keyrules_internal.h"

namespace tarnel::prefs::internal {

bool CanNamePreference(const utils::tarnel_ustring& text) {
  const std::u16string& units = text.units();
  return units.find(u'\0') == std::u16string::npos && !utils::HasUnpairedSurrogate(units);
}

bool HoldsLoneSurrogate(const utils::tarnel_ustring& text) {
  return utils::HasUnpairedSurrogate(text.units());
}

}  // namespace tarnel::prefs::internal
