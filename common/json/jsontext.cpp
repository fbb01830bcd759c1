#include "common/json/jsontext_internal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarnel::json::internal {
namespace {

char* WriteExponent(int exponent, char* p) {
  *p++ = 'e';
  if (exponent < 0) {
    *p++ = '-';
    exponent = -exponent;
  }
  return std::to_chars(p, p + 4, exponent).ptr;
}

// Escape of each byte below 0x80: 0 copies it, 'u' writes \u00XX, anything
// else is the letter after the backslash.
constexpr char kEscape[128] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f',  'r', 'u', 'u',  //
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  'u', 'u', 'u',  //
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    //
};

}  // namespace

std::size_t FormatDouble(double value, char* buffer) {
  if (!std::isfinite(value)) {
    std::memcpy(buffer, "null", 4);  // NOLINT(bugprone-not-null-terminated-result): counted
    return 4;
  }
  if (value == 0) {
    std::memcpy(buffer, "0.0", 3);  // NOLINT(bugprone-not-null-terminated-result): counted
    return 3;
  }
  // The standard library gives the shortest digits that read back as the
  // same double, as d.ddde±x; lay them out from the digits and the exponent.
  char sci[kDoubleBufferSize];
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific).ptr;
  char digits[20];
  int count = 0;
  const char* p = sci;
  for (; p != sci_end && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), sci_end, exponent);
  const int n = exponent + 1;  // value = 0.digits x 10^n

  char* out = buffer;
  if (value < 0) *out++ = '-';
  if (count <= n && n <= 21) {
    std::memcpy(out, digits, count);
    out += count;
    std::memset(out, '0', n - count);
    out += n - count;
    *out++ = '.';
    *out++ = '0';
  } else if (n > 0 && n <= 21) {
    std::memcpy(out, digits, n);
    out += n;
    *out++ = '.';
    std::memcpy(out, digits + n, count - n);
    out += count - n;
  } else if (n > -6 && n <= 0) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', -n);
    out += -n;
    std::memcpy(out, digits, count);
    out += count;
  } else {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, count - 1);
      out += count - 1;
    }
    out = WriteExponent(n - 1, out);
  }
  return static_cast<std::size_t>(out - buffer);
}

void AppendDouble(double value, std::string& out) {
  char buffer[kDoubleBufferSize];
  out.append(buffer, FormatDouble(value, buffer));
}

std::string_view ToDocumentText(const utils::tarnel_ustring& text, std::string& scratch) {
  scratch.clear();
  utils::AppendUtf16AsUtf8(utils::UpToFirstNull(text.units()), scratch);
  return scratch;
}

utils::tarnel_ustring FromDocumentText(std::string_view utf8) {
  utils::tarnel_ustring text;
  text.assign_utf8(utf8.substr(0, utf8.find('\0')));
  return text;
}

void AppendEscapedString(std::string_view utf8, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  // Most bytes need no escape, and most strings none at all. Room for the
  // plain run ahead as it stands, the worst case for the rest (every byte as
  // \u00XX) and the quotation marks; the bytes are written through a pointer
  // and the string trimmed after.
  std::size_t plain = PlainStringBytes(p, end);
  const std::size_t start = out.size();
  out.resize(start + plain + (utf8.size() - plain) * 6 + 2);
  char* d = out.data() + start;
  *d++ = '"';
  for (;;) {
    std::memcpy(d, p, plain);
    p += plain;
    d += plain;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    const char escape = c < 0x80 ? kEscape[c] : 0;
    if (escape == 0) {
      *d++ = static_cast<char>(c);
    } else if (escape == 'u') {
      const char text[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(d, text, sizeof text);
      d += sizeof text;
    } else {
      *d++ = '\\';
      *d++ = escape;
    }
    plain = PlainStringBytes(p, end);
  }
  *d++ = '"';
  out.resize(static_cast<std::size_t>(d - out.data()));
}

void TextWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) NewLine(counts_.size());
}

bool TextWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  counts_.push_back(0);
  return true;
}

bool TextWriter::Close(char bracket) {
  const std::size_t count = counts_.back();
  counts_.pop_back();
  if (pretty_ && count > 0) NewLine(counts_.size());
  out_.push_back(bracket);
  return true;
}

}  // namespace tarnel::json::internal
