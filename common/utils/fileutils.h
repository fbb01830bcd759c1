// File functions of the utility layer. Paths are tarnel_ustring, stored on disk
// as UTF-8; file texts are UTF-8 without a byte-order mark.
#ifndef COMMON_UTILS_FILEUTILS_H_
#define COMMON_UTILS_FILEUTILS_H_

#include <string>

#include "common/utils/export.h"
#include "common/utils/ustring.h"

namespace tarnel::utils {

// Returns the whole file decoded from UTF-8; empty when missing or unreadable.
TARNEL_EXPORT tarnel_ustring ReadStringFromFile(const tarnel_ustring& path);
// Returns the whole file's bytes; false (and `out` empty) when missing or unreadable.
TARNEL_EXPORT bool ReadBytesFromFile(const tarnel_ustring& path, std::string& out);

// Creates or replaces the file with `text` encoded as UTF-8; see WriteBytesToFile.
TARNEL_EXPORT bool WriteStringToFile(const tarnel_ustring& text, const tarnel_ustring& path);
// Creates or replaces the file with `bytes` in one step: the bytes go to a
// temporary file beside the target, are flushed to disk and renamed over it, and
// the folder is flushed. Readers see the old file or the new one, whole, at every
// moment. A symbolic link keeps pointing where it did and its target is replaced;
// an existing file keeps its permission bits. Returns false on any failure, in
// which case the target is unchanged and no temporary file remains.
TARNEL_EXPORT bool WriteBytesToFile(const std::string& bytes, const tarnel_ustring& path);

// Returns where a file that could not be read keeps its bytes when it is
// replaced: `path` + ".unreadable".
TARNEL_EXPORT tarnel_ustring UnreadableCopyPath(const tarnel_ustring& path);
// Keeps `bytes`, the content of the file at `path` that could not be read, at
// UnreadableCopyPath(path), replacing an earlier copy; see WriteBytesToFile.
TARNEL_EXPORT bool KeepUnreadableCopy(const std::string& bytes, const tarnel_ustring& path);

// Removes the file if it exists; returns false only when it exists and stays.
TARNEL_EXPORT bool RemoveFileIfExists(const tarnel_ustring& path);
// Returns whether something exists at the path (following symbolic links).
TARNEL_EXPORT bool FileExists(const tarnel_ustring& path);
// Returns $HOME when set and not empty, else the user's password-database entry.
TARNEL_EXPORT tarnel_ustring HomeDirectory();

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILEUTILS_H_
