#include "common/utils/variant.h"

#include <limits>

namespace tarnel::utils {
namespace {

template <typename T>
T& EmptyOf() {
  // A fresh empty object for readers called on the wrong kind; thread_local so
  // that a caller who writes into it cannot disturb another thread.
  thread_local T empty;
  empty = T();
  return empty;
}

}  // namespace

Variant::Variant(unsigned int value) {
  if (value <= static_cast<unsigned int>(std::numeric_limits<int>::max())) {
    value_ = static_cast<int>(value);
  } else {
    value_ = static_cast<std::int64_t>(value);
  }
}

Variant::Variant(unsigned long long value) {
  if (value <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    value_ = static_cast<std::int64_t>(value);
  } else {
    value_ = static_cast<std::uint64_t>(value);
  }
}

int Variant::GetType() const {
  switch (value_.index()) {
    case 0: return kEmpty;
    case 1: return kBool;
    case 2: return kInt;
    case 3:
    case 4: return kInt64;
    case 5: return kDouble;
    case 6: return kString;
    case 7: return kVector;
    default: return kMap;
  }
}

Variant::operator bool() const {
  const bool* b = std::get_if<bool>(&value_);
  return b != nullptr && *b;
}

Variant::operator int() const {
  const int* i = std::get_if<int>(&value_);
  return i != nullptr ? *i : 0;
}

Variant::operator long long() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&value_)) return static_cast<long long>(*u);
  if (const auto* i = std::get_if<int>(&value_)) return *i;
  return 0;
}

Variant::operator double() const {
  const double* d = std::get_if<double>(&value_);
  return d != nullptr ? *d : 0.0;
}

std::uint64_t Variant::GetLargeUnsigned() const {
  const auto* u = std::get_if<std::uint64_t>(&value_);
  return u != nullptr ? *u : 0;
}

const tarnel_ustring& Variant::GetString() const {
  const auto* s = std::get_if<tarnel_ustring>(&value_);
  return s != nullptr ? *s : EmptyOf<tarnel_ustring>();
}

tarnel_ustring& Variant::GetString() {
  auto* s = std::get_if<tarnel_ustring>(&value_);
  return s != nullptr ? *s : EmptyOf<tarnel_ustring>();
}

const VariantVector& Variant::GetVector() const {
  const auto* v = std::get_if<VariantVector>(&value_);
  return v != nullptr ? *v : EmptyOf<VariantVector>();
}

VariantVector& Variant::GetVector() {
  auto* v = std::get_if<VariantVector>(&value_);
  return v != nullptr ? *v : EmptyOf<VariantVector>();
}

const VariantMap& Variant::GetMap() const {
  const auto* m = std::get_if<VariantMap>(&value_);
  return m != nullptr ? *m : EmptyOf<VariantMap>();
}

VariantMap& Variant::GetMap() {
  auto* m = std::get_if<VariantMap>(&value_);
  return m != nullptr ? *m : EmptyOf<VariantMap>();
}

}  // namespace tarnel::utils
