// Reading the document that `prefs export` writes, for `prefs import`.
#ifndef TOOLS_PREFS_IMPORT_H_
#define TOOLS_PREFS_IMPORT_H_

#include <optional>
#include <string>
#include <vector>

#include "common/preferences/prefs.h"

namespace tarnel::prefs::tool {

// One value of the document, with the level it sits under there.
struct DocumentValue {
  EShareLevel level;
  tarnel_ustring category;
  tarnel_ustring name;
  Variant value;
};

// Reads `text`: an object whose members are level names (spelled exactly as
// the files spell them), each an object of categories, each an object of
// names and values. A "timestamp" member is passed over, so that a preference
// file reads too. Fills `out` in document order and returns nothing, or
// returns what is wrong: "LINE:COLUMN: not valid JSON: ..." for text that does
// not parse, else which member is not what it must be (a member name that
// holds U+0000 included). String values keep what the store reads of them:
// the text up to a U+0000.
std::optional<std::string> ReadValuesDocument(const std::string& text,
                                              std::vector<DocumentValue>& out);

}  // namespace tarnel::prefs::tool

#endif  // TOOLS_PREFS_IMPORT_H_
