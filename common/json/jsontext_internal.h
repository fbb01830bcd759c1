// The tokens and the layout of the JSON texts the library writes.
//
// Shared by the document writers and by any code that writes JSON text without
// building a document first, so that every text the library writes has the same
// numbers, escapes and indentation. Not installed; not part of the library's
// boundary.
#ifndef COMMON_JSON_JSONTEXT_INTERNAL_H_
#define COMMON_JSON_JSONTEXT_INTERNAL_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/ustring.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnel::json::internal {

// Names and strings of a document end at their first null character. These
// two convert between the library's strings and a document's UTF-8 texts.
//
// Writes the UTF-8 text of `text` up to its first null character into
// `scratch` and returns a view of it.
std::string_view ToDocumentText(const utils::tarnel_ustring& text, std::string& scratch);
// Returns the UTF-16 text of `utf8` up to its first null character.
utils::tarnel_ustring FromDocumentText(std::string_view utf8);

// Returns whether any of the eight bytes of `word` is one a JSON string cannot
// hold as it stands: a byte below 0x20 (the null byte included), the quotation
// mark or the backslash. The reader ends a plain run of a string there, and the
// writer escapes there.
inline bool HasSpecialStringByte(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

// Returns how many bytes from `p` on a JSON string holds as they stand,
// counting whole blocks while they lie before `end`; the caller goes on byte
// by byte from there. Sixteen at a time where the processor can, else eight.
// The reader passes such runs, and the writer copies them.
inline std::size_t PlainStringBytes(const char* p, const char* end) {
  const char* const start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Below 0x20 as a signed byte and not 0x80 or above: a control byte.
    const __m128i control =
        _mm_andnot_si128(_mm_cmplt_epi8(block, _mm_setzero_si128()), _mm_cmplt_epi8(block, space));
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return static_cast<std::size_t>(p - start) + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (HasSpecialStringByte(word)) break;
    p += 8;
  }
  return static_cast<std::size_t>(p - start);
}

// Room FormatDouble needs: sign, 17 digits, point, zeros up to 21 places, ".0".
inline constexpr std::size_t kDoubleBufferSize = 32;

// Writes the shortest text that reads back as `value` into `buffer` (at least
// kDoubleBufferSize bytes) and returns its length. The text always holds a
// point or an exponent ("2.0", "0.001", "1e21", "1.5e-7"); zero of either sign
// is "0.0". Not-a-number and the infinities have no JSON form and give "null".
std::size_t FormatDouble(double value, char* buffer);

// Appends FormatDouble's text for `value` to `out`.
void AppendDouble(double value, std::string& out);

// Appends `utf8` to `out` as a JSON string: in quotation marks, with the
// quotation mark, the backslash and the control characters below U+0020
// escaped (\b \t \n \f \r, others as \u00XX in upper-case hex). Every other
// byte, the solidus and all non-ASCII bytes included, is copied unchanged.
void AppendEscapedString(std::string_view utf8, std::string& out);

// Writes a JSON text into a string from the reader's events (EventHandler in
// jsonreader_internal.h), compact or indented by four spaces per level: a
// reader piped into it writes the text's canonical form. The caller sends a
// well-formed sequence (a Key before each object member's value, ends
// matching starts); the writer does not check it, ignores the counts of the
// ends and a number's text, and always goes on.
class TextWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  TextWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // The events are inline, so that a sender that ignores what they return
  // and what they ignore (the counts, a number's text) pays for neither.
  bool StartObject() { return Open('{'); }
  bool EndObject(std::size_t /*members*/) { return Close('}'); }
  bool StartArray() { return Open('['); }
  bool EndArray(std::size_t /*elements*/) { return Close(']'); }
  // Writes a member's name; the next event is its value.
  bool Key(std::string_view utf8) {
    BeforeValue();
    AppendEscapedString(utf8, out_);
    out_.append(pretty_ ? ": " : ":");
    after_key_ = true;
    return true;
  }
  bool Null() { return Token("null"); }
  bool Bool(bool value) { return Token(value ? "true" : "false"); }
  bool Int64(std::int64_t value) { return Integer(value); }
  bool Uint64(std::uint64_t value) { return Integer(value); }
  // Writes FormatDouble's text for `value`, whatever the number's text was.
  bool Double(double value, std::string_view /*text*/) {
    BeforeValue();
    AppendDouble(value, out_);
    return true;
  }
  bool String(std::string_view utf8) {
    BeforeValue();
    AppendEscapedString(utf8, out_);
    return true;
  }

  // Returns how many objects and arrays are open.
  std::size_t Depth() const { return counts_.size(); }

 private:
  void BeforeValue();
  bool Open(char bracket);
  bool Close(char bracket);
  void NewLine(std::size_t level) {
    out_.push_back('\n');
    out_.append(level * 4, ' ');
  }
  bool Token(std::string_view text) {
    BeforeValue();
    out_.append(text);
    return true;
  }
  template <typename Integral>
  bool Integer(Integral value) {
    BeforeValue();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    return true;
  }

  std::string& out_;
  const bool pretty_;
  bool after_key_ = false;
  // For each open object or array, how many members or elements it has so far.
  std::vector<std::size_t> counts_;
};

}  // namespace tarnel::json::internal

#endif  // COMMON_JSON_JSONTEXT_INTERNAL_H_
