// String vectors and dictionaries laid onto categories of the JSON-file store.
#include <algorithm>
#include <limits>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_levels_internal.h"

namespace tarnel::prefs {
namespace {

// Text, not a string object: loading the library constructs nothing for it.
constexpr char16_t kCount[] = u"count";
constexpr char16_t kValuePrefix[] = u"value";
constexpr std::size_t kValuePrefixLength = 5;

tarnel_ustring ValueName(int index) { return tarnel_ustring::Format("value%d", index); }

tarnel_ustring DictionaryCategory(const tarnel_ustring& category) {
  tarnel_ustring store = category;
  store += ".dictionary";
  return store;
}

// Returns the index that an entry name such as "value12" (any letter case)
// stands for, or -1 when the name is not one that ValueName makes.
long long IndexOfValueName(const tarnel_ustring& name) {
  const std::u16string& units = name.units();
  if (units.size() <= kValuePrefixLength || units.size() > kValuePrefixLength + 10) return -1;
  for (std::size_t i = 0; i < kValuePrefixLength; ++i) {
    if (utils::FoldCase(units[i]) != kValuePrefix[i]) return -1;
  }
  // Decimal without leading zeros, exactly as "value%d" writes a non-negative int.
  if (units[kValuePrefixLength] == u'0' && units.size() > kValuePrefixLength + 1) return -1;
  long long index = 0;
  for (std::size_t i = kValuePrefixLength; i < units.size(); ++i) {
    if (units[i] < u'0' || units[i] > u'9') return -1;
    index = index * 10 + (units[i] - u'0');
  }
  return index;
}

}  // namespace

bool JsonCommon::WriteStringVector(const tarnel_ustring& category,
                                   const std::vector<tarnel_ustring>& values) {
  if (!FileCanHold(category)) return false;
  JsonCommon::DeleteCategory(category);
  const int count = static_cast<int>(std::min<std::size_t>(
      values.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
  JsonCommon::WriteInt(category, kCount, count);
  for (int i = 0; i < count; ++i) {
    JsonCommon::WriteString(category, ValueName(i), values[static_cast<std::size_t>(i)]);
  }
  return true;
}

bool JsonCommon::ReadStringVector(const tarnel_ustring& category,
                                  std::vector<tarnel_ustring>& out) {
  const int count = JsonCommon::ReadInt(category, kCount, -1);
  if (count < 0) return false;

  // A file may claim any count; walking every index up to two billion would
  // hang the host. The values that exist are named entries of the category, so
  // gather the indices below the count that some level holds, then read them
  // in index order through the ordinary lookups.
  std::vector<int> indices;
  index_->Settle();
  for (const LevelMap& level : prefs_) {
    const auto cat = level.find(category);
    if (cat == level.end()) continue;
    for (const auto& entry : cat->second) {
      const long long index = IndexOfValueName(entry.first);
      if (index >= 0 && index < count) indices.push_back(static_cast<int>(index));
    }
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

  for (const int i : indices) {
    const tarnel_ustring name = ValueName(i);
    if (!JsonCommon::IsPreferenceSet(category, name)) continue;
    out.push_back(JsonCommon::ReadString(category, name, tarnel_ustring()));
  }
  return true;
}

bool JsonCommon::WriteDictionary(const tarnel_ustring& category, const utils::Dictionary& values) {
  const tarnel_ustring store = DictionaryCategory(category);
  if (!FileCanHold(store)) return false;
  DeleteCategory(store);
  bool all_stored = true;
  for (const auto& [key, value] : values.Entries()) {
    // A key the files cannot hold is skipped like a value of another kind.
    if (!FileCanHold(key)) {
      all_stored = false;
      continue;
    }
    switch (value.GetType()) {
      case Variant::kBool:
      case Variant::kInt:
      case Variant::kDouble:
      case Variant::kString:
        WriteVariant(store, key, value);
        break;
      default:
        all_stored = false;
        break;
    }
  }
  return all_stored;
}

bool JsonCommon::ReadDictionary(const tarnel_ustring& category, utils::Dictionary& out) {
  const tarnel_ustring store = DictionaryCategory(category);
  index_->Settle();
  for (const LevelMap& level : prefs_) {
    const auto cat = level.find(store);
    if (cat == level.end()) continue;
    for (const auto& [name, value] : cat->second) out.SetValue(name, value);
  }
  return true;
}

}  // namespace tarnel::prefs
