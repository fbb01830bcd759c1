// Which texts the preference files can hold as written: what they cannot is
// refused as a category or name by the writes of both stores and the flat
// defaults functions, so that memory and every file agree. (String values
// follow each store's own rule: the JSON-file store stores them as its files
// hold them; the user-defaults writes refuse one with an unpaired surrogate,
// utils::HasUnpairedSurrogate.)
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_KEYRULES_INTERNAL_H_
#define COMMON_PREFERENCES_KEYRULES_INTERNAL_H_

#include "common/utils/ustring.h"

namespace tarnel::prefs::internal {

// Returns whether the files can hold `text` as written, as a category or name
// or as a string of the JSON files: it holds no U+0000 (a name ends there in
// many readers) and no unpaired surrogate (UTF-8 holds it as U+FFFD, which
// makes two names one).
bool FileCanHold(const utils::tarnel_ustring& text);

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_KEYRULES_INTERNAL_H_
