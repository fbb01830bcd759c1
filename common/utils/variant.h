// Variant: a tagged value of one of the kinds a preference can hold.
//
// GetType() gives the kind's code: 0 empty, 1 bool, 4 32-bit integer, 5 64-bit
// integer, 7 double, 8 string, 10 vector, 11 map. Each reader is meant for its
// own codes; called for another kind it returns a zero value (never undefined).
#ifndef COMMON_UTILS_VARIANT_H_
#define COMMON_UTILS_VARIANT_H_

#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/utils/export.h"
#include "common/utils/ustring.h"

namespace tarnel::utils {

class Variant;

// Orders strings by tarnel_ustring::compare (code unit order, case-sensitive).
struct UStringLess {
  // Returns whether `a` sorts before `b`.
  bool operator()(const tarnel_ustring& a, const tarnel_ustring& b) const {
    return a.compare(b) < 0;
  }
};

// The vector kind of a Variant.
using VariantVector = std::vector<Variant>;
// The map kind of a Variant: values by key, in code-unit order.
using VariantMap = std::map<tarnel_ustring, Variant, UStringLess>;

// A value of one of a few kinds, with the type code of its kind. Copies are
// deep. A reader of another kind than the one held returns a zero value
// (false, 0, an empty string, vector or map) and never throws.
class TARNEL_EXPORT Variant {
 public:
  // The type codes that GetType returns.
  enum Type : int {
    kEmpty = 0,    // no value
    kBool = 1,     // bool
    kInt = 4,      // signed 32-bit integer
    kInt64 = 5,    // 64-bit integer, signed (or unsigned above INT64_MAX)
    kDouble = 7,   // double
    kString = 8,   // tarnel_ustring
    kVector = 10,  // VariantVector
    kMap = 11,     // VariantMap
  };

  // Makes an empty variant (code 0).
  Variant() = default;
  // Makes a variant of `value`'s kind: bool (code 1), int (4), 64-bit integer
  // (5), double (7), string (8), vector (10) or map (11).
  Variant(bool value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  Variant(int value) : value_(value) {}   // NOLINT(google-explicit-constructor)
  // Up to 2147483647 an unsigned int is a 32-bit integer (code 4); above, a
  // 64-bit one (code 5) of the same value.
  Variant(unsigned int value);  // NOLINT(google-explicit-constructor)
  // A long long is a 64-bit integer (code 5), whatever its value.
  Variant(long long value) : value_(static_cast<std::int64_t>(value)) {}  // NOLINT
  // Above 9223372036854775807 the value is kept unsigned (code 5 still), so
  // that it is written back unchanged; operator long long then wraps.
  Variant(unsigned long long value);  // NOLINT
  // Make a variant of the value's kind, as above: a long and an unsigned long
  // as a long long and an unsigned long long do, a double (code 7), a string
  // (8), a vector (10), a map (11).
  Variant(long value) : Variant(static_cast<long long>(value)) {}                    // NOLINT
  Variant(unsigned long value) : Variant(static_cast<unsigned long long>(value)) {}  // NOLINT
  Variant(double value) : value_(value) {}                                           // NOLINT
  Variant(const tarnel_ustring& value) : value_(value) {}                            // NOLINT
  Variant(tarnel_ustring&& value) : value_(std::move(value)) {}                      // NOLINT
  Variant(const VariantVector& value) : value_(value) {}                             // NOLINT
  Variant(VariantVector&& value) : value_(std::move(value)) {}                       // NOLINT
  Variant(const VariantMap& value) : value_(value) {}                                // NOLINT
  Variant(VariantMap&& value) : value_(std::move(value)) {}                          // NOLINT
  // A pointer is not a bool: reject string literals (UTF-8 or UTF-16) and other
  // pointers outright instead of letting them convert to true.
  template <typename T>
  Variant(T*) = delete;

  // Copy (deeply), move, end.
  Variant(const Variant&) = default;
  Variant(Variant&&) = default;
  ~Variant() = default;
  // Assignment takes the source out before the held value is replaced, so that
  // the source may be a part of this variant (v = v.GetVector()[0]).
  Variant& operator=(const Variant& other) {
    Variant copy(other);
    value_ = std::move(copy.value_);
    return *this;
  }
  // As the copy assignment; `other` is left empty.
  Variant& operator=(Variant&& other) noexcept(std::is_nothrow_move_assignable_v<Value>) {
    Variant moved(std::move(other));
    value_ = std::move(moved.value_);
    return *this;
  }

  // Returns the type code of the held value.
  int GetType() const;
  // Replaces the held value by a copy of `other`'s (which may be part of this one).
  void Set(const Variant& other) { *this = other; }

  // Returns the held bool; false for any other kind.
  explicit operator bool() const;
  // Returns the held 32-bit integer; 0 for any other kind (a 64-bit integer
  // included).
  explicit operator int() const;
  // Returns the held integer of either width (a large unsigned one wraps); 0
  // for any other kind.
  explicit operator long long() const;
  // Returns the held double; 0.0 for any other kind (integers included).
  explicit operator double() const;
  // Return the held string, vector or map; for any other kind, a fresh empty
  // one that belongs to the calling thread (writing into it changes nothing).
  const tarnel_ustring& GetString() const;
  tarnel_ustring& GetString();
  const VariantVector& GetVector() const;
  VariantVector& GetVector();
  const VariantMap& GetMap() const;
  VariantMap& GetMap();

  // True when a 64-bit integer is held as an unsigned value above INT64_MAX.
  bool IsLargeUnsigned() const { return std::holds_alternative<std::uint64_t>(value_); }
  // Returns a large unsigned value (see IsLargeUnsigned), else 0.
  std::uint64_t GetLargeUnsigned() const;

  // Returns whether both hold the same kind (as stored, so a signed and an
  // unsigned 64-bit integer differ) and equal values.
  friend bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

 private:
  using Value = std::variant<std::monostate, bool, int, std::int64_t, std::uint64_t, double,
                             tarnel_ustring, VariantVector, VariantMap>;
  Value value_;
};

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_VARIANT_H_
