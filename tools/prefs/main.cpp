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

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/preferences/changenotify_internal.h"
#include "common/utils/fileutils.h"
#include "tools/prefs/check.h"
#include "tools/prefs/conflicts.h"
#include "tools/prefs/format.h"
#include "tools/prefs/help.h"
#include "tools/prefs/import.h"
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

// Options a command may take, besides --help.
enum Option : unsigned {
  kTypeOptions = 1,  // --int, --double, --bool, --string
  kForce = 2,        // --force: replace a file that does not parse
  kReplace = 4,      // --replace: import into emptied files
  kFormatOption = 8  // --format=text|tsv|json
};

struct Args {
  std::vector<std::string> positional;
  ValueKind kind = ValueKind::kGuess;
  bool kind_given = false;
  bool force = false;
  bool replace = false;
  Format format = Format::kText;
};

struct Command {
  const char* name;
  std::size_t min_args;
  std::size_t max_args;
  unsigned options;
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

// Returns where a file that the store could not parse goes wrong, as check
// reports it: "PATH:LINE:COLUMN: not valid JSON: ..." or "PATH: the top-level
// value is ...".
std::string WhereUnparsable(ToolStore& store, const Files& files, const std::string& path) {
  std::ostringstream report;
  CheckFiles(store, files.shared_path, files.private_path, report);
  std::string line;
  for (std::istringstream lines(report.str()); std::getline(lines, line);) {
    const std::size_t error = line.find(" error: ");
    if (line.starts_with(path + ":") && error != std::string::npos) {
      return line.erase(error + 1, std::strlen("error: "));
    }
  }
  return path + ": the store cannot read this file";
}

// Saves the files the change touched; on failure says so and returns kFailed.
// A file that does not parse is replaced only when `force` is set.
int Save(const Files& files, ToolStore& store, const std::string& command, bool force) {
  const bool shared_unreadable = store.SharedUnreadable();
  const bool private_unreadable = store.PrivateUnreadable();
  // (A file that gives no bytes at all, Save never replaces.)
  for (const auto& [refused, path] :
       {std::pair{shared_unreadable && !store.SharedReadFailed() && store.ChangesSharedFile(),
                  files.shared_path},
        std::pair{private_unreadable && !store.PrivateReadFailed() && store.ChangesPrivateFile(),
                  files.private_path}}) {
    if (refused && !force) {
      Fail(command, WhereUnparsable(store, files, path));
      return Fail(command, path +
                               " does not parse, so nothing was changed; give --force to "
                               "replace it (its present bytes are then kept in " +
                               utils::UnreadableCopyPath(U(path)).utf8() + ")");
    }
  }
  if (!files.default_folder.empty()) {
    const utils::FileResult made = utils::CreateFolders(U(files.default_folder));
    if (!made) return Fail(command, made.error);
  }
  const ToolStore::SaveResult saved = store.Save();
  if (!saved.ok) return Fail(command, saved.error + "; nothing was changed");
  for (const auto& [replaced, path] :
       {std::pair{shared_unreadable && saved.shared_written, files.shared_path},
        std::pair{private_unreadable && saved.private_written, files.private_path}}) {
    if (replaced) {
      std::cerr << "prefs: note: " << path << " could not be read and was replaced; its old bytes "
                << "are kept in " << utils::UnreadableCopyPath(U(path)).utf8() << "\n";
    }
  }
  return kOk;
}

// Says on standard error which file exists but could not be read or parsed,
// since the store then shows none of its values.
void WarnReadFailures(const Files& files, ToolStore& store) {
  for (const auto& [failed, path] : {std::pair{store.SharedReadFailed(), files.shared_path},
                                     std::pair{store.PrivateReadFailed(), files.private_path}}) {
    if (failed) {
      std::cerr << "prefs: warning: " << path << " exists but cannot be read; none of its values "
                << "are seen\n";
    }
  }
  for (const auto& [unparsable, path] :
       {std::pair{store.SharedUnreadable() && !store.SharedReadFailed(), files.shared_path},
        std::pair{store.PrivateUnreadable() && !store.PrivateReadFailed(), files.private_path}}) {
    if (unparsable) {
      std::cerr << "prefs: warning: " << WhereUnparsable(store, files, path) << '\n'
                << "prefs: warning: none of the values of " << path << " are seen\n";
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

// What a value must spell to be of a kind, for messages; indexed by ValueKind.
const char* const kExpected[] = {"", "a 32-bit integer", "a finite number", "true or false",
                                 "", "a 64-bit integer"};
// The type option that asks for a kind; indexed by ValueKind.
const char* const kKindOption[] = {"", "--int", "--double", "--bool", "--string", ""};

// The kind of value a stored one asks `set` for: its own type, or kGuess for
// a null, which has none. Vectors and maps, which set cannot write, give
// nothing.
std::optional<ValueKind> StoredKind(const Variant& stored) {
  switch (stored.GetType()) {
    case Variant::kBool:
      return ValueKind::kBool;
    case Variant::kInt:
      return ValueKind::kInt;
    case Variant::kInt64:
      return ValueKind::kInt64;
    case Variant::kDouble:
      return ValueKind::kDouble;
    case Variant::kString:
      return ValueKind::kString;
    case Variant::kVector:
    case Variant::kMap:
      return std::nullopt;
    default:
      return ValueKind::kGuess;
  }
}

// "an " before "int" and "int64", else "a ".
std::string Article(const Variant& value) {
  return TypeName(value).starts_with("int") ? "an " : "a ";
}

int RunSet(const Files& files, const Args& args) {
  const std::string& category = args.positional[0];
  const std::string& name = args.positional[1];
  const std::string& value_text = args.positional[2];
  const std::string quoted = "\"" + KeyText(U(value_text)) + "\"";
  if (args.kind_given && !ParseValue(value_text, args.kind)) {
    return Usage("set: " + quoted + " is not " + kExpected[static_cast<int>(args.kind)], "set");
  }
  ToolStore store(files.shared_path, files.private_path);
  ValueKind kind = args.kind;
  if (!args.kind_given && store.IsPreferenceSet(U(category), U(name))) {
    // A host reads the pair with the type it wrote; another type would give
    // it its default instead, silently.
    const Variant stored = store.ReadVariant(U(category), U(name));
    const std::optional<ValueKind> stored_kind = StoredKind(stored);
    if (!stored_kind) {
      return Fail("set", Pair(category, name) + " holds " + Article(stored) + TypeName(stored) +
                             ", which set cannot write; give a type option to replace it");
    }
    kind = *stored_kind;
    if (kind != ValueKind::kGuess && !ParseValue(value_text, kind)) {
      return Fail("set", Pair(category, name) + " holds " + Article(stored) + TypeName(stored) +
                             " and " + quoted + " is not " + kExpected[static_cast<int>(kind)] +
                             "; give a type option to store another type");
    }
    const Variant guessed = *ParseValue(value_text, ValueKind::kGuess);
    const Variant taken = *ParseValue(value_text, kind);
    if (guessed.GetType() != taken.GetType()) {
      std::cerr << "prefs: note: " << Pair(category, name) << " holds " << Article(stored)
                << TypeName(stored) << ", so " << quoted << " is stored as " << Article(taken)
                << TypeName(taken) << "; give "
                << kKindOption[static_cast<int>(*StoredKind(guessed))] << " to store "
                << Article(guessed) << TypeName(guessed) << " instead\n";
    }
  }
  store.WriteVariant(U(category), U(name), *ParseValue(value_text, kind));
  return Save(files, store, "set", args.force);
}

int RunDelete(const Files& files, const Args& args) {
  const tarnel_ustring category = U(args.positional[0]);
  ToolStore store(files.shared_path, files.private_path);
  // What an unreadable file holds is not seen, so not removed either.
  WarnReadFailures(files, store);
  if (args.positional.size() == 1) {
    if (!store.CategoryExists(category)) {
      return Fail("delete", "there is no category \"" + KeyText(category) + "\"");
    }
    store.DeleteCategory(category);
  } else if (store.DeleteEverywhere(category, U(args.positional[1])) == 0) {
    return Fail("delete", Pair(args.positional[0], args.positional[1]) + " is not set");
  }
  // Values of a file that does not parse are not seen, so a deletion never
  // touches such a file.
  return Save(files, store, "delete", false);
}

// Says where list looked and how to store a first value.
void ExplainNoValues(const Files& files) {
  const auto state = [](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return path + " (does not exist)";
    return path + (st.st_size == 0 ? " (empty)" : "");
  };
  std::cerr << "prefs: no values in " << state(files.shared_path) << " or "
            << state(files.private_path) << "\n"
            << "prefs: store a first one with 'prefs set CATEGORY NAME VALUE' (see 'prefs help "
               "set')\n";
}

int RunList(const Files& files, const Args& args) {
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  std::optional<tarnel_ustring> category;
  if (!args.positional.empty()) {
    category = U(args.positional[0]);
    if (!store.CategoryExists(*category)) {
      return Fail("list", "there is no category \"" + KeyText(*category) + "\"");
    }
  }
  Rows rows;
  const auto add = [&rows](EShareLevel level, const tarnel_ustring& cat, const tarnel_ustring& name,
                           const Variant& value) {
    rows.push_back(
        {LevelName(level), KeyText(cat), KeyText(name), TypeName(value), ValueText(value)});
  };
  if (category) {
    store.ForEachIn(*category, add);
  } else {
    store.ForEach(add);
    if (rows.empty()) ExplainNoValues(files);
  }
  if (args.format == Format::kJson) {
    std::cout << ValuesDocument(store, category ? &*category : nullptr);
  } else {
    PrintRows(rows, args.format, std::cout);
  }
  return kOk;
}

int RunKeys(const Files& files, const Args& args) {
  ToolStore store(files.shared_path, files.private_path);
  std::optional<tarnel_ustring> category;
  if (!args.positional.empty()) category = U(args.positional[0]);
  Rows rows;
  store.ForEachKey([&](const tarnel_ustring& cat, const tarnel_ustring& name, EShareLevel level) {
    if (category && category->compare_nocase(cat) != 0) return;
    rows.push_back({KeyText(cat), KeyText(name), LevelName(level)});
  });
  if (category && rows.empty()) {
    return Fail("keys", "the key table has no category \"" + KeyText(*category) + "\"");
  }
  if (args.format == Format::kJson) {
    std::cout << KeysDocument(rows);
  } else {
    PrintRows(rows, args.format, std::cout);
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

// Returns whether the two paths name one file: the same text, or the same
// file reached through links or another spelling.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int RunExport(const Files& files, const Args& args) {
  const std::string target = args.positional.empty() ? "-" : args.positional[0];
  if (target != "-" &&
      (SameFile(target, files.shared_path) || SameFile(target, files.private_path))) {
    return Usage("export: " + target + " is a preference file; give another FILE", "export");
  }
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  const std::string document = ValuesDocument(store);
  if (target == "-") {
    std::cout << document << std::flush;
    return std::cout ? kOk : Fail("export", "cannot write to standard output");
  }
  const utils::FileResult written = utils::WriteBytesToFile(document, U(target));
  return written ? kOk : Fail("export", written.error);
}

int RunImport(const Files& files, const Args& args) {
  const std::string& source = args.positional[0];
  std::string text;
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (!utils::ReadBytesFromFile(U(source), text)) {
    return Fail("import", "cannot read " + source + "; nothing was changed");
  }
  const std::string where = source == "-" ? "standard input" : source;
  std::vector<DocumentValue> values;
  if (const auto error = ReadValuesDocument(text, values)) {
    const bool positioned = !error->empty() && error->front() >= '0' && error->front() <= '9';
    return Fail("import", where + (positioned ? ":" : ": ") + *error + "; nothing was changed");
  }
  ToolStore store(files.shared_path, files.private_path);
  if (args.replace) store.DeleteAll();
  // A pair the key table lists goes to its key's level, where reads look; the
  // document's value there wins over one it keeps in another level. Every
  // other pair goes to the level the document names, as the host that wrote
  // it chose.
  std::map<tarnel_ustring, std::set<tarnel_ustring, Compare>, Compare> written;
  for (const bool own_level : {true, false}) {
    for (const DocumentValue& v : values) {
      const bool listed = store.IsListed(v.category, v.name);
      const bool in_own_level = !listed || store.GetLevel(v.category, v.name) == v.level;
      if (in_own_level != own_level) continue;
      if (!own_level && written[v.category].count(v.name) != 0) continue;
      const ShareLevelOverride level(v.level);
      if (!store.WriteVariant(v.category, v.name, v.value)) {
        return Fail("import", where + ": \"" + KeyText(v.category) + "\" / \"" + KeyText(v.name) +
                                  "\" cannot be stored; nothing was changed");
      }
      written[v.category].insert(v.name);
    }
  }
  return Save(files, store, "import", args.force);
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

// Takes in the conflict copies beside the shared file, as a running host's
// save does, and moves them beside the private file.
int RunMergeConflicts(const Files& files, const Args&) {
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  if (store.ConflictCopies().empty()) {
    std::cout << "no conflict copies beside " << files.shared_path << '\n';
    return kOk;
  }
  ReportConflictCopies(store, std::cout);
  return Save(files, store, "merge-conflicts", false);
}

int RunHelp(const Files&, const Args&);

const Command kCommands[] = {
    {"get", 2, 2, 0, RunGet},
    {"set", 3, 3, kTypeOptions | kForce, RunSet},
    {"delete", 1, 2, 0, RunDelete},
    {"list", 0, 1, kFormatOption, RunList},
    {"keys", 0, 1, kFormatOption, RunKeys},
    {"level", 2, 2, 0, RunLevel},
    {"export", 0, 1, 0, RunExport},
    {"import", 1, 1, kReplace | kForce, RunImport},
    {"check", 0, 0, 0, RunCheck},
    {"watch", 0, 1, 0, RunWatch},
    {"merge-conflicts", 0, 0, 0, RunMergeConflicts},
    {"help", 0, 1, 0, RunHelp},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

const CommandHelp& HelpOf(const Command& command) { return *FindCommandHelp(command.name); }

int RunHelp(const Files&, const Args& args) {
  if (args.positional.empty()) {
    PrintUsage(std::cout);
    return kOk;
  }
  const Command* command = FindCommand(args.positional[0]);
  if (command == nullptr) return Usage("no command \"" + KeyText(U(args.positional[0])) + "\"");
  PrintCommandHelp(HelpOf(*command), std::cout);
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
    if (arg == "--version") {
      std::cout << "prefs (CommonPreferences) " << LibraryVersion() << '\n';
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
  const std::string name = command->name;
  bool options_done = false;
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
      if ((command->options & kTypeOptions) != 0 && arg == flag) {
        if (args.kind_given) return Usage(name + ": give one type option only", name);
        args.kind = kind;
        args.kind_given = known = true;
      }
    }
    if (known) continue;
    if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintCommandHelp(HelpOf(*command), std::cout);
      return kOk;
    } else if (arg == "--force" && (command->options & kForce) != 0) {
      args.force = true;
    } else if (arg == "--replace" && (command->options & kReplace) != 0) {
      args.replace = true;
    } else if ((arg == "--format" || arg.starts_with("--format=")) &&
               (command->options & kFormatOption) != 0) {
      std::string format;
      if (arg.size() > std::strlen("--format")) {
        format = arg.substr(std::strlen("--format="));
      } else if (i + 1 < argv.size()) {
        format = argv[++i];
      }
      const std::optional<Format> parsed = ParseFormat(format);
      if (!parsed) {
        return Usage(
            name + ": --format takes text, tsv or json, not \"" + KeyText(U(format)) + "\"", name);
      }
      args.format = *parsed;
    } else {
      return Usage(name + ": unknown option \"" + KeyText(U(arg)) + "\"", name);
    }
  }
  if (args.positional.size() < command->min_args || args.positional.size() > command->max_args) {
    return Usage("usage: prefs " + std::string(HelpOf(*command).synopsis), name);
  }
  if (!DefaultFiles(files)) {
    return Fail(name, "no home folder; give --shared FILE and --private FILE");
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
