// What an Object holds, for the stand-in's own modules (the readers and
// writers of domain files). Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_PLISTOBJECT_INTERNAL_H_
#define COMMON_PLATFORM_PLISTOBJECT_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/platform/userdefaults.h"

namespace tarnel::platform {

// An integer as the files hold it: 64 bits, negative values in two's
// complement; `is_unsigned` marks a value of 2^63 or more (not a negative one).
struct PlistInteger {
  std::uint64_t bits = 0;
  bool is_unsigned = false;
};
// Seconds since 2001-01-01 00:00 UTC.
struct PlistDate {
  double seconds = 0;
};
struct PlistUid {
  std::uint64_t value = 0;
};
// Bytes of a data element.
struct PlistData {
  std::string bytes;
};
struct PlistArray {
  std::vector<Object> items;
};
// Entries in the order their keys were first set; each key once.
struct PlistDictionary {
  std::vector<std::pair<std::u16string, Object>> entries;
};

struct ObjectNode {
  std::variant<bool, PlistInteger, double, std::u16string, PlistDictionary, PlistArray, PlistData,
               PlistDate, PlistUid>
      value;
};

// Reaches the node of an Object.
struct ObjectAccess {
  // Returns the object's node; null for nil.
  static const ObjectNode* Node(const Object& o) { return o.node_.get(); }

  // Returns an object holding `value`.
  template <typename T>
  static Object Make(T value) {
    Object o;
    o.node_ = std::make_shared<ObjectNode>();
    o.node_->value = std::move(value);
    return o;
  }

  // Returns the object's node to change, copying it first when another
  // object shares it (the copy shares the children until they change).
  static ObjectNode* Unique(Object& o) {
    if (!o.node_) return nullptr;
    if (o.node_.use_count() > 1) o.node_ = std::make_shared<ObjectNode>(*o.node_);
    return o.node_.get();
  }
};

// Returns a dictionary of the entries in their order; a key that comes again
// keeps its first place and takes the later value, as a reader that sets
// each entry in turn would leave it.
Object DictionaryWithEntries(std::vector<std::pair<std::u16string, Object>> entries);

// Returns whether the two objects hold the same value (dictionaries: the same
// keys with the same values, in any order).
bool SameObject(const Object& a, const Object& b);

// Returns whether the two objects are one node: what a copy-on-write copy
// keeps of an object nobody changed since.
inline bool SameNode(const Object& a, const Object& b) {
  return ObjectAccess::Node(a) == ObjectAccess::Node(b);
}

}  // namespace tarnel::platform

#endif  // COMMON_PLATFORM_PLISTOBJECT_INTERNAL_H_
