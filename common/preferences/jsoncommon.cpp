// The in-memory side of the JSON-file store: level routing, the read and write
// paths, typed accessors and deletion.
#include "common/preferences/jsoncommon.h"
#include "common/preferences/keyrules_internal.h"

#include <algorithm>
#include <cerrno>
#include <typeinfo>
#include <utility>

#include "common/json/document.h"
#include "common/json/jsontext_internal.h"
#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/preferences/keytable_internal.h"
#include "common/preferences/preferencesjson.h"
#include "common/utils/filetarget_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::prefs {

JsonCommon::JsonCommon()
    : index_(std::make_unique<internal::ValueIndex>(*this, prefs_)),
      sync_(std::make_unique<internal::SyncState>()) {
  index_->RecordInto(&sync_->record);
  sync_->maps = &prefs_;
  // A level known by the record is made before the record of it goes.
  sync_->record.before_drop = [sync = sync_.get()](int level) {
    if (sync->implicit[level]) sync->Known(level);
  };
}

JsonCommon::~JsonCommon() {
  // A subclass's part is gone and the object now looks like a JsonCommon, but
  // the subclass may have changed the maps behind the index.
  // At exit the memory goes back with the process, unfreed.
  const bool ending = internal::ProcessEnding();
  index_->TurnOff(ending);
  // Teardown must not throw; a failure here only costs the final save.
  try {
    if (remove_files_) DeletePreferences();
    if (save_prefs_ && dirty_) SavePreferences();
  } catch (...) {
  }
  if (ending) internal::KeepAtExit(prefs_, index_, sync_);
  // Members go in reverse order of declaration: the paths, the key table,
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
  if (index_->Usable()) return LevelOf(key);  // GetLevel is this class's own
  // Restored on the way out, also by an exception from an override, so that
  // no call ever sees a key that has ended.
  struct Resolving {
    const Key*& slot;
    const Key* outer;
    ~Resolving() { slot = outer; }
  } resolving{resolving_, std::exchange(resolving_, &key)};
  return GetLevel(key.category, key.name);
}

namespace internal {

bool IsLibraryStore(const JsonCommon& store) {
  // The type_info objects of classes whose key function is in the library
  // are unique in the process: comparing addresses is exact, and a copy
  // elsewhere could only make a library class look foreign, which costs
  // speed alone.
  const std::type_info& type = typeid(store);
  return &type == &typeid(PreferencesJson) || &type == &typeid(JsonCommon);
}

}  // namespace internal

bool JsonCommon::IsLibraryClass() const { return internal::IsLibraryStore(*this); }

EShareLevel JsonCommon::LevelOf(const Key& key) const {
  // A subclass may have changed level_data_ directly: the compiled table
  // stands for the map only in the library's own classes.
  if (level_data_is_builtin_ && IsLibraryClass()) {
    const EShareLevel level = internal::FindBuiltinLevel(key);
    if (level != kShareLevelNone) return level;
  } else if (const auto cat = level_data_.find(key.category); cat != level_data_.end()) {
    if (const auto name = cat->second.find(key.name); name != cat->second.end()) {
      return name->second.level;
    }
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
  return index_->LevelEmpty(static_cast<int>(index));
}

bool JsonCommon::IsPreferenceSet(const tarnel_ustring& category, const tarnel_ustring& name) {
  return FindValue(category, name) != nullptr;
}

bool JsonCommon::CategoryExists(const tarnel_ustring& category) {
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (index_->HoldsCategory(level, category)) return true;
  }
  return false;
}

void JsonCommon::DeleteCategory(const tarnel_ustring& category) {
  // Replaced whole, also when a vector or dictionary is written into it anew.
  sync_->NoteReplaced(category);
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (!index_->EraseCategory(level, category)) continue;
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
  index_->Settle();
  for (const auto& [cat, names] : prefs_[kThisComputerOnly]) {
    for (const auto& entry : names) {
      if (cat.compare(category) == 0 && entry.first.compare(name) == 0) continue;
      doomed.emplace_back(cat, entry.first);
    }
  }
  for (const auto& [cat, n] : doomed) DeletePreference(cat, n);
}

const Variant* JsonCommon::FindValue(const tarnel_ustring& category, const tarnel_ustring& name) {
  const Key key(category, name);
  return index_->Find(LevelFor(key), key);
}

bool JsonCommon::FindOwn(const tarnel_ustring& category, const tarnel_ustring& name,
                         const Variant*& found) {
  if (!index_->Usable()) return false;
  const Key key(category, name);
  found = index_->FindIndexed(LevelOf(key), key);
  return true;
}

Variant JsonCommon::ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) {
  const Variant* value = FindValue(category, name);
  return value != nullptr ? *value : Variant();
}

bool JsonCommon::FileCanHold(const tarnel_ustring& text) { return internal::FileCanHold(text); }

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

// The text as the files hold it: up to its first U+0000, an unpaired surrogate
// as U+FFFD.
tarnel_ustring TextAsFilesHoldIt(const tarnel_ustring& text) {
  std::string utf8;
  return json::internal::FromDocumentText(json::internal::ToDocumentText(text, utf8));
}

// The value as a save and the next load give it back, as far as its strings
// go; the walk stops where FileCanHoldAt's does. Of two map keys that become
// one, the first in the map's order stays, as a load keeps the first of two
// members.
Variant ValueAsFilesHoldIt(const Variant& value, unsigned depth) {
  switch (value.GetType()) {
    case Variant::kString:
      return Variant(TextAsFilesHoldIt(value.GetString()));
    case Variant::kVector: {
      if (depth >= json::kMaxDepth) return value;
      utils::VariantVector elements;
      elements.reserve(value.GetVector().size());
      for (const Variant& element : value.GetVector()) {
        elements.push_back(ValueAsFilesHoldIt(element, depth + 1));
      }
      return Variant(std::move(elements));
    }
    case Variant::kMap: {
      if (depth >= json::kMaxDepth) return value;
      utils::VariantMap entries;
      for (const auto& [key, element] : value.GetMap()) {
        entries.emplace(TextAsFilesHoldIt(key), ValueAsFilesHoldIt(element, depth + 1));
      }
      return Variant(std::move(entries));
    }
    default:
      return value;
  }
}

}  // namespace

bool JsonCommon::FileCanHold(const Variant& value) { return FileCanHoldAt(value, 0); }

bool JsonCommon::WriteVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                              const Variant& value) {
  if (!FileCanHold(category) || !FileCanHold(name)) return false;
  if (!FileCanHold(value)) {
    // Stored as the files hold it, so that memory, the saved file and the
    // next load agree.
    return JsonCommon::WriteVariant(category, name, ValueAsFilesHoldIt(value, 0));
  }
  const Key key(category, name);
  const EShareLevel level = LevelFor(key);
  // A value held back by the overwrite flag leaves the store as it was.
  const internal::ValueIndex::Position stored =
      index_->Store(level, key, value, GetDefaultOverwriteFlag());
  if (stored.name != nullptr) dirty_ = true;
  return true;
}

namespace {

// What each typed read gives for the value ReadVariant would return (nullptr:
// none): the value when it has the read's type, else the default.
bool BoolOr(const Variant* v, bool def) {
  return v != nullptr && v->GetType() == Variant::kBool ? static_cast<bool>(*v) : def;
}

int IntOr(const Variant* v, int def) {
  return v != nullptr && v->GetType() == Variant::kInt ? static_cast<int>(*v) : def;
}

// A double also reads an integer that it holds exactly (magnitude up to
// 2^53): other programs write 2.0 as 2, and so does a hand edit.
double DoubleOr(const Variant* v, double def) {
  constexpr long long kExact = 1LL << 53;
  if (v == nullptr) return def;
  switch (v->GetType()) {
    case Variant::kDouble:
      return static_cast<double>(*v);
    case Variant::kInt:
      return static_cast<int>(*v);
    case Variant::kInt64: {
      if (v->IsLargeUnsigned()) return def;
      const long long integer = static_cast<long long>(*v);
      return integer >= -kExact && integer <= kExact ? static_cast<double>(integer) : def;
    }
    default:
      return def;
  }
}

tarnel_ustring StringOr(const Variant* v, const tarnel_ustring& def) {
  return v != nullptr && v->GetType() == Variant::kString ? v->GetString() : def;
}

}  // namespace

// Each typed read tests what ReadVariant returns; for the library's own
// classes it tests the stored value where it lies, which is the same.
bool JsonCommon::ReadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) {
  const Variant* found;
  if (FindOwn(category, name, found)) return BoolOr(found, def);
  const Variant read = ReadVariant(category, name);
  return BoolOr(&read, def);
}

int JsonCommon::ReadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) {
  const Variant* found;
  if (FindOwn(category, name, found)) return IntOr(found, def);
  const Variant read = ReadVariant(category, name);
  return IntOr(&read, def);
}

double JsonCommon::ReadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                              double def) {
  const Variant* found;
  if (FindOwn(category, name, found)) return DoubleOr(found, def);
  const Variant read = ReadVariant(category, name);
  return DoubleOr(&read, def);
}

tarnel_ustring JsonCommon::ReadString(const tarnel_ustring& category, const tarnel_ustring& name,
                                      const tarnel_ustring& def) {
  const Variant* found;
  if (FindOwn(category, name, found)) return StringOr(found, def);
  const Variant read = ReadVariant(category, name);
  return StringOr(&read, def);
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
  return false;
}

const JsonCommon::LevelDataMap& JsonCommon::level_data() const { return level_data_; }

void JsonCommon::LoadLevelData() {
  level_data_is_builtin_ = true;
  // Only a subclass can reach level_data_ itself. In the library's own
  // classes the compiled table stands for it, and it is filled when LoadLevel
  // first changes it.
  level_data_deferred_ = IsLibraryClass();
  if (level_data_deferred_) {
    level_data_.clear();
    return;
  }
  // The same map as LoadLevel of every row would build, from the rows
  // compiled in the map's order.
  internal::FillBuiltinLevels(level_data_);
}

bool JsonCommon::LoadLevel(const tarnel_ustring& category, const tarnel_ustring& name,
                           const PrefsData& data) {
  if (std::exchange(level_data_deferred_, false)) internal::FillBuiltinLevels(level_data_);
  level_data_is_builtin_ = false;
  const auto cat = level_data_.find(category);
  if (cat == level_data_.end()) {
    level_data_.emplace(category, std::map<tarnel_ustring, PrefsData, Compare>{{name, data}});
    return true;
  }
  const auto [entry, inserted] = cat->second.emplace(name, data);
  if (!inserted) entry->second = data;  // the last call for a pair wins
  return inserted;
}

void JsonCommon::DeletePreferences() {
  // A file that stays is reported as a failed save is; when both stay, the shared one.
  if (!utils::RemoveFileIfExists(private_path_))
    RecordSave(utils::FileFailure("remove", private_path_.utf8(), errno));
  if (!utils::RemoveFileIfExists(shared_path_))
    RecordSave(utils::FileFailure("remove", shared_path_.utf8(), errno));
}

}  // namespace tarnel::prefs
