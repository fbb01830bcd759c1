// The inspection behind `prefs check`: what in a preference file the store
// cannot read, drops at its next save, or holds where reads no longer look.
#ifndef TOOLS_PREFS_CHECK_H_
#define TOOLS_PREFS_CHECK_H_

#include <ostream>
#include <string>

#include "tools/prefs/store.h"

namespace tarnel::prefs::tool {

// Writes a report on both files to `out`, one finding a line:
//   PATH:LINE:COLUMN: error: ...   (a parse error, at its place in the text)
//   PATH: error: ...               (something the store ignores or loses)
//   PATH: note: ...                (worth knowing, not wrong)
// `store` must have loaded the same two files. Returns the number of errors.
int CheckFiles(ToolStore& store, const std::string& shared_path, const std::string& private_path,
               std::ostream& out);

}  // namespace tarnel::prefs::tool

#endif  // TOOLS_PREFS_CHECK_H_
