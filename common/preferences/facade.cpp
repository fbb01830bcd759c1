// The facade: one process-wide selector between the JSON-file store and the
// user-defaults store, and the configuration calls passed on to the selected one.
#include "common/platform/userdefaults.h"
#include "common/preferences/changenotify_internal.h"
#include "common/preferences/mac/preferencesplist.h"
#include "common/preferences/preferencesjson.h"
#include "common/preferences/prefs.h"

namespace tarnel::prefs {
namespace {
// False: the JSON-file store is selected (the state at load); true: the
// user-defaults store.
bool json_preferences = false;

// The watch behind ChangeNotifyFd; it lives as long as the process, so that
// the descriptor a host registered stays valid.
internal::FolderWatch* s_watch = nullptr;

// Returns the files of the selected store.
std::vector<std::string> SelectedFiles() {
  if (json_preferences) {
    const tarnel_ustring path = platform::StandardDomainPath();
    if (path.empty()) return {};
    return {path.utf8()};
  }
  return PreferencesJson::FilePaths();
}

// Points a descriptor handed out earlier at the selected store's files.
void FollowSelectedFiles() {
  if (s_watch != nullptr) s_watch->Watch(SelectedFiles());
}
}  // namespace

IPreferences* Get() {
  if (json_preferences) {
    return PreferencesPlist::Get();
  }
  return PreferencesJson::Get();
}

void SetPaths(const tarnel_ustring& private_path, const tarnel_ustring& shared_path,
              const tarnel_ustring& unused_path) {
  json_preferences = false;
  PreferencesJson::SetPaths(private_path, shared_path, unused_path);
  FollowSelectedFiles();
}

void SetPath(const tarnel_ustring& override_plist) {
  json_preferences = true;
  PreferencesPlist::SetOverridePlist(override_plist);
  FollowSelectedFiles();
}

void SetSavePrefsFlag(bool save, bool remove_files) {
  if (json_preferences) return;  // user-defaults store: nothing happens
  PreferencesJson::SetSavePrefsFlag(save, remove_files);
}

bool GetSavePrefsFlag() {
  if (json_preferences) return true;  // user-defaults store: always true
  return PreferencesJson::GetSavePrefsFlag();
}

void Destroy() {
  if (json_preferences) return;  // user-defaults store: lives until process exit
  PreferencesJson::Get();
  PreferencesJson::DestroyInstance();
}

EPrefsBits PreferencesExist(EPrefsBits levels) {
  if (json_preferences) {
    return PreferencesPlist::PathExists() ? kAllLevels : kNoLevels;
  }
  return PreferencesJson::PreferencesExist(levels);
}

tarnel_ustring LastSaveError() {
  // The user-defaults store's saves are the stand-in's writes of its domain.
  if (json_preferences) return platform::LastWriteError();
  return PreferencesJson::LastSaveError();
}

std::vector<StoredCategory> ListCategories() {
  if (json_preferences) return PreferencesPlist::Get()->ListCategories();
  return PreferencesJson::Get()->ListCategories();
}

std::vector<StoredName> ListNames(const tarnel_ustring& category) {
  if (json_preferences) return PreferencesPlist::Get()->ListNames(category);
  return PreferencesJson::Get()->ListNames(category);
}

tarnel_ustring LastLoadError() {
  if (json_preferences) return platform::LastReadError();
  return PreferencesJson::LastLoadError();
}

void SetWriteImmediately(bool write_immediately) {
  // The JSON-file store has no such mode.
  if (json_preferences) PreferencesPlist::SetWriteImmediately(write_immediately);
}

}  // namespace tarnel::prefs

namespace tarnel::prefs {

bool Reload() {
  if (s_watch != nullptr) {
    // Drained before the files are looked at: a replacement after this
    // point makes the descriptor readable again.
    s_watch->Drain();
    s_watch->Watch(SelectedFiles());
  }
  if (json_preferences) {
    // The user-defaults store answers level 0 for every pair.
    std::vector<ChangedPreference> changed;
    for (auto& [category, name] : platform::ReloadStandardDomain()) {
      changed.push_back({kThisComputerOnly, std::move(category), std::move(name)});
    }
    internal::NotifyChangeListeners(changed);
    return !changed.empty();
  }
  return PreferencesJson::Reload();
}

int ChangeNotifyFd() {
  if (s_watch == nullptr) s_watch = new internal::FolderWatch();
  s_watch->Watch(SelectedFiles());
  return s_watch->fd();
}

}  // namespace tarnel::prefs
