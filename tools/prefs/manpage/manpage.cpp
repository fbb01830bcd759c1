// prefs_manpage FILE: writes the manual page of prefs to FILE, at build time,
// from the texts its --help prints.
#include <fstream>
#include <iostream>

#include "tools/prefs/help.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: prefs_manpage FILE\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  tarnel::prefs::tool::WriteManPage(out);
  out.close();
  if (!out) {
    std::cerr << "prefs_manpage: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
