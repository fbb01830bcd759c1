// How Variants and JSON values map onto each other, in one place for the
// document model, the store's files and the tests.
//
// Both directions speak the reader's events (EventHandler in
// jsonreader_internal.h): EmitVariant sends a Variant as such events to any
// handler, a TextWriter among them; VariantBuilder builds a Variant from them,
// from the reader as well. Not installed; not part of the library's boundary.
#ifndef COMMON_JSON_JSONVARIANT_INTERNAL_H_
#define COMMON_JSON_JSONVARIANT_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/document.h"
#include "common/json/jsonreader_internal.h"
#include "common/json/jsontext_internal.h"
#include "common/utils/variant.h"

namespace tarnel::json::internal {

// Returns whether an object or array with `depth` objects and arrays around
// it is too deep to be written; such a container is written as null, so that
// every text written can be read again.
inline bool TooDeep(unsigned depth) { return depth >= kMaxDepth; }

// Returns whether `value` has a JSON form. One without (no kind of today's
// Variant) leaves a value alone in FromVariant and is null inside containers.
inline bool HasJsonForm(const utils::Variant& value) {
  switch (value.GetType()) {
    case utils::Variant::kEmpty:
    case utils::Variant::kBool:
    case utils::Variant::kInt:
    case utils::Variant::kInt64:
    case utils::Variant::kDouble:
    case utils::Variant::kString:
    case utils::Variant::kVector:
    case utils::Variant::kMap:
      return true;
    default:
      return false;
  }
}

// Returns the Variant of a JSON integer: unsigned kinds first, so that 0 to
// 4294967295 is an unsigned int, a larger value an unsigned long long, a
// negative one an int when it fits, else a long long.
utils::Variant IntegerVariant(std::uint64_t value);
utils::Variant IntegerVariant(std::int64_t value);

// Sends `value`, which sits inside `depth` objects and arrays, to `out` as
// events, ignoring what they return: empty as null, bool, int and long long as
// integers (a long long kept unsigned above 9223372036854775807 as Uint64),
// double (with no text), string up to its first null character, vector as
// array, map as object in map order. Objects and arrays that are TooDeep, and
// kinds without a JSON form, become null. `scratch` holds the UTF-8 of one
// string at a time.
template <EventHandler Out>
void EmitVariant(const utils::Variant& value, Out& out, unsigned depth, std::string& scratch) {
  using utils::Variant;
  switch (value.GetType()) {
    case Variant::kBool:
      out.Bool(static_cast<bool>(value));
      break;
    case Variant::kInt:
      out.Int64(static_cast<int>(value));
      break;
    case Variant::kInt64:
      if (value.IsLargeUnsigned()) {
        out.Uint64(value.GetLargeUnsigned());
      } else {
        out.Int64(static_cast<long long>(value));
      }
      break;
    case Variant::kDouble:
      out.Double(static_cast<double>(value), {});
      break;
    case Variant::kString:
      out.String(ToDocumentText(value.GetString(), scratch));
      break;
    case Variant::kVector:
      if (TooDeep(depth)) {
        out.Null();
        break;
      }
      out.StartArray();
      for (const Variant& element : value.GetVector())
        EmitVariant(element, out, depth + 1, scratch);
      out.EndArray(value.GetVector().size());
      break;
    case Variant::kMap:
      if (TooDeep(depth)) {
        out.Null();
        break;
      }
      out.StartObject();
      for (const auto& [key, element] : value.GetMap()) {
        out.Key(ToDocumentText(key, scratch));
        EmitVariant(element, out, depth + 1, scratch);
      }
      out.EndObject(value.GetMap().size());
      break;
    default:
      out.Null();
      break;
  }
}

// Builds one Variant from events, the reader's or EmitVariant's: integers by
// IntegerVariant, strings and names up to their first null character, arrays
// as vectors, objects as maps in which the first of two members with one name
// wins. Always goes on.
class VariantBuilder {
 public:
  // The events are inline, so that a sender that ignores what they return
  // and the counts pays for neither.
  bool Null() { return Put(utils::Variant()); }
  bool Bool(bool value) { return Put(utils::Variant(value)); }
  bool Int64(std::int64_t value) { return Put(IntegerVariant(value)); }
  bool Uint64(std::uint64_t value) { return Put(IntegerVariant(value)); }
  bool Double(double value, std::string_view /*text*/) { return Put(utils::Variant(value)); }
  bool String(std::string_view utf8) { return Put(utils::Variant(FromDocumentText(utf8))); }
  bool Key(std::string_view utf8) {
    stack_.back().key = FromDocumentText(utf8);
    return true;
  }
  bool StartObject() { return Open(true); }
  bool StartArray() { return Open(false); }
  bool EndObject(std::size_t /*members*/) { return Close(); }
  bool EndArray(std::size_t /*elements*/) { return Close(); }
  // Makes room for `count` elements in the array just started.
  void ReserveElements(std::size_t count);

  // Returns whether the events since the last Take make one whole value.
  bool done() const { return done_; }
  // Hands out the value built and starts anew.
  utils::Variant Take() {
    done_ = false;
    return std::move(result_);
  }

 private:
  struct Frame {
    explicit Frame(bool object)
        : value(object ? utils::Variant(utils::VariantMap())
                       : utils::Variant(utils::VariantVector())) {}
    utils::Variant value;
    utils::tarnel_ustring key;  // the pending member name, in an object
  };

  bool Put(utils::Variant&& value) {
    Add(std::move(value));
    return true;
  }
  bool Open(bool object) {
    stack_.emplace_back(object);
    return true;
  }
  bool Close() {
    End();
    return true;
  }
  void End();
  void Add(utils::Variant&& value);

  std::vector<Frame> stack_;
  utils::Variant result_;
  bool done_ = false;
};

}  // namespace tarnel::json::internal

#endif  // COMMON_JSON_JSONVARIANT_INTERNAL_H_
