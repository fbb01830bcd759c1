// Finding and moving the conflict copies of the shared file
// (conflictcopies_internal.h).
#include "common/preferences/conflictcopies_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/utils/filesystem_internal.h"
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
  static const std::string kMark = ".sync-conflict-";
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
  static const std::string kMark = "conflicted copy ";
  if (middle.size() < 3 || middle.compare(0, 2, " (") != 0 || middle.back() != ')') return false;
  const std::size_t mark = middle.find(kMark);
  if (mark == std::string::npos) return false;
  // The date follows the mark, perhaps after the user's name.
  for (std::size_t at = mark + kMark.size(); at + 10 < middle.size(); ++at) {
    if (Date(middle, at)) return true;
  }
  return false;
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

std::vector<std::string> FindConflictCopies(const std::string& path) {
  std::vector<std::string> found;
  const std::string folder = utils::DirName(path);
  const std::string file =
      path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsConflictCopyName(name, file)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string ConflictFolder(const std::string& private_path) {
  return private_path.empty() ? std::string() : private_path + ".conflicts";
}

utils::FileResult MoveConflictCopy(const std::string& copy, const std::string& folder) {
  std::string bytes;
  if (!utils::ReadBytesFromFile(tarnel_ustring::FromUtf8(copy), bytes)) {
    return {"cannot read " + copy};
  }
  if (utils::FileResult made = utils::CreateFolders(tarnel_ustring::FromUtf8(folder)); !made.ok()) {
    return made;
  }
  // Copies older than kConflictDays go first; a name taken gets a number.
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code time_ec;
    const auto written = it->last_write_time(time_ec);
    if (!time_ec && now - written > std::chrono::hours(24 * kConflictDays)) {
      utils::FileSystem::Current().Unlink(it->path().c_str());
    }
  }
  const std::string name = copy.substr(copy.rfind('/') + 1);
  std::string target = folder + "/" + name;
  for (int n = 1; utils::FileExists(tarnel_ustring::FromUtf8(target)); ++n) {
    target = folder + "/" + name + "." + std::to_string(n);
  }
  if (utils::FileResult written = utils::WriteBytesToFile(bytes, tarnel_ustring::FromUtf8(target));
      !written.ok()) {
    return written;
  }
  if (utils::FileSystem::Current().Unlink(copy.c_str()) != 0 && errno != ENOENT) {
    return {"cannot remove " + copy + ": " + std::strerror(errno)};
  }
  return {};
}

}  // namespace tarnel::prefs::internal
