// prefs: looks into and edits the shared and private preference files.
//
//   prefs [--shared FILE] [--private FILE] COMMAND [ARGS]
//
// Exit status: 0 done, 1 failed, 2 usage error. A command writes only the
// files its change touched, after the change succeeded in memory, and the
// read-only commands never write: the store used here does not save at
// teardown.
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/preferences/changenotify_internal.h"
#include "common/utils/fileutils.h"
#include "tools/prefs/check.h"
#include "tools/prefs/store.h"

namespace tarnel::prefs::tool {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kFolderName = "commonpreferences";

struct Files {
  std::string shared_path;
  std::string private_path;
  // The folder of its own that the tool uses for a file not given; empty when
  // both were given.
  std::string default_folder;
};

struct Args {
  std::vector<std::string> positional;
  ValueKind kind = ValueKind::kGuess;
};

struct Command {
  const char* name;
  const char* synopsis;
  const char* summary;
  const char* details;
  std::size_t min_args;
  std::size_t max_args;
  bool takes_kind;
  int (*run)(const Files&, const Args&);
};

// `command`, when given, names the help to point at.
int Usage(const std::string& message, const std::string& command = "") {
  std::cerr << "prefs: " << message << "\nTry 'prefs "
            << (command.empty() ? "--help" : "help " + command) << "'.\n";
  return kUsage;
}

int Fail(const std::string& command, const std::string& message) {
  std::cerr << "prefs: " << command << ": " << message << '\n';
  return kFailed;
}

tarnel_ustring U(const std::string& utf8) { return tarnel_ustring::FromUtf8(utf8); }

std::string Pair(const std::string& category, const std::string& name) {
  return "\"" + KeyText(U(category)) + "\" / \"" + KeyText(U(name)) + "\"";
}

// Creates the folder and its missing parents, private to the user.
bool MakeFolders(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Saves the files the change touched; on failure says so and returns kFailed.
int Save(const Files& files, ToolStore& store, const std::string& command) {
  if (!files.default_folder.empty() && !MakeFolders(files.default_folder)) {
    return Fail(command,
                "cannot create the folder " + files.default_folder + ": " + std::strerror(errno));
  }
  const bool shared_unreadable = store.SharedUnreadable();
  const bool private_unreadable = store.PrivateUnreadable();
  const ToolStore::SaveResult saved = store.Save();
  if (!saved.ok) return Fail(command, saved.error + "; nothing was changed");
  for (const auto& [replaced, path] :
       {std::pair{shared_unreadable && saved.shared_written, files.shared_path},
        std::pair{private_unreadable && saved.private_written, files.private_path}}) {
    if (replaced) {
      std::cerr << "prefs: note: " << path << " could not be read and was replaced; its old bytes "
                << "are kept in "
                << utils::UnreadableCopyPath(tarnel_ustring::FromUtf8(path)).utf8() << "\n";
    }
  }
  return kOk;
}

// Says on standard error which file exists but could not be read, since the
// store then shows none of its values.
void WarnReadFailures(const Files& files, const ToolStore& store) {
  for (const auto& [failed, path] : {std::pair{store.SharedReadFailed(), files.shared_path},
                                     std::pair{store.PrivateReadFailed(), files.private_path}}) {
    if (failed) {
      std::cerr << "prefs: warning: " << path << " exists but cannot be read; none of its values "
                << "are seen\n";
    }
  }
}

int RunGet(const Files& files, const Args& args) {
  const std::string& category = args.positional[0];
  const std::string& name = args.positional[1];
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  if (!store.IsPreferenceSet(U(category), U(name))) {
    Fail("get", Pair(category, name) + " is not set");
    for (const EShareLevel level : store.OtherLevelsHolding(U(category), U(name))) {
      std::cerr << "prefs: note: a value of it sits in \"" << LevelName(level)
                << "\", where reads do not look (see 'prefs help check')\n";
    }
    return kFailed;
  }
  std::cout << ValueText(store.ReadVariant(U(category), U(name))) << '\n';
  return kOk;
}

int RunSet(const Files& files, const Args& args) {
  const std::string& value_text = args.positional[2];
  const std::optional<Variant> value = ParseValue(value_text, args.kind);
  if (!value) {
    static const char* const kExpected[] = {"", "a 32-bit integer", "a finite number",
                                            "true or false", ""};
    return Usage(
        "set: \"" + KeyText(U(value_text)) + "\" is not " + kExpected[static_cast<int>(args.kind)],
        "set");
  }
  ToolStore store(files.shared_path, files.private_path);
  store.WriteVariant(U(args.positional[0]), U(args.positional[1]), *value);
  return Save(files, store, "set");
}

int RunDelete(const Files& files, const Args& args) {
  const tarnel_ustring category = U(args.positional[0]);
  ToolStore store(files.shared_path, files.private_path);
  if (args.positional.size() == 1) {
    if (!store.CategoryExists(category)) {
      return Fail("delete", "there is no category \"" + KeyText(category) + "\"");
    }
    store.DeleteCategory(category);
  } else if (store.DeleteEverywhere(category, U(args.positional[1])) == 0) {
    return Fail("delete", Pair(args.positional[0], args.positional[1]) + " is not set");
  }
  return Save(files, store, "delete");
}

// Returns the number of characters of a UTF-8 text, for aligning columns.
std::size_t Width(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

int RunList(const Files& files, const Args& args) {
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  std::vector<std::vector<std::string>> rows;
  const auto add = [&rows](EShareLevel level, const tarnel_ustring& category,
                           const tarnel_ustring& name, const Variant& value) {
    rows.push_back(
        {LevelName(level), KeyText(category), KeyText(name), TypeName(value), ValueText(value)});
  };
  if (args.positional.empty()) {
    store.ForEach(add);
    if (rows.empty()) {
      std::cerr << "prefs: no values in " << files.shared_path << " or " << files.private_path
                << '\n';
    }
  } else {
    const tarnel_ustring category = U(args.positional[0]);
    if (!store.CategoryExists(category)) {
      return Fail("list", "there is no category \"" + KeyText(category) + "\"");
    }
    store.ForEachIn(category, add);
  }
  std::vector<std::size_t> widths(5, 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      line += row[i] + std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    std::cout << line << row.back() << '\n';
  }
  return kOk;
}

int RunLevel(const Files& files, const Args& args) {
  const tarnel_ustring category = U(args.positional[0]);
  const tarnel_ustring name = U(args.positional[1]);
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  std::cout << LevelName(store.GetLevel(category, name))
            << (store.IsListed(category, name) ? " (key table)" : " (default level)") << '\n';
  return kOk;
}

int RunCheck(const Files& files, const Args&) {
  ToolStore store(files.shared_path, files.private_path);
  return CheckFiles(store, files.shared_path, files.private_path, std::cout) == 0 ? kOk : kFailed;
}

// Prints each change that another process makes to the files, one line per
// pair (level, category, name, new value or "deleted"), until interrupted.
// Writes nothing.
int RunWatch(const Files& files, const Args& args) {
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  const std::optional<tarnel_ustring> only =
      args.positional.empty() ? std::nullopt : std::optional(U(args.positional[0]));
  internal::FolderWatch watch;
  watch.Watch({files.shared_path, files.private_path});
  std::cerr << "prefs: watching " << files.shared_path << " and " << files.private_path
            << "; interrupt to stop\n";
  for (;;) {
    // Also once a second: a folder made later is watched from then on, and
    // where there is no descriptor the files are looked at each time.
    pollfd ready{watch.fd(), POLLIN, 0};
    ::poll(&ready, watch.fd() >= 0 ? 1 : 0, 1000);
    watch.Drain();
    watch.Watch({files.shared_path, files.private_path});
    for (const ChangedPreference& change : store.ReloadChangedFiles()) {
      if (only && change.category.compare_nocase(*only) != 0) continue;
      const std::optional<Variant> value =
          store.ValueIn(change.level, change.category, change.name);
      std::cout << LevelName(change.level) << "  " << KeyText(change.category) << "  "
                << KeyText(change.name) << "  " << (value ? ValueText(*value) : "deleted")
                << std::endl;
    }
  }
}

int RunHelp(const Files&, const Args&);

const Command kCommands[] = {
    {"get", "get CATEGORY NAME", "print a preference's value as JSON text",
     "Prints the value stored for the pair as JSON text: 12, 2.5, true, \"text\".\n"
     "Fails when the pair is not set; a value kept in a level where reads do not\n"
     "look is mentioned then.\n",
     2, 2, false, RunGet},
    {"set", "set [--int|--double|--bool|--string] CATEGORY NAME VALUE",
     "store a value and save its file",
     "Stores VALUE under the level the pair belongs to (see 'prefs help level')\n"
     "and saves the file of that level. Without a type option the value is an\n"
     "int when it is a 32-bit integer, a double when it is another number, a bool\n"
     "when it is true or false, and a string otherwise. With one, a value that is\n"
     "not of that type is refused. Put -- before a value that begins with --.\n",
     3, 3, true, RunSet},
    {"delete", "delete CATEGORY [NAME]", "remove a category or one preference and save",
     "Removes the category from every level, or the one preference from every\n"
     "level that holds it (also from a level where reads no longer look), and\n"
     "saves the files it changed. Fails when there is nothing to remove.\n",
     1, 2, false, RunDelete},
    {"list", "list [CATEGORY]", "print the values: level, category, name, type, value",
     "Prints one line per stored value, in aligned columns: level, category,\n"
     "name, type (bool, int, int64, double, string, vector, map, null) and the\n"
     "value as JSON text. Values that reads do not see are listed as well.\n",
     0, 1, false, RunList},
    {"level", "level CATEGORY NAME", "print the level a preference belongs to, and why",
     "Prints the level the store files the pair under, and whether the built-in\n"
     "key table fixes it (key table) or it takes the default level.\n",
     2, 2, false, RunLevel},
    {"check", "check", "report what is wrong with the files",
     "Parses both files and reports, one line each: text that is not valid JSON\n"
     "(with line and column), a top-level value or level that is not an object,\n"
     "categories that are not objects, repeated categories or names, a\n"
     "\"timestamp\" that is not an unsigned integer, members the store does not\n"
     "read, and values that sit in a level other than the one the key table\n"
     "gives their key, which reads do not see. Names a kept FILE.unreadable copy.\n"
     "Exits with 1 when it found a problem.\n",
     0, 0, false, RunCheck},
    {"watch", "watch [CATEGORY]", "print each change other programs make, as they make it",
     "Prints one line for each value that another program changes in the files,\n"
     "as it saves them: level, category, name and the new value as JSON text, or\n"
     "\"deleted\". With CATEGORY only the changes of that category. Runs until\n"
     "interrupted; never changes a file.\n",
     0, 1, false, RunWatch},
    {"help", "help [COMMAND]", "print this text, or what a command does",
     "Prints what the tool or the command does.\n", 0, 1, false, RunHelp},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void PrintUsage(std::ostream& out) {
  out << "Usage: prefs [--shared FILE] [--private FILE] COMMAND [ARGS]\n"
         "\n"
         "Looks into and edits the preference files: the shared file, which travels\n"
         "between the user's computers, and the private file of this computer.\n"
         "Categories and names match without regard to letter case.\n"
         "\n"
         "Commands:\n";
  for (const Command& command : kCommands) {
    const std::string synopsis = command.synopsis;
    out << "  " << synopsis;
    if (synopsis.size() < 26) {
      out << std::string(28 - synopsis.size(), ' ');
    } else {
      out << "\n" << std::string(30, ' ');
    }
    out << command.summary << '\n';
  }
  out << "\n"
         "Options:\n"
         "  --shared FILE   the shared file (default DIR/shared.json)\n"
         "  --private FILE  the private file (default DIR/private.json)\n"
         "  -h, --help      print this text; after a command, what it does\n"
         "DIR is ${XDG_CONFIG_HOME:-$HOME/.config}/commonpreferences, created when a\n"
         "command writes.\n"
         "\n"
         "Exit status: 0 done, 1 failed, 2 usage error. A command that fails changes\n"
         "no file; get, list, level, check and watch never change one.\n";
}

void PrintCommandHelp(const Command& command) {
  std::cout << "Usage: prefs [--shared FILE] [--private FILE] " << command.synopsis << "\n\n"
            << command.details;
}

int RunHelp(const Files&, const Args& args) {
  if (args.positional.empty()) {
    PrintUsage(std::cout);
    return kOk;
  }
  const Command* command = FindCommand(args.positional[0]);
  if (command == nullptr) return Usage("no command \"" + KeyText(U(args.positional[0])) + "\"");
  PrintCommandHelp(*command);
  return kOk;
}

// Fills in the files not given, in the folder of the tool's own.
bool DefaultFiles(Files& files) {
  if (!files.shared_path.empty() && !files.private_path.empty()) return true;
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const std::string home = utils::HomeDirectory().utf8();
    if (home.empty()) return false;
    config = home + "/.config";
  }
  files.default_folder = config + "/" + kFolderName;
  if (files.shared_path.empty()) files.shared_path = files.default_folder + "/shared.json";
  if (files.private_path.empty()) files.private_path = files.default_folder + "/private.json";
  return true;
}

// Returns whether the two paths name one file: the same text, or the same
// file reached through links or another spelling.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Takes the value of --shared or --private, given as "--opt FILE" or "--opt=FILE".
bool TakeFile(const std::string& option, std::vector<std::string>::size_type& i,
              const std::vector<std::string>& argv, std::string& file) {
  const std::string& arg = argv[i];
  if (arg.size() > option.size()) {
    file = arg.substr(option.size() + 1);
  } else if (i + 1 < argv.size()) {
    file = argv[++i];
  } else {
    return false;
  }
  return !file.empty();
}

int Run(const std::vector<std::string>& argv) {
  Files files;
  std::size_t i = 0;
  for (; i < argv.size() && argv[i].size() > 1 && argv[i][0] == '-'; ++i) {
    const std::string& arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      PrintUsage(std::cout);
      return kOk;
    }
    if (arg == "--shared" || arg.starts_with("--shared=")) {
      if (!TakeFile("--shared", i, argv, files.shared_path)) return Usage("--shared needs a FILE");
    } else if (arg == "--private" || arg.starts_with("--private=")) {
      if (!TakeFile("--private", i, argv, files.private_path)) {
        return Usage("--private needs a FILE");
      }
    } else {
      return Usage("unknown option \"" + KeyText(U(arg)) + "\"");
    }
  }
  if (i == argv.size()) {
    PrintUsage(std::cerr);
    return kUsage;
  }
  const Command* command = FindCommand(argv[i]);
  if (command == nullptr) return Usage("unknown command \"" + KeyText(U(argv[i])) + "\"");

  Args args;
  bool options_done = false;
  bool kind_given = false;
  for (++i; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
      args.positional.push_back(arg);
      continue;
    }
    static const std::pair<const char*, ValueKind> kKinds[] = {{"--int", ValueKind::kInt},
                                                               {"--double", ValueKind::kDouble},
                                                               {"--bool", ValueKind::kBool},
                                                               {"--string", ValueKind::kString}};
    bool known = false;
    for (const auto& [flag, kind] : kKinds) {
      if (command->takes_kind && arg == flag) {
        if (kind_given) {
          return Usage(std::string(command->name) + ": give one type option only", command->name);
        }
        args.kind = kind;
        kind_given = known = true;
      }
    }
    if (known) continue;
    if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintCommandHelp(*command);
      return kOk;
    } else {
      return Usage(std::string(command->name) + ": unknown option \"" + KeyText(U(arg)) + "\"",
                   command->name);
    }
  }
  if (args.positional.size() < command->min_args || args.positional.size() > command->max_args) {
    return Usage("usage: prefs " + std::string(command->synopsis), command->name);
  }
  if (!DefaultFiles(files)) {
    return Fail(command->name, "no home folder; give --shared FILE and --private FILE");
  }
  // Each save of one file would wipe what the other wrote into it.
  if (SameFile(files.shared_path, files.private_path)) {
    return Usage("the shared and the private file must be two files");
  }
  return command->run(files, args);
}

}  // namespace
}  // namespace tarnel::prefs::tool

int main(int argc, char** argv) {
  try {
    return tarnel::prefs::tool::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "prefs: " << e.what() << '\n';
    return 1;
  }
}
