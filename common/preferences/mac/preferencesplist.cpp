#include "common/preferences/mac/preferencesplist.h"

#include <set>

#include "common/platform/userdefaults.h"
#include "common/preferences/keyrules_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::utils {
template class Singleton<tarnel::prefs::PreferencesPlist>;
}

namespace tarnel::prefs {

using platform::Object;
using platform::UserDefaults;

tarnel_ustring PreferencesPlist::static_override_plist_;  // empty, constant-initialised
bool PreferencesPlist::static_write_immediately_ = true;

namespace {

// Returns the category's dictionary where reads come from (the override
// application when one is named), or nil. Anything else under the key counts
// as no category.
Object GetCategoryDictionary(const tarnel_ustring& category) {
  const tarnel_ustring override_plist = PreferencesPlist::static_override_plist_;
  Object value;
  if (override_plist.empty()) {
    UserDefaults* defaults = UserDefaults::StandardUserDefaults();
    if (defaults == nullptr) return Object();
    value = defaults->ObjectForKey(category);
  } else {
    value = platform::CopyAppValue(category, override_plist);
  }
  return value.IsDictionary() ? value : Object();
}

// Returns a copy of the category's dictionary to fill and write back, or a new
// empty one.
Object GetMutableCategoryDictionary(const tarnel_ustring& category) {
  const Object found = GetCategoryDictionary(category);
  return found.IsDictionary() ? found.MutableCopy() : Object::Dictionary();
}

// Returns the object stored under the name in the category, or nil.
Object LoadObject(const tarnel_ustring& category, const tarnel_ustring& name) {
  const Object dictionary = GetCategoryDictionary(category);
  if (dictionary.IsNil()) return Object();
  return dictionary.ObjectForKey(name);
}

// Sets the object under the name in a copy of the category (taken from where
// reads come from) and writes the whole category to the standard defaults.
// False when there are no standard defaults to write to, or the category or
// name cannot name a preference.
bool SaveObject(const tarnel_ustring& category, const tarnel_ustring& name, const Object& value) {
  if (!internal::FileCanHold(category) || !internal::FileCanHold(name)) return false;
  UserDefaults* defaults = UserDefaults::StandardUserDefaults();
  if (defaults == nullptr) return false;
  Object dictionary = GetMutableCategoryDictionary(category);
  dictionary.SetObjectForKey(value, name);
  defaults->SetObjectForKey(dictionary, category);
  return true;
}

}  // namespace

PreferencesPlist::PreferencesPlist() : PreferencesBase(static_write_immediately_) {
  LoadPreferences();
}

PreferencesPlist::~PreferencesPlist() {
  // The class-wide flag as it stands now, not the mode this instance has.
  if (!static_write_immediately_) SavePreferences();
}

void PreferencesPlist::SetOverridePlist(const tarnel_ustring& name) {
  static_override_plist_ = name;
}

tarnel_ustring PreferencesPlist::GetOverridePlist() { return static_override_plist_; }

bool PreferencesPlist::PathExists() {
  const tarnel_ustring& name = static_override_plist_;
  // A name that would leave the preferences folder is never probed.
  if (!name.empty() && !platform::NamesDomain(name)) return false;
  tarnel_ustring path = utils::HomeDirectory();
  path += "/Library/Preferences/";
  path += name;
  path += ".plist";
  return utils::FileExists(path);
}

void PreferencesPlist::SetWriteImmediately(bool write_immediately) {
  static_write_immediately_ = write_immediately;
}

bool PreferencesPlist::GetWriteImmediately() { return static_write_immediately_; }

bool PreferencesPlist::IsPreferenceSet(const tarnel_ustring& category, const tarnel_ustring& name) {
  return !LoadObject(category, name).IsNil();
}

bool PreferencesPlist::CategoryExists(const tarnel_ustring& category) {
  return !GetCategoryDictionary(category).IsNil();
}

void PreferencesPlist::DeleteCategory(const tarnel_ustring& category) {
  if (UserDefaults* defaults = UserDefaults::StandardUserDefaults()) {
    defaults->RemoveObjectForKey(category);
  }
}

void PreferencesPlist::DeletePreference(const tarnel_ustring& category,
                                        const tarnel_ustring& name) {
  UserDefaults* defaults = UserDefaults::StandardUserDefaults();
  if (defaults == nullptr) return;
  const Object found = GetCategoryDictionary(category);
  if (found.IsNil()) return;
  // Written back even when the name was not there.
  Object dictionary = found.MutableCopy();
  dictionary.RemoveObjectForKey(name);
  defaults->SetObjectForKey(dictionary, category);
}

void PreferencesPlist::RemoveAllPreferencesExcept(const tarnel_ustring&, const tarnel_ustring&) {}

EShareLevel PreferencesPlist::GetLevel(const tarnel_ustring&, const tarnel_ustring&) {
  return kThisComputerOnly;
}

bool PreferencesPlist::IsLevelEmpty(EShareLevel) const { return false; }

bool PreferencesPlist::ReadStringVector(const tarnel_ustring&, std::vector<tarnel_ustring>&) {
  return false;
}

bool PreferencesPlist::WriteStringVector(const tarnel_ustring&,
                                         const std::vector<tarnel_ustring>&) {
  return false;
}

void PreferencesPlist::Synchronize() {
  if (UserDefaults* defaults = UserDefaults::StandardUserDefaults()) defaults->Synchronize();
}

int PreferencesPlist::LoadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) {
  const Object value = LoadObject(category, name);
  return value.IsNil() ? def : value.IntValue();
}

double PreferencesPlist::LoadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                                    double def) {
  const Object value = LoadObject(category, name);
  return value.IsNil() ? def : value.DoubleValue();
}

tarnel_ustring PreferencesPlist::LoadString(const tarnel_ustring& category,
                                            const tarnel_ustring& name, const tarnel_ustring& def) {
  tarnel_ustring result = def;
  const Object value = LoadObject(category, name);
  // Only a string object has characters to give; a number under the name
  // leaves the default.
  if (value.IsString()) result = value.StringValue();
  return result;
}

bool PreferencesPlist::LoadBool(const tarnel_ustring& category, const tarnel_ustring& name,
                                bool def) {
  const Object value = LoadObject(category, name);
  return value.IsNil() ? def : value.BoolValue();
}

bool PreferencesPlist::SaveInt(const tarnel_ustring& category, const tarnel_ustring& name,
                               int value) {
  return SaveObject(category, name, Object::NumberWithInt(value));
}

bool PreferencesPlist::SaveDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                                  double value) {
  return SaveObject(category, name, Object::NumberWithDouble(value));
}

bool PreferencesPlist::SaveString(const tarnel_ustring& category, const tarnel_ustring& name,
                                  const tarnel_ustring& value) {
  if (utils::HasUnpairedSurrogate(value.units())) return false;
  return SaveObject(category, name, Object::StringWithUString(value));
}

bool PreferencesPlist::SaveBool(const tarnel_ustring& category, const tarnel_ustring& name,
                                bool value) {
  return SaveObject(category, name, Object::NumberWithBool(value));
}

std::string PreferencesPlist::LoadBinary(const tarnel_ustring&, const tarnel_ustring&,
                                         const std::string& def) {
  return def;
}

bool PreferencesPlist::SaveBinary(const tarnel_ustring&, const tarnel_ustring&,
                                  const std::string&) {
  return false;
}

std::vector<StoredName> PreferencesPlist::ListNames(const tarnel_ustring& category) {
  // Names a typed read finds: a number or a string where reads come from, or
  // a value in the cache.
  std::set<tarnel_ustring, utils::UStringLess> found;
  const Object dictionary = GetCategoryDictionary(category);
  for (const tarnel_ustring& name : dictionary.Keys()) {
    const Object value = dictionary.ObjectForKey(name);
    if (value.IsNumber() || value.IsString()) found.insert(name);
  }
  if (const auto cached = cache_.find(category); cached != cache_.end()) {
    for (const auto& entry : cached->second) found.insert(entry.first);
  }
  std::vector<StoredName> names;
  names.reserve(found.size());
  for (const tarnel_ustring& name : found) names.push_back({name, kThisComputerOnly});
  return names;
}

std::vector<StoredCategory> PreferencesPlist::ListCategories() {
  const tarnel_ustring source = static_override_plist_.empty()
                                    ? platform::GetApplicationIdentifier()
                                    : static_override_plist_;
  std::set<tarnel_ustring, utils::UStringLess> found;
  for (const tarnel_ustring& category : platform::CopyAppKeys(source)) {
    if (!ListNames(category).empty()) found.insert(category);
  }
  for (const auto& [category, names] : cache_) {
    if (!names.empty()) found.insert(category);
  }
  std::vector<StoredCategory> categories;
  categories.reserve(found.size());
  const auto level0 = static_cast<EPrefsBits>(1 << kThisComputerOnly);
  for (const tarnel_ustring& category : found) categories.push_back({category, level0});
  return categories;
}

}  // namespace tarnel::prefs
