/*
 * Reports each conflict copy that the store found at its load: an unparsable copy gives one error
 * line and counts towards the result, a readable one gives a note and then a line for each value
 * it would change.
 */
#include "tools/prefs/conflicts.h"

#include <string>

namespace tarnel::prefs::tool {

int ReportConflictCopies(const ToolStore& store, std::ostream& out) {
  int errors = 0;
  for (const JsonCommon::ConflictCopy& copy : store.ConflictCopies()) {
    const std::string path = copy.path.utf8();
    if (!copy.readable) {
      out << path << ": error: conflict copy that does not parse; it is left as it is\n";
      ++errors;
      continue;
    }
    const std::size_t n = copy.changes.size();
    out << path << ": note: conflict copy; taking it in changes " << n
        << (n == 1 ? " value\n" : " values\n");
    for (const ChangedPreference& change : copy.changes) {
      // The outcome is asked of the store, not of the copy; no value there means the pair goes.
      const std::optional<Variant> value =
          store.ValueIn(change.level, change.category, change.name);
      out << path << ": note: it " << (value ? "sets " : "deletes ") << LevelName(change.level)
          << " / " << KeyText(change.category) << " / " << KeyText(change.name);
      if (value) out << " to " << ValueText(*value);
      out << '\n';
    }
  }
  return errors;
}

}  // namespace tarnel::prefs::tool
