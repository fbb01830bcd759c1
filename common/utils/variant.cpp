/*
 * Builds, copies, moves, compares and reads a tagged union whose kind_ names the one live member.
 * Strings and vectors are constructed in place, so their lifetimes are managed by hand, while a
 * map is a heap object owned through m_. Destroy leaves raw storage marked empty, and TakeFrom may
 * only fill a variant in that state, the order the header's assignments follow. The string, vector
 * and map readers fall back to EmptyOf when the kind does not match.
 */
#include "common/utils/variant.h"

#include <limits>
#include <new>

namespace tarnel::utils {
namespace {

template <typename T>
T& EmptyOf() {
  // A fresh empty object for readers called on the wrong kind; per thread so
  // that a caller who writes into it cannot disturb another thread. Its
  // storage has no destructor, so that it still serves the saves that run
  // after the thread's objects were destroyed (at exit); an empty T holds no
  // memory, so nothing is lost when a thread ends.
  alignas(T) thread_local unsigned char storage[sizeof(T)];
  thread_local T* empty = nullptr;
  // Ends the object from the previous call for the same T on this thread, freeing whatever a
  // caller wrote into it; iterators and element references into it are invalid from here on.
  if (empty != nullptr) empty->~T();
  empty = new (storage) T();
  return *empty;
}

}  // namespace

Variant::Variant(unsigned int value) {
  if (value <= static_cast<unsigned int>(std::numeric_limits<int>::max())) {
    i_ = static_cast<int>(value);
    kind_ = Kind::kInt;
  } else {
    i64_ = static_cast<std::int64_t>(value);
    kind_ = Kind::kInt64;
  }
}

Variant::Variant(unsigned long long value) {
  // 9223372036854775808 is the first value to take the unsigned branch.
  if (value <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    i64_ = static_cast<std::int64_t>(value);
    kind_ = Kind::kInt64;
  } else {
    u64_ = static_cast<std::uint64_t>(value);
    kind_ = Kind::kUint64;
  }
}

Variant::Variant(const VariantVector& value) : v_(value), kind_(Kind::kVector) {}
Variant::Variant(VariantVector&& value) : v_(std::move(value)), kind_(Kind::kVector) {}
Variant::Variant(const VariantMap& value) : m_(new VariantMap(value)), kind_(Kind::kMap) {}
Variant::Variant(VariantMap&& value) : m_(new VariantMap(std::move(value))), kind_(Kind::kMap) {}

Variant::Variant(const Variant& other) : kind_(other.kind_) {
  switch (kind_) {
    case Kind::kString:
      new (&s_) tarnel_ustring(other.s_);
      break;
    case Kind::kVector:
      new (&v_) VariantVector(other.v_);
      break;
    case Kind::kMap:
      // Each variant deletes its own map, so copying only the pointer would free it twice.
      m_ = new VariantMap(*other.m_);
      break;
    default:
      CopyScalar(other);
      break;
  }
}

Variant::Variant(Variant&& other) noexcept : kind_(Kind::kEmpty) { TakeFrom(other); }

void Variant::CopyScalar(const Variant& other) noexcept {
  switch (other.kind_) {
    case Kind::kBool:
      b_ = other.b_;
      break;
    case Kind::kInt:
      i_ = other.i_;
      break;
    case Kind::kInt64:
      i64_ = other.i64_;
      break;
    case Kind::kUint64:
      u64_ = other.u64_;
      break;
    case Kind::kDouble:
      d_ = other.d_;
      break;
    default:
      break;
  }
}

void Variant::Destroy() noexcept {
  switch (kind_) {
    case Kind::kString:
      s_.~tarnel_ustring();
      break;
    case Kind::kVector:
      v_.~VariantVector();
      break;
    case Kind::kMap:
      delete m_;
      break;
    default:
      break;
  }
  // A second Destroy, such as the destructor's, then finds nothing to release.
  kind_ = Kind::kEmpty;
}

void Variant::TakeFrom(Variant& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::kString:
      new (&s_) tarnel_ustring(std::move(other.s_));
      // A moved-from string is still a live object, and once `other` is marked empty its own
      // Destroy would skip it, so it ends here.
      other.s_.~tarnel_ustring();
      break;
    case Kind::kVector:
      new (&v_) VariantVector(std::move(other.v_));
      other.v_.~VariantVector();
      break;
    case Kind::kMap:
      m_ = other.m_;  // the map changes hands
      break;
    default:
      CopyScalar(other);
      break;
  }
  // For a map this is what leaves a single owner, since other.m_ still holds the pointer.
  other.kind_ = Kind::kEmpty;
}

bool Variant::Equals(const Variant& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kEmpty:
      return true;
    case Kind::kBool:
      return b_ == other.b_;
    case Kind::kInt:
      return i_ == other.i_;
    case Kind::kInt64:
      return i64_ == other.i64_;
    case Kind::kUint64:
      return u64_ == other.u64_;
    case Kind::kDouble:
      // A NaN is unequal to itself, so a variant holding one differs from its own copy.
      return d_ == other.d_;
    case Kind::kString:
      return s_ == other.s_;
    case Kind::kVector:
      return v_ == other.v_;
    case Kind::kMap:
      return *m_ == *other.m_;
  }
  return false;
}

Variant::operator long long() const {
  switch (kind_) {
    case Kind::kInt64:
      return i64_;
    case Kind::kUint64:
      // 18446744073709551615 comes out as -1.
      return static_cast<long long>(u64_);
    case Kind::kInt:
      return i_;
    default:
      return 0;
  }
}

const tarnel_ustring& Variant::GetString() const {
  return kind_ == Kind::kString ? s_ : EmptyOf<tarnel_ustring>();
}

tarnel_ustring& Variant::GetString() {
  return kind_ == Kind::kString ? s_ : EmptyOf<tarnel_ustring>();
}

const VariantVector& Variant::GetVector() const {
  return kind_ == Kind::kVector ? v_ : EmptyOf<VariantVector>();
}

VariantVector& Variant::GetVector() {
  return kind_ == Kind::kVector ? v_ : EmptyOf<VariantVector>();
}

const VariantMap& Variant::GetMap() const {
  // Under kMap, m_ points to a map: the constructors allocate one, and TakeFrom marks the source
  // empty when it hands the pointer on.
  return kind_ == Kind::kMap ? *m_ : EmptyOf<VariantMap>();
}

VariantMap& Variant::GetMap() { return kind_ == Kind::kMap ? *m_ : EmptyOf<VariantMap>(); }

}  // namespace tarnel::utils
