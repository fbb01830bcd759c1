// A host for scripts/sync-test.sh: it keeps one JSON-file store open on a
// private and a shared file and runs the commands it reads from standard
// input, one a line, answering each with one line on standard output, so that
// a script can drive a running host step by step:
//
//   set CAT NAME INT      write an int in the shared level      -> ok
//   private CAT NAME INT  write an int in this computer's level -> ok
//   delete CAT NAME       delete the pair from the shared level -> ok
//   save                  SavePreferences                       -> ok | error: WHY
//   reload                Reload (what a host does when ChangeNotifyFd wakes it)
//                                                               -> ok changed=N
//   count CAT NAME...     the shared pairs that reads find      -> N missing: NAME...
//   hold                  the next rename onto the shared file stops first, says
//                         "held" and waits for a line ("go") before it goes on
//   quit                  Destroy (saving when dirty)           -> ok | error: WHY
//
//   synchost PRIVATE_FILE SHARED_FILE
//
// "hold" puts the sync engine's delivery between a save's look at the file
// and its rename: the executable's rename functions come before the C
// library's for the preference library too.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/preferences/prefs.h"

namespace {

std::string s_shared_name;  // base name of the shared file, the target that "hold" stops
bool s_hold = false;

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Called by each rename function before it renames onto `to`.
void MaybeHold(const char* to) {
  if (!s_hold || BaseName(to) != s_shared_name) return;
  s_hold = false;
  std::cout << "held" << std::endl;
  std::string go;
  std::getline(std::cin, go);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  MaybeHold(to);
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  MaybeHold(to);
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) {
  MaybeHold(to);
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return next(from_dir, from, to_dir, to, flags);
}

namespace {

using namespace tarnel::prefs;

std::string SaveResult() {
  const std::string error = LastSaveError().utf8();
  return error.empty() ? "ok" : "error: " + error;
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command, category, name;
  in >> command;
  IPreferences* prefs = Get();
  // The test's pairs are not in the key table: a scope gives them their level.
  ShareLevelOverride shared(kSharedForAllComputers);
  if (command == "set" || command == "private") {
    int value = 0;
    in >> category >> name >> value;
    ShareLevelOverride level(command == "set" ? kSharedForAllComputers : kThisComputerOnly);
    return prefs->WriteInt(category.c_str(), name.c_str(), value) ? "ok" : "error: not stored";
  }
  if (command == "delete") {
    in >> category >> name;
    prefs->DeletePreference(category.c_str(), name.c_str());
    return "ok";
  }
  if (command == "save") {
    prefs->SavePreferences();
    return SaveResult();
  }
  if (command == "reload") {
    int changed = 0;
    const int id = AddChangeListener(
        [&changed](const std::vector<ChangedPreference>& pairs) { changed += pairs.size(); });
    Reload();
    RemoveChangeListener(id);
    return "ok changed=" + std::to_string(changed);
  }
  if (command == "count") {
    in >> category;
    int found = 0;
    std::string missing;
    while (in >> name) {
      if (prefs->IsPreferenceSet(category.c_str(), name.c_str())) {
        ++found;
      } else {
        missing += " " + name;
      }
    }
    return std::to_string(found) + " missing:" + missing;
  }
  if (command == "hold") {
    s_hold = true;
    return "ok";
  }
  return "error: unknown command " + command;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: synchost PRIVATE_FILE SHARED_FILE" << std::endl;
    return 2;
  }
  s_shared_name = BaseName(argv[2]);
  SetPaths(argv[1], argv[2], "");
  // As a host with an event loop has it open; "reload" stands for its wake-up.
  ChangeNotifyFd();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (line == "quit") break;
    std::cout << Run(line) << std::endl;
  }
  Destroy();
  std::cout << SaveResult() << std::endl;
  return 0;
}
