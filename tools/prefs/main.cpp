// prefs: looks into and edits the shared and private preference files.
//
//   prefs [OPTION...] COMMAND [ARGS] [OPTION...]
//
// Exit status: ExitStatus in help.h. A command writes only the files
// its change touched, after the change succeeded in memory, and the read-only
// commands never write: the store used here does not save at teardown.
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
  kTypeOptions = 1,   // --int, --double, --bool, --string
  kForce = 2,         // --force: replace (or export) a file that does not parse
  kReplace = 4,       // --replace: import into emptied files
  kFormatOption = 8,  // --format=text|tsv|json
  kRaw = 16,          // --raw: a string as its text, without JSON quoting
  kDefault = 32,      // --default VALUE: printed when the pair is not set
  kStrict = 64,       // --strict: refuse pairs filed where reads do not look
};

struct Args {
  std::vector<std::string> positional;
  ValueKind kind = ValueKind::kGuess;
  bool kind_given = false;
  bool force = false;
  bool replace = false;
  bool raw = false;
  bool strict = false;
  std::optional<std::string> default_value;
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

// Says why the command failed; returns `status`.
int Fail(int status, const std::string& command, const std::string& message) {
  std::cerr << "prefs: " << command << ": " << message << '\n';
  return status;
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
  const bool shared_not_loaded = store.SharedNotLoaded();
  const bool private_not_loaded = store.PrivateNotLoaded();
  // (A file that gives no bytes at all, Save never replaces.)
  for (const auto& [refused, path] :
       {std::pair{shared_not_loaded && !store.SharedReadFailed() && store.ChangesSharedFile(),
                  files.shared_path},
        std::pair{private_not_loaded && !store.PrivateReadFailed() && store.ChangesPrivateFile(),
                  files.private_path}}) {
    if (refused && !force) {
      Fail(kBadFile, command, WhereUnparsable(store, files, path));
      return Fail(kBadFile, command,
                  path +
                      " does not parse, so nothing was changed; give --force to "
                      "replace it (its present bytes are then kept in " +
                      utils::UnreadableCopyPath(U(path)).utf8() + ")");
    }
  }
  if (!files.default_folder.empty()) {
    const utils::FileResult made = utils::CreateFolders(U(files.default_folder));
    if (!made) return Fail(kCannotWrite, command, made.error);
  }
  const ToolStore::SaveResult saved = store.Save();
  if (!saved.ok) {
    return Fail(saved.read_failed ? kBadFile : kCannotWrite, command,
                saved.error + "; nothing was changed");
  }
  for (const auto& [replaced, path] :
       {std::pair{shared_not_loaded && saved.shared_written, files.shared_path},
        std::pair{private_not_loaded && saved.private_written, files.private_path}}) {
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
       {std::pair{store.SharedNotLoaded() && !store.SharedReadFailed(), files.shared_path},
        std::pair{store.PrivateNotLoaded() && !store.PrivateReadFailed(), files.private_path}}) {
    if (unparsable) {
      std::cerr << "prefs: warning: " << WhereUnparsable(store, files, path) << '\n'
                << "prefs: warning: none of the values of " << path << " are seen\n";
    }
  }
}

// Returns whether a file exists whose values the store does not see: it
// cannot be read or does not parse.
bool AFileIsUnseen(ToolStore& store) {
  return store.SharedReadFailed() || store.PrivateReadFailed() || store.SharedNotLoaded() ||
         store.PrivateNotLoaded();
}

int RunGet(const Files& files, const Args& args) {
  const std::string& category = args.positional[0];
  const std::string& name = args.positional[1];
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  if (!store.IsPreferenceSet(U(category), U(name))) {
    // The value may sit in the file that is not seen: no default stands in.
    if (AFileIsUnseen(store)) {
      return Fail(kBadFile, "get",
                  Pair(category, name) + " is not set in what could be read (see above)");
    }
    if (args.default_value) {
      std::cout << *args.default_value << '\n';
      return kOk;
    }
    Fail(kNotSet, "get", Pair(category, name) + " is not set");
    for (const EShareLevel level : store.OtherLevelsHolding(U(category), U(name))) {
      std::cerr << "prefs: note: a value of it sits in \"" << LevelName(level)
                << "\", where reads do not look (see 'prefs help check')\n";
    }
    return kNotSet;
  }
  const Variant value = store.ReadVariant(U(category), U(name));
  if (args.raw && value.GetType() == Variant::kString) {
    std::cout << value.GetString().utf8() << '\n';
  } else {
    std::cout << ValueText(value) << '\n';
  }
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
      return Fail(kRefused, "set",
                  Pair(category, name) + " holds " + Article(stored) + TypeName(stored) +
                      ", which set cannot write; give a type option to replace it");
    }
    kind = *stored_kind;
    if (kind != ValueKind::kGuess && !ParseValue(value_text, kind)) {
      return Fail(kRefused, "set",
                  Pair(category, name) + " holds " + Article(stored) + TypeName(stored) + " and " +
                      quoted + " is not " + kExpected[static_cast<int>(kind)] +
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
  // What a file not loaded holds is not seen, so not removed either.
  WarnReadFailures(files, store);
  // Missing from what could be read is not "not set" while a file is unseen.
  const ExitStatus missing = AFileIsUnseen(store) ? kBadFile : kNotSet;
  if (args.positional.size() == 1) {
    if (!store.CategoryExists(category)) {
      return Fail(missing, "delete", "there is no category \"" + KeyText(category) + "\"");
    }
    store.DeleteCategory(category);
  } else if (store.DeleteEverywhere(category, U(args.positional[1])) == 0) {
    return Fail(missing, "delete", Pair(args.positional[0], args.positional[1]) + " is not set");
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
      return Fail(kNotSet, "list", "there is no category \"" + KeyText(*category) + "\"");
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
    return Fail(kNotSet, "keys", "the key table has no category \"" + KeyText(*category) + "\"");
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

// The names of the levels of the files that the store does not see, quoted
// and joined; empty when it sees both.
std::string UnseenLevels(ToolStore& store) {
  const bool shared = store.SharedReadFailed() || store.SharedNotLoaded();
  const bool priv = store.PrivateReadFailed() || store.PrivateNotLoaded();
  std::string names;
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (level == kThisComputerOnly ? priv : shared) {
      names += (names.empty() ? "\"" : ", \"") + LevelName(level) + "\"";
    }
  }
  return names;
}

int RunExport(const Files& files, const Args& args) {
  const std::string target = args.positional.empty() ? "-" : args.positional[0];
  if (target != "-" &&
      (SameFile(target, files.shared_path) || SameFile(target, files.private_path))) {
    return Usage("export: " + target + " is a preference file; give another FILE", "export");
  }
  ToolStore store(files.shared_path, files.private_path);
  WarnReadFailures(files, store);
  // A backup without the values of a file must not pass for a whole one.
  if (const std::string missing = UnseenLevels(store); !missing.empty()) {
    if (!args.force) {
      return Fail(kBadFile, "export",
                  "nothing was exported; give --force to export without the levels " + missing);
    }
    std::cerr << "prefs: warning: export: the levels " << missing
              << " are missing from the export\n";
  }
  const std::string document = ValuesDocument(store);
  if (target == "-") {
    std::cout << document << std::flush;
    return std::cout ? kOk : Fail(kCannotWrite, "export", "cannot write to standard output");
  }
  const utils::FileResult written = utils::WriteBytesToFile(document, U(target));
  return written ? kOk : Fail(kCannotWrite, "export", written.error);
}

// Says which imported pair is filed where reads of it do not look: a pair
// the key table does not list goes to the level the document names, and
// reads look for it in the default level unless the host reads it under a
// ShareLevelOverride. Returns whether there was one.
bool WarnUnseenImports(ToolStore& store, const std::vector<DocumentValue>& values, bool strict) {
  bool found = false;
  for (const DocumentValue& v : values) {
    if (store.IsListed(v.category, v.name)) continue;
    const EShareLevel read_from = store.GetLevel(v.category, v.name);
    if (read_from == v.level) continue;
    found = true;
    std::cerr << "prefs: " << (strict ? "" : "warning: ") << "import: \"" << KeyText(v.category)
              << "\" / \"" << KeyText(v.name) << "\" is filed in \"" << LevelName(v.level)
              << "\", where reads of it do not look: they look in \"" << LevelName(read_from)
              << "\" unless the host reads it under a ShareLevelOverride of that level\n";
  }
  return found;
}

int RunImport(const Files& files, const Args& args) {
  const std::string& source = args.positional[0];
  std::string text;
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (!utils::ReadBytesFromFile(U(source), text)) {
    return Fail(kBadFile, "import", "cannot read " + source + "; nothing was changed");
  }
  const std::string where = source == "-" ? "standard input" : source;
  std::vector<DocumentValue> values;
  if (const auto error = ReadValuesDocument(text, values)) {
    const bool positioned = !error->empty() && error->front() >= '0' && error->front() <= '9';
    return Fail(kBadFile, "import",
                where + (positioned ? ":" : ": ") + *error + "; nothing was changed");
  }
  ToolStore store(files.shared_path, files.private_path);
  if (WarnUnseenImports(store, values, args.strict) && args.strict) {
    return Fail(kRefused, "import",
                where + " holds pairs reads would not see (above); nothing was changed");
  }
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
        return Fail(kRefused, "import",
                    where + ": \"" + KeyText(v.category) + "\" / \"" + KeyText(v.name) +
                        "\" cannot be stored; nothing was changed");
      }
      written[v.category].insert(v.name);
    }
  }
  return Save(files, store, "import", args.force);
}

int RunCheck(const Files& files, const Args&) {
  ToolStore store(files.shared_path, files.private_path);
  return CheckFiles(store, files.shared_path, files.private_path, std::cout) == 0 ? kOk : kBadFile;
}

// Prints each change that another process makes to the files, one line per
// pair (see ChangeLine), until interrupted. Writes nothing.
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
      std::cout << ChangeLine(change, value ? &*value : nullptr, args.format) << std::endl;
    }
  }
}

// Merges the conflict copies beside the shared file, as a running host's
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
    {"get", 2, 2, kRaw | kDefault, RunGet},
    {"set", 3, 3, kTypeOptions | kForce, RunSet},
    {"delete", 1, 2, 0, RunDelete},
    {"list", 0, 1, kFormatOption, RunList},
    {"keys", 0, 1, kFormatOption, RunKeys},
    {"level", 2, 2, 0, RunLevel},
    {"export", 0, 1, kForce, RunExport},
    {"import", 1, 1, kReplace | kForce | kStrict, RunImport},
    {"check", 0, 0, 0, RunCheck},
    {"watch", 0, 1, kFormatOption, RunWatch},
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

// An option as the command line gives it: "--name", "--name=value" or
// "--name value" (for the options that take a value).
struct GivenOption {
  std::string name;
  std::optional<std::string> value;
};

// The options whose value may follow as the next word.
bool ValueMayFollow(const std::string& name) {
  return name == "--shared" || name == "--private" || name == "--format" || name == "--default";
}

// The options that take no value.
bool IsFlag(const std::string& name) {
  for (const char* flag : {"--int", "--double", "--bool", "--string", "--force", "--replace",
                           "--raw", "--strict", "--help", "--version"}) {
    if (name == flag) return true;
  }
  return false;
}

// Splits the words into options and the rest. Options may come before and
// after the command; "--" ends them. Only words that begin with "--", and
// "-h", are options: "-5" and "-" are arguments.
int SplitWords(const std::vector<std::string>& argv, std::vector<GivenOption>& options,
               std::vector<std::string>& words) {
  bool options_done = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (options_done || !(arg.starts_with("--") || arg == "-h")) {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    GivenOption option{arg == "-h" ? "--help" : arg, std::nullopt};
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
      option = {arg.substr(0, equals), arg.substr(equals + 1)};
    } else if (ValueMayFollow(arg)) {
      if (i + 1 == argv.size()) {
        return Usage(arg + " needs " +
                     (arg == "--format"    ? "text, tsv or json"
                      : arg == "--default" ? "a VALUE"
                                           : "a FILE"));
      }
      option.value = argv[++i];
    }
    options.push_back(std::move(option));
  }
  return kOk;
}

// What the command line asks for.
struct CommandLine {
  Files files;
  const Command* command = nullptr;
  Args args;
};

// Applies one option to `line`; returns kOk or the usage error.
int ApplyOption(const GivenOption& option, CommandLine& line) {
  const std::string& name = option.name;
  const std::string prefix = line.command != nullptr ? std::string(line.command->name) + ": " : "";
  const std::string help = line.command != nullptr ? line.command->name : "";
  const unsigned allowed = line.command != nullptr ? line.command->options : 0;
  const auto allows = [allowed](unsigned bit) { return (allowed & bit) != 0; };
  const std::string value = option.value.value_or("");
  const bool flag = !option.value.has_value();
  Args& args = line.args;
  static const std::pair<const char*, ValueKind> kKinds[] = {{"--int", ValueKind::kInt},
                                                             {"--double", ValueKind::kDouble},
                                                             {"--bool", ValueKind::kBool},
                                                             {"--string", ValueKind::kString}};
  for (const auto& [kind_flag, kind] : kKinds) {
    if (name == kind_flag && flag && allows(kTypeOptions)) {
      if (args.kind_given) return Usage(prefix + "give one type option only", help);
      args.kind = kind;
      args.kind_given = true;
      return kOk;
    }
  }
  if (name == "--shared" || name == "--private") {
    if (value.empty()) return Usage(name + " needs a FILE");
    (name == "--shared" ? line.files.shared_path : line.files.private_path) = value;
  } else if (name == "--format" && allows(kFormatOption)) {
    const std::optional<Format> parsed = ParseFormat(value);
    if (!parsed) {
      return Usage(prefix + "--format takes text, tsv or json, not \"" + KeyText(U(value)) + "\"",
                   help);
    }
    args.format = *parsed;
  } else if (name == "--default" && allows(kDefault)) {
    args.default_value = value;
  } else if (flag && name == "--force" && allows(kForce)) {
    args.force = true;
  } else if (flag && name == "--replace" && allows(kReplace)) {
    args.replace = true;
  } else if (flag && name == "--raw" && allows(kRaw)) {
    args.raw = true;
  } else if (flag && name == "--strict" && allows(kStrict)) {
    args.strict = true;
  } else if (!flag && IsFlag(name)) {
    return Usage(prefix + name + " takes no value", help);
  } else {
    return Usage(prefix + "unknown option \"" + KeyText(U(name)) + "\"", help);
  }
  return kOk;
}

// Parses the command line into `line`; returns nothing when the command is to
// run, else the exit status (of --help, --version or a usage error, whose
// output is written).
std::optional<int> ParseCommandLine(const std::vector<std::string>& argv, CommandLine& line) {
  std::vector<GivenOption> options;
  std::vector<std::string> words;
  if (const int split = SplitWords(argv, options, words); split != kOk) return split;
  if (!words.empty()) {
    line.command = FindCommand(words.front());
    if (line.command == nullptr) {
      return Usage("unknown command \"" + KeyText(U(words.front())) + "\"");
    }
    line.args.positional.assign(words.begin() + 1, words.end());
  }
  for (const GivenOption& option : options) {
    if (option.name == "--help") {
      if (line.command != nullptr) {
        PrintCommandHelp(HelpOf(*line.command), std::cout);
      } else {
        PrintUsage(std::cout);
      }
      return kOk;
    }
    if (option.name == "--version") {
      std::cout << "prefs (CommonPreferences) " << LibraryVersion() << '\n';
      return kOk;
    }
  }
  for (const GivenOption& option : options) {
    if (const int applied = ApplyOption(option, line); applied != kOk) return applied;
  }
  if (line.command == nullptr) {
    PrintUsage(std::cerr);
    return kUsage;
  }
  const std::size_t count = line.args.positional.size();
  if (count < line.command->min_args || count > line.command->max_args) {
    return Usage("usage: prefs " + std::string(HelpOf(*line.command).synopsis), line.command->name);
  }
  return std::nullopt;
}

int Run(const std::vector<std::string>& argv) {
  CommandLine line;
  if (const std::optional<int> done = ParseCommandLine(argv, line)) return *done;
  const std::string name = line.command->name;
  Files& files = line.files;
  if (!DefaultFiles(files)) {
    return Fail(kUsage, name, "no home folder; give --shared FILE and --private FILE");
  }
  // Each save of one file would wipe what the other wrote into it.
  if (SameFile(files.shared_path, files.private_path)) {
    return Usage("the shared and the private file must be two files");
  }
  return line.command->run(files, line.args);
}

}  // namespace
}  // namespace tarnel::prefs::tool

int main(int argc, char** argv) {
  try {
    return tarnel::prefs::tool::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "prefs: " << e.what() << '\n';
    return tarnel::prefs::tool::kRefused;
  }
}
