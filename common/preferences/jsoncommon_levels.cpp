// The level maps of the JSON-file store and the index that finds values in
// them: per level, a KeyIndex of categories, and per category a KeyIndex of
// its names, both pointing at the maps' own nodes.
//
// Two small tables instead of one of every (category, name) pair: a slot of
// the pair table would have to name the category as well as the value's node
// to tell pairs apart, twice the bytes for every preference; the category
// tables are few and small, and stay in the caches.
#include <utility>

#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/preferences/jsoncommon_sync_internal.h"

namespace tarnel::prefs {
namespace internal {

ValueIndex::ValueIndex(const JsonCommon& store, Maps& maps) : store_(store), maps_(maps) {}

ValueIndex::~ValueIndex() = default;

ValueIndex::Maps& ValueIndex::ForUpdate() {
  stale_.fill(true);
  if (record_ != nullptr) record_->DropAll();
  return maps_;
}

JsonCommon::LevelMap& ValueIndex::ForUpdate(int level) {
  stale_[level] = true;
  if (record_ != nullptr) record_->Drop(level);
  return maps_[level];
}

void ValueIndex::TurnOff() {
  on_ = false;
  // Another class may have changed the maps already; at teardown the record
  // still holds every change.
  if (foreign_ && record_ != nullptr) record_->DropAll();
  // The nodes it points at may be gone already; the records go unread.
  for (LevelIndex& level : levels_) level.Clear();
}

void ValueIndex::Refresh(int level) {
  levels_[level].Rebuild(maps_[level]);
  stale_[level] = false;
}

const Variant* ValueIndex::FindInMap(int level, const JsonCommon::Key& key) const {
  const JsonCommon::LevelMap& map = maps_[level];
  const auto category = map.find(key.category);
  if (category == map.end()) return nullptr;
  const auto entry = category->second.find(key.name);
  return entry != category->second.end() ? &entry->second : nullptr;
}

const Variant* ValueIndex::FindFresh(int level, const JsonCommon::Key& key) const {
  const LevelIndex& index = levels_[level];
  CategoryRecord* record = index.FindCategory(key.category, key.category_hash);
  if (record == nullptr) return nullptr;
  const NameEntry* entry = LevelIndex::FindName(*record, key.name, key.name_hash);
  return entry != nullptr ? &entry->second : nullptr;
}

ValueIndex::Position ValueIndex::Locate(int level, const JsonCommon::Key& key) {
  if (!Usable()) {
    JsonCommon::LevelMap& map = maps_[level];
    const auto category = map.find(key.category);
    if (category == map.end()) return {};
    const auto entry = category->second.find(key.name);
    return {&*category, entry != category->second.end() ? &*entry : nullptr};
  }
  if (stale_[level]) Refresh(level);
  CategoryRecord* record = levels_[level].FindCategory(key.category, key.category_hash);
  if (record == nullptr) return {};
  return {record->node, LevelIndex::FindName(*record, key.name, key.name_hash)};
}

const ValueIndex::CategoryNode* ValueIndex::FindCategory(int level,
                                                         const tarnel_ustring& category) {
  if (!Usable()) {
    const auto found = maps_[level].find(category);
    return found != maps_[level].end() ? &*found : nullptr;
  }
  if (stale_[level]) Refresh(level);
  const CategoryRecord* record = levels_[level].FindCategory(category, category.hash_nocase());
  return record != nullptr ? record->node : nullptr;
}

ValueIndex::Position ValueIndex::Store(int level, const JsonCommon::Key& key, const Variant& value,
                                       bool overwrite) {
  JsonCommon::LevelMap& map = maps_[level];
  if (!Usable()) {
    if (record_ != nullptr) record_->Drop(level);
    auto category = map.find(key.category);
    if (category == map.end()) {
      category = map.emplace(key.category, JsonCommon::NameMap{{key.name, value}}).first;
      return {&*category, &*category->second.begin()};
    }
    const auto [entry, added] = category->second.try_emplace(key.name, value);
    if (!added) {
      if (!overwrite) return {};
      entry->second = value;
    }
    return {&*category, &*entry};
  }
  if (stale_[level]) Refresh(level);
  LevelIndex& index = levels_[level];
  CategoryRecord* record = index.FindCategory(key.category, key.category_hash);
  if (record == nullptr) {
    // The index is complete, so the map lacks the category too.
    const auto category = map.emplace(key.category, JsonCommon::NameMap{{key.name, value}}).first;
    index.AddCategory(*category, key.category_hash);
    if (record_ != nullptr) record_->NoteAdded(level, *category, *category->second.begin());
    return {&*category, &*category->second.begin()};
  }
  if (NameEntry* entry = LevelIndex::FindName(*record, key.name, key.name_hash)) {
    if (!overwrite) return {};
    if (record_ != nullptr) record_->NoteSet(level, *record->node, *entry, value);
    entry->second = value;
    return {record->node, entry};
  }
  NameEntry& entry = *record->node->second.emplace(key.name, value).first;
  record->names.Insert(key.name_hash, &entry);
  if (record_ != nullptr) record_->NoteAdded(level, *record->node, entry);
  return {record->node, &entry};
}

bool ValueIndex::Erase(int level, const JsonCommon::Key& key) {
  JsonCommon::LevelMap& map = maps_[level];
  if (!Usable()) {
    if (record_ != nullptr) record_->Drop(level);
    const auto category = map.find(key.category);
    if (category == map.end() || category->second.erase(key.name) == 0) return false;
    if (category->second.empty()) map.erase(category);
    return true;
  }
  if (stale_[level]) Refresh(level);
  LevelIndex& index = levels_[level];
  CategoryRecord* record = index.FindCategory(key.category, key.category_hash);
  if (record == nullptr) return false;
  NameEntry* entry = LevelIndex::FindName(*record, key.name, key.name_hash);
  if (entry == nullptr) return false;
  if (record_ != nullptr) record_->NoteErased(level, *record->node, *entry);
  record->names.Erase(key.name_hash, entry);
  JsonCommon::NameMap& names = record->node->second;
  names.erase(names.find(entry->first));
  if (names.empty()) {
    index.categories.Erase(key.category_hash, record);
    map.erase(map.find(record->node->first));
    delete record;
  }
  return true;
}

bool ValueIndex::EraseCategory(int level, const tarnel_ustring& category) {
  JsonCommon::LevelMap& map = maps_[level];
  if (!Usable()) {
    if (record_ != nullptr) record_->Drop(level);
    return map.erase(category) != 0;
  }
  if (stale_[level]) Refresh(level);
  LevelIndex& index = levels_[level];
  const std::uint64_t hash = category.hash_nocase();
  CategoryRecord* record = index.FindCategory(category, hash);
  if (record == nullptr) return false;
  if (record_ != nullptr) record_->NoteCategoryErased(level, *record->node);
  index.categories.Erase(hash, record);
  map.erase(map.find(record->node->first));
  delete record;
  return true;
}

void ValueIndex::Replace(int level, JsonCommon::LevelMap&& content) {
  // The level is as its file holds it.
  if (!Usable()) {
    if (record_ != nullptr) record_->Drop(level);
    maps_[level] = std::move(content);
    return;
  }
  if (record_ != nullptr) record_->Start(level);
  maps_[level] = std::move(content);
  Refresh(level);
}

}  // namespace internal

}  // namespace tarnel::prefs
