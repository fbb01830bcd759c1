// PreferencesBase: typed reads and writes over ten per-type load and save
// primitives that a backend supplies, with a cache of every value written.
//
// A typed read is answered from the cache when it holds a value of the asked
// type under the category and name, else by the backend's Load primitive. A
// write always enters the cache; with write_immediately it also goes on to the
// backend at once, otherwise the backend receives the cached values in one pass,
// SavePreferences. Keys are case-sensitive. Byte strings never enter the cache.
// Every key and value is cached and handed to the backend as it is: what the
// backend cannot keep, its primitives refuse.
//
// The class uses no platform facility. The cache only grows while the object
// lives (deleting is the backend's business) and is discarded with it; this
// class's destructor saves nothing.
//
// REQUIRES: calls do not overlap; nothing here is locked.
#ifndef COMMON_PREFERENCES_PREFERENCESBASE_H_
#define COMMON_PREFERENCES_PREFERENCESBASE_H_

#include <cstdint>
#include <map>
#include <string>

#include "common/preferences/prefs.h"

namespace tarnel::prefs {

// The base store over a backend's primitives (see the top of this file).
class TARNEL_EXPORT PreferencesBase : public IPreferences {
 public:
  // Makes an empty store; `write_immediately` fixes its write mode for life.
  explicit PreferencesBase(bool write_immediately);
  // Discards the cache; saves nothing.
  ~PreferencesBase() override;

  PreferencesBase(const PreferencesBase&) = delete;
  PreferencesBase& operator=(const PreferencesBase&) = delete;

  // Returns the cached value of type int, else LoadInt(category, name, def).
  int ReadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) override;
  // Caches the value (and saves it when writing immediately); see WriteVariant.
  bool WriteInt(const tarnel_ustring& category, const tarnel_ustring& name, int value) override;
  // Returns the cached value of type double, else LoadDouble(category, name, def).
  double ReadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                    double def) override;
  // Caches the value (and saves it when writing immediately); see WriteVariant.
  bool WriteDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                   double value) override;
  // Returns the cached value of type string, else LoadString(category, name, def).
  tarnel_ustring ReadString(const tarnel_ustring& category, const tarnel_ustring& name,
                            const tarnel_ustring& def) override;
  // Caches the value (and saves it when writing immediately); see WriteVariant.
  bool WriteString(const tarnel_ustring& category, const tarnel_ustring& name,
                   const tarnel_ustring& value) override;
  // Returns the cached value of type bool, else LoadBool(category, name, def).
  bool ReadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) override;
  // Caches the value (and saves it when writing immediately); see WriteVariant.
  bool WriteBool(const tarnel_ustring& category, const tarnel_ustring& name, bool value) override;
  // Returns LoadBinary with the same arguments; byte strings are not cached.
  std::string ReadBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                         const std::string& def) override;
  // Returns SaveBinary with the same arguments.
  bool WriteBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                   const std::string& value) override;
  // Returns a copy of the cached value, or the empty variant; never asks the backend.
  Variant ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) override;
  // Caches a copy of the value. Writing immediately, returns SaveVariant of the
  // value (false for a kind without a primitive); otherwise true.
  bool WriteVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                    const Variant& value) override;
  // Returns 0: this store keeps no timestamp.
  std::uint64_t ReadTimestamp() override;
  // Does nothing: reads go to the backend until a value is written.
  void LoadPreferences() override;
  // Passes every cached value to its save primitive, categories and names in
  // ascending order; results are ignored and the cache stays as it is.
  void SavePreferences() override;

  // Passes one value to the primitive of its kind (bool, int, double, string)
  // and returns its result; false, with no call, for any other kind.
  bool SaveVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                   const Variant& value);

  // The backend. Loads return the stored value or the default; saves return
  // whether the backend took the value. They never see the cache.
  virtual int LoadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) = 0;
  virtual bool SaveInt(const tarnel_ustring& category, const tarnel_ustring& name, int value) = 0;
  virtual double LoadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                            double def) = 0;
  virtual bool SaveDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                          double value) = 0;
  virtual tarnel_ustring LoadString(const tarnel_ustring& category, const tarnel_ustring& name,
                                    const tarnel_ustring& def) = 0;
  virtual bool SaveString(const tarnel_ustring& category, const tarnel_ustring& name,
                          const tarnel_ustring& value) = 0;
  virtual bool LoadBool(const tarnel_ustring& category, const tarnel_ustring& name, bool def) = 0;
  virtual bool SaveBool(const tarnel_ustring& category, const tarnel_ustring& name, bool value) = 0;
  virtual std::string LoadBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                                 const std::string& def) = 0;
  virtual bool SaveBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                          const std::string& value) = 0;

 protected:
  // Ordered by tarnel_ustring::compare: letter case makes a different key.
  using NameMap = std::map<tarnel_ustring, Variant, utils::UStringLess>;
  using CategoryMap = std::map<tarnel_ustring, NameMap, utils::UStringLess>;

  CategoryMap cache_;       // every value written since construction
  bool write_immediately_;  // writes go on to the backend at once
};

}  // namespace tarnel::prefs

#endif  // COMMON_PREFERENCES_PREFERENCESBASE_H_
