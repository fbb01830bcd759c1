// PreferencesPlist: the store over the user defaults, one dictionary per
// category.
//
// The top-level key of the running application's standard defaults is the
// category; its value is a dictionary from name to a number (int, double,
// bool) or a string. Reads come from the application named by the override
// property list when one is set, else from the standard defaults; writes and
// deletions always go to the standard defaults. Byte strings and string
// vectors are not kept. Keys are case-sensitive.
//
// The save primitives refuse, returning false and storing nothing in the
// defaults, a category or name that holds U+0000 or an unpaired surrogate,
// and a string value that holds an unpaired surrogate (which no strict reader of the
// domain file accepts). The write that handed it over caches it all the same,
// as PreferencesBase caches every value; it returns the primitive's false when
// writing immediately. Other string values are kept as they are, whatever characters
// they hold: a domain holding one that XML cannot carry is written in the
// binary format (see userdefaults.h). Names and strings read from another program's file come
// through whole.
//
// Several processes of one application may use the store at once: what one
// of them saves reaches the domain's file per name, so that processes writing
// different names of one category all keep their values (see userdefaults.h).
//
// The facade hands out the one instance (Singleton<PreferencesPlist>::Get()); it
// lives until process exit. Its write mode is the class-wide flag at
// construction; at destruction, when the flag is off at that moment, every
// value cached since construction is saved once more. The destructor does not
// synchronize: the defaults reach their file at normal exit by themselves.
//
// REQUIRES: calls do not overlap; nothing here is locked.
#ifndef COMMON_PREFERENCES_MAC_PREFERENCESPLIST_H_
#define COMMON_PREFERENCES_MAC_PREFERENCESPLIST_H_

#include <string>
#include <vector>

#include "common/preferences/preferencesbase.h"
#include "common/utils/singleton.h"

namespace tarnel::prefs {

// The user-defaults store (see the top of this file). The operations of
// IPreferences behave as prefs.h and preferencesbase.h say; the comments below
// say where this store departs from them.
class TARNEL_EXPORT PreferencesPlist : public PreferencesBase,
                                       public utils::Singleton<PreferencesPlist> {
 public:
  // Takes the class-wide write mode; reads nothing from the defaults.
  PreferencesPlist();
  // Saves every cached value once more when the class-wide write mode is off
  // at that moment; does not synchronize.
  ~PreferencesPlist() override;

  // Makes `name` the application whose preferences are read from now on
  // (empty: the running application's standard defaults).
  static void SetOverridePlist(const tarnel_ustring& name);
  // Returns the override application's identifier; empty when none is set.
  static tarnel_ustring GetOverridePlist();
  // Returns whether HomeDirectory() + "/Library/Preferences/" + override +
  // ".plist" exists. A non-empty name that names no domain (a '/' in it, "." or
  // "..") has no file: false.
  static bool PathExists();
  // Sets the write mode of the next instance and the destructor's save test.
  static void SetWriteImmediately(bool write_immediately);
  // Returns the class-wide write mode.
  static bool GetWriteImmediately();

  // Return whether the category dictionary (holding the name) exists where
  // reads come from; the cache is not consulted.
  bool IsPreferenceSet(const tarnel_ustring& category, const tarnel_ustring& name) override;
  bool CategoryExists(const tarnel_ustring& category) override;
  // Removes the category from the standard defaults; the cache keeps its values.
  void DeleteCategory(const tarnel_ustring& category) override;
  // Writes the category back to the standard defaults without the name; does
  // nothing when there is no category dictionary. The cache keeps its values.
  void DeletePreference(const tarnel_ustring& category, const tarnel_ustring& name) override;
  // Does nothing.
  void RemoveAllPreferencesExcept(const tarnel_ustring& category,
                                  const tarnel_ustring& name) override;
  // Returns kThisComputerOnly for every pair.
  EShareLevel GetLevel(const tarnel_ustring& category, const tarnel_ustring& name) override;
  // Returns false for every level.
  bool IsLevelEmpty(EShareLevel level) const override;
  // Return false and touch neither the vector nor the defaults.
  bool ReadStringVector(const tarnel_ustring& category, std::vector<tarnel_ustring>& out) override;
  bool WriteStringVector(const tarnel_ustring& category,
                         const std::vector<tarnel_ustring>& values) override;
  // Writes the standard defaults' pending changes to durable storage.
  void Synchronize() override;

  // Return the categories, and the names of one category, under which reads
  // find a value, as ListCategories and ListNames in prefs.h say.
  std::vector<StoredCategory> ListCategories();
  std::vector<StoredName> ListNames(const tarnel_ustring& category);

  int LoadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) override;
  bool SaveInt(const tarnel_ustring& category, const tarnel_ustring& name, int value) override;
  double LoadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                    double def) override;
  bool SaveDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                  double value) override;
  tarnel_ustring LoadString(const tarnel_ustring& category, const tarnel_ustring& name,
                            const tarnel_ustring& def) override;
  bool SaveString(const tarnel_ustring& category, const tarnel_ustring& name,
                  const tarnel_ustring& value) override;
  bool LoadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) override;
  bool SaveBool(const tarnel_ustring& category, const tarnel_ustring& name, bool value) override;
  // Returns the default: byte strings are not kept.
  std::string LoadBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                         const std::string& def) override;
  // Stores nothing; returns false, since the value is not kept.
  bool SaveBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                  const std::string& value) override;

  static tarnel_ustring static_override_plist_;  // see SetOverridePlist
  static bool static_write_immediately_;         // see SetWriteImmediately
};

}  // namespace tarnel::prefs

namespace tarnel::utils {
extern template class Singleton<tarnel::prefs::PreferencesPlist>;
}

#endif  // COMMON_PREFERENCES_MAC_PREFERENCESPLIST_H_
