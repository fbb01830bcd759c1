// JsonCommon: the in-memory JSON-file store.
//
// Every value lives in one of seven level maps (category -> name -> Variant),
// chosen by GetLevel: the built-in key table's level for the pairs it lists,
// the default share level for every other pair. Categories and names match
// without regard to letter case and keep the spelling of their first insertion.
// Levels 1..6 persist in the shared file, level 0 in the private file; memory
// reaches disk only through SavePreferences, Synchronize or the destructor.
//
// Several processes may share the files, and the shared file may travel
// between computers through a sync engine. The store keeps each file's levels
// as it last read or wrote them: where memory differs, this process changed
// something (through the store's operations or a subclass's direct edit of
// prefs_). Saving a file takes the file's lock (NAME.lock beside it), re-reads
// the file when another process replaced it since then, merges three ways per
// pair (this process's changes win at a save; a deletion gives way to a
// change it had not seen; the rest stays as the others left it), writes the
// result and keeps it in memory. ReloadChangedFiles does the same without
// writing. The changes this computer saved in the shared file stay pending,
// with the values they replaced, in NAME.pending beside the private file until
// a version from another computer shows them, so that a version that replaced
// them without them (the later save of a sync engine) does not lose them. A
// save writes a file only when memory differs from what the file holds.
//
// Memory, the saved file and the next load always agree. A file's names and
// strings end at U+0000, and a file holds an unpaired surrogate as U+FFFD; so a
// write whose category or name holds either returns false and stores nothing
// (no saved file holds a member name twice), and a string value (also inside
// vectors and maps, map keys included) is stored as the files hold it: cut
// at U+0000, each unpaired surrogate as U+FFFD.
//
// The level maps, prefs_, are plain maps that a subclass may read and change
// directly; reads always see what they hold. The typed reads call
// ReadVariant, and every lookup GetLevel, through the virtual table; only an
// object of the library's own classes, which override neither, takes the
// shorter way through the value index (jsoncommon_levels_internal.h). Such an
// object, which no subclass code can reach, also keeps each file as a load
// read it and builds its maps when something other than a lookup first
// needs them.
//
// REQUIRES: one thread at a time.
#ifndef COMMON_PREFERENCES_JSONCOMMON_H_
#define COMMON_PREFERENCES_JSONCOMMON_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/preferences/prefs.h"
#include "common/utils/dictionary.h"
#include "common/utils/export.h"
#include "common/utils/fileutils.h"

namespace tarnel::prefs {

namespace internal {
class SyncState;
struct PrefsFileContent;
class ValueIndex;
}  // namespace internal

// Orders keys without regard to letter case (compare_nocase below zero).
struct Compare {
  // Returns whether `a` sorts before `b`, letter case ignored.
  bool operator()(const tarnel_ustring& a, const tarnel_ustring& b) const {
    return a.compare_nocase(b) < 0;
  }
};

// The level record of one key of the key-to-level map.
struct PrefsData {
  EShareLevel level;  // the level the key is filed under
};

// One row of the built-in key table.
struct CategoryNamePrefsData {
  tarnel_ustring category;  // the preference's category
  tarnel_ustring name;      // its name within the category
  PrefsData data;           // its level
};

// The JSON-file store in memory (see the top of this file). The operations
// of IPreferences behave as prefs.h says; the comments below say where this
// store departs from it or adds to it.
class TARNEL_EXPORT JsonCommon : public IPreferences {
 public:
  // One category's values by name, letter case ignored.
  using NameMap = std::map<tarnel_ustring, Variant, Compare>;
  // One level's categories.
  using LevelMap = std::map<tarnel_ustring, NameMap, Compare>;
  // The key table's levels by category and name.
  using LevelDataMap =
      std::map<tarnel_ustring, std::map<tarnel_ustring, PrefsData, Compare>, Compare>;

  // A (category, name) pair with the hash_nocase of each string, computed
  // once for every lookup the pair takes part in.
  struct Key {
    // Refers to both strings, which must outlive the key, and hashes each.
    explicit Key(const tarnel_ustring& of_category, const tarnel_ustring& of_name)
        : category(of_category),
          name(of_name),
          category_hash(of_category.hash_nocase()),
          name_hash(of_name.hash_nocase()) {}

    // The pair's two strings and the hash_nocase of each.
    const tarnel_ustring& category;
    const tarnel_ustring& name;
    std::uint64_t category_hash;
    std::uint64_t name_hash;
  };

  // Makes an empty store: no paths, no key table (every pair takes the
  // default level), nothing loaded, not dirty, saving on.
  JsonCommon();
  // Removes both files when asked to, then saves when dirty and saving is on.
  ~JsonCommon() override;
  JsonCommon(const JsonCommon&) = delete;
  JsonCommon& operator=(const JsonCommon&) = delete;

  bool IsPreferenceSet(const tarnel_ustring& category, const tarnel_ustring& name) override;
  bool CategoryExists(const tarnel_ustring& category) override;
  void DeleteCategory(const tarnel_ustring& category) override;
  void DeletePreference(const tarnel_ustring& category, const tarnel_ustring& name) override;
  void RemoveAllPreferencesExcept(const tarnel_ustring& category,
                                  const tarnel_ustring& name) override;
  EShareLevel GetLevel(const tarnel_ustring& category, const tarnel_ustring& name) override;
  bool IsLevelEmpty(EShareLevel level) const override;
  int ReadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) override;
  bool WriteInt(const tarnel_ustring& category, const tarnel_ustring& name, int value) override;
  double ReadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                    double def) override;
  bool WriteDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                   double value) override;
  tarnel_ustring ReadString(const tarnel_ustring& category, const tarnel_ustring& name,
                            const tarnel_ustring& def) override;
  bool WriteString(const tarnel_ustring& category, const tarnel_ustring& name,
                   const tarnel_ustring& value) override;
  bool ReadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) override;
  bool WriteBool(const tarnel_ustring& category, const tarnel_ustring& name, bool value) override;
  // Byte strings are not kept: always empty, whatever the default.
  std::string ReadBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                         const std::string& def) override;
  // Stores nothing; returns false, since the value is not kept.
  bool WriteBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                   const std::string& value) override;

  // ReadDouble also reads an integer that a double holds exactly (magnitude up
  // to 2^53), as that double; the other typed reads take their own type only.
  Variant ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) override;
  // Stores the value in the pair's level, the category and name spelled as
  // given when new, and marks the store dirty, also when the value is the one
  // already stored. While the overwrite flag is off, a name already stored
  // keeps its value (the store stays as it was). A value the files cannot
  // hold as written is stored as they hold it (see the top of this file).
  // Returns false, with nothing stored, when the files cannot hold the
  // category or the name (FileCanHold); true otherwise.
  bool WriteVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                    const Variant& value) override;
  // A vector is a category of its own: "count" and "value0", "value1", ...
  // Writing refuses the whole vector, keeping the old one, when the files
  // cannot hold the category.
  bool ReadStringVector(const tarnel_ustring& category, std::vector<tarnel_ustring>& out) override;
  bool WriteStringVector(const tarnel_ustring& category,
                         const std::vector<tarnel_ustring>& values) override;
  // Returns the "timestamp" of the shared file loaded last (0 when none).
  std::uint64_t ReadTimestamp() override;
  // Rebuilds the key table, then loads the shared file and the private file.
  void LoadPreferences() override;
  // Writes the shared file, then the private file. A file that cannot be
  // written keeps the store dirty; LastSaveError says why.
  void SavePreferences() override;
  // Same as SavePreferences.
  void Synchronize() override;

  // A dictionary is the category `category` + ".dictionary". Writing refuses
  // the whole dictionary, keeping the old one, when the files cannot hold the
  // category; an entry whose key they cannot hold is skipped, as one whose
  // value is not a bool, int, double or string, and the result is then false.
  virtual bool ReadDictionary(const tarnel_ustring& category, tarnel::utils::Dictionary& out);
  virtual bool WriteDictionary(const tarnel_ustring& category,
                               const tarnel::utils::Dictionary& values);

  // Returns whether the files can hold `text` as written: it holds no U+0000
  // and no unpaired surrogate. The one rule for every category and name, of
  // both stores (internal::FileCanHold); here for subclasses.
  static bool FileCanHold(const tarnel_ustring& text);
  // Returns whether the files can hold every string of `value` as written,
  // map keys included.
  static bool FileCanHold(const Variant& value);

  // Removes the private file, then the shared file; memory stays as it is. A
  // file that stays is reported by LastSaveError ("cannot remove PATH: REASON").
  void DeletePreferences();
  // Rebuilds the key-to-level map from the built-in key table.
  void LoadLevelData();
  // Files (category, name) under `data`'s level; true when the pair is new.
  bool LoadLevel(const tarnel_ustring& category, const tarnel_ustring& name, const PrefsData& data);
  // Loads levels 1 to 6 and the timestamp from the shared file; the store is
  // then dirty exactly when the file was missing or empty. A file that does
  // not parse loads nothing, and its next save keeps its bytes first.
  void LoadSharedPreferences();
  // Loads level 0 from the private file, as LoadSharedPreferences does; it
  // leaves the dirty flag and the timestamp alone.
  void LoadPrivatePreferences();
  // Each writes its file (creating its folder, with parents, when missing) and
  // returns the result, which LastSaveError then also gives.
  utils::FileResult SaveSharedPreferences();
  utils::FileResult SavePrivatePreferences();
  // Returns why the last save failed, as "cannot <step> <path>: <reason>";
  // empty when it succeeded or none was tried. A SavePreferences that fails
  // for both files gives the shared file's failure.
  const tarnel_ustring& LastSaveError() const { return last_save_error_; }
  // Returns why the last read of each file could not take its content: for
  // each such file (the shared one first, one line each) the path, what went
  // wrong and where ("PATH:LINE:COLUMN: ..." for text that does not parse),
  // and what the next save does with it. Empty when each file was read, or
  // was missing or empty. A successful save of the file clears its part.
  tarnel_ustring LastLoadError() const;

  // Return the categories, and the names of one category, under which reads
  // find a value, as ListCategories and ListNames in prefs.h say.
  std::vector<StoredCategory> ListCategories();
  std::vector<StoredName> ListNames(const tarnel_ustring& category);

  // Re-reads each file that another process replaced since this store last
  // read or wrote it (one stat per file when none was), keeping this store's
  // own unsaved changes on top. Returns every pair whose value changed, in
  // any level, whether or not reads look there.
  std::vector<ChangedPreference> ReloadChangedFiles();

  // A conflict copy of the shared file that a sync engine left beside it, as
  // the last load, reload or save that looked found it. A copy that parses is
  // merged as the other side of a merge in which this computer's pending
  // changes count as ours and the file in place decides every other pair (the
  // computer whose changes the copy holds has them pending and saves them
  // again); the save that follows moves it into NAME.conflicts beside the
  // private file. A copy that does not parse is left alone.
  struct ConflictCopy {
    tarnel_ustring path;                     // where it lies, beside the shared file
    bool readable = false;                   // whether it parsed
    std::vector<ChangedPreference> changes;  // what taking it in changed in memory
  };
  // Returns the conflict copies found last.
  const std::vector<ConflictCopy>& ConflictCopies() const;

 protected:
  // One of the store's two files.
  enum class PrefsFile { kPrivate = 0, kShared = 1 };
  // Returns whether this store changed a level of the file since it last read
  // or wrote that file.
  bool HasOwnChanges(PrefsFile file) const;
  // Creates the file's folder, with parents, when it is missing: the lock file
  // lives there.
  utils::FileResult CreateFolderFor(PrefsFile file);
  // Saves the file as SaveSharedPreferences or SavePrivatePreferences do, for a
  // caller that holds the file's lock already (utils::FileLock on its path), and
  // returns the result; LastSaveError is left to the caller. The pairs that other
  // processes changed are appended to `changed` when given.
  utils::FileResult SaveFileLocked(PrefsFile file,
                                   std::vector<ChangedPreference>* changed = nullptr);
  // Removes the name from the category of the level map, and the category when
  // it is then empty, as a change of this store; false when it was not there.
  bool RemoveName(int level, const tarnel_ustring& category, const tarnel_ustring& name);

  // Called with every pair that other processes changed, when a save or a
  // reload took their changes in; not set by default.
  std::function<void(const std::vector<ChangedPreference>&)> on_outside_changes_;

  // Returns level_data_, the key-to-level map: empty until LoadLevelData,
  // then the key table's pairs and any that LoadLevel added. GetLevel follows
  // a subclass's own changes to it. (In JsonCommon and PreferencesJson
  // themselves, which no subclass code can reach, the map is filled only
  // when LoadLevel first changes it.)
  const LevelDataMap& level_data() const;

  // The values, by level 0 to 6: plain maps that a subclass may read and
  // change at will (see index_).
  std::array<LevelMap, kShareLevelNone> prefs_;
  LevelDataMap level_data_;      // the key-to-level map (see level_data)
  bool dirty_ = false;           // memory holds changes that the files lack
  bool remove_files_ = false;    // the destructor removes both files first
  bool save_prefs_ = true;       // the destructor saves when dirty
  tarnel_ustring shared_path_;   // the shared file (levels 1 to 6)
  tarnel_ustring private_path_;  // the private file (level 0)
  std::uint64_t timestamp_ = 0;  // "timestamp" of the shared file loaded last
  // Set while a file is there but nothing of it was loaded: its bytes cannot
  // be read, or they do not parse. The next save of that file keeps its bytes
  // beside it as NAME.unreadable before replacing it, and fails while they
  // cannot be read.
  bool shared_not_loaded_ = false;
  bool private_not_loaded_ = false;
  // What LastSaveError returns.
  tarnel_ustring last_save_error_;
  // Why the last read of the private file [0] and of the shared file [1]
  // could not take its content; empty when it could (LastLoadError).
  std::string load_errors_[2];
  // When set, every save also leaves its result here: a record that outlives
  // the store, so that the result of the save at teardown can still be asked.
  tarnel_ustring* save_error_record_ = nullptr;
  // Finds values in prefs_ through a hash index while the store is an object
  // of one of the library's own classes (jsoncommon_levels_internal.h); for
  // any other, it works on the maps alone.
  std::unique_ptr<internal::ValueIndex> index_;

 private:
  void RecordSave(const utils::FileResult& result);
  // Returns the value stored for the pair in the level GetLevel gives it, or
  // nullptr.
  TARNEL_LOCAL const Variant* FindValue(const tarnel_ustring& category, const tarnel_ustring& name);
  // For the typed reads of an object of the library's own classes, which
  // override neither ReadVariant nor GetLevel: sets `found` to the value
  // ReadVariant would copy (nullptr when there is none), where it lies, and
  // returns true. Returns false for any other object: the typed reads then
  // call ReadVariant through the virtual table.
  TARNEL_LOCAL bool FindOwn(const tarnel_ustring& category, const tarnel_ustring& name,
                            const Variant*& found);
  // GetLevel for a key whose hashes are known.
  TARNEL_LOCAL EShareLevel LevelOf(const Key& key) const;
  // Calls GetLevel through the virtual table for `key` (directly for the
  // library's own classes); JsonCommon's own GetLevel then reuses the key's
  // hashes instead of hashing the strings again.
  TARNEL_LOCAL EShareLevel LevelFor(const Key& key);

  // Re-reads the file when another process replaced it since this store last
  // read or wrote it, and merges as the class comment says. Appends what
  // changed to `changed` when given.
  // At a save (`saving`, the lock held), settled pending changes of the
  // shared file also leave its base. Returns the failure when the file is
  // there but could not be read (it is read again at the next look), so that
  // no save replaces a version it could not merge.
  [[nodiscard]] TARNEL_LOCAL utils::FileResult MergeOutsideChanges(
      PrefsFile file, std::vector<ChangedPreference>* changed, bool saving);
  // Merges what the file holds (`content`, read from it) into memory.
  TARNEL_LOCAL void MergeFileContent(PrefsFile file, internal::PrefsFileContent& content,
                                     std::vector<ChangedPreference>* changed, bool saving);
  // SaveFileLocked, the `rounds`th time for a version that arrived during it.
  TARNEL_LOCAL utils::FileResult SaveFileLocked(PrefsFile file,
                                                std::vector<ChangedPreference>* changed,
                                                int rounds);
  // Looks for conflict copies of the shared file and merges those that
  // parse (ConflictCopy); appends what they changed to `changed` when given.
  TARNEL_LOCAL void MergeConflictCopies(std::vector<ChangedPreference>* changed);
  // Returns whether the file must be written: memory differs from what it
  // held when last read or written, or it is missing or could not be read.
  TARNEL_LOCAL bool DiffersFromFile(PrefsFile file) const;
  // Creates the file's folder, takes its lock and saves it.
  utils::FileResult LockAndSave(PrefsFile file, std::vector<ChangedPreference>& changed);
  // The file was just written from memory.
  void NoteFileWritten(PrefsFile file);
  // Calls on_outside_changes_; the store may have ended when it returns.
  TARNEL_LOCAL void TellOutsideChanges(const std::vector<ChangedPreference>& changed);

  std::unique_ptr<internal::SyncState> sync_;

  // Returns whether the object is of one of this library's own classes,
  // which change level_data_ through LoadLevelData and LoadLevel only.
  TARNEL_LOCAL bool IsLibraryClass() const;

  // Set by LoadLevelData, cleared by LoadLevel: level_data_ holds the key
  // table as it was filled. The library's own classes then look levels up in
  // the compiled key table instead of in the map, and keep the map empty
  // until LoadLevel changes it (level_data_deferred_).
  bool level_data_is_builtin_ = false;
  bool level_data_deferred_ = false;
  // The key LevelFor is resolving, while it is.
  const Key* resolving_ = nullptr;
};

}  // namespace tarnel::prefs

#endif  // COMMON_PREFERENCES_JSONCOMMON_H_
