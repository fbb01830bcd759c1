// ToolStore: the JSON-file store as the prefs tool uses it, and the texts of
// values on the command line.
//
// The store loads both files at construction and never saves on its own: its
// teardown writes nothing, so a command that only reads, or one that fails
// before Save, leaves both files exactly as they were.
#ifndef TOOLS_PREFS_STORE_H_
#define TOOLS_PREFS_STORE_H_

#include <functional>
#include <optional>
#include <string>

#include "common/preferences/jsoncommon.h"

namespace tarnel::prefs::tool {

// The names of the seven levels, as the preference files spell them.
extern const char* const kLevelNames[kShareLevelNone];

class ToolStore : public JsonCommon {
 public:
  // Loads the key table and both files; no file is created or changed.
  ToolStore(const std::string& shared_path, const std::string& private_path);

  // Writes both files. False when either write failed.
  bool Save();

  // Returns whether the built-in key table lists the pair (letter case ignored).
  bool IsListed(const tarnel_ustring& category, const tarnel_ustring& name) const;
  // Removes the name from every level that holds it, the levels that reads no
  // longer look in included; returns how many values went.
  int DeleteEverywhere(const tarnel_ustring& category, const tarnel_ustring& name);
  // Returns the levels, other than the pair's own, that hold a value of it.
  std::vector<EShareLevel> OtherLevelsHolding(const tarnel_ustring& category,
                                              const tarnel_ustring& name);
  // Returns whether the last load found the file unreadable.
  bool SharedUnreadable() const { return shared_unreadable_; }
  bool PrivateUnreadable() const { return private_unreadable_; }

  // Calls `visit` for every value held, level by level (0 to 6), categories and
  // names in store order.
  using Visitor = std::function<void(EShareLevel, const tarnel_ustring& category,
                                     const tarnel_ustring& name, const Variant& value)>;
  void ForEach(const Visitor& visit) const;
  // Same, for one category (letter case ignored).
  void ForEachIn(const tarnel_ustring& category, const Visitor& visit) const;
};

// The kind of value a `set` stores; kGuess picks one from the text.
enum class ValueKind { kGuess, kInt, kDouble, kBool, kString };

// Returns the variant that `text` spells as `kind`, or nothing when it does
// not spell one ("abc" or "99999999999" as an int, "maybe" as a bool, "nan" as
// a double). A guess tries int, double and bool, and takes a string otherwise.
std::optional<Variant> ParseValue(const std::string& text, ValueKind kind);

// Returns the type name of a value: "null", "bool", "int", "int64", "double",
// "string", "vector" or "map".
std::string TypeName(const Variant& value);
// Returns the value as compact JSON text, as the files write it.
std::string ValueText(const Variant& value);
// Returns a category or name for a one-line report: as it is, with control
// characters written as \uXXXX.
std::string KeyText(const tarnel_ustring& key);

}  // namespace tarnel::prefs::tool

#endif  // TOOLS_PREFS_STORE_H_
