// A domain's property-list file: reading it (refusing hostile files), writing
// it in one atomic step, and noticing when another process replaced it.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_DOMAINFILE_INTERNAL_H_
#define COMMON_PLATFORM_DOMAINFILE_INTERNAL_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/userdefaults.h"
#include "common/utils/fileutils.h"

namespace tarnel::platform::internal {

// kDamaged: the bytes hold no dictionary; kIoError: they cannot be read.
enum class FileState { kMissing, kDictionary, kDamaged, kIoError };

// What a domain file held when it was read.
struct DomainFileContent {
  FileState state = FileState::kMissing;
  Object root;        // the top-level dictionary when state is kDictionary
  std::string bytes;  // the file's bytes when state is kDamaged
  std::string error;  // "cannot read PATH: REASON" when state is kIoError
};

// Returns the dictionary that the bytes (XML or binary) hold, or nil when
// they hold none or break the limits of plistlimits_internal.h.
Object ParseDictionary(std::string_view bytes);

// Reads the file: missing (or empty), a dictionary, damaged bytes, or a read
// error.
DomainFileContent ReadDomainFile(const tarnel_ustring& path);

// Replaces the file by `root` (XML when FitsXml, else binary). Refuses, with
// the file unchanged, what the reader would not take back (the limits of
// plistlimits_internal.h). On failure the old file is whole and the result
// says which step failed.
// REQUIRES: the folder exists (MakeDomainFolder).
utils::FileResult WriteDomainFile(const Object& root, const tarnel_ustring& path);

// Creates the folders above the domain file (Library/Preferences) when missing.
utils::FileResult MakeDomainFolder(const tarnel_ustring& path);

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_DOMAINFILE_INTERNAL_H_
