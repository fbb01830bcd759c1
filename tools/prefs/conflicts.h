// The conflict copies of the shared file in `prefs check` and
// `prefs merge-conflicts`.
#ifndef TOOLS_PREFS_CONFLICTS_H_
#define TOOLS_PREFS_CONFLICTS_H_

#include <ostream>

#include "tools/prefs/store.h"

namespace tarnel::prefs::tool {

// Writes one line for each conflict copy beside the shared file that `store`
// found at its load, and one for each value taking it in changes:
//   PATH: note: conflict copy; taking it in changes N values
//   PATH: note: it sets LEVEL / CATEGORY / NAME to VALUE   (or: deletes ...)
//   PATH: error: conflict copy that does not parse; it is left as it is
// Returns the number of errors.
int ReportConflictCopies(const ToolStore& store, std::ostream& out);

}  // namespace tarnel::prefs::tool

#endif  // TOOLS_PREFS_CONFLICTS_H_
