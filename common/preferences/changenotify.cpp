// Change listeners and the folder watch behind ChangeNotifyFd.
#include "common/preferences/changenotify_internal.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "common/utils/pathname_internal.h"

namespace tarnel::prefs {
namespace {

using Listener = std::function<void(const std::vector<ChangedPreference>&)>;

// Ordered by id, which grows: the order in which the listeners were added.
std::map<int, Listener>& Listeners() {
  static auto* listeners = new std::map<int, Listener>();  // outlives exit-time saves
  return *listeners;
}
int s_next_listener_id = 1;

// Replaced, rewritten in place, or removed: what a save or an editor does.
constexpr std::uint32_t kWatchMask = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;

}  // namespace

int AddChangeListener(Listener listener) {
  if (!listener) return 0;
  const int id = s_next_listener_id++;
  Listeners().emplace(id, std::move(listener));
  return id;
}

void RemoveChangeListener(int id) { Listeners().erase(id); }

namespace internal {

bool HaveChangeListeners() { return !Listeners().empty(); }

void NotifyChangeListeners(const std::vector<ChangedPreference>& changes) {
  if (changes.empty()) return;
  // By id, looked up anew each time: a listener may add or remove others.
  std::vector<int> ids;
  for (const auto& [id, listener] : Listeners()) ids.push_back(id);
  for (const int id : ids) {
    const auto it = Listeners().find(id);
    if (it == Listeners().end()) continue;
    const Listener listener = it->second;  // may remove itself while it runs
    try {
      listener(changes);
    } catch (...) {
      // The host's exception has no business inside the store's save.
    }
  }
}

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A folder of the files: what a save or an editor does there, and its own end.
constexpr std::uint32_t kFolderMask = kWatchMask | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The nearest existing folder above a missing one: a folder appearing in it.
constexpr std::uint32_t kWaitingMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folders above those: their own removal or renaming only.
constexpr std::uint32_t kAboveMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds to `masks` what watches `folder` needs: the folder itself, or, while it
// is missing, the nearest existing folder above it; and the folders above.
void FolderMasks(const std::string& folder, std::map<std::string, std::uint32_t>& masks) {
  std::string at = folder;
  std::uint32_t mask = kFolderMask;
  while (!IsFolder(at) && utils::DirName(at) != at) {
    at = utils::DirName(at);
    mask = kWaitingMask;
  }
  masks[at] |= mask;
  for (std::string up = utils::DirName(at); up != at; up = utils::DirName(at)) {
    at = up;
    masks[at] |= kAboveMask;
  }
}

}  // namespace

void FolderWatch::Watch(const std::vector<std::string>& files) {
  if (fd_ < 0) return;
  // Called at every Reload: nothing to do while the same folders are watched.
  if (files == files_ && current_) return;
  files_ = files;
  std::vector<std::string> folders;
  for (const std::string& file : files) {
    if (file.empty()) continue;
    folders.push_back(utils::DirName(file));
    char resolved[PATH_MAX];
    if (::realpath(file.c_str(), resolved) != nullptr) folders.push_back(utils::DirName(resolved));
  }

  // A folder made or removed while the watches are set would go unseen: the
  // watches are set again until the folders were the same before and after.
  std::vector<Watched> watched;
  std::vector<int> added;  // in every attempt
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::map<std::string, std::uint32_t> masks;
    for (const std::string& folder : folders) FolderMasks(folder, masks);
    watched.clear();
    std::map<int, std::uint32_t> by_watch;  // two names of one folder share its watch
    bool complete = true;
    for (const auto& [path, mask] : masks) {
      int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
      if (wd >= 0 && (by_watch[wd] | mask) != mask) {
        wd = ::inotify_add_watch(fd_, path.c_str(), by_watch[wd] | mask);
      }
      if (wd < 0) {
        complete = complete && mask == kAboveMask;  // those only help
        continue;
      }
      by_watch[wd] |= mask;
      watched.push_back({wd, (mask & IN_CREATE) != 0});
      added.push_back(wd);
    }
    std::map<std::string, std::uint32_t> after;
    for (const std::string& folder : folders) FolderMasks(folder, after);
    if (complete && after == masks) break;
  }
  for (const Watched& old : watched_) added.push_back(old.wd);
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  for (const int wd : added) {
    if (std::none_of(watched.begin(), watched.end(),
                     [wd](const Watched& w) { return w.wd == wd; })) {
      ::inotify_rm_watch(fd_, wd);
    }
  }
  watched_ = std::move(watched);
  current_ = true;
}

void FolderWatch::Drain() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing left
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buf + at, sizeof event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      const int wd = event.wd;
      auto of_event = [wd](const Watched& w) { return w.wd == wd; };
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        current_ = false;  // events were lost: look at the folders anew
      } else if (std::none_of(watched_.begin(), watched_.end(), of_event)) {
        // A watch this object already ended (IN_IGNORED follows its end).
      } else if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // A folder on the way went away or moved: its watch ends (a moved
        // folder's watch would follow it elsewhere), and the way is looked
        // for anew.
        if ((event.mask & IN_MOVE_SELF) != 0) ::inotify_rm_watch(fd_, wd);
        std::erase_if(watched_, of_event);
        current_ = false;
      } else if (std::any_of(watched_.begin(), watched_.end(),
                             [wd](const Watched& w) { return w.wd == wd && w.waiting; })) {
        current_ = false;  // something appeared above a missing folder
      }
    }
  }
}

}  // namespace internal
}  // namespace tarnel::prefs
