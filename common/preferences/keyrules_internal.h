// Which texts can name a preference, and which strings a domain file can
// hold: what the files cannot hold as written is refused by the writes of
// both stores and the flat defaults functions, so that memory and every file
// agree.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_KEYRULES_INTERNAL_H_
#define COMMON_PREFERENCES_KEYRULES_INTERNAL_H_

#include "common/utils/ustring.h"

namespace tarnel::prefs::internal {

// Returns whether `text` can be a category or name: it holds no U+0000 (a
// name ends there in many readers) and no lone surrogate (UTF-8 holds it as
// U+FFFD, which makes two names one).
bool CanNamePreference(const utils::tarnel_ustring& text);

// Returns whether `text` holds a lone surrogate. A domain file can hold such a
// string only in a form that strict readers reject, so string values that
// hold one are refused by the user-defaults writes.
bool HoldsLoneSurrogate(const utils::tarnel_ustring& text);

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_KEYRULES_INTERNAL_H_
