// The forms in which list and keys print: aligned text for people, tab-
// separated fields for scripts, and JSON documents of levels, categories and
// names. export writes the JSON form of list.
#ifndef TOOLS_PREFS_FORMAT_H_
#define TOOLS_PREFS_FORMAT_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/prefs/store.h"

namespace tarnel::prefs::tool {

enum class Format { kText, kTsv, kJson };

// Returns the format that "text", "tsv" or "json" names, or nothing.
std::optional<Format> ParseFormat(const std::string& name);

using Rows = std::vector<std::vector<std::string>>;
// Writes one line per row. kText pads every field but the last to the width
// of its column, with two spaces between columns; kTsv separates the fields
// by one tab, unpadded. The fields hold no tab or line break (KeyText and
// ValueText escape them).
void PrintRows(const Rows& rows, Format format, std::ostream& out);

// Returns the indented JSON document of the values of the store: an object
// with every level (0 to 6) under its name, each an object of its categories,
// each an object of names and values, in store order; with `category`, only
// that category (letter case ignored) in each level. Ends with a line break.
std::string ValuesDocument(const ToolStore& store, const tarnel_ustring* category = nullptr);

// Returns the line `watch` prints for a change, without its line break:
// level, category, name and the new value as JSON text, or "deleted" when
// `value` is null; kText separates them by two spaces, kTsv by a tab, and
// kJson writes one compact object {"level", "category", "name", "value"}
// with "deleted": true instead of the value.
std::string ChangeLine(const ChangedPreference& change, const Variant* value, Format format);

// Returns the indented JSON document of key rows (category, name, level
// name): an object of categories, each an object of names and their levels.
std::string KeysDocument(const Rows& keys);

}  // namespace tarnel::prefs::tool

#endif  // TOOLS_PREFS_FORMAT_H_
