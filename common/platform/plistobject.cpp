// The property-list object: numbers, strings and dictionaries over libplist
// nodes, shared until changed.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/platform/plistnumbers_internal.h"
#include "common/platform/plistobject_internal.h"

namespace tarnel::platform {
namespace {

using internal::StringBoolValue;
using internal::StringDoubleValue;
using internal::StringIntValue;

// Returns the key's UTF-8 bytes; false for a key with U+0000, which the
// property-list layer cannot hold.
bool KeyBytes(const tarnel_ustring& key, std::string& out) {
  if (key.units().find(u'\0') != std::u16string::npos) return false;
  out = key.utf8();
  return true;
}

std::string_view StringBytes(plist_t node) {
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text != nullptr ? std::string_view(text, static_cast<std::size_t>(length))
                         : std::string_view();
}

}  // namespace

Object Object::NumberWithInt(int value) {
  return ObjectAccess::Adopt(plist_new_uint(static_cast<std::uint64_t>(std::int64_t{value})));
}

Object Object::NumberWithDouble(double value) { return ObjectAccess::Adopt(plist_new_real(value)); }

Object Object::NumberWithBool(bool value) {
  return ObjectAccess::Adopt(plist_new_bool(value ? 1 : 0));
}

Object Object::StringWithUString(const tarnel_ustring& value) {
  return ObjectAccess::Adopt(plist_new_string(value.utf8().c_str()));
}

Object Object::Dictionary() { return ObjectAccess::Adopt(plist_new_dict()); }

Object::Kind Object::GetKind() const {
  if (!node_) return Kind::kNil;
  switch (plist_get_node_type(node_.get())) {
    case PLIST_BOOLEAN:
      return Kind::kBool;
    case PLIST_UINT:
      return Kind::kInteger;
    case PLIST_REAL:
      return Kind::kReal;
    case PLIST_STRING:
      return Kind::kString;
    case PLIST_DICT:
      return Kind::kDictionary;
    default:
      return Kind::kOther;
  }
}

bool Object::IsNumber() const {
  const Kind kind = GetKind();
  return kind == Kind::kBool || kind == Kind::kInteger || kind == Kind::kReal;
}

int Object::IntValue() const {
  switch (GetKind()) {
    case Kind::kBool:
      return BoolValue() ? 1 : 0;
    case Kind::kInteger: {
      std::uint64_t v = 0;
      plist_get_uint_val(node_.get(), &v);
      return static_cast<int>(static_cast<std::uint32_t>(v));  // keeps the low 32 bits
    }
    case Kind::kReal: {
      const double d = DoubleValue();
      if (std::isnan(d)) return 0;
      if (d >= 2147483647.0) return std::numeric_limits<int>::max();
      if (d <= -2147483648.0) return std::numeric_limits<int>::min();
      return static_cast<int>(d);
    }
    case Kind::kString:
      return StringIntValue(StringBytes(node_.get()));
    default:
      return 0;
  }
}

double Object::DoubleValue() const {
  switch (GetKind()) {
    case Kind::kBool:
      return BoolValue() ? 1.0 : 0.0;
    case Kind::kInteger: {
      std::uint64_t v = 0;
      plist_get_uint_val(node_.get(), &v);
      return static_cast<double>(static_cast<std::int64_t>(v));
    }
    case Kind::kReal: {
      double d = 0;
      plist_get_real_val(node_.get(), &d);
      return d;
    }
    case Kind::kString:
      return StringDoubleValue(StringBytes(node_.get()));
    default:
      return 0.0;
  }
}

bool Object::BoolValue() const {
  switch (GetKind()) {
    case Kind::kBool: {
      std::uint8_t b = 0;
      plist_get_bool_val(node_.get(), &b);
      return b != 0;
    }
    case Kind::kInteger: {
      std::uint64_t v = 0;
      plist_get_uint_val(node_.get(), &v);
      return v != 0;
    }
    case Kind::kReal:
      return DoubleValue() != 0.0;
    case Kind::kString:
      return StringBoolValue(StringBytes(node_.get()));
    default:
      return false;
  }
}

tarnel_ustring Object::StringValue() const {
  if (!IsString()) return tarnel_ustring();
  return tarnel_ustring::FromUtf8(StringBytes(node_.get()));
}

Object Object::ObjectForKey(const tarnel_ustring& key) const {
  std::string k;
  if (!IsDictionary() || !KeyBytes(key, k)) return Object();
  return ObjectAccess::Alias(*this, plist_dict_get_item(node_.get(), k.c_str()));
}

void Object::SetObjectForKey(const Object& value, const tarnel_ustring& key) {
  if (value.IsNil()) {
    RemoveObjectForKey(key);
    return;
  }
  std::string k;
  if (!IsDictionary() || !KeyBytes(key, k)) return;
  plist_t item = plist_copy(value.node_.get());  // before the tree may be copied below
  plist_dict_set_item(ObjectAccess::Unique(*this), k.c_str(), item);
}

void Object::RemoveObjectForKey(const tarnel_ustring& key) {
  std::string k;
  if (!IsDictionary() || !KeyBytes(key, k)) return;
  if (plist_dict_get_item(node_.get(), k.c_str()) == nullptr) return;
  plist_dict_remove_item(ObjectAccess::Unique(*this), k.c_str());
}

std::size_t Object::Count() const { return IsDictionary() ? plist_dict_get_size(node_.get()) : 0; }

}  // namespace tarnel::platform
