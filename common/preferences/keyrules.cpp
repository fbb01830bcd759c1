#include "common/preferences/keyrules_internal.h"

namespace tarnel::prefs::internal {

bool FileCanHold(const utils::tarnel_ustring& text) {
  const std::u16string& units = text.units();
  return units.find(u'\0') == std::u16string::npos && !utils::HasUnpairedSurrogate(units);
}

}  // namespace tarnel::prefs::internal
