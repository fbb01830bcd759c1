#include "common/preferences/keyrules_internal.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnel::prefs::internal {

bool FileCanHold(const utils::tarnel_ustring& text) {
  std::u16string_view units = text.units();
  // Every write checks its category and name: units from 1 to U+7FFF, which
  // most keys hold only, pass four at a time; the checks below see the rest.
  std::size_t plain = 0;
  for (; units.size() - plain >= 4; plain += 4) {
    std::uint64_t word;
    std::memcpy(&word, units.data() + plain, sizeof word);
    // A lane of 0 borrows into its top bit; one of U+8000 or above has it.
    if (((word - 0x0001000100010001ull) | word) & 0x8000800080008000ull) break;
  }
  units.remove_prefix(plain);
  return units.find(u'\0') == std::u16string_view::npos && !utils::HasUnpairedSurrogate(units);
}

}  // namespace tarnel::prefs::internal
