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

void VariantBuilder::ReserveElements(std::size_t count) {
  stack_.back().value.GetVector().reserve(count);
}

void VariantBuilder::End() {
  utils::Variant value = std::move(stack_.back().value);
  stack_.pop_back();
  Add(std::move(value));
}

void VariantBuilder::Add(utils::Variant&& value) {
  if (stack_.empty()) {
    result_ = std::move(value);
    done_ = true;
    return;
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
}

}  // namespace tarnel::json::internal
