#include "common/json/jsonreader_internal.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "common/json/document.h"
#include "common/json/jsontext_internal.h"

namespace tarnel::json::internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The byte an escape letter stands for; 0 when the letter is not one of the
// short escapes.
char ShortEscape(char letter) {
  switch (letter) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Writes `code_point` as UTF-8 at `out` and returns the end.
char* EncodeUtf8(unsigned code_point, char* out) {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// Converts the digits of a number with a fraction or an exponent when that
// takes one exact operation: at most nineteen digits whose value is at most
// 2^53 (so exact as a double), scaled by a power of ten up to 10^22 (exact as
// well), so that the one rounding of a multiplication or a division gives the
// correctly rounded value, as std::from_chars would (which is dearer, and
// allocates). Returns false, leaving `value` alone, for any other number.
// `int_value` is the value of the integer part's `int_digits` digits when
// they are at most nineteen.
bool FastDouble(std::uint64_t int_value, std::size_t int_digits, const char* frac_begin,
                const char* frac_end, long long exponent, double& value) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const auto frac_digits = static_cast<std::size_t>(frac_end - frac_begin);
  if (int_digits + frac_digits > 19) return false;
  const long long scale = exponent - static_cast<long long>(frac_digits);
  if (scale < -22 || scale > 22) return false;
  std::uint64_t digits = int_value;
  for (const char* d = frac_begin; d != frac_end; ++d) digits = digits * 10 + (*d - '0');
  if (digits > (std::uint64_t{1} << 53)) return false;
  const auto exact = static_cast<double>(digits);
  value = scale < 0 ? exact / kPowersOfTen[-scale] : exact * kPowersOfTen[scale];
  return true;
}

}  // namespace

namespace reader_detail {

bool ReaderBase::FailIn(State state, const char* at) {
  switch (state) {
    case State::kStart:
      return Fail(ReadError::kDocumentEmpty, at);
    case State::kFinish:
      return Fail(ReadError::kRootNotSingular, at);
    case State::kObjectInitial:
    case State::kMemberDelimiter:
      return Fail(ReadError::kObjectMissName, at);
    case State::kMemberKey:
      return Fail(ReadError::kObjectMissColon, at);
    case State::kMemberValue:
      return Fail(ReadError::kObjectMissCommaOrCurlyBracket, at);
    case State::kKeyValueDelimiter:
    case State::kArrayInitial:
    case State::kElementDelimiter:
      return Fail(ReadError::kValueInvalid, at);
    case State::kElement:
      return Fail(ReadError::kArrayMissCommaOrSquareBracket, at);
  }
  return Fail(ReadError::kValueInvalid, at);
}

bool ReaderBase::Hex4(const char*& p, const char* escape, unsigned& value) {
  value = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return Fail(ReadError::kStringUnicodeEscapeInvalidHex, escape);
    }
    value = value * 16 + digit;
  }
  return true;
}

bool ReaderBase::DecodeString(char*& p, std::string_view& utf8) {
  // Decoded bytes go to `out`, which never passes `in`: every escape is at
  // least as long as what it stands for.
  char* const begin = p + 1;
  char* out = begin;
  const char* in = begin;
  for (;;) {
    // Most of a string is plain bytes: move a run of them at once, and not
    // at all until an escape has made the decoded text shorter.
    const std::size_t plain = PlainStringBytes(in, end_);
    if (out != in) std::memmove(out, in, plain);
    in += plain;
    out += plain;
    const char c = *in;
    if (c == '"') break;
    if (c == '\\') {
      const char* const escape = in;
      const char letter = in[1];
      if (const char byte = ShortEscape(letter); byte != 0) {
        *out++ = byte;
        in += 2;
        continue;
      }
      if (letter != 'u') return Fail(ReadError::kStringEscapeInvalid, escape);
      in += 2;
      unsigned code_point;
      if (!Hex4(in, escape, code_point)) return false;
      if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        if (in[0] != '\\' || in[1] != 'u') {
          return Fail(ReadError::kStringUnicodeSurrogateInvalid, escape);
        }
        in += 2;
        unsigned low;
        if (!Hex4(in, escape, low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
          return Fail(ReadError::kStringUnicodeSurrogateInvalid, escape);
        }
        code_point = (((code_point - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
      } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
        code_point = 0xFFFD;  // a lone low surrogate stands for one unknown character
      }
      out = EncodeUtf8(code_point, out);
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return Fail(c == '\0' ? ReadError::kStringMissQuotationMark : ReadError::kStringEscapeInvalid,
                  in);
    }
    *out++ = *in++;
  }
  utf8 = std::string_view(begin, static_cast<std::size_t>(out - begin));
  p = const_cast<char*>(in) + 1;
  return true;
}

bool ReaderBase::ReadLiteral(char*& p, char& first) {
  static constexpr std::string_view kWords[] = {"null", "true", "false"};
  const std::string_view word = kWords[*p == 'n' ? 0 : *p == 't' ? 1 : 2];
  // The first letter chose the word; the error is at the first byte after
  // the letters that match.
  std::size_t i = 1;
  while (i < word.size() && p[i] == word[i]) ++i;
  if (i < word.size()) return Fail(ReadError::kValueInvalid, p + i);
  p += word.size();
  first = word[0];
  return true;
}

bool ReaderBase::ReadNumber(char*& p, Number& number) {
  const char* const start = p;
  const char* q = p;
  const bool negative = *q == '-';
  if (negative) ++q;
  const char* const int_begin = q;
  // The value of the integer part's first nineteen digits, which always fit
  // 64 bits, taken as they are passed.
  std::uint64_t leading = 0;
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    for (int taken = 0; taken < 19 && IsDigit(*q); ++taken, ++q) {
      leading = leading * 10 + static_cast<std::uint64_t>(*q - '0');
    }
    while (IsDigit(*q)) ++q;
  } else {
    return Fail(ReadError::kValueInvalid, q);
  }
  const char* const int_end = q;
  const char* frac_begin = q;
  const char* frac_end = q;
  bool integer = true;
  if (*q == '.') {
    ++q;
    if (!IsDigit(*q)) return Fail(ReadError::kNumberMissFraction, q);
    frac_begin = q;
    while (IsDigit(*q)) ++q;
    frac_end = q;
    integer = false;
  }
  long long exponent = 0;
  if (*q == 'e' || *q == 'E') {
    ++q;
    const bool exponent_negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    if (!IsDigit(*q)) return Fail(ReadError::kNumberMissExponent, q);
    // Only the exponent's order of magnitude matters once it is this large.
    constexpr long long kExponentCap = 1'000'000'000;
    for (; IsDigit(*q); ++q) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*q - '0');
    }
    if (exponent_negative) exponent = -exponent;
    integer = false;
  }
  p = const_cast<char*>(q);

  const std::size_t int_digits = static_cast<std::size_t>(int_end - int_begin);
  if (integer && int_digits <= 20) {
    // A twentieth digit may not fit 64 bits.
    std::uint64_t magnitude = leading;
    bool fits = true;
    if (int_digits == 20) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      const auto digit = static_cast<std::uint64_t>(int_end[-1] - '0');
      fits = magnitude < kMax / 10 || (magnitude == kMax / 10 && digit <= kMax % 10);
      magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kInt64MinMagnitude = std::uint64_t{1} << 63;
    if (fits && (!negative || magnitude <= kInt64MinMagnitude)) {
      if (!negative || magnitude == 0) {
        number.kind = Number::Kind::kUint64;
        number.natural = magnitude;
      } else {
        // -(2^63) has no positive int64: negate in unsigned arithmetic.
        number.kind = Number::Kind::kInt64;
        number.negative = static_cast<std::int64_t>(~magnitude + 1);
      }
      return true;
    }
  }

  double value = 0;
  if (!integer && FastDouble(leading, int_digits, frac_begin, frac_end, exponent, value)) {
    number.kind = Number::Kind::kDouble;
    number.value = negative ? -value : value;
    number.text = std::string_view(start, static_cast<std::size_t>(q - start));
    return true;
  }
  const auto [end, ec] = std::from_chars(start, q, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range || end != q) {
    // Out of range either way: too large, or so small it rounds to zero. The
    // decimal exponent of the first digit that is not zero tells which.
    long long magnitude = 0;
    if (*int_begin != '0') {
      magnitude = static_cast<long long>(int_digits) - 1 + exponent;
    } else {
      const char* first = frac_begin;
      while (first != frac_end && *first == '0') ++first;
      magnitude = -static_cast<long long>(first - frac_begin) - 1 + exponent;
    }
    if (magnitude > 0) return Fail(ReadError::kNumberTooBig, start);
    value = negative ? -0.0 : 0.0;
  }
  number.kind = Number::Kind::kDouble;
  number.value = value;
  number.text = std::string_view(start, static_cast<std::size_t>(q - start));
  return true;
}

}  // namespace reader_detail

std::string TextPosition(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

const char* ReadErrorText(ReadError error) {
  switch (error) {
    case ReadError::kNone:
      return "No error.";
    case ReadError::kDocumentEmpty:
      return "The document is empty.";
    case ReadError::kRootNotSingular:
      return "The document root must not be followed by other values.";
    case ReadError::kValueInvalid:
      return "Invalid value.";
    case ReadError::kObjectMissName:
      return "Missing a name for object member.";
    case ReadError::kObjectMissColon:
      return "Missing a colon after a name of object member.";
    case ReadError::kObjectMissCommaOrCurlyBracket:
      return "Missing a comma or '}' after an object member.";
    case ReadError::kArrayMissCommaOrSquareBracket:
      return "Missing a comma or ']' after an array element.";
    case ReadError::kStringUnicodeEscapeInvalidHex:
      return "Incorrect hex digit after \\u escape in string.";
    case ReadError::kStringUnicodeSurrogateInvalid:
      return "The surrogate pair in string is invalid.";
    case ReadError::kStringEscapeInvalid:
      return "Invalid escape character in string.";
    case ReadError::kStringMissQuotationMark:
      return "Missing a closing quotation mark in string.";
    case ReadError::kNumberTooBig:
      return "Number too big to be stored in double.";
    case ReadError::kNumberMissFraction:
      return "Miss fraction part in number.";
    case ReadError::kNumberMissExponent:
      return "Miss exponent in number.";
    case ReadError::kTooDeep:
      return "Nested too deep.";
    case ReadError::kRootNotContainer:
      return "The top-level value is not an object or an array.";
    case ReadError::kStopped:
      return "Stopped by the receiver of the events.";
  }
  return "Unknown error.";
}

}  // namespace tarnel::json::internal
