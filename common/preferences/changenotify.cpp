// Change listeners and the folder watch behind ChangeNotifyFd.
#include "common/preferences/changenotify_internal.h"

#include <fcntl.h>
#include <sys/inotify.h>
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

void FolderWatch::Watch(const std::vector<std::string>& files) {
  if (fd_ < 0) return;
  // Called at every Reload: nothing to do while the same folders are all watched.
  if (files == files_ && complete_) return;
  files_ = files;
  std::vector<std::string> folders;
  for (const std::string& file : files) {
    if (file.empty()) continue;
    folders.push_back(utils::DirName(file));
    char resolved[PATH_MAX];
    if (::realpath(file.c_str(), resolved) != nullptr) folders.push_back(utils::DirName(resolved));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  for (auto it = watched_.begin(); it != watched_.end();) {
    if (std::binary_search(folders.begin(), folders.end(), it->folder)) {
      ++it;
      continue;
    }
    const int wd = it->wd;
    it = watched_.erase(it);
    // Two spellings of one folder share the kernel's watch.
    if (std::none_of(watched_.begin(), watched_.end(),
                     [&](const Watched& w) { return w.wd == wd; })) {
      ::inotify_rm_watch(fd_, wd);
    }
  }
  complete_ = true;
  for (const std::string& folder : folders) {
    const bool known = std::any_of(watched_.begin(), watched_.end(),
                                   [&](const Watched& w) { return w.folder == folder; });
    if (known) continue;
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask | IN_ONLYDIR);
    if (wd >= 0) {
      watched_.push_back({folder, wd});
    } else {
      complete_ = false;  // not there yet: tried again at the next call
    }
  }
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
      // A folder that went away ends its watch; the next Watch tries it anew.
      if ((event.mask & IN_IGNORED) != 0) {
        const int gone = event.wd;
        std::erase_if(watched_, [gone](const Watched& w) { return w.wd == gone; });
        complete_ = false;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

}  // namespace internal
}  // namespace tarnel::prefs
