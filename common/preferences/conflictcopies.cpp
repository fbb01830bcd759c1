// Finding and moving the conflict copies of the shared file
// (conflictcopies_internal.h).
#include "common/preferences/conflictcopies_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>

#include "common/utils/filesystem_internal.h"
#include "common/utils/filetarget_internal.h"
#include "common/utils/fileutils_internal.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::prefs::internal {
namespace {

using utils::tarnel_ustring;

bool Digits(const std::string& s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at),
                     s.begin() + static_cast<std::ptrdiff_t>(at + count),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// YYYY-MM-DD at `at`.
bool Date(const std::string& s, std::size_t at) {
  return Digits(s, at, 4) && at + 10 <= s.size() && s[at + 4] == '-' && Digits(s, at + 5, 2) &&
         s[at + 7] == '-' && Digits(s, at + 8, 2);
}

// Splits "NAME.EXT" at its last point (no point: no extension).
void Split(const std::string& file, std::string& stem, std::string& ext) {
  const std::size_t dot = file.rfind('.');
  stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  ext = dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
}

bool Syncthing(const std::string& middle) {
  // .sync-conflict-YYYYMMDD-HHMMSS-DEVICE
  constexpr std::string_view kMark = ".sync-conflict-";
  if (middle.compare(0, kMark.size(), kMark) != 0) return false;
  const std::size_t at = kMark.size();
  if (!Digits(middle, at, 8) || middle.size() < at + 16 || middle[at + 8] != '-' ||
      !Digits(middle, at + 9, 6) || middle[at + 15] != '-') {
    return false;
  }
  const std::string device = middle.substr(at + 16);
  return !device.empty() && std::all_of(device.begin(), device.end(),
                                        [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool ConflictedCopy(const std::string& middle) {
  // " (... conflicted copy YYYY-MM-DD...)"
  constexpr std::string_view kMark = "conflicted copy ";
  if (middle.size() < 3 || middle.compare(0, 2, " (") != 0 || middle.back() != ')') return false;
  const std::size_t mark = middle.find(kMark);
  if (mark == std::string::npos) return false;
  // The date follows the mark, perhaps after the user's name.
  for (std::size_t at = mark + kMark.size(); at + 10 < middle.size(); ++at) {
    if (Date(middle, at)) return true;
  }
  return false;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Removes the files in `folder` last written more than kConflictDays ago.
// One that cannot be listed or removed now stays until a later move: that
// loses nothing, and no move waits for it.
void RemoveExpiredCopies(const std::string& folder) {
  utils::FileSystem& fs = utils::FileSystem::Current();
  utils::FileTarget target;
  std::vector<std::string> names;
  if (!utils::FindFileTarget(fs, folder, true, "list", target).ok() || !target.exists ||
      fs.ListFolder(target.path.c_str(), names) != 0) {
    return;
  }
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : names) {
    const std::string path = InFolder(folder, name);
    struct stat st;
    if (fs.Lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime > std::time_t{24} * 60 * 60 * kConflictDays) {
      (void)utils::RemoveFileIfExists(tarnel_ustring::FromUtf8(path));  // else: a later move
    }
  }
}

}  // namespace

bool IsConflictCopyName(const std::string& name, const std::string& file) {
  std::string stem, ext;
  Split(file, stem, ext);
  if (name.size() <= stem.size() + ext.size() || name.compare(0, stem.size(), stem) != 0 ||
      name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
    return false;
  }
  const std::string middle = name.substr(stem.size(), name.size() - stem.size() - ext.size());
  return Syncthing(middle) || ConflictedCopy(middle);
}

utils::FileResult FindConflictCopies(const std::string& path, std::vector<std::string>& found) {
  found.clear();
  utils::FileSystem& fs = utils::FileSystem::Current();
  const std::string folder = utils::DirName(path);
  // The folder is listed where the link rule leads (in one step when no
  // link is on the way); a copy is taken only as a regular file, never
  // through a link.
  std::vector<std::string> names;
  int listed = fs.ListFolderNoLinks(folder.c_str(), names);
  if (listed != 0 && utils::LinksUntold(errno)) {
    utils::FileTarget target;
    if (utils::FileResult led = utils::FindFileTarget(fs, folder, true, "list", target);
        !led.ok()) {
      return led;
    }
    if (!target.exists) return {};
    listed = fs.ListFolder(target.path.c_str(), names);
  }
  if (listed != 0) {
    return utils::NothingThere(errno) ? utils::FileResult{}
                                      : utils::FileFailure("list", folder, errno);
  }
  const std::string file = utils::BaseName(path);
  for (const std::string& name : names) {
    if (!IsConflictCopyName(name, file)) continue;
    const std::string copy = InFolder(folder, name);
    struct stat st;
    if (fs.Lstat(copy.c_str(), &st) != 0) {
      if (utils::NothingThere(errno)) continue;  // gone meanwhile
      found.clear();
      return utils::FileFailure("stat", copy, errno);
    }
    if (S_ISREG(st.st_mode)) found.push_back(copy);
  }
  std::sort(found.begin(), found.end());
  return {};
}

std::string ConflictFolder(const std::string& private_path) {
  return private_path.empty() ? std::string() : private_path + ".conflicts";
}

utils::FileResult MoveConflictCopy(const std::string& copy, const std::string& folder) {
  const tarnel_ustring from = tarnel_ustring::FromUtf8(copy);
  std::string bytes;
  if (!utils::ReadBytesFromFile(from, bytes)) return utils::FileFailure("read", copy, errno);
  if (utils::FileResult made = utils::CreateFolders(tarnel_ustring::FromUtf8(folder)); !made.ok()) {
    return made;
  }
  // A name taken gets a number; one that cannot be looked at fails the move
  // rather than be written over.
  utils::FileSystem& fs = utils::FileSystem::Current();
  const std::string name = utils::BaseName(copy);
  std::string path = InFolder(folder, name);
  for (int n = 1;; ++n) {
    struct stat st;
    if (fs.Lstat(path.c_str(), &st) != 0) {
      if (utils::NothingThere(errno)) break;
      return utils::FileFailure("stat", path, errno);
    }
    path = InFolder(folder, name + "." + std::to_string(n));
  }
  const tarnel_ustring to = tarnel_ustring::FromUtf8(path);
  if (utils::FileResult written = utils::WriteBytesToFile(bytes, to); !written.ok()) {
    return written;
  }
  if (!utils::RemoveFileIfExists(from)) {
    const int err = errno;
    // The copy stays where it was, to be moved by a later save; the one just
    // written goes again, so that retries leave no second one.
    (void)utils::RemoveFileIfExists(to);  // if it stays, it is a copy too many, not one lost
    return utils::FileFailure("remove", copy, err);
  }
  RemoveExpiredCopies(folder);
  return {};
}

}  // namespace tarnel::prefs::internal
