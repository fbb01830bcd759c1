// The numbers that a string's text spells, as the platform's string objects
// answer intValue, doubleValue and boolValue.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_PLISTNUMBERS_INTERNAL_H_
#define COMMON_PLATFORM_PLISTNUMBERS_INTERNAL_H_

#include <string_view>

namespace tarnel::platform::internal {

// Returns the integer that the leading text spells after white space (an
// optional sign, then decimal digits), clamped to the int range; else 0.
int StringIntValue(std::string_view s);
// Returns the number that the leading text spells after white space: an
// optional sign, decimal digits with an optional fraction and exponent, or
// "inf" and "nan" (as "%g" writes them). No hex; out-of-range values give
// infinity or zero; else 0.
double StringDoubleValue(std::string_view s);
// Returns whether, after white space, a sign and zeros, the text begins with
// 'Y', 'y', 'T', 't' or a digit 1-9.
bool StringBoolValue(std::string_view s);

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_PLISTNUMBERS_INTERNAL_H_
