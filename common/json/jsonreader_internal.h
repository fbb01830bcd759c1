// A streaming reader of JSON texts, for code that builds its own structures
// from a text instead of walking a Document.
//
// ParseEvents accepts exactly the texts Document::Load accepts (an object or
// an array at the top, at most kMaxDepth levels deep, strict JSON with doubles
// rounded correctly) and reports their content as Value::ToVariant would see
// it. Not installed; not part of the library's boundary.
#ifndef COMMON_JSON_JSONREADER_INTERNAL_H_
#define COMMON_JSON_JSONREADER_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/utils/variant.h"

namespace tarnel::json::internal {

// Receives the events of one text in order; returning false stops the parse,
// which then fails.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool StartObject() = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;
  // A member's name in UTF-8, whole (a "\u0000" escape may put a null
  // character inside it).
  virtual bool Key(std::string_view utf8) = 0;
  // A string value in UTF-8, whole, as Key.
  virtual bool String(std::string_view utf8) = 0;
  // A number, true, false or null, as Value::ToVariant converts it, and its
  // value when it is an integer that Value::IsUint64 would accept.
  virtual bool Scalar(utils::Variant value, std::optional<std::uint64_t> as_uint64) = 0;
};

// Parses `text`, which ends at its first null byte; false when Document::Load
// would refuse it (the sink may have seen part of it then). The text is used
// as the parser's scratch space: strings are decoded in place, so the views
// handed to the sink are valid only during the call, and the text is
// changed.
bool ParseEvents(char* text, EventSink& sink);

}  // namespace tarnel::json::internal

#endif  // COMMON_JSON_JSONREADER_INTERNAL_H_
