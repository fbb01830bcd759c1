// The property-list object: numbers, strings and dictionaries as values,
// shared until changed.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/platform/plistnumbers_internal.h"
#include "common/platform/plistobject_internal.h"

namespace tarnel::platform {
namespace {

using internal::StringBoolValue;
using internal::StringDoubleValue;
using internal::StringIntValue;

// Returns the dictionary that the node holds, or null.
const PlistDictionary* DictionaryOf(const ObjectNode* node) {
  // A null node and a node of another kind both give null, so callers need only one test before
  // they touch the entries.
  return node != nullptr ? std::get_if<PlistDictionary>(&node->value) : nullptr;
}

// Returns the entry under the key, or entries.end().
template <typename Entries>
auto FindEntry(Entries& entries, const std::u16string& key) {
  // Linear: a category holds a few dozen names; a domain few more categories.
  auto it = entries.begin();
  while (it != entries.end() && it->first != key) ++it;
  // The iterator is const or mutable according to the entries passed in: lookups search a const
  // dictionary, while the setters need a mutable iterator to assign or erase.
  return it;
}

// The UTF-8 bytes of a string's text, for the number parsers.
std::string TextBytes(const std::u16string& text) { return tarnel_ustring(text).utf8(); }

}  // namespace

Object Object::NumberWithInt(int value) {
  // Widening through int64 extends the sign, so -1 is stored with all 64 bits set and DoubleValue
  // reads it back as -1. An int never reaches 2^63, hence the false.
  return ObjectAccess::Make(PlistInteger{static_cast<std::uint64_t>(std::int64_t{value}), false});
}

Object Object::NumberWithDouble(double value) { return ObjectAccess::Make(value); }

Object Object::NumberWithBool(bool value) { return ObjectAccess::Make(value); }

Object Object::StringWithUString(const tarnel_ustring& value) {
  return ObjectAccess::Make(value.units());
}

Object Object::Dictionary() { return ObjectAccess::Make(PlistDictionary{}); }

// The entries are taken by value: their keys and objects are moved out.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Object DictionaryWithEntries(std::vector<std::pair<std::u16string, Object>> entries) {
  PlistDictionary dictionary;
  // Maps each key to its index in `dictionary.entries`. An index stays valid when the vector grows
  // and reallocates; a pointer or iterator would not.
  std::unordered_map<std::u16string, std::size_t> position;  // files may hold many keys
  for (auto& [key, value] : entries) {
    // The map copies the key, which leaves the original free to be moved below, and the size
    // before the append is the new entry's index. For example, a=1, b=2, a=3 ends as a=3, b=2.
    const auto [it, added] = position.try_emplace(key, dictionary.entries.size());
    if (added) {
      dictionary.entries.emplace_back(std::move(key), std::move(value));
    } else {
      dictionary.entries[it->second].second = std::move(value);
    }
  }
  return ObjectAccess::Make(std::move(dictionary));
}

namespace {

// NaN is one value here: a file that holds it holds the same as before.
bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Picked by std::visit on both variants. A pair of equal types takes its exact overload; a mixed
// pair takes the template, which beats overloads that need a conversion. So true, integer 1 and
// real 1.0 are three different values.
struct SameValueVisitor {
  template <typename A, typename B>
  bool operator()(const A&, const B&) const {
    return false;  // different kinds
  }
  bool operator()(bool a, bool b) const { return a == b; }
  bool operator()(const PlistInteger& a, const PlistInteger& b) const {
    // The flag matters: with all 64 bits set, the value is -1 when signed and 2^64 - 1 when
    // unsigned.
    return a.bits == b.bits && a.is_unsigned == b.is_unsigned;
  }
  bool operator()(double a, double b) const { return SameNumber(a, b); }
  bool operator()(const std::u16string& a, const std::u16string& b) const { return a == b; }
  bool operator()(const PlistData& a, const PlistData& b) const { return a.bytes == b.bytes; }
  bool operator()(const PlistDate& a, const PlistDate& b) const {
    return SameNumber(a.seconds, b.seconds);
  }
  bool operator()(const PlistUid& a, const PlistUid& b) const { return a.value == b.value; }
  bool operator()(const PlistArray& a, const PlistArray& b) const {
    if (a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i) {
      if (!SameObject(a.items[i], b.items[i])) return false;
    }
    return true;
  }
  bool operator()(const PlistDictionary& a, const PlistDictionary& b) const {
    if (a.entries.size() != b.entries.size()) return false;
    // The views point at b's keys, which stay unchanged during the comparison. With equal sizes
    // and unique keys on both sides, finding each key of `a` here proves that the key sets match.
    std::unordered_map<std::u16string_view, const Object*> in_b;
    for (const auto& [key, value] : b.entries) in_b.emplace(key, &value);
    for (const auto& [key, value] : a.entries) {
      const auto it = in_b.find(key);
      if (it == in_b.end() || !SameObject(value, *it->second)) return false;
    }
    return true;
  }
};

}  // namespace

bool SameObject(const Object& a, const Object& b) {
  const ObjectNode* x = ObjectAccess::Node(a);
  const ObjectNode* y = ObjectAccess::Node(b);
  // Covers two nils, and spares a walk through whole trees when copies still share a node.
  if (x == y) return true;
  if (x == nullptr || y == nullptr) return false;
  return std::visit(SameValueVisitor{}, x->value, y->value);
}

Object::Kind Object::GetKind() const {
  if (!node_) return Kind::kNil;
  // The numbers are positions in ObjectNode's variant, so reordering its alternatives means
  // changing these cases too. Arrays, data, dates and UIDs fall to the default.
  switch (node_->value.index()) {
    case 0:
      return Kind::kBool;
    case 1:
      return Kind::kInteger;
    case 2:
      return Kind::kReal;
    case 3:
      return Kind::kString;
    case 4:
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
    case Kind::kInteger:  // keeps the low 32 bits
      // For example, 2^32 + 1 gives 1, and a stored -1 comes back as -1.
      return static_cast<int>(
          static_cast<std::uint32_t>(std::get<PlistInteger>(node_->value).bits));
    case Kind::kReal: {
      const double d = DoubleValue();
      // NaN fails both range tests below and would reach the cast, which is undefined for NaN and
      // for values outside the int range.
      if (std::isnan(d)) return 0;
      if (d >= 2147483647.0) return std::numeric_limits<int>::max();
      if (d <= -2147483648.0) return std::numeric_limits<int>::min();
      // Drops the fraction toward zero: -2.9 gives -2.
      return static_cast<int>(d);
    }
    case Kind::kString:
      return StringIntValue(TextBytes(std::get<std::u16string>(node_->value)));
    default:
      return 0;
  }
}

double Object::DoubleValue() const {
  switch (GetKind()) {
    case Kind::kBool:
      return BoolValue() ? 1.0 : 0.0;
    case Kind::kInteger: {
      const PlistInteger& i = std::get<PlistInteger>(node_->value);
      return i.is_unsigned ? static_cast<double>(i.bits)
                           : static_cast<double>(static_cast<std::int64_t>(i.bits));
    }
    case Kind::kReal:
      return std::get<double>(node_->value);
    case Kind::kString:
      return StringDoubleValue(TextBytes(std::get<std::u16string>(node_->value)));
    default:
      return 0.0;
  }
}

bool Object::BoolValue() const {
  switch (GetKind()) {
    case Kind::kBool:
      return std::get<bool>(node_->value);
    case Kind::kInteger:
      // Tests all 64 bits, so 2^32 is true although IntValue gives 0 for it.
      return std::get<PlistInteger>(node_->value).bits != 0;
    case Kind::kReal:
      return DoubleValue() != 0.0;
    case Kind::kString:
      return StringBoolValue(TextBytes(std::get<std::u16string>(node_->value)));
    default:
      return false;
  }
}

tarnel_ustring Object::StringValue() const {
  if (!IsString()) return tarnel_ustring();
  return tarnel_ustring(std::get<std::u16string>(node_->value));
}

Object Object::ObjectForKey(const tarnel_ustring& key) const {
  const PlistDictionary* dictionary = DictionaryOf(node_.get());
  if (dictionary == nullptr) return Object();
  const auto it = FindEntry(dictionary->entries, key.units());
  // The result shares its node with the entry. Changing it later through a setter copies that node
  // first, so the dictionary keeps its own value.
  return it == dictionary->entries.end() ? Object() : it->second;
}

void Object::SetObjectForKey(const Object& value, const tarnel_ustring& key) {
  if (value.IsNil()) {
    RemoveObjectForKey(key);
    return;
  }
  if (!IsDictionary()) return;
  // A copy: `value` may live inside this dictionary, which the change below
  // moves.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const Object held = value;
  // Unique may replace the node, so the entries are fetched only after it. When a dictionary is
  // set into itself, `held` raises the use count and forces a copy, so the old node goes inside
  // the new one and no cycle forms.
  auto& entries = std::get<PlistDictionary>(ObjectAccess::Unique(*this)->value).entries;
  const auto it = FindEntry(entries, key.units());
  if (it != entries.end()) {
    it->second = held;
  } else {
    // A new key goes last, while a replaced one keeps its place, which preserves the order of
    // first setting.
    entries.emplace_back(key.units(), held);
  }
}

void Object::RemoveObjectForKey(const tarnel_ustring& key) {
  const PlistDictionary* dictionary = DictionaryOf(node_.get());
  if (dictionary == nullptr) return;
  // Checked before Unique, so that removing an absent key neither copies a shared node nor breaks
  // SameNode.
  if (FindEntry(dictionary->entries, key.units()) == dictionary->entries.end()) return;
  auto& entries = std::get<PlistDictionary>(ObjectAccess::Unique(*this)->value).entries;
  // Searched again because Unique may have switched to a copied node, where an iterator from the
  // first search would not belong.
  entries.erase(FindEntry(entries, key.units()));
}

std::size_t Object::Count() const {
  const PlistDictionary* dictionary = DictionaryOf(node_.get());
  return dictionary != nullptr ? dictionary->entries.size() : 0;
}

std::vector<tarnel_ustring> Object::Keys() const {
  std::vector<tarnel_ustring> keys;
  if (const PlistDictionary* dictionary = DictionaryOf(node_.get())) {
    keys.reserve(dictionary->entries.size());
    for (const auto& entry : dictionary->entries) keys.emplace_back(entry.first);
  }
  return keys;
}

}  // namespace tarnel::platform
