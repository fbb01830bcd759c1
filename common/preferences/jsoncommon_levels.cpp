// The level maps of the JSON-file store and the index that finds values in
// them: per level, a KeyIndex of categories, and per category a KeyIndex of
// its names, both pointing at the maps' own nodes.
//
// Two small tables instead of one of every (category, name) pair: a slot of
// the pair table would have to name the category as well as the value's node
// to tell pairs apart, twice the bytes for every preference; the category
// tables are few and small, and stay in the caches.
#include <cassert>
#include <cstdlib>
#include <new>
#include <unordered_set>
#include <utility>

#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/preferences/loadedfile_internal.h"

namespace tarnel::prefs {
namespace internal {
namespace {

bool s_process_ending = false;

void NoteProcessEnding() { s_process_ending = true; }

// Registers NoteProcessEnding once, at the first load: after the store's
// own teardown handler, which its first Get registered.
void WatchForProcessEnd() {
  [[maybe_unused]] static const bool registered = std::atexit(&NoteProcessEnding) == 0;
}

// What stores torn down at exit leave behind: a list, so that it all stays
// reachable.
struct KeptAtExit {
  std::array<JsonCommon::LevelMap, kShareLevelNone> maps;
  std::unique_ptr<ValueIndex> index;
  std::unique_ptr<SyncState> sync;
  KeptAtExit* next;
};
KeptAtExit* s_kept_at_exit = nullptr;

}  // namespace

bool ProcessEnding() { return s_process_ending; }

void KeepAtExit(std::array<JsonCommon::LevelMap, kShareLevelNone>& maps,
                std::unique_ptr<ValueIndex>& index, std::unique_ptr<SyncState>& sync) {
  auto* kept = new (std::nothrow) KeptAtExit{{}, nullptr, nullptr, s_kept_at_exit};
  if (kept == nullptr) return;
  // Moving a map hands over its nodes as they are.
  for (int level = 0; level < kShareLevelNone; ++level) {
    kept->maps[level] = std::move(maps[level]);
  }
  kept->index = std::move(index);
  kept->sync = std::move(sync);
  s_kept_at_exit = kept;
}

ValueIndex::ValueIndex(const JsonCommon& store, Maps& maps) : store_(store), maps_(maps) {}

ValueIndex::~ValueIndex() = default;

ValueIndex::Maps& ValueIndex::ForUpdate() {
  Settle();
  stale_.fill(true);
  if (record_ != nullptr) record_->DropAll();
  return maps_;
}

JsonCommon::LevelMap& ValueIndex::ForUpdate(int level) {
  Settle(level);
  stale_[level] = true;
  if (record_ != nullptr) record_->Drop(level);
  return maps_[level];
}

void ValueIndex::TurnOff(bool keep_records) {
  on_ = false;
  // Another class may have changed the maps already; at teardown the record
  // still holds every change.
  if (foreign_ && record_ != nullptr) record_->DropAll();
  // The nodes it points at may be gone already; the records go unread.
  if (!keep_records) {
    for (LevelIndex& level : levels_) level.Clear();
  }
}

void ValueIndex::Refresh(int level) {
  levels_[level].Rebuild(maps_[level]);
  stale_[level] = false;
  assert(levels_[level].categories.size() == maps_[level].size());
}

void ValueIndex::SettleLevels(unsigned levels) {
  for (int level = 0; level < kShareLevelNone; ++level) {
    if ((levels >> level & 1u) == 0 || (kept_ >> level & 1u) == 0) continue;
    // What the file holds is the level as loaded; the change record started
    // from it when the file was assigned.
    maps_[level] = loaded_[level]->TakeLevel(level);
    loaded_[level].reset();
    kept_ &= ~(1u << level);
    stale_[level] = true;
  }
}

void ValueIndex::AssignLoaded(const std::shared_ptr<LoadedFile>& file) {
  WatchForProcessEnd();
  for (int level = 0; level < kShareLevelNone; ++level) {
    if (!file->Holds(level)) continue;
    if (record_ != nullptr) record_->Start(level);
    maps_[level] = JsonCommon::LevelMap();
    levels_[level].Clear();
    stale_[level] = false;
    loaded_[level] = file;
    kept_ |= 1u << level;
  }
}

bool ValueIndex::LevelEmpty(int level) const {
  return Keeps(level) ? loaded_[level]->LevelEmpty(level) : maps_[level].empty();
}

bool ValueIndex::HoldsCategory(int level, const tarnel_ustring& category) {
  if (Keeps(level)) return loaded_[level]->HoldsCategory(level, category);
  return maps_[level].count(category) != 0;
}

const Variant* ValueIndex::FindIndexed(int level, const JsonCommon::Key& key) {
  if ((kept_ >> level & 1u) != 0) return loaded_[level]->Find(level, key);
  if (stale_[level]) Refresh(level);
  return FindFresh(level, key);
}

const Variant* ValueIndex::FindInMap(int level, const JsonCommon::Key& key) {
  Settle(level);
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

const ValueIndex::CategoryNode* ValueIndex::FindCategory(int level,
                                                         const tarnel_ustring& category) {
  Settle(level);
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
  Settle(level);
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
    assert(index.categories.size() == map.size());
    if (record_ != nullptr) record_->NoteCategoryAdded(level, *category);
    return {&*category, &*category->second.begin()};
  }
  if (NameEntry* entry = LevelIndex::FindName(*record, key.name, key.name_hash)) {
    if (!overwrite) return {};
    if (record_ != nullptr) record_->NoteSet(level, *record->node, *entry, value);
    entry->second = value;
    return {record->node, entry};
  }
  NameEntry& entry = *record->node->second.emplace(key.name, value).first;
  if (record->names_indexed) {
    record->names.Insert(key.name_hash, &entry);
    assert(record->names.size() == record->node->second.size());
  }
  if (record_ != nullptr) record_->NoteAdded(level, *record->node, entry);
  return {record->node, &entry};
}

bool ValueIndex::Erase(int level, const JsonCommon::Key& key) {
  Settle(level);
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
  if (record->names_indexed) {
    [[maybe_unused]] const bool indexed = record->names.Erase(key.name_hash, entry);
    assert(indexed);
  }
  JsonCommon::NameMap& names = record->node->second;
  names.erase(names.find(entry->first));
  assert(!record->names_indexed || record->names.size() == names.size());
  if (names.empty()) {
    [[maybe_unused]] const bool category_indexed =
        index.categories.Erase(key.category_hash, record);
    assert(category_indexed);
    map.erase(map.find(record->node->first));
    index.Free(record);
    assert(index.categories.size() == map.size());
  }
  return true;
}

bool ValueIndex::EraseCategory(int level, const tarnel_ustring& category) {
  Settle(level);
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
  [[maybe_unused]] const bool indexed = index.categories.Erase(hash, record);
  assert(indexed);
  map.erase(map.find(record->node->first));
  index.Free(record);
  assert(index.categories.size() == map.size());
  return true;
}

void ValueIndex::AssignLevel(int level, JsonCommon::LevelMap&& content) {
  WatchForProcessEnd();
  loaded_[level].reset();
  kept_ &= ~(1u << level);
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

bool ValueIndex::CheckInvariants() {
  Settle();
  if (!Usable()) {
    for (const LevelIndex& index : levels_) {
      if (index.categories.size() != 0) return false;
    }
    return true;
  }
  for (int level = 0; level < kShareLevelNone; ++level) {
    if (stale_[level]) continue;
    JsonCommon::LevelMap& map = maps_[level];
    const LevelIndex& index = levels_[level];
    if (index.categories.size() != map.size()) return false;
    // The nodes are looked up by address first: an indexed one that is gone
    // is never touched.
    std::unordered_set<const CategoryNode*> live;
    for (const CategoryNode& node : map) live.insert(&node);
    bool ok = true;
    index.categories.ForEach([&](CategoryRecord* record) {
      if (!ok) return;
      if (live.erase(record->node) == 0 ||
          index.FindCategory(record->node->first, record->node->first.hash_nocase()) != record) {
        ok = false;
        return;
      }
      if (!record->names_indexed) return;
      const JsonCommon::NameMap& names = record->node->second;
      if (record->names.size() != names.size()) {
        ok = false;
        return;
      }
      std::unordered_set<const NameEntry*> live_names;
      for (const NameEntry& entry : names) live_names.insert(&entry);
      record->names.ForEach([&](NameEntry* entry) {
        if (live_names.erase(entry) == 0 ||
            LevelIndex::FindName(*record, entry->first, entry->first.hash_nocase()) != entry) {
          ok = false;
        }
      });
    });
    if (!ok) return false;
  }
  return true;
}

}  // namespace internal

}  // namespace tarnel::prefs
