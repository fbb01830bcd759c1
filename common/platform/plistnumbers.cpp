/*
 * Turns stored text into an int, a double or a bool by reading the longest usable prefix and
 * ignoring what follows. No conversion reports failure: text without a usable number gives zero or
 * false. Each one skips leading white space and accepts one sign before its own rules apply.
 */
#include "common/platform/plistnumbers_internal.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace tarnel::platform::internal {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `word` must be lower-case letters, since setting bit 0x20 folds only the text's side. `at` must
// not exceed the text's size, or the subtraction wraps.
bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if ((s[at + k] | 0x20) != word[k]) return false;
  }
  return true;
}

std::size_t SkipSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

}  // namespace

int StringIntValue(std::string_view s) {
  std::size_t i = SkipSpace(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t value = 0;
  // One above the largest int, so that "-2147483648" keeps its exact value while "2147483648" is
  // cut to 2147483647 at the end.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > kLimit) value = kLimit;  // saturate; later digits cannot bring it back
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

double StringDoubleValue(std::string_view s) {
  std::size_t i = SkipSpace(s);
  std::string number;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) number += s[i++];
  // Only the first three letters count, so "Infinity" and "information" both give infinity.
  if (StartsWithNoCase(s, i, "inf") || StartsWithNoCase(s, i, "nan")) {
    const double special = StartsWithNoCase(s, i, "inf") ? std::numeric_limits<double>::infinity()
                                                         : std::numeric_limits<double>::quiet_NaN();
    return number == "-" ? -special : special;
  }
  std::size_t digits = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i, ++digits) number += s[i];
  if (i < s.size() && s[i] == '.') {
    number += s[i++];
    for (; i < s.size() && IsDigit(s[i]); ++i, ++digits) number += s[i];
  }
  // Digits on either side of the point suffice: ".5" and "5." are numbers, "." is not.
  if (digits == 0) return 0.0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // The exponent is copied only when a digit follows, so "2e+" reads as 2. In "0x10" copying
    // stops at the x, which gives 0 rather than strtod's hexadecimal 16.
    if (j < s.size() && IsDigit(s[j])) {
      number.append(s.substr(i, j - i));
      for (; j < s.size() && IsDigit(s[j]); ++j) number += s[j];
    }
  }
  // strtod in the "C" locale, so that the host's locale cannot change the
  // decimal point that stored texts use.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return ::strtod_l(number.c_str(), nullptr, c_locale);
}

bool StringBoolValue(std::string_view s) {
  std::size_t i = SkipSpace(s);
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  // Only the first character after the sign and zeros decides: "007" and "+yes" are true, "000"
  // and "0.5" are false.
  if (i == s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace tarnel::platform::internal
