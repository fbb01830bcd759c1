// Stores a preference in a folder given on the command line, reads it back
// after a restart of the store, lists what is stored, and prints it; then the
// same with the user-defaults store, whose domain lives under the folder too.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/preferences/prefs.h"

// Prints every category and name that reads find; returns whether the pair
// is among them, at the level given.
static bool ListAndFind(const char* category, const char* name, int level) {
  using namespace tarnel::prefs;
  bool found = false;
  for (const StoredCategory& c : ListCategories()) {
    for (const StoredName& n : ListNames(c.category)) {
      std::printf("  %s / %s (level %d)\n", c.category.utf8().c_str(), n.name.utf8().c_str(),
                  n.level);
      found |= c.category.utf8() == category && n.name.utf8() == name && n.level == level;
    }
  }
  return found;
}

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
  const bool listed = ListAndFind("Preferences", "AutoSaveFreq", kSharedForAllComputers);

  // The user-defaults store keeps its domain under $HOME/Library/Preferences.
  ::setenv("HOME", dir.c_str(), 1);
  SetPath("");
  Get()->WriteInt("Viewer", "Zoom", 2);
  Get()->Synchronize();
  const bool listed_defaults = ListAndFind("Viewer", "Zoom", kThisComputerOnly);
  return freq == 10 && listed && listed_defaults ? 0 : 1;
}
