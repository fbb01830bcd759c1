// The domains as this process sees them: the running application's standard
// domain with its changes not yet written, and the last other application's
// domain read. Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_DOMAINCACHE_INTERNAL_H_
#define COMMON_PLATFORM_DOMAINCACHE_INTERNAL_H_

#include "common/platform/userdefaults.h"

namespace tarnel::platform::internal {

// Writes the standard domain's changes unless it already belongs to
// `identifier`, and forgets it; called before the identifier changes.
void LeaveStandardDomainUnless(const tarnel_ustring& identifier);

// Writes the standard domain's changes, if there is one.
void FlushStandardDomain();

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_DOMAINCACHE_INTERNAL_H_
