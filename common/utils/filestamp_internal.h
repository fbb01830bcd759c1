// How a store last found one of its files, to notice that another process
// replaced or rewrote it. Both stores use it.
// Not installed; not part of the library's boundary.
#ifndef COMMON_UTILS_FILESTAMP_INTERNAL_H_
#define COMMON_UTILS_FILESTAMP_INTERNAL_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "common/utils/ustring.h"

namespace tarnel::utils {

class FileSystem;

// A file as a store last read or wrote it. Another process replaced or
// rewrote it when the file at the path no longer matches: its stat (device,
// inode, size, modification and change times) and the file system's handle of
// it. The handle tells a new file from a removed one even when the new one
// got the same inode number, which file systems hand out again within
// milliseconds, within the same timestamp tick; where there are no handles,
// the stat alone decides.
class FileStamp {
 public:
  // Remembers the file at `path` as it is now (links followed).
  void Record(const tarnel_ustring& path);
  // Remembers the open file `fd`, of status `st`, as the one at its path:
  // the file a read opened is the one it read, whoever replaces it after.
  void RecordOpen(FileSystem& fs, int fd, const struct stat& st);
  // Remembers that no file is at the path.
  void RecordMissing();
  // The status of the file recorded; null when none was there.
  const struct stat* Status() const { return recorded_ && seen_.exists ? &seen_.st : nullptr; }
  // Returns whether the file at `path` is still the one recorded, unchanged.
  bool Matches(const tarnel_ustring& path) const;
  // Returns whether the file now at `path` is the one recorded, unchanged
  // though renamed since (which changes its status-change time only).
  bool SameFileAt(const tarnel_ustring& path) const;

 private:
  struct Seen {
    bool exists = false;
    struct stat st {};
    bool has_handle = false;
    alignas(file_handle) std::array<unsigned char, sizeof(file_handle) + MAX_HANDLE_SZ> handle{};
  };
  static Seen Look(const tarnel_ustring& path);
  static void TakeHandle(Seen& seen, FileSystem& fs, const char* path, int fd);

  bool recorded_ = false;
  Seen seen_;
};

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_FILESTAMP_INTERNAL_H_
