#include "common/utils/ustring.h"

#include <cstring>

#include "common/utils/casefold_table_internal.h"

namespace tarnel::utils {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Simple case folding of one unit; ASCII, the common case, skips the table.
inline char16_t Fold(char16_t unit) {
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
  const auto& block = casefold::kBlocks[casefold::kStage1[unit >> 8]];
  return static_cast<char16_t>(unit + block[unit & 0xFF]);
}

}  // namespace

void AppendUtf8AsUtf16(std::string_view utf8, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  // Reserving the byte count is an upper bound on the units needed.
  const std::size_t start = out.size();
  out.resize(start + utf8.size());
  char16_t* d = out.data() + start;
  while (p < end) {
    // ASCII runs are the common case in preference files: copy them 8 at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      for (int i = 0; i < 8; ++i) d[i] = p[i];
      d += 8;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      *d++ = c;
      ++p;
      continue;
    }
    // Multi-byte sequence: validate as the Unicode standard's well-formed table
    // says, and replace each maximal ill-formed subpart by one U+FFFD.
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      *d++ = kReplacement;  // stray continuation byte, C0, C1 or F5..FF
      ++p;
      continue;
    }
    ++p;
    std::size_t got = 0;
    bool ok = true;
    while (got < need) {
      if (p == end) {
        ok = false;
        break;
      }
      const unsigned char b = *p;
      const bool in_range = got == 0 ? (b >= lo && b <= hi) : IsContinuation(b);
      if (!in_range) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
      ++p;
      ++got;
    }
    if (!ok) {
      *d++ = kReplacement;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *d++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *d++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *d++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(d - out.data()));
}

void AppendUtf16AsUtf8(std::u16string_view utf16, std::string& out) {
  const char16_t* p = utf16.data();
  const char16_t* const end = p + utf16.size();
  const std::size_t start = out.size();
  // Three bytes per unit is an upper bound (a pair of units takes four bytes).
  out.resize(start + utf16.size() * 3);
  char* d = out.data() + start;
  while (p < end) {
    const char16_t u = *p++;
    if (u < 0x80) {
      *d++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *d++ = static_cast<char>(0xC0 | (u >> 6));
      *d++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      char32_t cp = kReplacement;
      if (u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (*p++ - 0xDC00);
        *d++ = static_cast<char>(0xF0 | (cp >> 18));
        *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
        continue;
      }
      *d++ = static_cast<char>(0xEF);  // U+FFFD for an unpaired surrogate
      *d++ = static_cast<char>(0xBF);
      *d++ = static_cast<char>(0xBD);
    } else {
      *d++ = static_cast<char>(0xE0 | (u >> 12));
      *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(d - out.data()));
}

char16_t FoldCase(char16_t unit) { return Fold(unit); }

tarnel_ustring::tarnel_ustring(const char* utf8) {
  if (utf8 != nullptr) AppendUtf8AsUtf16(utf8, units_);
}

tarnel_ustring::tarnel_ustring(const unsigned short* utf16) {
  if (utf16 == nullptr) return;
  std::size_t n = 0;
  while (utf16[n] != 0) ++n;
  units_.resize(n);
  for (std::size_t i = 0; i < n; ++i) units_[i] = static_cast<char16_t>(utf16[i]);
}

tarnel_ustring::tarnel_ustring(const char16_t* utf16) {
  if (utf16 != nullptr) units_ = utf16;
}

tarnel_ustring tarnel_ustring::FromUtf8(std::string_view utf8) {
  tarnel_ustring s;
  AppendUtf8AsUtf16(utf8, s.units_);
  return s;
}

std::string tarnel_ustring::utf8() const {
  std::string out;
  AppendUtf16AsUtf8(units_, out);
  return out;
}

void tarnel_ustring::AppendUtf8(std::string& out) const { AppendUtf16AsUtf8(units_, out); }

void tarnel_ustring::assign_utf8(const char* utf8) {
  units_.clear();
  if (utf8 != nullptr) AppendUtf8AsUtf16(utf8, units_);
}

void tarnel_ustring::assign_utf8(std::string_view utf8) {
  units_.clear();
  AppendUtf8AsUtf16(utf8, units_);
}

int tarnel_ustring::compare(const tarnel_ustring& other) const {
  const int r = units_.compare(other.units_);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int tarnel_ustring::compare_nocase(const tarnel_ustring& other) const {
  const std::size_t n = units_.size() < other.units_.size() ? units_.size() : other.units_.size();
  const char16_t* a = units_.data();
  const char16_t* b = other.units_.data();
  std::size_t i = 0;
  // Keys of one map share long prefixes ("Category\\Name..."): skip the
  // identical part four units at a time before folding anything.
  for (; i + 4 <= n; i += 4) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a + i, sizeof wa);
    std::memcpy(&wb, b + i, sizeof wb);
    if (wa != wb) break;
  }
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const char16_t fa = Fold(a[i]);
    const char16_t fb = Fold(b[i]);
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  if (units_.size() == other.units_.size()) return 0;
  return units_.size() < other.units_.size() ? -1 : 1;
}

}  // namespace tarnel::utils
