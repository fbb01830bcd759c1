// Variant: a tagged value of one of the kinds a preference can hold.
//
// GetType() gives the kind's code: 0 empty, 1 bool, 4 32-bit integer, 5 64-bit
// integer, 7 double, 8 string, 10 vector, 11 map. Each reader is meant for its
// own codes; called for another kind it returns a zero value (never undefined).
#ifndef COMMON_UTILS_VARIANT_H_
#define COMMON_UTILS_VARIANT_H_

#include <cstdint>
#include <map>
#include <utility>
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
  Variant() : kind_(Kind::kEmpty) {}
  // Makes a variant of `value`'s kind: bool (code 1), int (4), 64-bit integer
  // (5), double (7), string (8), vector (10) or map (11).
  Variant(bool value) : b_(value), kind_(Kind::kBool) {}  // NOLINT(google-explicit-constructor)
  Variant(int value) : i_(value), kind_(Kind::kInt) {}    // NOLINT(google-explicit-constructor)
  // Up to 2147483647 an unsigned int is a 32-bit integer (code 4); above, a
  // 64-bit one (code 5) of the same value.
  Variant(unsigned int value);  // NOLINT(google-explicit-constructor)
  // A long long is a 64-bit integer (code 5), whatever its value.
  Variant(long long value) : i64_(value), kind_(Kind::kInt64) {}  // NOLINT
  // Above 9223372036854775807 the value is kept unsigned (code 5 still), so
  // that it is written back unchanged; operator long long then wraps.
  Variant(unsigned long long value);  // NOLINT
  // Make a variant of the value's kind, as above: a long and an unsigned long
  // as a long long and an unsigned long long do, a double (code 7), a string
  // (8), a vector (10), a map (11).
  Variant(long value) : Variant(static_cast<long long>(value)) {}                    // NOLINT
  Variant(unsigned long value) : Variant(static_cast<unsigned long long>(value)) {}  // NOLINT
  Variant(double value) : d_(value), kind_(Kind::kDouble) {}                         // NOLINT
  Variant(const tarnel_ustring& value) : s_(value), kind_(Kind::kString) {}          // NOLINT
  Variant(tarnel_ustring&& value) : s_(std::move(value)), kind_(Kind::kString) {}    // NOLINT
  Variant(const VariantVector& value);                                               // NOLINT
  Variant(VariantVector&& value);                                                    // NOLINT
  Variant(const VariantMap& value);                                                  // NOLINT
  Variant(VariantMap&& value);                                                       // NOLINT
  // A pointer is not a bool: reject string literals (UTF-8 or UTF-16) and other
  // pointers outright instead of letting them convert to true.
  template <typename T>
  Variant(T*) = delete;

  // Copy (deeply), move, end.
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  ~Variant() { Destroy(); }
  // Assignment takes the source out before the held value is replaced, so that
  // the source may be a part of this variant (v = v.GetVector()[0]).
  Variant& operator=(const Variant& other) {
    // A string cannot hold the source, so string to string assigns in place
    // and reuses the buffer (a store rewriting its string values).
    if (kind_ == Kind::kString && other.kind_ == Kind::kString) {
      s_ = other.s_;
      return *this;
    }
    Variant copy(other);
    Destroy();
    TakeFrom(copy);
    return *this;
  }
  // As the copy assignment; `other` is left empty.
  Variant& operator=(Variant&& other) noexcept {
    Variant moved(std::move(other));
    Destroy();
    TakeFrom(moved);
    return *this;
  }

  // Returns the type code of the held value.
  int GetType() const { return kTypeCodes[static_cast<int>(kind_)]; }
  // Replaces the held value by a copy of `other`'s (which may be part of this one).
  void Set(const Variant& other) { *this = other; }

  // Returns the held bool; false for any other kind.
  explicit operator bool() const { return kind_ == Kind::kBool && b_; }
  // Returns the held 32-bit integer; 0 for any other kind (a 64-bit integer
  // included).
  explicit operator int() const { return kind_ == Kind::kInt ? i_ : 0; }
  // Returns the held integer of either width (a large unsigned one wraps); 0
  // for any other kind.
  explicit operator long long() const;
  // Returns the held double; 0.0 for any other kind (integers included).
  explicit operator double() const { return kind_ == Kind::kDouble ? d_ : 0.0; }
  // Return the held string, vector or map; for any other kind, a fresh empty
  // one that belongs to the calling thread (writing into it changes nothing).
  const tarnel_ustring& GetString() const;
  tarnel_ustring& GetString();
  const VariantVector& GetVector() const;
  VariantVector& GetVector();
  const VariantMap& GetMap() const;
  VariantMap& GetMap();

  // True when a 64-bit integer is held as an unsigned value above INT64_MAX.
  bool IsLargeUnsigned() const { return kind_ == Kind::kUint64; }
  // Returns a large unsigned value (see IsLargeUnsigned), else 0.
  std::uint64_t GetLargeUnsigned() const { return kind_ == Kind::kUint64 ? u64_ : 0; }

  // Returns whether both hold the same kind (as stored, so a signed and an
  // unsigned 64-bit integer differ) and equal values.
  friend bool operator==(const Variant& a, const Variant& b) { return a.Equals(b); }

 private:
  // What the union holds. A store keeps one Variant per preference, so the
  // layout is kept small: scalars, a string and a vector live inline; a map,
  // larger than the rest and rare in preferences, lives on the heap.
  enum class Kind : unsigned char {
    kEmpty,
    kBool,
    kInt,
    kInt64,
    kUint64,
    kDouble,
    kString,
    kVector,
    kMap
  };
  static constexpr int kTypeCodes[] = {kEmpty,  kBool,   kInt,    kInt64, kInt64,
                                       kDouble, kString, kVector, kMap};

  // True when both hold the same kind and equal values.
  bool Equals(const Variant& other) const;
  // Copies a scalar of `other`'s kind (kind_ is already set).
  void CopyScalar(const Variant& other) noexcept;
  // Destroys the held value; the union is then raw storage.
  void Destroy() noexcept;
  // Moves `other`'s value into this variant, whose storage is raw, and leaves
  // `other` empty.
  void TakeFrom(Variant& other) noexcept;

  union {
    bool b_;
    int i_;
    std::int64_t i64_;
    std::uint64_t u64_;
    double d_;
    tarnel_ustring s_;
    VariantVector v_;
    VariantMap* m_;  // owned
  };
  Kind kind_;
};

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_VARIANT_H_
