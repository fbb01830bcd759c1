// ToolStore: the JSON-file store as the prefs tool uses it, and the texts of
// values on the command line.
//
// The store loads both files at construction and never saves on its own: its
// teardown writes nothing, so a command that only reads, or one that fails
// before Save, leaves both files exactly as they were. Save writes only the
// files that hold a level the command changed, under the files' locks and on
// top of what other processes saved since the load, as the library does.
#ifndef TOOLS_PREFS_STORE_H_
#define TOOLS_PREFS_STORE_H_

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/utils/filelock_internal.h"

namespace tarnel::prefs::tool {

// The name of a level (0..6), as the preference files spell it.
const std::string& LevelName(int level);

class ToolStore : public JsonCommon {
 public:
  // Loads the key table and both files; no file is created or changed.
  ToolStore(const std::string& shared_path, const std::string& private_path);

  // What Save did: which files it replaced, and why it failed.
  struct SaveResult {
    bool ok = false;
    bool shared_written = false;
    bool private_written = false;
    bool read_failed = false;  // it failed because a file to change cannot be read
    std::string error;
  };
  // Writes each file that holds a level changed since the load, the shared
  // file first, each holding its lock for the whole save. On failure no file
  // is left changed: when the private write fails after the shared one, the
  // shared file gets its old bytes back. A file that exists but could not be
  // read is never written.
  SaveResult Save();

  // Returns whether Save would write the file: whether a change touched one of
  // its levels.
  bool ChangesSharedFile() const;
  bool ChangesPrivateFile() const;
  // Removes every value of every level; Save then writes both files.
  void DeleteAll();

  // Returns whether the built-in key table lists the pair (letter case ignored).
  bool IsListed(const tarnel_ustring& category, const tarnel_ustring& name) const;
  // Removes the name from every level that holds it, the levels that reads no
  // longer look in included; returns how many values went.
  int DeleteEverywhere(const tarnel_ustring& category, const tarnel_ustring& name);
  // Returns the levels, other than the pair's own, that hold a value of it.
  std::vector<EShareLevel> OtherLevelsHolding(const tarnel_ustring& category,
                                              const tarnel_ustring& name);
  // Returns whether the last load left the file out: it is there, but its
  // bytes cannot be read (SharedReadFailed) or do not parse.
  bool SharedNotLoaded() const { return shared_not_loaded_; }
  bool PrivateNotLoaded() const { return private_not_loaded_; }
  // Returns whether the file exists but its bytes could not be read (no read
  // permission, a folder, a device); the store then saw it as missing.
  bool SharedReadFailed() const { return shared_read_failed_; }
  bool PrivateReadFailed() const { return private_read_failed_; }

  // Calls `visit` for every value held, level by level (0 to 6), categories and
  // names in store order.
  using Visitor = std::function<void(EShareLevel, const tarnel_ustring& category,
                                     const tarnel_ustring& name, const Variant& value)>;
  void ForEach(const Visitor& visit) const;
  // Same, for one category (letter case ignored).
  void ForEachIn(const tarnel_ustring& category, const Visitor& visit) const;
  // Returns the value held in the level for the pair, or nothing.
  std::optional<Variant> ValueIn(EShareLevel level, const tarnel_ustring& category,
                                 const tarnel_ustring& name) const;
  // Calls `visit` for every key of the built-in key table with its level,
  // sorted by category and name (letter case ignored).
  using KeyVisitor = std::function<void(const tarnel_ustring& category, const tarnel_ustring& name,
                                        EShareLevel level)>;
  void ForEachKey(const KeyVisitor& visit) const;

 private:
  // Makes the folder of each file Save writes and locks it, the shared one
  // first; returns what failed.
  std::string LockFiles(bool shared, bool priv, std::optional<utils::FileLock>& shared_lock,
                        std::optional<utils::FileLock>& private_lock);

  bool shared_read_failed_ = false;
  bool private_read_failed_ = false;
  bool write_both_ = false;  // set by DeleteAll
};

// The kind of value a `set` stores; kGuess picks one from the text.
enum class ValueKind { kGuess, kInt, kDouble, kBool, kString, kInt64 };

// Returns the variant that `text` spells as `kind`, or nothing when it does
// not spell one ("abc" or "99999999999" as an int, "maybe" as a bool, "nan" as
// a double). A guess tries int, double and bool, and takes a string otherwise;
// it never gives an int64, which only a stored value of that type asks for.
std::optional<Variant> ParseValue(const std::string& text, ValueKind kind);

// Returns the type name of a value: "null", "bool", "int", "int64", "double",
// "string", "vector" or "map".
std::string TypeName(const Variant& value);
// Returns the value as compact JSON text, as the files write it.
std::string ValueText(const Variant& value);
// Returns a category or name for a one-line report: as it is, with control
// characters written as \uXXXX.
std::string KeyText(const tarnel_ustring& key);
// Returns "LINE:COLUMN" of the byte at `offset` of `text`, both from 1; the
// column counts characters, not bytes.
std::string TextPosition(const std::string& text, std::size_t offset);

}  // namespace tarnel::prefs::tool

#endif  // TOOLS_PREFS_STORE_H_
