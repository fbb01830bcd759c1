// Change listeners and the descriptor that tells a host when preference files
// were replaced. Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_CHANGENOTIFY_INTERNAL_H_
#define COMMON_PREFERENCES_CHANGENOTIFY_INTERNAL_H_

#include <string>
#include <vector>

#include "common/preferences/prefs.h"

namespace tarnel::prefs::internal {

// Calls every listener added with AddChangeListener, in the order they were
// added, with `changes`. A listener removed by an earlier one is not called.
void NotifyChangeListeners(const std::vector<ChangedPreference>& changes);
// Returns whether any listener was added and not removed.
bool HaveChangeListeners();

// An inotify descriptor over the folders of a set of files: it becomes
// readable when a file in one of them is replaced, written or removed. The
// kernel cannot tell one name of a folder from another, so it also wakes for
// the folders' other files. Files reached through a symbolic link are watched
// in the link's folder and in the folder of the file it ends at.
//
// A folder that does not exist is watched through the nearest folder above it
// that does, which wakes the descriptor when a folder appears there; every
// folder above a watched one is watched for its own removal or renaming. Such
// a wake, or the watched folder's own removal, makes the next Watch look for
// the folders anew, so the descriptor never stops seeing the files.
class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches the folders of `files` and no others; nothing to do while they
  // are the same files and no folder on their way appeared or went away.
  void Watch(const std::vector<std::string>& files);
  // Returns the descriptor, or -1 where inotify cannot be had.
  int fd() const { return fd_; }
  // Reads every pending event, so that the descriptor is no longer readable.
  // REQUIRES: Watch is called after it (Reload does), to follow the folders.
  void Drain();

 private:
  struct Watched {
    int wd;
    bool waiting;  // watches a folder above one that does not exist
  };

  int fd_ = -1;
  std::vector<Watched> watched_;
  std::vector<std::string> files_;  // as last given to Watch
  bool current_ = false;            // watched_ follows files_ as the folders are now
};

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_CHANGENOTIFY_INTERNAL_H_
