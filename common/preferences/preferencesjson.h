// PreferencesJson: the one JSON-file store of the process.
//
// The facade hands it out and configures it through the static members below;
// each reaches the instance through Singleton<PreferencesJson>::Get(), creating
// an empty store when none exists. Setting new paths loads both files.
#ifndef COMMON_PREFERENCES_PREFERENCESJSON_H_
#define COMMON_PREFERENCES_PREFERENCESJSON_H_

#include "common/preferences/jsoncommon.h"
#include "common/utils/singleton.h"

namespace tarnel::prefs {

// The JSON-file store of the facade (see the top of this file).
class TARNEL_EXPORT PreferencesJson : public JsonCommon, public utils::Singleton<PreferencesJson> {
 public:
  // Makes the empty store of JsonCommon; its saves also leave their result
  // where LastSaveError finds it after the store has ended.
  PreferencesJson();
  // Ends the store as JsonCommon's destructor does.
  ~PreferencesJson() override;

  // As JsonCommon's; a listener it tells may destroy the store (see
  // DestroyInstance).
  void SavePreferences() override;

  // Destroys the instance as Destroy does. Called from a change listener, it
  // takes the instance out of service at once (the next Get makes a fresh
  // one) and destroys it once the store's call that told the listener
  // returns.
  static void DestroyInstance();

  // Gives the store its file paths (the third is not used). When either path
  // differs from the current one (exact comparison), both are taken and both
  // files loaded; otherwise nothing happens and memory stays as it is.
  static void SetPaths(const tarnel_ustring& private_path, const tarnel_ustring& shared_path,
                       const tarnel_ustring& unused_path);
  // Sets whether teardown saves (when dirty) and whether it first removes both files.
  static void SetSavePrefsFlag(bool save, bool remove_files);
  // Returns the save flag.
  static bool GetSavePrefsFlag();
  // Returns why the store's last save failed (also the save at its teardown,
  // after Destroy); empty when it succeeded or none was tried.
  static tarnel_ustring LastSaveError();
  // Returns the instance's LastLoadError; empty when there is no instance.
  static tarnel_ustring LastLoadError();
  // Returns the levels of the facade's store that hold a category; the argument
  // is not consulted.
  static EPrefsBits PreferencesExist(EPrefsBits levels);
  // Re-reads the files other processes replaced (JsonCommon::ReloadChangedFiles);
  // true when a value that reads see changed.
  static bool Reload();
  // Returns the paths of the shared and the private file, as UTF-8.
  static std::vector<std::string> FilePaths();
};

}  // namespace tarnel::prefs

namespace tarnel::utils {
extern template class Singleton<tarnel::prefs::PreferencesJson>;
}

#endif  // COMMON_PREFERENCES_PREFERENCESJSON_H_
