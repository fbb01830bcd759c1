#include "common/preferences/keyrules_internal.h"

namespace tarnel::prefs::internal {

namespace {

// Returns whether the unit at `i` is a lone surrogate; steps `i` over the
// second unit of a whole pair.
bool LoneSurrogateAt(const std::u16string& units, std::size_t& i) {
  const char16_t c = units[i];
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return true;
    ++i;
    return false;
  }
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

bool CanNamePreference(const utils::tarnel_ustring& text) {
  const std::u16string& units = text.units();
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == u'\0' || LoneSurrogateAt(units, i)) return false;
  }
  return true;
}

bool HoldsLoneSurrogate(const utils::tarnel_ustring& text) {
  const std::u16string& units = text.units();
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (LoneSurrogateAt(units, i)) return true;
  }
  return false;
}

}  // namespace tarnel::prefs::internal
