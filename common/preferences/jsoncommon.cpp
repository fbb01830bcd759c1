// The in-memory side of the JSON-file store: level routing, the read and write
// paths, typed accessors and deletion.
#include "common/preferences/jsoncommon.h"
#include "common/preferences/keyrules_internal.h"
#include "common/preferences/keytable_internal.h"

#include <algorithm>
#include <utility>

#include "common/json/document.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::prefs {
namespace {

std::uint64_t LevelHash(const tarnel_ustring& category, const tarnel_ustring& name) {
  return category.hash_nocase() ^ (name.hash_nocase() * 0xC2B2AE3D27D4EB4Full);
}

}  // namespace

JsonCommon::JsonCommon() : sync_(std::make_unique<internal::SyncState>()) {}

JsonCommon::~JsonCommon() {
  // Teardown must not throw; a failure here only costs the final save.
  try {
    if (remove_files_) DeletePreferences();
    if (save_prefs_ && dirty_) SavePreferences();
  } catch (...) {
  }
  // Members go in reverse order of declaration: the key table's index, the
  // paths, the key table, then the level maps (the array releases level 6
  // first).
}

EShareLevel JsonCommon::GetLevel(const tarnel_ustring& category, const tarnel_ustring& name) {
  if (level_index_count_ != 0) {
    const LevelSlot* slot = FindLevelSlot(category, name, LevelHash(category, name));
    if (slot != nullptr) return slot->data.level;
  }
  const EShareLevel level = GetDefaultShareLevel();
  // kShareLevelNone means "no default"; anything outside the seven levels
  // would index past the level maps, so it is treated the same way.
  if (level < kThisComputerOnly || level >= kShareLevelNone) return kThisComputerOnly;
  return level;
}

bool JsonCommon::IsLevelEmpty(EShareLevel level) const {
  const auto index = static_cast<std::uint32_t>(level);
  if (index >= prefs_.size()) return true;
  return prefs_[index].empty();
}

bool JsonCommon::IsPreferenceSet(const tarnel_ustring& category, const tarnel_ustring& name) {
  const LevelMap& level = prefs_[GetLevel(category, name)];
  const auto cat = level.find(category);
  return cat != level.end() && cat->second.count(name) != 0;
}

bool JsonCommon::CategoryExists(const tarnel_ustring& category) {
  for (const LevelMap& level : prefs_) {
    if (level.count(category) != 0) return true;
  }
  return false;
}

void JsonCommon::DeleteCategory(const tarnel_ustring& category) {
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    const auto cat = prefs_[level].find(category);
    if (cat == prefs_[level].end()) continue;
    sync_->NoteReplaced(level, *cat);
    prefs_[level].erase(cat);
    dirty_ = true;
  }
}

void JsonCommon::DeletePreference(const tarnel_ustring& category, const tarnel_ustring& name) {
  RemoveName(GetLevel(category, name), category, name);
}

void JsonCommon::RemoveAllPreferencesExcept(const tarnel_ustring& category,
                                            const tarnel_ustring& name) {
  // Collect first: each deletion routes the pair through GetLevel again and may
  // change level 0 under the walk.
  std::vector<std::pair<tarnel_ustring, tarnel_ustring>> doomed;
  for (const auto& [cat, names] : prefs_[kThisComputerOnly]) {
    for (const auto& entry : names) {
      if (cat.compare(category) == 0 && entry.first.compare(name) == 0) continue;
      doomed.emplace_back(cat, entry.first);
    }
  }
  for (const auto& [cat, n] : doomed) DeletePreference(cat, n);
}

Variant JsonCommon::ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) {
  const LevelMap& level = prefs_[GetLevel(category, name)];
  const auto cat = level.find(category);
  if (cat == level.end()) return Variant();
  const auto entry = cat->second.find(name);
  if (entry == cat->second.end()) return Variant();
  return entry->second;
}

bool JsonCommon::FileCanHold(const tarnel_ustring& text) {
  return internal::CanNamePreference(text);
}

namespace {

// Containers below the depth the files hold are written as null, so what they
// hold never reaches a file; the walk stops there, which bounds it.
bool FileCanHoldAt(const Variant& value, unsigned depth) {
  switch (value.GetType()) {
    case Variant::kString:
      return JsonCommon::FileCanHold(value.GetString());
    case Variant::kVector:
      if (depth >= json::kMaxDepth) return true;
      for (const Variant& element : value.GetVector()) {
        if (!FileCanHoldAt(element, depth + 1)) return false;
      }
      return true;
    case Variant::kMap:
      if (depth >= json::kMaxDepth) return true;
      for (const auto& [key, element] : value.GetMap()) {
        if (!JsonCommon::FileCanHold(key) || !FileCanHoldAt(element, depth + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

bool JsonCommon::FileCanHold(const Variant& value) { return FileCanHoldAt(value, 0); }

bool JsonCommon::WriteVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                              const Variant& value) {
  if (!FileCanHold(category) || !FileCanHold(name) || !FileCanHold(value)) return false;
  const EShareLevel level_index = GetLevel(category, name);
  LevelMap& level = prefs_[level_index];
  auto cat = level.find(category);
  if (cat == level.end()) {
    cat = level.emplace_hint(cat, category, NameMap{{name, value}});
    sync_->NoteSet(level_index, *cat, *cat->second.begin());
    dirty_ = true;
    return true;
  }
  auto entry = cat->second.lower_bound(name);
  const bool present = entry != cat->second.end() && !Compare()(name, entry->first);
  if (present) {
    if (!GetDefaultOverwriteFlag()) return true;
    entry->second = value;
  } else {
    entry = cat->second.emplace_hint(entry, name, value);
  }
  sync_->NoteSet(level_index, *cat, *entry);
  dirty_ = true;
  return true;
}

bool JsonCommon::ReadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) {
  const Variant v = ReadVariant(category, name);
  return v.GetType() == Variant::kBool ? static_cast<bool>(v) : def;
}

int JsonCommon::ReadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) {
  const Variant v = ReadVariant(category, name);
  return v.GetType() == Variant::kInt ? static_cast<int>(v) : def;
}

double JsonCommon::ReadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                              double def) {
  const Variant v = ReadVariant(category, name);
  return v.GetType() == Variant::kDouble ? static_cast<double>(v) : def;
}

tarnel_ustring JsonCommon::ReadString(const tarnel_ustring& category, const tarnel_ustring& name,
                                      const tarnel_ustring& def) {
  Variant v = ReadVariant(category, name);
  return v.GetType() == Variant::kString ? std::move(v.GetString()) : def;
}

bool JsonCommon::WriteBool(const tarnel_ustring& category, const tarnel_ustring& name, bool value) {
  return WriteVariant(category, name, Variant(value));
}

bool JsonCommon::WriteInt(const tarnel_ustring& category, const tarnel_ustring& name, int value) {
  return WriteVariant(category, name, Variant(value));
}

bool JsonCommon::WriteDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                             double value) {
  return WriteVariant(category, name, Variant(value));
}

bool JsonCommon::WriteString(const tarnel_ustring& category, const tarnel_ustring& name,
                             const tarnel_ustring& value) {
  return WriteVariant(category, name, Variant(value));
}

std::string JsonCommon::ReadBinary(const tarnel_ustring&, const tarnel_ustring&,
                                   const std::string&) {
  return std::string();
}

bool JsonCommon::WriteBinary(const tarnel_ustring&, const tarnel_ustring&, const std::string&) {
  return true;
}

void JsonCommon::LoadLevelData() {
  // The table never changes: it is applied once per process, into a store of
  // its own, and each rebuild copies the result, which needs no searching.
  static const JsonCommon* const kTableApplied = [] {
    auto* store = new JsonCommon();  // lives as long as the process
    store->save_prefs_ = false;
    for (const CategoryNamePrefsData& row : GetCategoryNamePrefsData()) {
      // Only the levels this platform keeps come from the table; a row of
      // another platform's level leaves its key to the default level.
      const EShareLevel level = row.data.level;
      if (level != kThisComputerOnly && level != kSharedForAllComputers && level != kMacOnly) {
        continue;
      }
      store->LoadLevel(row.category, row.name, row.data);
    }
    return store;
  }();
  level_data_ = kTableApplied->level_data_;
  level_index_ = kTableApplied->level_index_;
  level_index_count_ = kTableApplied->level_index_count_;
  level_index_keys_.clear();
}

bool JsonCommon::LoadLevel(const tarnel_ustring& category, const tarnel_ustring& name,
                           const PrefsData& data) {
  auto& names = level_data_[category];
  const auto [it, inserted] = names.emplace(name, data);
  const std::uint64_t hash = LevelHash(category, name);
  if (inserted) {
    const tarnel_ustring& own_category = level_index_keys_.emplace_back(category);
    const tarnel_ustring& own_name = level_index_keys_.emplace_back(name);
    AddLevelSlot({hash, &own_category, &own_name, data});
  } else {
    it->second = data;
    if (LevelSlot* slot = FindLevelSlot(category, name, hash)) slot->data = data;
  }
  return inserted;
}

JsonCommon::LevelSlot* JsonCommon::FindLevelSlot(const tarnel_ustring& category,
                                                 const tarnel_ustring& name, std::uint64_t hash) {
  if (level_index_count_ == 0) return nullptr;
  const std::size_t mask = level_index_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    LevelSlot& slot = level_index_[i];
    if (slot.category == nullptr) return nullptr;
    if (slot.hash == hash && slot.category->compare_nocase(category) == 0 &&
        slot.name->compare_nocase(name) == 0) {
      return &slot;
    }
  }
}

void JsonCommon::AddLevelSlot(const LevelSlot& slot) {
  if (2 * (level_index_count_ + 1) > level_index_.size()) {
    // Twice the size, every slot placed anew by the hash it keeps.
    std::vector<LevelSlot> old(std::max<std::size_t>(16, 2 * level_index_.size()));
    old.swap(level_index_);
    level_index_count_ = 0;
    for (const LevelSlot& kept : old) {
      if (kept.category != nullptr) AddLevelSlot(kept);
    }
  }
  const std::size_t mask = level_index_.size() - 1;
  std::size_t i = slot.hash & mask;
  while (level_index_[i].category != nullptr) i = (i + 1) & mask;
  level_index_[i] = slot;
  ++level_index_count_;
}

void JsonCommon::DeletePreferences() {
  utils::RemoveFileIfExists(private_path_);
  utils::RemoveFileIfExists(shared_path_);
}

}  // namespace tarnel::prefs
