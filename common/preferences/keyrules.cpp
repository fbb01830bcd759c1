#include "common/preferences/keyrules_internal.h"

namespace tarnel::prefs::internal {

bool CanNamePreference(const utils::tarnel_ustring& text) {
  const std::u16string& units = text.units();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c == u'\0') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace tarnel::prefs::internal
