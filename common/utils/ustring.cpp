#include "common/utils/ustring.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utils/casefold_table_internal.h"
#include "common/utils/ustring_hash_internal.h"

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

// Widens `utf8` into `d`, which has room for utf8.size() units, and returns
// true when it is all ASCII; false (with `d` partly written) when it is not.
bool WidenAscii(std::string_view utf8, char16_t* d) {
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  for (; end - p >= 8; p += 8, d += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word & 0x8080808080808080ull) return false;
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
    for (int i = 0; i < 8; ++i) d[i] = static_cast<unsigned char>(p[i]);
#endif
  }
  for (; p != end; ++p, ++d) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) return false;
    *d = c;
  }
  return true;
}

// Returns the index of the first unit where a[0..n) and b[0..n) differ, or
// n when they are equal; eight units at a time while it can.
inline __attribute__((always_inline)) std::size_t FirstDifference(const char16_t* a,
                                                                  const char16_t* b,
                                                                  std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(va, vb)));
    if (equal != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~equal)) / 2;
  }
#endif
  for (; i + 4 <= n; i += 4) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a + i, sizeof wa);
    std::memcpy(&wb, b + i, sizeof wb);
    if (wa != wb) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Decodes `utf8` into `d`, which has room for utf8.size() units (an upper
// bound on the units needed), and returns the end of what it wrote.
char16_t* DecodeUtf8(std::string_view utf8, char16_t* d) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p < end) {
    // ASCII runs are the common case in preference files: widen them 16 and
    // then 8 at a time.
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(bytes) != 0) break;
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(bytes, zero));
      d += 16;
      p += 16;
    }
#endif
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
  return d;
}

}  // namespace

void AppendUtf8AsUtf16(std::string_view utf8, std::u16string& out) {
  const std::size_t start = out.size();
  out.resize(start + utf8.size());
  char16_t* const end = DecodeUtf8(utf8, out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void AppendUtf16AsUtf8(std::u16string_view utf16, std::string& out) {
  const char16_t* p = utf16.data();
  const char16_t* const end = p + utf16.size();
  const std::size_t start = out.size();
  // One byte per unit is enough while the text is ASCII, as it mostly is.
  out.resize(start + utf16.size());
  char* d = out.data() + start;
  bool room_for_any = false;
  while (p < end) {
    // ASCII runs, the common case: sixteen and then four units at a time.
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
      const __m128i above_ascii = _mm_and_si128(_mm_or_si128(lo, hi), high_bits);
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(above_ascii, _mm_setzero_si128())) != 0xFFFF) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(lo, hi));
      d += 16;
      p += 16;
    }
#endif
    while (end - p >= 4) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0xFF80FF80FF80FF80ull) break;
      for (int i = 0; i < 4; ++i) d[i] = static_cast<char>(p[i]);
      d += 4;
      p += 4;
    }
    if (p == end) break;
    if (!room_for_any && *p >= 0x80) {
      // Three bytes per unit is an upper bound for the rest (a pair of
      // units takes four bytes).
      const std::size_t done = static_cast<std::size_t>(d - out.data());
      out.resize(done + static_cast<std::size_t>(end - p) * 3);
      d = out.data() + done;
      room_for_any = true;
    }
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

std::u16string_view UpToFirstNull(std::u16string_view utf16) {
  const char16_t* const begin = utf16.data();
  const char16_t* p = begin;
  const char16_t* const end = p + utf16.size();
  // Four units at a time: a word holds a zero unit when a lane borrows.
  for (; end - p >= 4; p += 4) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word - 0x0001000100010001ull) & ~word & 0x8000800080008000ull) break;
  }
  while (p != end && *p != 0) ++p;
  return utf16.substr(0, static_cast<std::size_t>(p - begin));
}

bool HasUnpairedSurrogate(std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c > 0xDBFF || i + 1 == utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) {
      return true;
    }
    ++i;  // a whole pair
  }
  return false;
}

char16_t FoldCase(char16_t unit) { return Fold(unit); }

tarnel_ustring::tarnel_ustring(const char* utf8) { assign_utf8(utf8); }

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
  s.assign_utf8(utf8);
  return s;
}

std::string tarnel_ustring::utf8() const {
  std::string out;
  AppendUtf16AsUtf8(units_, out);
  return out;
}

void tarnel_ustring::AppendUtf8(std::string& out) const { AppendUtf16AsUtf8(units_, out); }

void tarnel_ustring::assign_utf8(const char* utf8) {
  if (utf8 == nullptr) {
    units_.clear();
    return;
  }
  assign_utf8(std::string_view(utf8));
}

void tarnel_ustring::assign_utf8(std::string_view utf8) {
  // A short text, as most keys are, is widened (all ASCII) or decoded apart
  // first, so that the string is made at its length: the general conversion
  // sizes its output by the bytes, which for text beyond ASCII is more units
  // than it gives, and a key of up to seven units then held a heap block
  // instead of fitting inside the string. Long texts convert faster in the
  // general loop, which widens ASCII in blocks. The buffer is on the stack:
  // a thread_local one is gone while exit-time saves still decode.
  if (utf8.size() <= 64) {
    char16_t units[64];
    const std::size_t size = WidenAscii(utf8, units)
                                 ? utf8.size()
                                 : static_cast<std::size_t>(DecodeUtf8(utf8, units) - units);
    units_ = std::u16string(units, size);
    return;
  }
  units_.clear();
  AppendUtf8AsUtf16(utf8, units_);
}

int tarnel_ustring::compare(const tarnel_ustring& other) const {
  const std::size_t n = units_.size() < other.units_.size() ? units_.size() : other.units_.size();
  const std::size_t i = FirstDifference(units_.data(), other.units_.data(), n);
  if (i < n) return units_[i] < other.units_[i] ? -1 : 1;
  if (units_.size() == other.units_.size()) return 0;
  return units_.size() < other.units_.size() ? -1 : 1;
}

int tarnel_ustring::compare_nocase(const tarnel_ustring& other) const {
  const std::size_t n = units_.size() < other.units_.size() ? units_.size() : other.units_.size();
  const char16_t* a = units_.data();
  const char16_t* b = other.units_.data();
  // Keys of one map share long prefixes ("Category\\Name..."): find the first
  // unit that differs in blocks before folding anything.
  std::size_t i = FirstDifference(a, b, n);
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const char16_t fa = Fold(a[i]);
    const char16_t fb = Fold(b[i]);
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  if (units_.size() == other.units_.size()) return 0;
  return units_.size() < other.units_.size() ? -1 : 1;
}

std::uint64_t tarnel_ustring::hash_nocase() const {
  return internal::HashNocase(units_.data(), units_.size());
}

}  // namespace tarnel::utils
