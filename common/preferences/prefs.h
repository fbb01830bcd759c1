// The preference store interface, share levels, process-wide defaults and the
// facade that selects a store and hands it out.
//
// Callers address a preference by a category and a name. Every preference
// belongs to a share level; the JSON-file store keeps one map per level and
// saves levels 1 to 6 to a shared file and level 0 to a private one.
//
// REQUIRES: calls into the library do not overlap; nothing here is locked.
#ifndef COMMON_PREFERENCES_PREFS_H_
#define COMMON_PREFERENCES_PREFS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/utils/export.h"
#include "common/utils/ustring.h"
#include "common/utils/variant.h"

extern "C" {
// "@(#)PROGRAM:CommonPreferences  PROJECT:common_preferences-22.1.204\n"
TARNEL_EXPORT extern const unsigned char CommonPreferencesVersionString[];
// 22.1
TARNEL_EXPORT extern const double CommonPreferencesVersionNumber;
}

namespace tarnel::prefs {

using tarnel::utils::tarnel_ustring;
using tarnel::utils::Variant;

// Where a preference's value is shared. Values 0..6 are levels and index the
// level maps; 7 is the number of levels and, as the default level, "none set".
enum EShareLevel : std::int32_t {
  kThisComputerOnly = 0,
  kSharedForAllComputers = 1,
  kWindowsOnly = 2,
  kMacOnly = 3,
  kWebOnly = 4,
  kIOSOnly = 5,
  kAndroidOnly = 6,
  kShareLevelNone = 7,
};

// A set of share levels: bit (1 << n) stands for level n; all seven are 127.
enum EPrefsBits : std::int32_t {
  kNoLevels = 0,
  kAllLevels = 127,
};

// The abstract store. Reads return the caller's default when no value is
// stored; writes return whether the value was taken; deleting what is missing
// is no error. Failures are results, never exceptions.
class TARNEL_EXPORT IPreferences {
 public:
  virtual bool IsPreferenceSet(const tarnel_ustring& category, const tarnel_ustring& name) = 0;
  virtual bool CategoryExists(const tarnel_ustring& category) = 0;
  virtual void DeleteCategory(const tarnel_ustring& category) = 0;
  virtual void DeletePreference(const tarnel_ustring& category, const tarnel_ustring& name) = 0;
  // Removes every value kept in level 0 except the one named pair.
  virtual void RemoveAllPreferencesExcept(const tarnel_ustring& category,
                                          const tarnel_ustring& name) = 0;
  virtual EShareLevel GetLevel(const tarnel_ustring& category, const tarnel_ustring& name) = 0;
  virtual bool IsLevelEmpty(EShareLevel level) const = 0;
  virtual int ReadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) = 0;
  virtual bool WriteInt(const tarnel_ustring& category, const tarnel_ustring& name, int value) = 0;
  virtual double ReadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                            double def) = 0;
  virtual bool WriteDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                           double value) = 0;
  virtual tarnel_ustring ReadString(const tarnel_ustring& category, const tarnel_ustring& name,
                                    const tarnel_ustring& def) = 0;
  virtual bool WriteString(const tarnel_ustring& category, const tarnel_ustring& name,
                           const tarnel_ustring& value) = 0;
  virtual bool ReadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) = 0;
  virtual bool WriteBool(const tarnel_ustring& category, const tarnel_ustring& name,
                         bool value) = 0;
  virtual std::string ReadBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                                 const std::string& def) = 0;
  virtual bool WriteBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                           const std::string& value) = 0;
  virtual Variant ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) = 0;
  virtual bool WriteVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                            const Variant& value) = 0;
  virtual bool ReadStringVector(const tarnel_ustring& category,
                                std::vector<tarnel_ustring>& out) = 0;
  virtual bool WriteStringVector(const tarnel_ustring& category,
                                 const std::vector<tarnel_ustring>& values) = 0;
  virtual std::uint64_t ReadTimestamp() = 0;
  virtual void LoadPreferences() = 0;
  virtual void SavePreferences() = 0;
  virtual void Synchronize() = 0;
  virtual ~IPreferences();
};

// Returns the default share level: the level of every pair that the built-in
// key table does not list (kShareLevelNone means level 0).
TARNEL_EXPORT EShareLevel GetDefaultShareLevel();
// Returns whether a write of the JSON-file store replaces a value already stored.
TARNEL_EXPORT bool GetDefaultOverwriteFlag();

// Makes `level` the default share level for the lifetime of the object.
//   { ShareLevelOverride shared(kSharedForAllComputers); prefs->WriteInt(...); }
class TARNEL_EXPORT ShareLevelOverride {
 public:
  explicit ShareLevelOverride(EShareLevel level);
  ~ShareLevelOverride();
  ShareLevelOverride(const ShareLevelOverride&) = delete;
  ShareLevelOverride& operator=(const ShareLevelOverride&) = delete;

 private:
  EShareLevel previous_;
};

// Makes `overwrite` the overwrite flag for the lifetime of the object.
class TARNEL_EXPORT OverwriteOverride {
 public:
  explicit OverwriteOverride(bool overwrite);
  ~OverwriteOverride();
  OverwriteOverride(const OverwriteOverride&) = delete;
  OverwriteOverride& operator=(const OverwriteOverride&) = delete;

 private:
  bool previous_;
};

// Facade. The JSON-file store is selected at load and by SetPaths; the
// user-defaults store by SetPath.

// Returns the selected store, creating it on first use.
TARNEL_EXPORT IPreferences* Get();
// Selects the JSON-file store and gives it its private and shared file paths
// (the third path is not used); loads both files when the paths changed.
TARNEL_EXPORT void SetPaths(const tarnel_ustring& private_path, const tarnel_ustring& shared_path,
                            const tarnel_ustring& unused_path);
// Selects the user-defaults store, reading categories from the application
// named `override_plist` (empty: the running application's own defaults).
TARNEL_EXPORT void SetPath(const tarnel_ustring& override_plist);
// Sets whether the JSON-file store saves at teardown, and whether it first
// removes its files.
TARNEL_EXPORT void SetSavePrefsFlag(bool save, bool remove_files);
// Returns the JSON-file store's save flag (true for the user-defaults store).
TARNEL_EXPORT bool GetSavePrefsFlag();
// Ends the JSON-file store now, saving or removing its files as its flags say.
TARNEL_EXPORT void Destroy();
// Returns the set of levels that hold data; the argument is not consulted.
TARNEL_EXPORT EPrefsBits PreferencesExist(EPrefsBits levels);
// Returns why the last save of the selected store failed, as
// "cannot <step> <path>: <reason>" (for example "cannot write
// /home/u/.config/app/shared.json: No space left on device"); empty when it
// succeeded or none was tried. The save at teardown counts: after Destroy it
// tells whether the final save of the JSON-file store worked. With the
// user-defaults store selected it reports the last write of a domain file.
TARNEL_EXPORT tarnel_ustring LastSaveError();
// Sets the write mode of the next user-defaults store (no effect on the JSON-file store).
TARNEL_EXPORT void SetWriteImmediately(bool write_immediately);

// Several processes may share one pair of preference files (or one
// user-defaults domain). Each save takes a lock beside the file, re-reads the
// file when another process replaced it since this one last read or wrote it,
// and puts only this process's own changes on top: per pair, the last save
// wins, and nothing another process saved is lost. Reload and the descriptor
// below let a running host see the others' changes without saving.

// A preference whose value, as reads of the selected store see it, changed.
struct ChangedPreference {
  EShareLevel level;
  tarnel_ustring category;
  tarnel_ustring name;
};

// Re-reads each file of the selected store that another process replaced
// since this process last read or wrote it (for the user-defaults store, the
// domain's file), keeping this process's unsaved changes on top, and drains
// ChangeNotifyFd. Returns true when a value that reads see changed; the
// listeners are then called with those pairs. Costs a stat or two per file
// when nothing changed.
TARNEL_EXPORT bool Reload();
// Adds a listener, called on the caller's thread by Reload and by a save of
// the JSON-file store that took in other processes' changes, with the pairs
// whose visible values they changed (the user-defaults store answers level 0
// for every pair and reports what its Synchronize took in at the next Reload). Returns its id, for RemoveChangeListener. A listener may add or
// remove listeners; one it throws is caught and dropped.
TARNEL_EXPORT int AddChangeListener(
    std::function<void(const std::vector<ChangedPreference>&)> listener);
// Removes the listener with the id; an unknown id is no error.
TARNEL_EXPORT void RemoveChangeListener(int id);
// Returns a descriptor that becomes readable when a file in the folders of the
// selected store's files is replaced, written or removed, or -1 where none can
// be had. The library owns it and it stays the same for the whole process.
// A host polls it for reading and calls Reload when it is readable:
//   pollfd p{ChangeNotifyFd(), POLLIN, 0};
//   if (poll(&p, 1, timeout) > 0) Reload();
// It may also wake for other files of those folders; Reload then finds
// nothing changed. No thread of the library touches a store meanwhile.
TARNEL_EXPORT int ChangeNotifyFd();

}  // namespace tarnel::prefs

#endif  // COMMON_PREFERENCES_PREFS_H_
