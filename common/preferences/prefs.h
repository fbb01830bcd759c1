// The preference store interface, share levels, process-wide defaults and the
// facade that selects a store and hands it out.
//
// Callers address a preference by a category and a name. Every preference
// belongs to a share level; the JSON-file store keeps one map per level and
// saves levels 1 to 6 to a shared file and level 0 to a private one.
//
// Threads: the library starts no thread and takes no lock of its own; every
// call runs on the caller's thread. REQUIRES: calls into the library do not
// overlap. A host that uses it from several threads serialises the calls (one
// lock around every call, the store's reads included).
//
// Processes: several processes may share one pair of preference files (or
// one user-defaults domain). Each save takes a lock beside the file, re-reads
// the file when another process replaced it since this one last read or wrote
// it, and merges this process's own changes into it: per pair, the last save
// wins (a deletion gives way to a change it had not seen), and nothing
// another process saved is lost. The shared file may also travel between
// computers through a sync engine (JsonCommon says how). A file is replaced in
// one step, so a reader never sees half of it. Reload and ChangeNotifyFd
// (below) let a running host see the others' changes without saving.
//
// Failures are results, never exceptions: reads give the caller's default,
// writes return false, saves report through LastSaveError.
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
// The library's version as text, null-terminated:
// "@(#)PROGRAM:CommonPreferences  PROJECT:common_preferences-22.1.204\n".
TARNEL_EXPORT extern const unsigned char CommonPreferencesVersionString[];
// The library's version as a number: 22.1.
TARNEL_EXPORT extern const double CommonPreferencesVersionNumber;
}

namespace tarnel::prefs {

using tarnel::utils::tarnel_ustring;
using tarnel::utils::Variant;

// Where a preference's value is shared. Values 0..6 are levels and index the
// level maps; 7 is the number of levels and, as the default level, "none set".
enum EShareLevel : std::int32_t {
  kThisComputerOnly = 0,       // "This Computer Only": the private file
  kSharedForAllComputers = 1,  // "Shared for All Computers": the shared file
  kWindowsOnly = 2,            // "Windows Only": the shared file
  kMacOnly = 3,                // "Mac Only": the shared file; this platform's level
  kWebOnly = 4,                // "Web Only": the shared file
  kIOSOnly = 5,                // "iOS Only": the shared file
  kAndroidOnly = 6,            // "Android Only": the shared file
  kShareLevelNone = 7,         // not a level: the number of levels, or no default set
};

// A set of share levels: bit (1 << n) stands for level n; all seven are 127.
enum EPrefsBits : std::int32_t {
  kNoLevels = 0,     // the empty set
  kAllLevels = 127,  // levels 0 to 6
};

// The abstract store that both stores implement: the JSON-file store
// (jsoncommon.h, preferencesjson.h) and the user-defaults store
// (preferencesbase.h, mac/preferencesplist.h). Get() hands out the selected
// one. A pair is found in the level GetLevel gives it; the JSON-file store
// ignores letter case in categories and names, the user-defaults store does
// not. Reads return the caller's default when no value of the asked type is
// stored; writes return whether the value was taken; deleting what is
// missing is no error. The JSON-file store keeps changes in memory, and is
// then dirty, until SavePreferences, Synchronize or its end writes them; the
// user-defaults store passes them on to the user defaults
// (mac/preferencesplist.h).
class TARNEL_EXPORT IPreferences {
 public:
  // Returns whether a value is stored under the pair (in the pair's level).
  virtual bool IsPreferenceSet(const tarnel_ustring& category, const tarnel_ustring& name) = 0;
  // Returns whether any level holds the category, also one without names.
  virtual bool CategoryExists(const tarnel_ustring& category) = 0;
  // Removes the category with all its values from every level. Marks the
  // store dirty when it removed something; a missing category is no error.
  virtual void DeleteCategory(const tarnel_ustring& category) = 0;
  // Removes the pair's value, and its category when that is left empty.
  // Marks the store dirty when it removed something; a missing pair is no
  // error.
  virtual void DeletePreference(const tarnel_ustring& category, const tarnel_ustring& name) = 0;
  // Removes every value kept in level 0 except the one named pair (matched
  // exactly, letter case included), each as DeletePreference would. The
  // user-defaults store does nothing.
  virtual void RemoveAllPreferencesExcept(const tarnel_ustring& category,
                                          const tarnel_ustring& name) = 0;
  // Returns the level the pair is filed under: the built-in key table's level
  // for the pairs it lists, else the default share level (level 0 while that
  // is kShareLevelNone). The user-defaults store answers level 0.
  virtual EShareLevel GetLevel(const tarnel_ustring& category, const tarnel_ustring& name) = 0;
  // Returns whether the level holds no category (true for a value outside 0
  // to 6). The user-defaults store answers false.
  virtual bool IsLevelEmpty(EShareLevel level) const = 0;
  // Returns the int stored under the pair, or `def` when none is, or when the
  // stored value is of another type (the JSON-file store converts nothing).
  virtual int ReadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) = 0;
  // Stores `value` under the pair, as WriteVariant does, and returns its result.
  virtual bool WriteInt(const tarnel_ustring& category, const tarnel_ustring& name, int value) = 0;
  // Returns the double stored under the pair, or `def` as ReadInt does.
  virtual double ReadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                            double def) = 0;
  // Stores `value` under the pair, as WriteVariant does, and returns its result.
  virtual bool WriteDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                           double value) = 0;
  // Returns the string stored under the pair, or `def` as ReadInt does.
  virtual tarnel_ustring ReadString(const tarnel_ustring& category, const tarnel_ustring& name,
                                    const tarnel_ustring& def) = 0;
  // Stores `value` under the pair, as WriteVariant does, and returns its result.
  virtual bool WriteString(const tarnel_ustring& category, const tarnel_ustring& name,
                           const tarnel_ustring& value) = 0;
  // Returns the bool stored under the pair, or `def` as ReadInt does.
  virtual bool ReadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) = 0;
  // Stores `value` under the pair, as WriteVariant does, and returns its result.
  virtual bool WriteBool(const tarnel_ustring& category, const tarnel_ustring& name,
                         bool value) = 0;
  // Returns an empty string in the JSON-file store and `def` in the
  // user-defaults store: neither keeps byte strings.
  virtual std::string ReadBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                                 const std::string& def) = 0;
  // Stores nothing and returns true (neither store keeps byte strings).
  virtual bool WriteBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                           const std::string& value) = 0;
  // Returns a copy of the value stored under the pair, whatever its type; an
  // empty Variant when none is.
  virtual Variant ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) = 0;
  // Stores a copy of `value` under the pair, in the pair's level, and marks
  // the store dirty; returns whether the store took it (false, with nothing
  // stored, for a key or value its files cannot hold: see the store's
  // header). Nothing is written to disk here.
  virtual bool WriteVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                            const Variant& value) = 0;
  // Appends the strings of the vector kept as `category` to `out` (which is
  // not cleared); returns false, leaving `out` alone, when the category holds
  // no vector. The user-defaults store keeps no vectors: always false.
  virtual bool ReadStringVector(const tarnel_ustring& category,
                                std::vector<tarnel_ustring>& out) = 0;
  // Replaces the whole category `category` by the vector `values` and marks
  // the store dirty; returns whether it was stored (the user-defaults store:
  // false, nothing stored).
  virtual bool WriteStringVector(const tarnel_ustring& category,
                                 const std::vector<tarnel_ustring>& values) = 0;
  // Returns the time of the save that wrote the shared file loaded last, in
  // milliseconds since 1970 UTC; 0 when none was loaded (always 0 for the
  // user-defaults store).
  virtual std::uint64_t ReadTimestamp() = 0;
  // Reads the store's durable state into memory: the JSON-file store rebuilds
  // its key table and loads both files, replacing what the files carry (the
  // user-defaults store does nothing). A missing or unreadable file loads
  // nothing; this reports no error.
  virtual void LoadPreferences() = 0;
  // Writes what memory holds to the durable store, dirty or not (the
  // user-defaults store passes its cached writes on). For the JSON-file store
  // a failure is told by LastSaveError and leaves the store dirty, so that a
  // later save tries again.
  virtual void SavePreferences() = 0;
  // Makes the changes durable: for the JSON-file store the same as
  // SavePreferences; the user-defaults store writes the user defaults'
  // pending changes to their file.
  virtual void Synchronize() = 0;
  // Ends the store; a dirty store with saving enabled saves first (see the
  // store's header).
  virtual ~IPreferences();
};

// Returns the default share level: the level of every pair that the built-in
// key table does not list (kShareLevelNone, the value at load, means level 0).
// Only ShareLevelOverride changes it.
TARNEL_EXPORT EShareLevel GetDefaultShareLevel();
// Returns whether a write of the JSON-file store replaces a value already
// stored (true at load; false keeps the old value). Only OverwriteOverride
// changes it.
TARNEL_EXPORT bool GetDefaultOverwriteFlag();

// Makes `level` the default share level for the lifetime of the object.
//   { ShareLevelOverride shared(kSharedForAllComputers); prefs->WriteInt(...); }
// Reads of such a pair need the same override in force.
class TARNEL_EXPORT ShareLevelOverride {
 public:
  // Records the default share level in force, then makes `level` the default.
  explicit ShareLevelOverride(EShareLevel level);
  // Puts the recorded level back; nested overrides end in reverse order.
  ~ShareLevelOverride();
  ShareLevelOverride(const ShareLevelOverride&) = delete;
  ShareLevelOverride& operator=(const ShareLevelOverride&) = delete;

 private:
  EShareLevel previous_;
};

// Makes `overwrite` the overwrite flag for the lifetime of the object.
class TARNEL_EXPORT OverwriteOverride {
 public:
  // Records the overwrite flag in force, then makes `overwrite` the flag.
  explicit OverwriteOverride(bool overwrite);
  // Puts the recorded flag back; nested overrides end in reverse order.
  ~OverwriteOverride();
  OverwriteOverride(const OverwriteOverride&) = delete;
  OverwriteOverride& operator=(const OverwriteOverride&) = delete;

 private:
  bool previous_;
};

// Facade. The JSON-file store is selected at load and by SetPaths; the
// user-defaults store by SetPath. Selecting a store destroys no instance.
// While the user-defaults store is selected, the calls that concern only the
// JSON-file store do nothing, as each says.

// Returns the selected store, creating it (empty, nothing loaded) on first
// use; never null. The library owns it: do not delete it, end it with Destroy.
TARNEL_EXPORT IPreferences* Get();
// Selects the JSON-file store and gives it its private and shared file paths
// (the third path is not used). When either path differs from the store's
// (exact comparison) both are taken and both files loaded, replacing what
// memory held; otherwise nothing changes. A missing file loads nothing.
TARNEL_EXPORT void SetPaths(const tarnel_ustring& private_path, const tarnel_ustring& shared_path,
                            const tarnel_ustring& unused_path);
// Selects the user-defaults store, reading categories from the application
// named `override_plist` (empty: the running application's own defaults).
TARNEL_EXPORT void SetPath(const tarnel_ustring& override_plist);
// Sets whether the JSON-file store saves at its end when dirty (`save`), and
// whether it first removes both files (`remove_files`). Does nothing while the
// user-defaults store is selected.
TARNEL_EXPORT void SetSavePrefsFlag(bool save, bool remove_files);
// Returns the JSON-file store's save flag (true at first); true while the
// user-defaults store is selected.
TARNEL_EXPORT bool GetSavePrefsFlag();
// Ends the JSON-file store now: removes its files when asked to, then saves
// when it is dirty and saving is on; the next Get creates a fresh, empty
// store, which needs SetPaths again. LastSaveError tells whether that last
// save worked. Does nothing while the user-defaults store is selected.
TARNEL_EXPORT void Destroy();
// Returns the set of levels of the selected store that hold a category; the
// argument is not consulted. The user-defaults store answers kAllLevels when
// its domain file exists, else kNoLevels.
TARNEL_EXPORT EPrefsBits PreferencesExist(EPrefsBits levels);
// Returns why the last save of the selected store failed, as
// "cannot <step> <path>: <reason>" (for example "cannot write
// /home/u/.config/app/shared.json: No space left on device"); empty when it
// succeeded or none was tried. The save at teardown counts: after Destroy it
// tells whether the final save of the JSON-file store worked. With the
// user-defaults store selected it reports the last write of a domain file
// (platform::LastWriteError in userdefaults.h).
TARNEL_EXPORT tarnel_ustring LastSaveError();
// While the user-defaults store is selected, sets its write mode: whether an
// instance made from now on passes each write on at once (true at load) or
// keeps writes until SavePreferences, and whether the instance's end saves
// them. Does nothing while the JSON-file store is selected.
TARNEL_EXPORT void SetWriteImmediately(bool write_immediately);

// Other processes' changes (see the top of this file).

// A preference whose value, as reads of the selected store see it, changed.
struct ChangedPreference {
  EShareLevel level;        // the level whose value changed
  tarnel_ustring category;  // the pair's category
  tarnel_ustring name;      // the pair's name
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
