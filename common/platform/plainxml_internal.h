// An XML text reduced to what the property-list parser is given: elements
// without attributes, and text. Comments, processing instructions and the
// document type declaration (internal subset included) are dropped, CDATA
// sections become escaped text, and quoted values are read by the rules of
// XML 1.0. Whatever spelling a file uses, the parser thus sees only elements
// whose nesting and number were counted here, never markup that it might
// read otherwise. Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_PLAINXML_INTERNAL_H_
#define COMMON_PLATFORM_PLAINXML_INTERNAL_H_

#include <string>
#include <string_view>

namespace tarnel::platform::internal {

// Returns whether `text` is well-formed as far as its markup goes (every tag
// closed and matched, every comment, section and quoted value ended) and
// within Limits(): elements nest at most nesting + 1 deep and number at most
// nodes + 1 (the plist element around the top object counts once more). When
// `plain` is not null, it receives the reduced text (only when true).
bool PlainXml(std::string_view text, std::string* plain);

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_PLAINXML_INTERNAL_H_
