// Domain files in the XML format, read and written through libplist, which
// plistlib_internal.h loads on the first use.
//
// libplist holds strings as C strings in some places and by their stored
// length in others, so only text it handles alike both ways reaches it: a
// file with a U+0000 byte is refused (XML cannot hold one), strings leave it
// by their length, and only objects that FitsXml accepts go back to it.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_PLISTXML_INTERNAL_H_
#define COMMON_PLATFORM_PLISTXML_INTERNAL_H_

#include <string>
#include <string_view>

#include "common/platform/userdefaults.h"

namespace tarnel::platform::internal {

// Returns the object that the XML text holds, or nil when it does not parse,
// breaks the limits (PlainXml) or libplist cannot be loaded: any text is safe
// to give.
Object ReadXmlPlist(std::string_view text);

// Returns whether the XML format holds `object` as it is: every string and
// key made of characters that XML 1.0 allows (no control character but tab,
// line feed and carriage return, which is written as "&#13;"; no U+FFFE or
// U+FFFF, no unpaired surrogate), no integer of 2^63 or more, no UID and no
// date with a fraction of a second. -0.0 is written as "<real>-0.0</real>".
bool FitsXml(const Object& object);

// Returns the XML text of `object`, or false (also when libplist cannot be
// loaded).
// REQUIRES: FitsXml(object), and the object within the limits
// (ObjectLimitBroken), since the writer recurses and expands shared objects.
bool WriteXmlPlist(const Object& object, std::string& out);

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_PLISTXML_INTERNAL_H_
