// tarnel_ustring: a string of UTF-16 code units with value semantics.
//
// Text enters as UTF-8 or UTF-16 and leaves as either. Conversion never fails:
// ill-formed input (truncated or overlong UTF-8, encoded surrogates, code points
// above U+10FFFF, unpaired UTF-16 surrogates) becomes U+FFFD, one replacement for
// each maximal ill-formed subpart.
#ifndef COMMON_UTILS_USTRING_H_
#define COMMON_UTILS_USTRING_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/utils/export.h"

namespace tarnel::utils {

// A string of UTF-16 code units (see the top of this file).
class TARNEL_EXPORT tarnel_ustring {
 public:
  // Makes the empty string.
  tarnel_ustring() = default;
  // From null-terminated UTF-8; a null pointer gives the empty string.
  tarnel_ustring(const char* utf8);  // NOLINT(google-explicit-constructor)
  // From null-terminated UTF-16; a null pointer gives the empty string.
  tarnel_ustring(const unsigned short* utf16);  // NOLINT(google-explicit-constructor)
  tarnel_ustring(const char16_t* utf16);        // NOLINT(google-explicit-constructor)
  // Takes the code units as they are, unchecked.
  explicit tarnel_ustring(std::u16string units) : units_(std::move(units)) {}

  // Returns a string decoded from UTF-8 bytes of the given length (nulls included).
  static tarnel_ustring FromUtf8(std::string_view utf8);

  // Returns the text as UTF-8 bytes.
  std::string utf8() const;
  // Appends the text as UTF-8 bytes to `out`.
  void AppendUtf8(std::string& out) const;
  // Replaces the text by null-terminated UTF-8 (null pointer: empty).
  void assign_utf8(const char* utf8);
  // Replaces the text by UTF-8 bytes of the given length.
  void assign_utf8(std::string_view utf8);

  // Returns the null-terminated UTF-16 text; valid until the string changes.
  const unsigned short* c_str() const {
    return reinterpret_cast<const unsigned short*>(units_.c_str());
  }
  // Returns the code units.
  const std::u16string& units() const { return units_; }
  // Returns the number of code units.
  std::size_t size() const { return units_.size(); }
  // Returns whether there are no code units.
  bool empty() const { return units_.empty(); }

  // Appends `other`, or null-terminated UTF-8; returns this string.
  tarnel_ustring& operator+=(const tarnel_ustring& other) {
    units_ += other.units_;
    return *this;
  }
  tarnel_ustring& operator+=(const char* utf8) { return *this += tarnel_ustring(utf8); }

  // Returns <0, 0 or >0 as this string sorts before, equal to or after `other`,
  // comparing UTF-16 code units ("B" sorts before "a").
  int compare(const tarnel_ustring& other) const;
  // Like compare, but each code unit is first mapped by Unicode simple case
  // folding; a strict weak ordering, so it can order maps.
  int compare_nocase(const tarnel_ustring& other) const;
  // A hash of the text's case folding: strings that compare_nocase finds
  // equal hash alike.
  std::uint64_t hash_nocase() const;

  // Returns the text formatted as printf would, e.g. Format("value%d", 3).
  template <typename... Args>
  static tarnel_ustring Format(const tarnel_ustring& format, Args... args) {
    const std::string fmt = format.utf8();
    char small[128];
    const int n = std::snprintf(small, sizeof small, fmt.c_str(), args...);
    if (n < 0) return tarnel_ustring();
    if (static_cast<std::size_t>(n) < sizeof small) return FromUtf8(std::string_view(small, n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt.c_str(), args...);
    big.resize(static_cast<std::size_t>(n));
    return FromUtf8(big);
  }

  // Returns whether both hold the same code units (letter case counts).
  friend bool operator==(const tarnel_ustring& a, const tarnel_ustring& b) {
    return a.units_ == b.units_;
  }

 private:
  std::u16string units_;
};

// Returns the simple case folding of one UTF-16 code unit (surrogates unchanged).
TARNEL_EXPORT char16_t FoldCase(char16_t unit);

// Appends the UTF-16 decoding of `utf8` to `out` (U+FFFD for ill-formed parts).
TARNEL_EXPORT void AppendUtf8AsUtf16(std::string_view utf8, std::u16string& out);
// Appends the UTF-8 encoding of `utf16` to `out` (U+FFFD for unpaired surrogates).
TARNEL_EXPORT void AppendUtf16AsUtf8(std::u16string_view utf16, std::string& out);
// Returns `utf16` up to its first null unit (all of it when it holds none).
TARNEL_EXPORT std::u16string_view UpToFirstNull(std::u16string_view utf16);
// Returns whether `utf16` holds a surrogate that is not half of a pair, which
// UTF-8 can hold only as U+FFFD.
TARNEL_EXPORT bool HasUnpairedSurrogate(std::u16string_view utf16);

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_USTRING_H_
