// The in-memory side of the JSON-file store: level routing, the read and write
// paths, typed accessors and deletion.
#include "common/preferences/jsoncommon.h"
#include "common/preferences/keyrules_internal.h"

#include <algorithm>
#include <utility>

#include "common/json/document.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/preferences/leveltable_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::prefs {

JsonCommon::JsonCommon() : sync_(std::make_unique<internal::SyncState>()) {}

JsonCommon::~JsonCommon() {
  // Teardown must not throw; a failure here only costs the final save.
  try {
    if (remove_files_) DeletePreferences();
    if (save_prefs_ && dirty_) SavePreferences();
  } catch (...) {
  }
  // Members go in reverse order of declaration: the key table, the paths,
  // then the level maps (the array releases level 6 first).
}

EShareLevel JsonCommon::GetLevel(const tarnel_ustring& category, const tarnel_ustring& name) {
  // Called back from LevelFor with the very strings of its key: the hashes
  // are known.
  if (resolving_ != nullptr && &resolving_->category == &category && &resolving_->name == &name) {
    return LevelOf(*resolving_);
  }
  return LevelOf(Key(category, name));
}

EShareLevel JsonCommon::LevelFor(const Key& key) {
  // Restored on the way out, also by an exception from an override, so that
  // no call ever sees a key that has ended.
  struct Resolving {
    const Key*& slot;
    const Key* outer;
    ~Resolving() { slot = outer; }
  } resolving{resolving_, std::exchange(resolving_, &key)};
  return GetLevel(key.category, key.name);
}

EShareLevel JsonCommon::LevelOf(const Key& key) const {
  if (level_table_ != nullptr) {
    const PrefsData* data =
        level_table_->Find(key.category, key.name, key.category_hash, key.name_hash);
    if (data != nullptr) return data->level;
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
  return FindValue(category, name) != nullptr;
}

bool JsonCommon::CategoryExists(const tarnel_ustring& category) {
  for (const LevelMap& level : prefs_) {
    if (level.count(category) != 0) return true;
  }
  return false;
}

void JsonCommon::DeleteCategory(const tarnel_ustring& category) {
  // Replaced whole, also when a vector or dictionary is written into it anew.
  sync_->NoteReplaced(category);
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (!prefs_.EraseCategory(level, category)) continue;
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
  for (const auto& [cat, names] : std::as_const(prefs_)[kThisComputerOnly]) {
    for (const auto& entry : names) {
      if (cat.compare(category) == 0 && entry.first.compare(name) == 0) continue;
      doomed.emplace_back(cat, entry.first);
    }
  }
  for (const auto& [cat, n] : doomed) DeletePreference(cat, n);
}

const Variant* JsonCommon::FindValue(const tarnel_ustring& category, const tarnel_ustring& name) {
  const Key key(category, name);
  return prefs_.Find(LevelFor(key), key);
}

Variant JsonCommon::ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) {
  const Variant* value = FindValue(category, name);
  return value != nullptr ? *value : Variant();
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
  const Key key(category, name);
  const EShareLevel level = LevelFor(key);
  // A value held back by the overwrite flag leaves the store as it was.
  const Levels::Position stored = prefs_.Store(level, key, value, GetDefaultOverwriteFlag());
  if (stored.name != nullptr) dirty_ = true;
  return true;
}

// The typed reads test the stored value where it lies; only a string is
// copied, as the result.
bool JsonCommon::ReadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) {
  const Variant* v = FindValue(category, name);
  return v != nullptr && v->GetType() == Variant::kBool ? static_cast<bool>(*v) : def;
}

int JsonCommon::ReadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) {
  const Variant* v = FindValue(category, name);
  return v != nullptr && v->GetType() == Variant::kInt ? static_cast<int>(*v) : def;
}

double JsonCommon::ReadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                              double def) {
  const Variant* v = FindValue(category, name);
  return v != nullptr && v->GetType() == Variant::kDouble ? static_cast<double>(*v) : def;
}

tarnel_ustring JsonCommon::ReadString(const tarnel_ustring& category, const tarnel_ustring& name,
                                      const tarnel_ustring& def) {
  const Variant* v = FindValue(category, name);
  return v != nullptr && v->GetType() == Variant::kString ? v->GetString() : def;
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

const JsonCommon::LevelDataMap& JsonCommon::level_data() const {
  static const LevelDataMap kNone;
  return level_table_ != nullptr ? level_table_->map() : kNone;
}

void JsonCommon::LoadLevelData() {
  // The built-in table never changes: it is built once per process and
  // shared, so a rebuild costs nothing.
  level_table_ = &internal::LevelTable::Builtin();
  own_level_table_.reset();
}

bool JsonCommon::LoadLevel(const tarnel_ustring& category, const tarnel_ustring& name,
                           const PrefsData& data) {
  if (own_level_table_ == nullptr) {
    own_level_table_ = level_table_ != nullptr
                           ? std::make_unique<internal::LevelTable>(*level_table_)
                           : std::make_unique<internal::LevelTable>();
    level_table_ = own_level_table_.get();
  }
  return own_level_table_->Set(category, name, data);
}

void JsonCommon::DeletePreferences() {
  utils::RemoveFileIfExists(private_path_);
  utils::RemoveFileIfExists(shared_path_);
}

}  // namespace tarnel::prefs
