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

bool IsWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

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

// Where the reader stands between tokens, named as the grammar goes: the
// value or the member that must come next.
enum class State {
  kStart,              // before the top-level value
  kFinish,             // after it
  kObjectInitial,      // after '{'
  kMemberKey,          // after a member's name
  kKeyValueDelimiter,  // after the ':'
  kMemberValue,        // after a member's value
  kMemberDelimiter,    // after a ',' in an object
  kArrayInitial,       // after '['
  kElement,            // after an element
  kElementDelimiter,   // after a ',' in an array
};

class Reader {
 public:
  Reader(std::string& text, EventSink& sink)
      : base_(text.data()), end_(text.data() + text.size()), sink_(sink) {}

  ReadResult Run();

 private:
  struct Frame {
    State after;  // the state once the container is closed
    bool object;
    std::size_t count = 0;
  };

  std::size_t Offset(const char* p) const { return static_cast<std::size_t>(p - base_); }
  bool Fail(ReadError error, const char* at) {
    result_ = {error, Offset(at)};
    return false;
  }

  const char* SkipWhitespace(const char* p) const {
    // Indentation comes in runs of spaces: pass eight at a time.
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
    while (IsWhitespace(*p)) {
      ++p;
      std::uint64_t word;
      while (end_ - p >= 8 && (std::memcpy(&word, p, sizeof word), word == kSpaces)) p += 8;
    }
    return p;
  }

  bool Open(char*& p, bool object, State after);
  bool Close(char*& p);
  bool Scalar(char*& p, EventSink& sink);
  bool String(char*& p, bool key, EventSink& sink);
  bool Literal(char*& p, EventSink& sink);
  bool Number(char*& p, EventSink& sink);
  bool Hex4(const char*& p, const char* escape, unsigned& value);
  // The error of a text that ends, or goes on wrongly, in `state`.
  bool FailIn(State state, const char* at);

  char* const base_;
  const char* const end_;
  EventSink& sink_;
  ReadResult result_;
  std::vector<Frame> stack_;
};

bool Reader::FailIn(State state, const char* at) {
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

bool Reader::Open(char*& p, bool object, State after) {
  if (stack_.size() >= kMaxDepth) return Fail(ReadError::kTooDeep, p);
  if (!(object ? sink_.StartObject() : sink_.StartArray())) return Fail(ReadError::kStopped, p);
  stack_.push_back({after, object});
  ++p;
  return true;
}

bool Reader::Close(char*& p) {
  const Frame frame = stack_.back();
  stack_.pop_back();
  if (!(frame.object ? sink_.EndObject(frame.count) : sink_.EndArray(frame.count))) {
    return Fail(ReadError::kStopped, p);
  }
  ++p;
  return true;
}

bool Reader::Hex4(const char*& p, const char* escape, unsigned& value) {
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

bool Reader::String(char*& p, bool key, EventSink& sink) {
  // Decoded bytes go to `out`, which never passes `in`: every escape is at
  // least as long as what it stands for.
  char* const begin = p + 1;
  char* out = begin;
  const char* in = begin;
  for (;;) {
    // Runs of plain bytes, eight at a time while the text has them.
    while (end_ - in >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in, sizeof word);
      if (HasSpecialStringByte(word)) break;
      if (out != in) std::memcpy(out, &word, sizeof word);
      in += 8;
      out += 8;
    }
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
  const std::string_view text(begin, static_cast<std::size_t>(out - begin));
  p = const_cast<char*>(in) + 1;
  if (!(key ? sink.Key(text) : sink.String(text))) return Fail(ReadError::kStopped, p);
  return true;
}

bool Reader::Literal(char*& p, EventSink& sink) {
  static constexpr std::string_view kWords[] = {"null", "true", "false"};
  const std::string_view word = kWords[*p == 'n' ? 0 : *p == 't' ? 1 : 2];
  // The first letter chose the word; the error is at the first byte after
  // the letters that match.
  std::size_t i = 1;
  while (i < word.size() && p[i] == word[i]) ++i;
  if (i < word.size()) return Fail(ReadError::kValueInvalid, p + i);
  p += word.size();
  const bool accepted = word[0] == 'n' ? sink.Null() : sink.Bool(word[0] == 't');
  if (!accepted) return Fail(ReadError::kStopped, p);
  return true;
}

bool Reader::Number(char*& p, EventSink& sink) {
  const char* const start = p;
  const char* q = p;
  const bool negative = *q == '-';
  if (negative) ++q;
  const char* const int_begin = q;
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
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
    // Nineteen digits always fit 64 bits; a twentieth may not.
    const char* const last = int_digits == 20 ? int_end - 1 : int_end;
    std::uint64_t magnitude = 0;
    for (const char* d = int_begin; d != last; ++d) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
    }
    bool fits = true;
    if (last != int_end) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      const auto digit = static_cast<std::uint64_t>(*last - '0');
      fits = magnitude < kMax / 10 || (magnitude == kMax / 10 && digit <= kMax % 10);
      magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kInt64MinMagnitude = std::uint64_t{1} << 63;
    if (fits && (!negative || magnitude <= kInt64MinMagnitude)) {
      bool accepted;
      if (!negative || magnitude == 0) {
        accepted = sink.Uint64(magnitude);
      } else {
        // -(2^63) has no positive int64: negate in unsigned arithmetic.
        accepted = sink.Int64(static_cast<std::int64_t>(~magnitude + 1));
      }
      if (!accepted) return Fail(ReadError::kStopped, start);
      return true;
    }
  }

  double value = 0;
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
  if (!sink.Double(value, std::string_view(start, static_cast<std::size_t>(q - start)))) {
    return Fail(ReadError::kStopped, start);
  }
  return true;
}

bool Reader::Scalar(char*& p, EventSink& sink) {
  switch (*p) {
    case '"':
      return String(p, false, sink);
    case 'n':
    case 't':
    case 'f':
      return Literal(p, sink);
    default:
      return Number(p, sink);
  }
}

ReadResult Reader::Run() {
  char* p = const_cast<char*>(SkipWhitespace(base_));
  State state = State::kStart;
  const char* scalar_root = nullptr;  // a top-level value that is no container
  // The state a value just read leaves the reader in.
  auto after_value = [&] {
    ++stack_.back().count;
    return stack_.back().object ? State::kMemberValue : State::kElement;
  };
  while (*p != '\0') {
    const char c = *p;
    bool ok = true;
    switch (state) {
      case State::kStart:
        if (c == '{' || c == '[') {
          ok = Open(p, c == '{', State::kFinish);
          state = c == '{' ? State::kObjectInitial : State::kArrayInitial;
        } else if (c == ']' || c == '}' || c == ',' || c == ':') {
          ok = FailIn(state, p);
        } else {
          // Read to find its errors; what follows it is judged as after any
          // top-level value, and only then is the text refused for it.
          IgnoringSink ignore;  // a top-level scalar is read only to find its errors
          scalar_root = p;
          ok = Scalar(p, ignore);
          state = State::kFinish;
        }
        break;
      case State::kFinish:
        ok = FailIn(state, p);
        break;
      case State::kObjectInitial:
      case State::kMemberDelimiter:
        if (c == '"') {
          ok = String(p, true, sink_);
          state = State::kMemberKey;
        } else if (c == '}' && state == State::kObjectInitial) {
          state = stack_.back().after;
          ok = Close(p);
        } else {
          ok = FailIn(state, p);
        }
        break;
      case State::kMemberKey:
        if (c == ':') {
          ++p;
          state = State::kKeyValueDelimiter;
        } else {
          ok = FailIn(state, p);
        }
        break;
      case State::kKeyValueDelimiter:
      case State::kArrayInitial:
      case State::kElementDelimiter: {
        const bool in_object = state == State::kKeyValueDelimiter;
        if (c == '{' || c == '[') {
          ok = Open(p, c == '{', in_object ? State::kMemberValue : State::kElement);
          if (ok) ++stack_[stack_.size() - 2].count;
          state = c == '{' ? State::kObjectInitial : State::kArrayInitial;
        } else if (c == ']' && state == State::kArrayInitial) {
          state = stack_.back().after;
          ok = Close(p);
        } else if (c == ']' || c == '}' || c == ',' || c == ':') {
          ok = FailIn(state, p);
        } else {
          ok = Scalar(p, sink_);
          state = after_value();
        }
        break;
      }
      case State::kMemberValue:
      case State::kElement: {
        const bool in_object = state == State::kMemberValue;
        if (c == (in_object ? '}' : ']')) {
          state = stack_.back().after;
          ok = Close(p);
        } else if (c == ',') {
          ++p;
          state = in_object ? State::kMemberDelimiter : State::kElementDelimiter;
        } else {
          ok = FailIn(state, p);
        }
        break;
      }
    }
    if (!ok) return result_;
    p = const_cast<char*>(SkipWhitespace(p));
  }
  if (state != State::kFinish) {
    FailIn(state, p);
  } else if (scalar_root != nullptr) {
    Fail(ReadError::kRootNotContainer, scalar_root);
  }
  return result_;
}

}  // namespace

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

ReadResult ReadJson(std::string& text, EventSink& sink) { return Reader(text, sink).Run(); }

}  // namespace tarnel::json::internal
