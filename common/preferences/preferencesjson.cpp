#include "common/preferences/preferencesjson.h"

#include <algorithm>
#include <vector>

#include "common/preferences/changenotify_internal.h"

namespace tarnel::utils {
template class Singleton<tarnel::prefs::PreferencesJson>;
}

namespace tarnel::prefs {
namespace {
// The result of the last save of any instance: it outlives each one.
tarnel_ustring s_last_save_error;

// Returns whether reads see the pair's value in the level where it changed.
bool IsVisible(JsonCommon& store, const ChangedPreference& change) {
  return store.GetLevel(change.category, change.name) == change.level;
}

// Calls of a store that may tell the listeners, in progress; while there are
// any, a store that a listener destroys waits here until the outermost ends.
int s_calls_in_progress = 0;
std::vector<PreferencesJson*>& Retired() {
  static auto* retired = new std::vector<PreferencesJson*>();  // used at exit
  return *retired;
}

// Marks a call that may tell the listeners for its lifetime.
class CallInProgress {
 public:
  CallInProgress() { ++s_calls_in_progress; }
  ~CallInProgress() {
    if (--s_calls_in_progress > 0) return;
    // Each teardown may save, which tells no one.
    while (!Retired().empty()) {
      PreferencesJson* store = Retired().back();
      Retired().pop_back();
      delete store;
    }
  }
  CallInProgress(const CallInProgress&) = delete;
  CallInProgress& operator=(const CallInProgress&) = delete;
};
}  // namespace

PreferencesJson::PreferencesJson() {
  save_error_record_ = &s_last_save_error;
  // The listeners hear of the pairs whose values reads see.
  on_outside_changes_ = [this](const std::vector<ChangedPreference>& changed) {
    const CallInProgress call;  // the store may be destroyed when it ends
    std::vector<ChangedPreference> visible;
    for (const ChangedPreference& change : changed) {
      if (IsVisible(*this, change)) visible.push_back(change);
    }
    internal::NotifyChangeListeners(visible);
  };
}

// Teardown's save tells no one: the listeners' host is going away.
PreferencesJson::~PreferencesJson() { on_outside_changes_ = nullptr; }

void PreferencesJson::SavePreferences() {
  const CallInProgress call;
  JsonCommon::SavePreferences();
}

void PreferencesJson::DestroyInstance() {
  if (s_calls_in_progress == 0) {
    Destroy();
    return;
  }
  // Out of service at once: the next Get makes a fresh store, and what is
  // left of this one's call tells no one (its listeners hear the fresh one).
  PreferencesJson* store = static_instance_;
  if (store == nullptr) return;
  store->on_outside_changes_ = nullptr;
  Retired().push_back(store);
  static_instance_ = nullptr;
}

bool PreferencesJson::Reload() {
  const CallInProgress call;
  PreferencesJson* store = Get();
  const std::vector<ChangedPreference> changed = store->ReloadChangedFiles();
  return std::any_of(changed.begin(), changed.end(), [store](const ChangedPreference& change) {
    return IsVisible(*store, change);
  });
}

std::vector<std::string> PreferencesJson::FilePaths() {
  const PreferencesJson* store = Get();
  return {store->shared_path_.utf8(), store->private_path_.utf8()};
}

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

tarnel_ustring PreferencesJson::LastSaveError() { return s_last_save_error; }

tarnel_ustring PreferencesJson::LastLoadError() {
  return static_instance_ != nullptr ? static_instance_->JsonCommon::LastLoadError()
                                     : tarnel_ustring();
}

EPrefsBits PreferencesJson::PreferencesExist(EPrefsBits) {
  IPreferences* store = prefs::Get();
  int bits = 0;
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (!store->IsLevelEmpty(static_cast<EShareLevel>(level))) bits |= 1 << level;
  }
  return static_cast<EPrefsBits>(bits);
}

}  // namespace tarnel::prefs
