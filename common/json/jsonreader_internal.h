// The one reader of JSON texts: turns a text into events for the document
// model, the store's files and the prefs tool alike.
//
// The language is strict JSON: one object or array at the top, surrounded by
// optional whitespace (space, tab, line feed, carriage return), at most
// kMaxDepth objects and arrays deep. Bytes inside strings that are not UTF-8
// are passed on as they stand. A number becomes an integer event when its
// text has no fraction and no exponent and its value fits 64 bits (Uint64 for
// a value from 0 up, Int64 below 0); every other number is converted with
// std::from_chars, correctly rounded and in every locale, and fails the text
// only when its magnitude is too large for a double (a value too small for
// one reads as zero of its sign).
//
// Errors are reported with a code and the byte offset at which the text goes
// wrong. Not installed and not exported; the prefs tool and the tests reach
// it through the static archive of the library's objects.
#ifndef COMMON_JSON_JSONREADER_INTERNAL_H_
#define COMMON_JSON_JSONREADER_INTERNAL_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json/document.h"
#include "common/utils/export.h"

namespace tarnel::json::internal {

// The one vocabulary of JSON events, spoken by the reader and understood by
// every writer and builder of the library (TextWriter, VariantBuilder, the
// document model's tree): a handler of these events can take them from the
// reader, from a Variant (EmitVariant) or from a document's tree alike, so that
// a reader is piped into a writer or a builder with no glue in between. Every
// event returns whether to go on; false from a handler stops the reader, which
// then fails with ReadError::kStopped. Writers and builders always go on.
//
// - StartObject(), EndObject(members), StartArray(), EndArray(elements):
//   `members` and `elements` count what the container held.
// - Key(utf8): a member's name in UTF-8, whole (a "\u0000" escape may put a
//   null character inside it); the next event is the member's value.
// - String(utf8): a string value in UTF-8, whole, as Key.
// - Null(), Bool(value).
// - Int64(value): an integer below 0 (a sender that is no reader may send
//   any int64 here); Uint64(value): an integer from 0 up.
// - Double(value, text): a number with a fraction or an exponent, or an
//   integer beyond 64 bits. `text` is the number as written, valid during the
//   call; empty when the number was not read from a text.
//
// The strings handed to an event are valid only during the call.
template <typename Handler>
concept EventHandler = requires(Handler& handler, std::string_view utf8, std::size_t count,
                                bool flag, std::int64_t negative, std::uint64_t natural,
                                double number) {
  { handler.StartObject() } -> std::convertible_to<bool>;
  { handler.EndObject(count) } -> std::convertible_to<bool>;
  { handler.StartArray() } -> std::convertible_to<bool>;
  { handler.EndArray(count) } -> std::convertible_to<bool>;
  { handler.Key(utf8) } -> std::convertible_to<bool>;
  { handler.String(utf8) } -> std::convertible_to<bool>;
  { handler.Null() } -> std::convertible_to<bool>;
  { handler.Bool(flag) } -> std::convertible_to<bool>;
  { handler.Int64(negative) } -> std::convertible_to<bool>;
  { handler.Uint64(natural) } -> std::convertible_to<bool>;
  { handler.Double(number, utf8) } -> std::convertible_to<bool>;
};

// The events as virtual functions, for a handler that is passed around by
// reference to its base; off the hot paths, where a call through a table
// costs nothing that matters. The reader calls a final class directly.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool StartObject() = 0;
  virtual bool EndObject(std::size_t members) = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray(std::size_t elements) = 0;
  virtual bool Key(std::string_view utf8) = 0;
  virtual bool String(std::string_view utf8) = 0;
  virtual bool Null() = 0;
  virtual bool Bool(bool value) = 0;
  virtual bool Int64(std::int64_t value) = 0;
  virtual bool Uint64(std::uint64_t value) = 0;
  virtual bool Double(double value, std::string_view text) = 0;
};

// Takes every event and keeps nothing, for a read that asks only whether and
// where a text goes wrong. A sink that wants only some events derives from it
// and overrides those.
class IgnoringSink : public EventSink {
 public:
  bool StartObject() override { return true; }
  bool EndObject(std::size_t) override { return true; }
  bool StartArray() override { return true; }
  bool EndArray(std::size_t) override { return true; }
  bool Key(std::string_view) override { return true; }
  bool String(std::string_view) override { return true; }
  bool Null() override { return true; }
  bool Bool(bool) override { return true; }
  bool Int64(std::int64_t) override { return true; }
  bool Uint64(std::uint64_t) override { return true; }
  bool Double(double, std::string_view) override { return true; }
};

enum class ReadError {
  kNone,
  kDocumentEmpty,
  kRootNotSingular,
  kValueInvalid,
  kObjectMissName,
  kObjectMissColon,
  kObjectMissCommaOrCurlyBracket,
  kArrayMissCommaOrSquareBracket,
  kStringUnicodeEscapeInvalidHex,
  kStringUnicodeSurrogateInvalid,
  kStringEscapeInvalid,
  kStringMissQuotationMark,
  kNumberTooBig,
  kNumberMissFraction,
  kNumberMissExponent,
  // An object or array opened at depth kMaxDepth (offset: its bracket).
  kTooDeep,
  // The top-level value is a string, a number, true, false or null (offset:
  // its first byte).
  kRootNotContainer,
  // The sink returned false.
  kStopped,
};

struct ReadResult {
  ReadError error = ReadError::kNone;
  // The byte offset of the error in the text.
  std::size_t offset = 0;

  bool ok() const { return error == ReadError::kNone; }
};

// Returns one English sentence saying what the error is ("Invalid value.").
const char* ReadErrorText(ReadError error);

// Returns where the byte `offset` of `text` lies, as "line:column" (both from
// 1; a column counts UTF-8 characters).
std::string TextPosition(std::string_view text, std::size_t offset);

namespace reader_detail {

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

// A number as read: which event it makes and with what.
struct Number {
  enum class Kind { kUint64, kInt64, kDouble } kind;
  std::uint64_t natural = 0;
  std::int64_t negative = 0;
  double value = 0;
  std::string_view text;  // as written
};

// What the reader does whatever the handler: the stack of open containers,
// the errors, and the decoding of tokens. Compiled once, in jsonreader.cpp.
class ReaderBase {
 protected:
  struct Frame {
    State after;  // the state once the container is closed
    bool object;
    std::size_t count = 0;
  };

  explicit ReaderBase(std::string& text) : base_(text.data()), end_(text.data() + text.size()) {}

  std::size_t Offset(const char* p) const { return static_cast<std::size_t>(p - base_); }
  bool Fail(ReadError error, const char* at) {
    result_ = {error, Offset(at)};
    return false;
  }
  // The error of a text that ends, or goes on wrongly, in `state`.
  bool FailIn(State state, const char* at);

  static bool IsWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  const char* SkipWhitespace(const char* p) const {
    // Indentation comes in runs of spaces: pass sixteen at a time up to the
    // first byte that is no space, where the processor can, else eight.
    while (IsWhitespace(*p)) {
      ++p;
#if defined(__SSE2__)
      while (end_ - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto spaces =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
        if (spaces != 0xFFFF) {
          p += __builtin_ctz(~spaces);
          break;
        }
        p += 16;
      }
#endif
      constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
      std::uint64_t word;
      while (end_ - p >= 8 && (std::memcpy(&word, p, sizeof word), word == kSpaces)) p += 8;
    }
    return p;
  }

  // Each reads the token at `p` and moves `p` past it; false on an error.
  // The string at its quotation mark, decoded in place into `utf8`.
  bool DecodeString(char*& p, std::string_view& utf8);
  // null, true or false; `first` is its first letter.
  bool ReadLiteral(char*& p, char& first);
  bool ReadNumber(char*& p, Number& number);

  char* const base_;
  const char* const end_;
  ReadResult result_;
  std::vector<Frame> stack_;

 private:
  bool Hex4(const char*& p, const char* escape, unsigned& value);
};

template <EventHandler Handler>
class Reader : private ReaderBase {
 public:
  Reader(std::string& text, Handler& handler) : ReaderBase(text), handler_(handler) {}

  ReadResult Run();

 private:
  bool Open(char*& p, bool object, State after) {
    if (stack_.size() >= kMaxDepth) return Fail(ReadError::kTooDeep, p);
    if (!(object ? handler_.StartObject() : handler_.StartArray())) {
      return Fail(ReadError::kStopped, p);
    }
    stack_.push_back({after, object});
    ++p;
    return true;
  }

  bool Close(char*& p) {
    const Frame frame = stack_.back();
    stack_.pop_back();
    if (!(frame.object ? handler_.EndObject(frame.count) : handler_.EndArray(frame.count))) {
      return Fail(ReadError::kStopped, p);
    }
    ++p;
    return true;
  }

  template <typename Sink>
  bool String(char*& p, bool key, Sink& sink) {
    std::string_view utf8;
    if (!DecodeString(p, utf8)) return false;
    if (!(key ? sink.Key(utf8) : sink.String(utf8))) return Fail(ReadError::kStopped, p);
    return true;
  }

  template <typename Sink>
  bool Scalar(char*& p, Sink& sink) {
    const char* const start = p;
    bool accepted;
    switch (*p) {
      case '"':
        return String(p, false, sink);
      case 'n':
      case 't':
      case 'f': {
        char word;
        if (!ReadLiteral(p, word)) return false;
        accepted = word == 'n' ? sink.Null() : sink.Bool(word == 't');
        if (!accepted) return Fail(ReadError::kStopped, p);
        return true;
      }
      default: {
        Number number;
        if (!ReadNumber(p, number)) return false;
        switch (number.kind) {
          case Number::Kind::kUint64:
            accepted = sink.Uint64(number.natural);
            break;
          case Number::Kind::kInt64:
            accepted = sink.Int64(number.negative);
            break;
          default:
            accepted = sink.Double(number.value, number.text);
            break;
        }
        if (!accepted) return Fail(ReadError::kStopped, start);
        return true;
      }
    }
  }

  Handler& handler_;
};

template <EventHandler Handler>
ReadResult Reader<Handler>::Run() {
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
          IgnoringSink ignore;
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
          ok = String(p, true, handler_);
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
          ok = Scalar(p, handler_);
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

}  // namespace reader_detail

// Reads `text` up to its first null byte and hands its content to `handler`
// as events. The text is the reader's scratch space: strings are decoded in
// place, so the views handed to the handler are valid only during the call,
// and the text is changed (its length is not). On an error the handler may
// have seen part of the text. The reader calls the handler's own type: a
// final class is called directly, a reference to EventSink through its table.
template <EventHandler Handler>
ReadResult ReadJson(std::string& text, Handler& handler) {
  return reader_detail::Reader<Handler>(text, handler).Run();
}

}  // namespace tarnel::json::internal

#endif  // COMMON_JSON_JSONREADER_INTERNAL_H_
