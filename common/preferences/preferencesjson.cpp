#include "common/preferences/preferencesjson.h"

namespace tarnel::utils {
template class Singleton<tarnel::prefs::PreferencesJson>;
}

namespace tarnel::prefs {

PreferencesJson::PreferencesJson() = default;

PreferencesJson::~PreferencesJson() = default;

void PreferencesJson::SetPaths(const tarnel_ustring& private_path,
                               const tarnel_ustring& shared_path, const tarnel_ustring&) {
  PreferencesJson* store = Get();
  if (store->private_path_.compare(private_path) == 0 &&
      store->shared_path_.compare(shared_path) == 0) {
    return;
  }
  store->private_path_ = private_path;
  store->shared_path_ = shared_path;
  store->LoadPreferences();
}

void PreferencesJson::SetSavePrefsFlag(bool save, bool remove_files) {
  PreferencesJson* store = Get();
  store->save_prefs_ = save;
  store->remove_files_ = remove_files;
}

bool PreferencesJson::GetSavePrefsFlag() { return Get()->save_prefs_; }

EPrefsBits PreferencesJson::PreferencesExist(EPrefsBits) {
  IPreferences* store = prefs::Get();
  int bits = 0;
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (!store->IsLevelEmpty(static_cast<EShareLevel>(level))) bits |= 1 << level;
  }
  return static_cast<EPrefsBits>(bits);
}

}  // namespace tarnel::prefs
