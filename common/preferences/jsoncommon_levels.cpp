// The level maps of the JSON-file store and the index that finds values in
// them: per level, a KeyIndex of categories, and per category a KeyIndex of
// its names, both pointing at the maps' own nodes.
//
// Two small tables instead of one of every (category, name) pair: a slot of
// the pair table would have to name the category as well as the value's node
// to tell pairs apart, twice the bytes for every preference; the category
// tables are few and small, and stay in the caches.
#include <utility>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/keyindex_internal.h"

namespace tarnel::prefs {
namespace internal {
namespace {

using NameEntry = JsonCommon::NameMap::value_type;
using CategoryNode = JsonCommon::LevelMap::value_type;

struct NameHash {
  std::uint64_t operator()(const NameEntry& entry) const { return entry.first.hash_nocase(); }
};

// One category of a level map, with the index of its names. The names are
// indexed when the category is first looked into, so that a load indexes
// only its categories, and a category nobody reads costs no name index.
struct CategoryRecord {
  explicit CategoryRecord(CategoryNode& category) : node(&category) {}

  KeyIndex<NameEntry, NameHash>& Names() {
    if (!names_indexed) {
      names.Reserve(node->second.size());
      for (NameEntry& entry : node->second) names.Insert(entry.first.hash_nocase(), &entry);
      names_indexed = true;
    }
    return names;
  }

  CategoryNode* node;
  KeyIndex<NameEntry, NameHash> names;  // complete only once names_indexed
  bool names_indexed = false;
};

struct CategoryHash {
  std::uint64_t operator()(const CategoryRecord& record) const {
    return record.node->first.hash_nocase();
  }
};

}  // namespace

// The index of one level. It owns its category records.
struct LevelIndex {
  LevelIndex() = default;
  LevelIndex(const LevelIndex&) = delete;
  LevelIndex& operator=(const LevelIndex&) = delete;
  ~LevelIndex() { Clear(); }

  void Clear() {
    categories.ForEach([](CategoryRecord* record) { delete record; });
    categories.Clear();
  }

  CategoryRecord* FindCategory(const tarnel_ustring& category, std::uint64_t hash) const {
    return categories.Find(
        hash, [&](const CategoryRecord& record) { return SameKey(record.node->first, category); });
  }

  static NameEntry* FindName(CategoryRecord& record, const tarnel_ustring& name,
                             std::uint64_t hash) {
    return record.Names().Find(hash,
                               [&](const NameEntry& entry) { return SameKey(entry.first, name); });
  }

  // Indexes a category node (its names at their first lookup).
  void AddCategory(CategoryNode& node, std::uint64_t hash) {
    categories.Insert(hash, std::make_unique<CategoryRecord>(node).release());
  }

  void Rebuild(JsonCommon::LevelMap& map) {
    Clear();
    categories.Reserve(map.size());
    for (CategoryNode& node : map) AddCategory(node, node.first.hash_nocase());
  }

  KeyIndex<CategoryRecord, CategoryHash> categories;
};

struct ValueIndex {
  std::array<LevelIndex, kShareLevelNone> levels;
};

}  // namespace internal

JsonCommon::Levels::Levels() : index_(std::make_unique<internal::ValueIndex>()) {}

JsonCommon::Levels::~Levels() = default;

void JsonCommon::Levels::Refresh(int level) const {
  if (!stale_[level]) return;
  // The maps are the truth; the index only points into them.
  index_->levels[level].Rebuild(const_cast<LevelMap&>(maps_[level]));
  stale_[level] = false;
}

const Variant* JsonCommon::Levels::FindFresh(int level, const Key& key) const {
  const internal::LevelIndex& index = index_->levels[level];
  internal::CategoryRecord* record = index.FindCategory(key.category, key.category_hash);
  if (record == nullptr) return nullptr;
  const NameMap::value_type* entry =
      internal::LevelIndex::FindName(*record, key.name, key.name_hash);
  return entry != nullptr ? &entry->second : nullptr;
}

JsonCommon::Levels::Position JsonCommon::Levels::Locate(int level, const Key& key) const {
  Refresh(level);
  internal::CategoryRecord* record =
      index_->levels[level].FindCategory(key.category, key.category_hash);
  if (record == nullptr) return {};
  return {record->node, internal::LevelIndex::FindName(*record, key.name, key.name_hash)};
}

const JsonCommon::LevelMap::value_type* JsonCommon::Levels::FindCategory(
    int level, const tarnel_ustring& category) const {
  Refresh(level);
  const internal::CategoryRecord* record =
      index_->levels[level].FindCategory(category, category.hash_nocase());
  return record != nullptr ? record->node : nullptr;
}

JsonCommon::Levels::Position JsonCommon::Levels::Store(int level, const Key& key,
                                                       const Variant& value, bool overwrite) {
  Refresh(level);
  internal::LevelIndex& index = index_->levels[level];
  internal::CategoryRecord* record = index.FindCategory(key.category, key.category_hash);
  if (record == nullptr) {
    // The index is complete, so the map lacks the category too.
    const auto category = maps_[level].emplace(key.category, NameMap{{key.name, value}}).first;
    index.AddCategory(*category, key.category_hash);
    return {&*category, &*category->second.begin()};
  }
  if (NameMap::value_type* entry =
          internal::LevelIndex::FindName(*record, key.name, key.name_hash)) {
    if (!overwrite) return {};
    entry->second = value;
    return {record->node, entry};
  }
  NameMap::value_type& entry = *record->node->second.emplace(key.name, value).first;
  record->names.Insert(key.name_hash, &entry);
  return {record->node, &entry};
}

bool JsonCommon::Levels::Erase(int level, const Key& key) {
  Refresh(level);
  internal::LevelIndex& index = index_->levels[level];
  internal::CategoryRecord* record = index.FindCategory(key.category, key.category_hash);
  if (record == nullptr) return false;
  NameMap::value_type* entry = internal::LevelIndex::FindName(*record, key.name, key.name_hash);
  if (entry == nullptr) return false;
  record->names.Erase(key.name_hash, entry);
  NameMap& names = record->node->second;
  names.erase(names.find(entry->first));
  if (names.empty()) {
    LevelMap& map = maps_[level];
    index.categories.Erase(key.category_hash, record);
    map.erase(map.find(record->node->first));
    delete record;
  }
  return true;
}

bool JsonCommon::Levels::EraseCategory(int level, const tarnel_ustring& category) {
  Refresh(level);
  internal::LevelIndex& index = index_->levels[level];
  const std::uint64_t hash = category.hash_nocase();
  internal::CategoryRecord* record = index.FindCategory(category, hash);
  if (record == nullptr) return false;
  index.categories.Erase(hash, record);
  LevelMap& map = maps_[level];
  map.erase(map.find(record->node->first));
  delete record;
  return true;
}

void JsonCommon::Levels::Replace(int level, LevelMap&& content) {
  maps_[level] = std::move(content);
  index_->levels[level].Rebuild(maps_[level]);
  stale_[level] = false;
}

}  // namespace tarnel::prefs
