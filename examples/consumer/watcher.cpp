// A host that follows the changes other programs make to its preferences:
// it adds the library's change descriptor to its poll loop and calls Reload
// whenever the descriptor is readable. Run it on a folder and change a value
// there from another shell, for example with
//   prefs --shared DIR/shared.json --private DIR/private.json set Preferences AutoSaveFreq 12
//
//   watcher DIR [SECONDS]     (SECONDS: stop after that long; default: never)
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/preferences/prefs.h"

int main(int argc, char** argv) {
  using namespace tarnel::prefs;
  const std::string dir = argc > 1 ? argv[1] : ".";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
  SetPaths((dir + "/private.json").c_str(), (dir + "/shared.json").c_str(), "");

  // Called by Reload (and by a save that took in other programs' changes),
  // on this thread, with the pairs whose values reads now see changed.
  AddChangeListener([](const std::vector<ChangedPreference>& changed) {
    for (const ChangedPreference& change : changed) {
      std::printf("changed: %s / %s, now %d\n", change.category.utf8().c_str(),
                  change.name.utf8().c_str(), Get()->ReadInt(change.category, change.name, -1));
    }
    std::fflush(stdout);
  });

  const int fd = ChangeNotifyFd();  // -1: no notification here; look now and then
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // The host's other descriptors would join `ready` here.
    const int n = ::poll(&ready, fd >= 0 ? 1 : 0, 1000);
    if (n > 0 || fd < 0) Reload();  // also drains the descriptor
    if (seconds > 0 &&
        std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) {
      break;
    }
  }
  Destroy();
  return 0;
}
