// Domain files in the binary format, read and written here (not by libplist):
// every string and key is held by its length, so any text survives the trip.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_PLISTBINARY_INTERNAL_H_
#define COMMON_PLATFORM_PLISTBINARY_INTERNAL_H_

#include <string>
#include <string_view>

#include "common/platform/userdefaults.h"

namespace tarnel::platform::internal {

// Returns the top object of a binary property list ("bplist00"), or nil when
// the bytes are malformed or break the limits of plistlimits_internal.h.
// An object referred to more than once is read once and shared.
Object ReadBinaryPlist(std::string_view data);

// Returns the binary property list of `object` (not nil).
std::string WriteBinaryPlist(const Object& object);

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_PLISTBINARY_INTERNAL_H_
