// Stores a preference in a folder given on the command line, reads it back
// after a restart of the store, and prints it.
#include <cstdio>
#include <string>

#include "common/preferences/prefs.h"

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  using namespace tarnel::prefs;
  SetPaths((dir + "/private.json").c_str(), (dir + "/shared.json").c_str(), "");
  // A damaged file: tell the user; the save below keeps its bytes beside it.
  if (!LastLoadError().empty()) std::fprintf(stderr, "%s\n", LastLoadError().utf8().c_str());
  Get()->WriteInt("Preferences", "AutoSaveFreq", 10);
  Destroy();  // saves both files
  SetPaths((dir + "/private.json").c_str(), (dir + "/shared.json").c_str(), "");
  const int freq = Get()->ReadInt("Preferences", "AutoSaveFreq", -1);
  std::printf("%s: AutoSaveFreq = %d (level %d)\n", CommonPreferencesVersionString + 4, freq,
              Get()->GetLevel("Preferences", "AutoSaveFreq"));
  return freq == 10 ? 0 : 1;
}
