#include "common/json/jsonvariant_internal.h"

#include <limits>
#include <utility>

namespace tarnel::json::internal {

utils::Variant IntegerVariant(std::uint64_t value) {
  if (value <= std::numeric_limits<unsigned>::max())
    return utils::Variant(static_cast<unsigned>(value));
  return utils::Variant(static_cast<unsigned long long>(value));
}

utils::Variant IntegerVariant(std::int64_t value) {
  if (value >= 0) return IntegerVariant(static_cast<std::uint64_t>(value));
  if (value >= std::numeric_limits<int>::min()) return utils::Variant(static_cast<int>(value));
  return utils::Variant(static_cast<long long>(value));
}

bool VariantBuilder::Null() { return Add(utils::Variant()); }
bool VariantBuilder::Bool(bool value) { return Add(utils::Variant(value)); }
bool VariantBuilder::Int64(std::int64_t value) { return Add(IntegerVariant(value)); }
bool VariantBuilder::Uint64(std::uint64_t value) { return Add(IntegerVariant(value)); }
bool VariantBuilder::Double(double value, std::string_view) { return Add(utils::Variant(value)); }
bool VariantBuilder::String(std::string_view utf8) {
  return Add(utils::Variant(FromDocumentText(utf8)));
}
bool VariantBuilder::Key(std::string_view utf8) {
  stack_.back().key = FromDocumentText(utf8);
  return true;
}
bool VariantBuilder::StartObject() {
  stack_.emplace_back(true);
  return true;
}
bool VariantBuilder::StartArray() {
  stack_.emplace_back(false);
  return true;
}
void VariantBuilder::ReserveElements(std::size_t count) {
  stack_.back().value.GetVector().reserve(count);
}

bool VariantBuilder::End() {
  utils::Variant value = std::move(stack_.back().value);
  stack_.pop_back();
  return Add(std::move(value));
}

bool VariantBuilder::Add(utils::Variant&& value) {
  if (stack_.empty()) {
    result_ = std::move(value);
    done_ = true;
    return true;
  }
  Frame& parent = stack_.back();
  if (parent.value.GetType() == utils::Variant::kVector) {
    parent.value.GetVector().push_back(std::move(value));
  } else {
    // The library writes members in map order, so a text it wrote comes back
    // sorted and the end is the right place almost every time. An existing
    // name is not replaced: the first of two members wins.
    utils::VariantMap& map = parent.value.GetMap();
    map.emplace_hint(map.end(), std::move(parent.key), std::move(value));
  }
  return true;
}

}  // namespace tarnel::json::internal
