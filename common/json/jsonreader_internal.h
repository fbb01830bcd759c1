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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utils/export.h"

namespace tarnel::json::internal {

// Receives the events of one text in order; returning false stops the parse,
// which then fails with ReadError::kStopped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool StartObject() = 0;
  // `members` and `elements` count what the container held.
  virtual bool EndObject(std::size_t members) = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray(std::size_t elements) = 0;
  // A member's name in UTF-8, whole (a "\u0000" escape may put a null
  // character inside it).
  virtual bool Key(std::string_view utf8) = 0;
  // A string value in UTF-8, whole, as Key.
  virtual bool String(std::string_view utf8) = 0;
  virtual bool Null() = 0;
  virtual bool Bool(bool value) = 0;
  // An integer below 0.
  virtual bool Int64(std::int64_t value) = 0;
  // An integer from 0 up.
  virtual bool Uint64(std::uint64_t value) = 0;
  // A number with a fraction or an exponent, or an integer beyond 64 bits.
  // `text` is the number as written, valid during the call.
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

// Reads `text` up to its first null byte and hands its content to `sink`.
// The text is the reader's scratch space: strings are decoded in place, so the
// views handed to the sink are valid only during the call, and the text is
// changed (its length is not). On an error the sink may have seen part of
// the text.
ReadResult ReadJson(std::string& text, EventSink& sink);

}  // namespace tarnel::json::internal

#endif  // COMMON_JSON_JSONREADER_INTERNAL_H_
