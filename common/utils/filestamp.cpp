/*
 * Takes a snapshot of a file's stat and handle, and later compares it with a fresh one. Look
 * builds a snapshot from a path and RecordOpen from a descriptor, both through TakeHandle. Until a
 * recording call has run, both comparisons answer false.
 */
#include "common/utils/filestamp_internal.h"

#include <string>

#include "common/utils/filesystem_internal.h"

namespace tarnel::utils {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

FileStamp::Seen FileStamp::Look(const tarnel_ustring& path) {
  Seen seen;
  if (path.empty()) return seen;
  utils::FileSystem& fs = utils::FileSystem::Current();
  const std::string name = path.utf8();
  seen.exists = fs.Stat(name.c_str(), &seen.st) == 0;
  if (seen.exists) TakeHandle(seen, fs, name.c_str(), -1);
  return seen;
}

// The handle of the file at `path`, or of `fd` when that is not -1.
void FileStamp::TakeHandle(Seen& seen, FileSystem& fs, const char* path, int fd) {
  auto* handle = reinterpret_cast<file_handle*>(seen.handle.data());
  // Tells the call how much room follows the header; the call overwrites it with the size used, so
  // it is set anew each time.
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  seen.has_handle = (fd >= 0 ? fs.HandleOf(fd, handle, &mount_id)
                             : fs.NameToHandle(path, handle, &mount_id)) == 0;
  // A failed call leaves at least handle_bytes set, so the buffer is cleared: two snapshots
  // without handles then compare equal and the stat decides.
  if (!seen.has_handle) seen.handle.fill(0);
}

void FileStamp::Record(const tarnel_ustring& path) {
  recorded_ = true;
  seen_ = Look(path);
}

void FileStamp::RecordOpen(FileSystem& fs, int fd, const struct stat& st) {
  recorded_ = true;
  seen_ = Seen();
  seen_.exists = true;
  seen_.st = st;
  TakeHandle(seen_, fs, nullptr, fd);
}

void FileStamp::RecordMissing() {
  recorded_ = true;
  seen_ = Seen();
}

bool FileStamp::SameFileAt(const tarnel_ustring& path) const {
  // A recorded absence gives false here, while Matches accepts it if the file is still missing.
  if (!recorded_ || !seen_.exists) return false;
  const Seen now = Look(path);
  return now.exists && now.st.st_dev == seen_.st.st_dev && now.st.st_ino == seen_.st.st_ino &&
         now.st.st_size == seen_.st.st_size && now.st.st_mtim.tv_sec == seen_.st.st_mtim.tv_sec &&
         now.st.st_mtim.tv_nsec == seen_.st.st_mtim.tv_nsec && now.has_handle == seen_.has_handle &&
         now.handle == seen_.handle;
}

bool FileStamp::Matches(const tarnel_ustring& path) const {
  if (!recorded_) return false;
  const Seen now = Look(path);
  if (now.exists != seen_.exists) return false;
  // Missing then and missing now counts as unchanged, with no stat to compare.
  if (!now.exists) return true;
  return SameFile(now.st, seen_.st) && now.has_handle == seen_.has_handle &&
         now.handle == seen_.handle;
}

}  // namespace tarnel::utils
