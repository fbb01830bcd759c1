// The prefs command-line tool, run as a program on files in a temporary folder:
// every command, its help, bad files, bad values, unknown commands, the default
// folder, and that a command that fails leaves every file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/document.h"
#include "common/preferences/jsoncommon.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

#ifndef CP_PREFS_TOOL
#define CP_PREFS_TOOL ""
#define CP_PREFS_MANPAGE ""
#endif

namespace tarnel::prefs {
namespace {

using tarnel::testing::Exists;
using tarnel::testing::ReadFile;
using tarnel::testing::StoreProbe;
using tarnel::testing::TempHome;
using tarnel::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

struct Output {
  int status = -1;  // exit status; -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  // XDG_CONFIG_HOME for the tool; unset when empty.
  std::optional<std::string> xdg_config_home;
  // What the program reads on standard input; nothing (end of file) when unset.
  std::string input;
};

// Reads both pipes to their end, together, so that neither fills up.
void Drain(int out_fd, int err_fd, Output& result) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs the program argv[0] with the rest of `argv` and $HOME as the caller has
// it; its output comes through pipes.
Output RunProgram(const std::vector<std::string>& argv_in, const RunOptions& options = {}) {
  Output result;
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) {
    ADD_FAILURE() << "no pipe for the program's output";
    return result;
  }
  // The input goes through a file, so that writing it cannot block.
  char input_name[] = "/tmp/cprefs-input-XXXXXX";
  const int input_fd = ::mkstemp(input_name);
  if (input_fd < 0) {
    ADD_FAILURE() << "no file for the program's input";
    return result;
  }
  ::unlink(input_name);
  if (::write(input_fd, options.input.data(), options.input.size()) !=
          static_cast<ssize_t>(options.input.size()) ||
      ::lseek(input_fd, 0, SEEK_SET) != 0) {
    ADD_FAILURE() << "cannot write the program's input";
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input_fd, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (const int fd : {out[0], out[1], err[0], err[1], input_fd}) ::close(fd);
    if (options.xdg_config_home) {
      ::setenv("XDG_CONFIG_HOME", options.xdg_config_home->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::vector<char*> argv;
    std::vector<std::string> copies(argv_in);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input_fd);
  ::close(out[1]);
  ::close(err[1]);
  if (pid > 0) Drain(out[0], err[0], result);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

// Runs the tool with `args`.
Output RunTool(const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<std::string> argv{CP_PREFS_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, options);
}

// The shared file's text with the digits of its timestamp replaced by "T".
std::string WithoutTimestamp(std::string text) {
  const std::string key = "\"timestamp\": ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const std::size_t digits = at + key.size();
  std::size_t end = digits;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.replace(digits, end - digits, "T");
}

// Every file below `folder` with its bytes (links as "-> TARGET").
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    // The empty lock file a save leaves beside each file it saved is no change.
    if (path.ends_with(".json.lock") && entry.is_regular_file() && entry.file_size() == 0) continue;
    if (entry.is_symlink()) {
      files[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[path] = ReadFile(path);
    } else {
      files[path] = "<folder>";
    }
  }
  return files;
}

constexpr char kSharedText[] = R"({
    "Shared for All Computers": {
        "Preferences": {
            "AutoSaveFreq": 10,
            "AutoSave": true
        },
        "Both": {
            "x": 1
        }
    },
    "Mac Only": {
        "PrintOptions": {
            "drawingUnits": 2.5
        }
    },
    "timestamp": 1700000000000
})";

constexpr char kPrivateText[] = R"({
    "This Computer Only": {
        "Application": {
            "CID": "abc"
        },
        "Both": {
            "y": "private"
        }
    }
})";

class PrefsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(CP_PREFS_TOOL).empty()) GTEST_SKIP() << "the prefs tool is not built";
  }

  // Runs the tool on the two files of the folder.
  Output Prefs(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), {"--shared", shared_, "--private", private_});
    return RunTool(args, options);
  }
  void WriteBoth() {
    WriteFile(shared_, kSharedText);
    WriteFile(private_, kPrivateText);
  }

  TempHome home_;
  const std::string shared_ = home_.File("shared.json");
  const std::string private_ = home_.File("private.json");
};

const char* const kCommandNames[] = {"get",   "set",   "delete",          "list",
                                     "keys",  "level", "export",          "import",
                                     "check", "watch", "merge-conflicts", "help"};

TEST_F(PrefsTool, HelpNamesEveryCommand) {
  for (const char* flag : {"--help", "-h"}) {
    const Output o = RunTool({flag});
    EXPECT_EQ(o.status, 0) << flag;
    EXPECT_THAT(o.out, StartsWith("Usage: prefs [--shared FILE] [--private FILE] COMMAND"));
    EXPECT_THAT(o.err, IsEmpty());
    for (const char* command : kCommandNames) {
      EXPECT_THAT(o.out, HasSubstr(std::string("\n  ") + command + " ")) << command;
    }
  }
  // Without a command the usage goes to standard error, as an error.
  const Output bare = RunTool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_THAT(bare.out, IsEmpty());
  EXPECT_THAT(bare.err, StartsWith("Usage: prefs"));
}

TEST_F(PrefsTool, EachCommandHasHelp) {
  for (const char* command : kCommandNames) {
    const std::string usage =
        std::string("Usage: prefs [--shared FILE] [--private FILE] ") + command;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"help", command}, {command, "--help"}, {command, "-h"}}) {
      const Output o = RunTool(args);
      EXPECT_EQ(o.status, 0) << args[0] << " " << args[1];
      EXPECT_THAT(o.out, StartsWith(usage)) << args[0] << " " << args[1];
      // A line of what it does after the synopsis.
      EXPECT_GT(o.out.size(), o.out.find("\n\n") + 10) << command;
      EXPECT_THAT(o.err, IsEmpty());
    }
  }
  // Help never touches the preference files, not even the default folder.
  EXPECT_FALSE(Exists(home_.File(".config")));
}

struct SetCase {
  std::vector<std::string> flags;
  std::string text;
  std::string printed;  // what get prints, which is also the value in the file
  std::string type;     // the type column of list
};

TEST_F(PrefsTool, SetThenGetEveryKind) {
  const SetCase cases[] = {
      {{}, "12", "12", "int"},
      {{}, "-7", "-7", "int"},
      {{}, "+5", "5", "int"},
      {{}, "2.5", "2.5", "double"},
      {{}, "1e3", "1000.0", "double"},
      // Past 32 bits an integer is guessed a double, not cut short.
      {{}, "99999999999", "99999999999.0", "double"},
      {{}, "true", "true", "bool"},
      {{}, "false", "false", "bool"},
      {{}, "hello world", "\"hello world\"", "string"},
      {{}, "True", "\"True\"", "string"},
      {{}, "", "\"\"", "string"},
      {{}, "Gr\u00fc\u00dfe \"q\" \\", "\"Gr\u00fc\u00dfe \\\"q\\\" \\\\\"", "string"},
      {{"--string"}, "12", "\"12\"", "string"},
      {{"--string", "--"}, "--x", "\"--x\"", "string"},
      {{"--double"}, "3", "3.0", "double"},
      {{"--int"}, "2147483647", "2147483647", "int"},
      {{"--int"}, "-2147483648", "-2147483648", "int"},
      {{"--bool"}, "true", "true", "bool"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE("set " + ::testing::PrintToString(c.flags) + " " + c.text);
    // A fresh pair each time: set keeps the type of a stored value.
    std::filesystem::remove(private_);
    std::vector<std::string> args{"set"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"Tool", "Value", c.text});
    const Output set = Prefs(args);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_THAT(set.out, IsEmpty());
    EXPECT_THAT(set.err, IsEmpty());

    const Output get = Prefs({"get", "Tool", "Value"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, c.printed + "\n");
    EXPECT_THAT(ReadFile(private_), HasSubstr("\"Value\": " + c.printed + "\n"));

    const Output list = Prefs({"list", "Tool"});
    EXPECT_EQ(list.out, "This Computer Only  Tool  Value  " + c.type + "  " + c.printed + "\n");
  }
}

TEST_F(PrefsTool, SetFilesTheValueUnderItsLevelAndTheStoreReadsIt) {
  ASSERT_EQ(Prefs({"set", "Preferences", "AutoSaveFreq", "10"}).status, 0);
  // Only the file of the key's level is written.
  EXPECT_FALSE(Exists(private_));
  EXPECT_EQ(WithoutTimestamp(ReadFile(shared_)),
            "{\n"
            "    \"Shared for All Computers\": {\n"
            "        \"Preferences\": {\n"
            "            \"AutoSaveFreq\": 10\n"
            "        }\n"
            "    },\n"
            "    \"Windows Only\": {},\n"
            "    \"Mac Only\": {},\n"
            "    \"Web Only\": {},\n"
            "    \"iOS Only\": {},\n"
            "    \"Android Only\": {},\n"
            "    \"timestamp\": T\n"
            "}");
  const std::string shared_before = ReadFile(shared_);
  ASSERT_EQ(Prefs({"--shared=" + shared_, "set", "--bool", "Tool", "On", "true"}).status, 0);
  EXPECT_EQ(ReadFile(shared_), shared_before);
  EXPECT_EQ(ReadFile(private_),
            "{\n"
            "    \"This Computer Only\": {\n"
            "        \"Tool\": {\n"
            "            \"On\": true\n"
            "        }\n"
            "    }\n"
            "}");
  // Letter case is ignored: the name keeps the spelling it was first given.
  ASSERT_EQ(Prefs({"set", "preferences", "autosavefreq", "11"}).status, 0);
  EXPECT_THAT(ReadFile(shared_), HasSubstr("\"AutoSaveFreq\": 11"));

  StoreProbe store(private_, shared_);
  EXPECT_EQ(store.ReadInt("Preferences", "AutoSaveFreq", 0), 11);
  EXPECT_TRUE(store.ReadBool("Tool", "On", false));
}

TEST_F(PrefsTool, SetKeepsTheOtherValuesOfBothFiles) {
  WriteBoth();
  ASSERT_EQ(Prefs({"set", "Tool", "New", "1"}).status, 0);
  ASSERT_EQ(Prefs({"set", "Preferences", "AutoSave", "false"}).status, 0);
  StoreProbe store(private_, shared_);
  EXPECT_EQ(store.ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  EXPECT_FALSE(store.ReadBool("Preferences", "AutoSave", true));
  EXPECT_EQ(store.ReadDouble("PrintOptions", "drawingUnits", 0), 2.5);
  EXPECT_EQ(store.ReadString("Application", "CID", "").utf8(), "abc");
  EXPECT_EQ(store.ReadInt("Tool", "New", 0), 1);
}

TEST_F(PrefsTool, GetPrintsStructuredValuesAsJson) {
  WriteFile(private_,
            R"({"This Computer Only": {"Tool": {"list": [1, "a", null], "map": {"k": 1.5}}}})");
  EXPECT_EQ(Prefs({"get", "Tool", "list"}).out, "[1,\"a\",null]\n");
  EXPECT_EQ(Prefs({"get", "tool", "MAP"}).out, "{\"k\":1.5}\n");
}

TEST_F(PrefsTool, ListAlignsEveryValueOfEveryLevel) {
  WriteBoth();
  const Output all = Prefs({"list"});
  EXPECT_EQ(all.status, 0);
  EXPECT_THAT(all.err, IsEmpty());
  EXPECT_EQ(all.out,
            "This Computer Only        Application   CID           string  \"abc\"\n"
            "This Computer Only        Both          y             string  \"private\"\n"
            "Shared for All Computers  Both          x             int     1\n"
            "Shared for All Computers  Preferences   AutoSave      bool    true\n"
            "Shared for All Computers  Preferences   AutoSaveFreq  int     10\n"
            "Mac Only                  PrintOptions  drawingUnits  double  2.5\n");
  const Output one = Prefs({"list", "both"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out,
            "This Computer Only        Both  y  string  \"private\"\n"
            "Shared for All Computers  Both  x  int     1\n");
}

TEST_F(PrefsTool, ListOfNothingSaysWhereItLookedAndCreatesNothing) {
  const std::string folder = home_.File(".config/commonpreferences");
  const Output o = RunTool({"list"});
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.out, IsEmpty());
  EXPECT_EQ(o.err, "prefs: no values in " + folder + "/shared.json (does not exist) or " + folder +
                       "/private.json (does not exist)\n"
                       "prefs: store a first one with 'prefs set CATEGORY NAME VALUE' (see "
                       "'prefs help set')\n");
  EXPECT_FALSE(Exists(home_.File(".config")));
  WriteFile(private_, "");
  EXPECT_THAT(Prefs({"list"}).err, HasSubstr(private_ + " (empty)\n"));
}

TEST_F(PrefsTool, LevelSaysWhereAKeyBelongsAndWhy) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"Preferences", "AutoSave"}, "Shared for All Computers (key table)"},
      {{"PREFERENCES", "autosave"}, "Shared for All Computers (key table)"},
      {{"PrintOptions", "drawingUnits"}, "Mac Only (key table)"},
      {{"Application", "CID"}, "This Computer Only (key table)"},
      {{"Application", "LastSECopyVersion"}, "Shared for All Computers (key table)"},
      {{"Tool", "Unlisted"}, "This Computer Only (default level)"},
  };
  for (const auto& [pair, expected] : cases) {
    const Output o = Prefs({"level", pair[0], pair[1]});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, expected + "\n") << pair[0] << " / " << pair[1];
  }
  EXPECT_FALSE(Exists(shared_));
  EXPECT_FALSE(Exists(private_));
}

TEST_F(PrefsTool, DeleteRemovesACategoryFromEveryLevel) {
  WriteBoth();
  const Output o = Prefs({"delete", "BOTH"});
  EXPECT_EQ(o.status, 0) << o.err;
  StoreProbe store(private_, shared_);
  EXPECT_FALSE(store.CategoryExists("Both"));
  EXPECT_EQ(store.ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  EXPECT_EQ(store.ReadString("Application", "CID", "").utf8(), "abc");
  EXPECT_THAT(ReadFile(shared_), Not(HasSubstr("Both")));
  EXPECT_THAT(ReadFile(private_), Not(HasSubstr("Both")));
}

TEST_F(PrefsTool, DeleteOfANameTouchesOnlyItsFile) {
  WriteBoth();
  ASSERT_EQ(Prefs({"delete", "Preferences", "autosave"}).status, 0);
  EXPECT_EQ(ReadFile(private_), kPrivateText);
  StoreProbe store(private_, shared_);
  EXPECT_FALSE(store.IsPreferenceSet("Preferences", "AutoSave"));
  EXPECT_EQ(store.ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  // The last name of a category takes the category with it.
  ASSERT_EQ(Prefs({"delete", "Application", "CID"}).status, 0);
  EXPECT_EQ(ReadFile(private_),
            "{\n"
            "    \"This Computer Only\": {\n"
            "        \"Both\": {\n"
            "            \"y\": \"private\"\n"
            "        }\n"
            "    }\n"
            "}");
}

// A value kept in a level other than its key's: reads never see it.
constexpr char kStrandedShared[] =
    R"({"Mac Only": {"Preferences": {"AutoSave": true, "DefaultTemplate18": "t"}}})";

TEST_F(PrefsTool, StrandedValueIsListedNotReadAndDeletable) {
  WriteFile(shared_, kStrandedShared);
  const Output get = Prefs({"get", "Preferences", "AutoSave"});
  EXPECT_EQ(get.status, 1);
  EXPECT_THAT(get.err, HasSubstr("is not set"));
  EXPECT_THAT(get.err, HasSubstr("sits in \"Mac Only\""));
  EXPECT_THAT(Prefs({"list"}).out, HasSubstr("Mac Only  Preferences  AutoSave  "));

  const Output check = Prefs({"check"});
  EXPECT_EQ(check.status, 3);
  EXPECT_THAT(check.out,
              HasSubstr(shared_ + ": error: \"Mac Only\" / \"Preferences\" / \"AutoSave\" sits "
                                  "in the wrong level: its key belongs in \"Shared for All "
                                  "Computers\""));
  // A key that belongs in "Mac Only" is fine there.
  EXPECT_THAT(check.out, Not(HasSubstr("DefaultTemplate18")));

  ASSERT_EQ(Prefs({"delete", "Preferences", "AutoSave"}).status, 0);
  EXPECT_THAT(ReadFile(shared_), Not(HasSubstr("AutoSave")));
  EXPECT_EQ(Prefs({"check"}).status, 0);
}

TEST_F(PrefsTool, CheckPassesGoodAndMissingFiles) {
  const Output missing = Prefs({"check"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, shared_ + ": note: does not exist; the store starts without it\n" +
                             private_ + ": note: does not exist; the store starts without it\n" +
                             "no problems found\n");
  EXPECT_FALSE(Exists(shared_));
  WriteFile(shared_, R"({"Shared for All Computers": {"Preferences": {"AutoSave": true}}})");
  WriteFile(private_, kPrivateText);
  const Output good = Prefs({"check"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, shared_ + ": ok\n" + private_ + ": ok\nno problems found\n");
  // A pair the key table does not list, kept in a level reads of it look in
  // only under a share-level override, is worth a note, not an error.
  WriteBoth();
  const Output noted = Prefs({"check"});
  EXPECT_EQ(noted.status, 0);
  EXPECT_THAT(noted.out,
              HasSubstr(shared_ + ": note: \"Shared for All Computers\" / \"Both\" / \"x\" sits "
                                  "where reads of it do not look: the key table does not list it, "
                                  "so reads look in \"This Computer Only\" unless"));
  EXPECT_THAT(noted.out, HasSubstr("\nno problems found\n"));
}

struct BadFileCase {
  const char* what;
  std::string text;
  std::string finding;  // after "PATH" in the report
};

TEST_F(PrefsTool, CheckReportsWhatTheStoreWouldIgnore) {
  const BadFileCase cases[] = {
      {"trailing comma", "{\n  \"Mac Only\": {},\n}", ":3:1: error: not valid JSON: "},
      {"bad literal", "{\"aou\": tru}", ":1:12: error: not valid JSON: Invalid value."},
      // Columns count characters, not bytes.
      {"bad literal after UTF-8", "{\"\u00e4\u00f6\u00fc\": tru}",
       ":1:12: error: not valid JSON: Invalid value."},
      {"cut in half", std::string(kSharedText).substr(0, 60),
       ":3:25: error: not valid JSON: Missing a name for object member."},
      {"zeroed", std::string(64, '\0') + std::string(kSharedText).substr(64),
       ":1:1: error: not valid JSON: The document is empty."},
      {"number too big for a double", R"({"Mac Only": {"C": {"n": 1e400}}})",
       ":1:26: error: not valid JSON: Number too big to be stored in double."},
      {"nested too deep", "{\"Mac Only\": " + std::string(600, '[') + std::string(600, ']') + "}",
       ":1:525: error: nested deeper than 512 objects and arrays"},
      {"bytes not UTF-8", "{\"Mac Only\": {\"C\": {\"n\": \"ab\xC3\x28\"}}}",
       ":1:29: error: a string holds bytes that are not UTF-8"},
      {"top level array", "[1, 2]", ": error: the top-level value is an array, not an object"},
      {"level not an object", R"({"Mac Only": 3})",
       ": error: \"Mac Only\" is a number, not an object of categories"},
      {"category not an object", R"({"Mac Only": {"PrintOptions": [1]}})",
       ": error: \"Mac Only\" / \"PrintOptions\" is an array, not an object of names"},
      {"level name in another case", R"({"mac only": {}})",
       ": error: \"mac only\" is not read by the store"},
      {"private level in the shared file", R"({"This Computer Only": {}})",
       ": error: \"This Computer Only\" belongs in the private file"},
      {"bad timestamp", R"({"timestamp": -3})",
       ": error: \"timestamp\" is -3, not an unsigned integer"},
      {"repeated category", R"({"Mac Only": {"A": {"x": 1}, "a": {"y": 2}}})",
       ": error: \"Mac Only\" / \"a\" repeats the category \"A\""},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(shared_, c.text);
    WriteFile(private_, kPrivateText);
    const auto before = Snapshot(home_.path());
    const Output o = Prefs({"check"});
    EXPECT_EQ(o.status, 3);
    EXPECT_THAT(o.out, HasSubstr(shared_ + c.finding));
    EXPECT_THAT(o.out, HasSubstr(private_ + ": ok\n"));
    EXPECT_THAT(o.out, ::testing::EndsWith(" found\n"));
    EXPECT_EQ(Snapshot(home_.path()), before);
  }
}

TEST_F(PrefsTool, CheckOfAnUnparsableFileNamesTheCopyToBeKept) {
  WriteFile(private_, "{\"This Computer Only\": ");
  const Output o = Prefs({"check"});
  EXPECT_EQ(o.status, 3);
  EXPECT_THAT(o.out, HasSubstr(private_ + ":1:24: error: not valid JSON"));
  EXPECT_THAT(o.out, HasSubstr(private_ +
                               ": note: the next save replaces it and keeps its "
                               "present bytes in " +
                               private_ + ".unreadable"));
}

TEST_F(PrefsTool, ForcedSetOverADamagedFileKeepsItsBytesAndCheckNamesTheCopy) {
  std::string damaged = kSharedText;
  damaged.replace(0, 40, std::string(40, '\0'));
  WriteFile(shared_, damaged);
  WriteFile(private_, kPrivateText);

  // A change to the private file leaves the damaged shared file alone.
  ASSERT_EQ(Prefs({"set", "Tool", "A", "1"}).status, 0);
  EXPECT_EQ(ReadFile(shared_), damaged);
  EXPECT_FALSE(Exists(shared_ + ".unreadable"));

  const Output set = Prefs({"set", "--force", "Preferences", "AutoSave", "false"});
  EXPECT_EQ(set.status, 0);
  EXPECT_THAT(set.err, HasSubstr("its old bytes are kept in " + shared_ + ".unreadable"));
  EXPECT_EQ(ReadFile(shared_ + ".unreadable"), damaged);
  StoreProbe store(private_, shared_);
  EXPECT_FALSE(store.shared_not_loaded());
  EXPECT_FALSE(store.ReadBool("Preferences", "AutoSave", true));
  EXPECT_EQ(store.ReadInt("Tool", "A", 0), 1);

  const Output check = Prefs({"check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_THAT(check.out, HasSubstr(shared_ + ": note: " + shared_ + ".unreadable holds the bytes"));
}

struct FailCase {
  std::vector<std::string> args;
  int status;
  std::string message;  // part of standard error
};

// Usage errors exit with 2, a pair or category not set with 1 (with 3 when a
// file that may hold it cannot be read); none writes to standard output or
// changes a file, the damaged one included.
TEST_F(PrefsTool, FailedCommandsChangeNoFile) {
  const FailCase cases[] = {
      {{"bogus"}, 2, "unknown command \"bogus\""},
      {{"--verbose", "list"}, 2, "unknown option \"--verbose\""},
      {{"list", "--int"}, 2, "list: unknown option \"--int\""},
      {{"get", "Tool"}, 2, "usage: prefs get [--raw] [--default VALUE] CATEGORY NAME"},
      {{"get", "Tool", "A", "B"}, 2, "usage: prefs get [--raw] [--default VALUE] CATEGORY NAME"},
      {{"set", "Tool", "A"}, 2, "usage: prefs set"},
      {{"delete"}, 2, "usage: prefs delete"},
      {{"check", "x"}, 2, "usage: prefs check"},
      {{"help", "bogus"}, 2, "no command \"bogus\""},
      {{"set", "--int", "--double", "Tool", "A", "1"}, 2, "give one type option only"},
      {{"set", "--int", "Tool", "A", "abc"}, 2, "\"abc\" is not a 32-bit integer"},
      {{"set", "--int", "Tool", "A", "2147483648"}, 2, "is not a 32-bit integer"},
      {{"set", "--int", "Tool", "A", "1.5"}, 2, "is not a 32-bit integer"},
      {{"set", "--int", "Tool", "A", ""}, 2, "is not a 32-bit integer"},
      {{"set", "--double", "Tool", "A", "nan"}, 2, "is not a finite number"},
      {{"set", "--double", "Tool", "A", "inf"}, 2, "is not a finite number"},
      {{"set", "--double", "Tool", "A", "1e999"}, 2, "is not a finite number"},
      {{"set", "--double", "Tool", "A", "0x10"}, 2, "is not a finite number"},
      {{"set", "--bool", "Tool", "A", "yes"}, 2, "is not true or false"},
      {{"set", "--bool", "Tool", "A", "1"}, 2, "is not true or false"},
      {{"get", "Tool", "Missing"}, 1, "get: \"Tool\" / \"Missing\" is not set"},
      {{"delete", "Missing"}, 1, "delete: there is no category \"Missing\""},
      {{"delete", "Application", "Missing"}, 1, "is not set"},
      {{"list", "Missing"}, 1, "list: there is no category \"Missing\""},
      {{"list", "--shared"}, 2, "--shared needs a FILE"},
      {{"get", "Tool", "A", "--default"}, 2, "--default needs a VALUE"},
      {{"watch", "--format=xml"}, 2, "watch: --format takes text, tsv or json, not \"xml\""},
      {{"get", "--strict", "Tool", "A"}, 2, "get: unknown option \"--strict\""},
      {{"export", "--replace"}, 2, "export: unknown option \"--replace\""},
      {{"set", "--raw", "Tool", "A", "1"}, 2, "set: unknown option \"--raw\""},
      {{"set", "--force=yes", "Tool", "A", "1"}, 2, "set: --force takes no value"},
  };
  for (const bool damaged : {false, true}) {
    WriteFile(shared_, damaged ? std::string("{\"Mac Only\": {\x01") : std::string(kSharedText));
    WriteFile(private_, kPrivateText);
    const auto before = Snapshot(home_.path());
    for (const FailCase& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args) + (damaged ? " on a damaged file" : ""));
      const Output o = Prefs(c.args);
      // Missing from what could be read is no "not set" while a file is unseen.
      const bool unseen = damaged && c.status == 1 && (c.args[0] == "get" || c.args[0] == "delete");
      EXPECT_EQ(o.status, unseen ? 3 : c.status);
      EXPECT_THAT(o.out, IsEmpty());
      EXPECT_THAT(o.err, StartsWith("prefs: "));
      EXPECT_THAT(o.err, HasSubstr(c.message));
      EXPECT_EQ(Snapshot(home_.path()), before);
    }
  }
}

TEST_F(PrefsTool, BadFileOptionsAreUsageErrors) {
  const FailCase cases[] = {
      {{"--shared"}, 2, "--shared needs a FILE"},
      {{"--shared=", "list"}, 2, "--shared needs a FILE"},
      {{"--private"}, 2, "--private needs a FILE"},
  };
  for (const FailCase& c : cases) {
    const Output o = RunTool(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    EXPECT_THAT(o.err, HasSubstr(c.message));
  }
}

TEST_F(PrefsTool, OneFileCannotBeBothSharedAndPrivate) {
  WriteFile(shared_, kSharedText);
  std::filesystem::create_symlink(shared_, home_.File("link.json"));
  for (const std::string& priv :
       {shared_, home_.File("link.json"), home_.path() + "/./shared.json"}) {
    const Output o = RunTool({"--shared", shared_, "--private", priv, "set", "Tool", "A", "1"});
    EXPECT_EQ(o.status, 2) << priv;
    EXPECT_THAT(o.err, HasSubstr("must be two files"));
    EXPECT_EQ(ReadFile(shared_), kSharedText);
  }
}

TEST_F(PrefsTool, AFileThatCannotBeReadIsNeverReplaced) {
  // Things at the shared file's path that exist but give no bytes: a folder,
  // and a named pipe that nobody writes to (reading it must not wait).
  const std::pair<const char*, std::function<void(const std::string&)>> kinds[] = {
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& [what, make] : kinds) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(shared_);
    make(shared_);
    WriteFile(private_, kPrivateText);
    const Output list = Prefs({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_THAT(list.err, HasSubstr("warning: " + shared_ + " exists but cannot be read"));
    EXPECT_THAT(list.out, HasSubstr("Application"));

    const Output set = Prefs({"set", "Preferences", "AutoSave", "true"});
    EXPECT_EQ(set.status, 3);
    EXPECT_THAT(set.err, HasSubstr(shared_ + " exists but cannot be read; it is left as it is"));
    EXPECT_FALSE(std::filesystem::is_regular_file(shared_));
    EXPECT_EQ(ReadFile(private_), kPrivateText);

    // The private file can still be changed.
    EXPECT_EQ(Prefs({"set", "Tool", "A", "1"}).status, 0);

    const Output check = Prefs({"check"});
    EXPECT_EQ(check.status, 3);
    EXPECT_THAT(check.out, HasSubstr(shared_ + ": error: exists but cannot be read"));
    EXPECT_THAT(check.out, Not(HasSubstr("the next save replaces it")));
  }
}

// Neither file is left changed, nor a temporary file left behind, when a write
// fails (here: the file's owner made it read-only, which holds for root as
// well); the tool says why in the words of the library's own save, and the
// same command succeeds once the cause is gone.
TEST_F(PrefsTool, FailedWriteChangesNothingAndWorksLater) {
  WriteBoth();
  ASSERT_EQ(::chmod(shared_.c_str(), 0444), 0);
  const auto before = Snapshot(home_.path());
  const Output failed = Prefs({"set", "Preferences", "AutoSave", "false"});
  EXPECT_EQ(failed.status, 4);
  StoreProbe store(private_, shared_);
  store.WriteBool("Preferences", "AutoSave", false);
  const std::string error = store.SaveSharedPreferences().error;
  EXPECT_EQ(error, "cannot write " + shared_ + ": " + std::strerror(EACCES));
  EXPECT_EQ(store.LastSaveError().utf8(), error);
  EXPECT_THAT(failed.err, HasSubstr("set: " + error + "; nothing was changed"));
  EXPECT_EQ(Snapshot(home_.path()), before);

  ASSERT_EQ(::chmod(shared_.c_str(), 0644), 0);
  EXPECT_EQ(Prefs({"set", "Preferences", "AutoSave", "false"}).status, 0);
  EXPECT_FALSE(StoreProbe(private_, shared_).ReadBool("Preferences", "AutoSave", true));
}

// Run as root on a user's files (`sudo prefs set`), the tool follows none of
// the user's links to where he could not go: root's file keeps its bytes,
// nothing is made in root's folder, and the command fails. Root's own link
// is followed.
TEST_F(PrefsTool, AsRootFollowsNoUserLinkToWhereTheUserCouldNotGo) {
  CP_REQUIRE_ROOT();
  ASSERT_TRUE(tarnel::testing::MakeUserFolder(home_, "u", 0700));
  const std::string config = home_.File("u/.config");
  const std::string folder = config + "/commonpreferences";
  for (const std::string& made : {config, folder}) {
    ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
    ASSERT_EQ(::chown(made.c_str(), tarnel::testing::kUser, tarnel::testing::kUser), 0);
  }
  const std::string root_only = home_.File("ROOTONLY");
  ASSERT_EQ(::mkdir(root_only.c_str(), 0700), 0);
  WriteFile(root_only + "/daemon.json", kSharedText);
  const auto link = [&](const char* name, const std::string& to, uid_t owner) {
    std::filesystem::remove(folder + "/" + name);
    ASSERT_EQ(::symlink(to.c_str(), (folder + "/" + name).c_str()), 0);
    ASSERT_EQ(::lchown((folder + "/" + name).c_str(), owner, owner), 0);
  };
  link("shared.json", root_only + "/daemon.json", tarnel::testing::kUser);
  link("private.json", root_only + "/nologin", tarnel::testing::kUser);
  const auto before = Snapshot(root_only);
  RunOptions options;
  options.xdg_config_home = config;
  for (const char* command : {"set", "delete"}) {
    SCOPED_TRACE(command);
    const Output o = std::string(command) == "set"
                         ? RunTool({"set", "Preferences", "AutoSaveFreq", "3"}, options)
                         : RunTool({"delete", "Both"}, options);
    EXPECT_EQ(o.status, 3);  // the link makes the file one that cannot be read
    EXPECT_THAT(o.err, HasSubstr(folder + "/shared.json"));
    EXPECT_EQ(Snapshot(root_only), before);
    EXPECT_FALSE(Exists(root_only + "/daemon.json.lock"));
  }
  EXPECT_THAT(RunTool({"get", "Preferences", "AutoSaveFreq"}, options).out, Not(HasSubstr("10")));

  link("shared.json", root_only + "/daemon.json", 0);
  link("private.json", root_only + "/private.json", 0);
  EXPECT_EQ(RunTool({"set", "Preferences", "AutoSaveFreq", "3"}, options).status, 0);
  EXPECT_EQ(StoreProbe(root_only + "/private.json", root_only + "/daemon.json")
                .ReadInt("Preferences", "AutoSaveFreq", 0),
            3);
}

// A change to both files whose private write fails puts the shared file back.
TEST_F(PrefsTool, FailedPrivateWriteRestoresTheSharedFile) {
  WriteBoth();
  ASSERT_EQ(::chmod(private_.c_str(), 0444), 0);
  const auto before = Snapshot(home_.path());
  const Output o = Prefs({"delete", "Both"});
  EXPECT_EQ(o.status, 4);
  EXPECT_THAT(o.err, HasSubstr("delete: cannot write " + private_ + ": " + std::strerror(EACCES) +
                               "; nothing was changed"));
  EXPECT_EQ(Snapshot(home_.path()), before);
  // A change to the shared file only gets through.
  EXPECT_EQ(Prefs({"set", "Preferences", "AutoSave", "false"}).status, 0);
  EXPECT_EQ(ReadFile(private_), before.at(private_));
}

struct FolderCase {
  const char* what;
  std::optional<std::string> xdg;  // relative to the temporary folder when set
  std::string folder;              // the same
};

TEST_F(PrefsTool, DefaultFolderFollowsXdgConfigHomeElseHome) {
  const FolderCase cases[] = {
      {"no XDG_CONFIG_HOME", std::nullopt, ".config/commonpreferences"},
      {"XDG_CONFIG_HOME", "xdg", "xdg/commonpreferences"},
      {"empty XDG_CONFIG_HOME", "", ".config/commonpreferences"},
      {"relative XDG_CONFIG_HOME", "relative", ".config/commonpreferences"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home_.File(".config"));
    std::filesystem::remove_all(home_.File("xdg"));
    RunOptions options;
    if (c.xdg) {
      // "relative" stays relative: a relative XDG_CONFIG_HOME is ignored.
      options.xdg_config_home =
          (c.xdg->empty() || *c.xdg == "relative") ? *c.xdg : home_.File(*c.xdg);
    }
    // Reading creates nothing.
    EXPECT_EQ(RunTool({"list"}, options).status, 0);
    EXPECT_FALSE(Exists(home_.File(c.folder)));

    ASSERT_EQ(RunTool({"set", "Tool", "A", "1"}, options).status, 0);
    ASSERT_EQ(RunTool({"set", "Preferences", "AutoSave", "true"}, options).status, 0);
    const std::string folder = home_.File(c.folder);
    EXPECT_TRUE(Exists(folder + "/private.json"));
    EXPECT_TRUE(Exists(folder + "/shared.json"));
    EXPECT_EQ(RunTool({"get", "Tool", "A"}, options).out, "1\n");
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // One file given, the other taken from the folder.
    const Output mixed = RunTool({"--shared", shared_, "list"}, options);
    EXPECT_EQ(mixed.out, "This Computer Only  Tool  A  int  1\n");
  }
}

TEST_F(PrefsTool, VersionIsTheLibrarysVersion) {
  const std::string text = reinterpret_cast<const char*>(CommonPreferencesVersionString);
  const std::string version = text.substr(text.rfind('-') + 1, text.size() - text.rfind('-') - 2);
  const Output o = RunTool({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "prefs (CommonPreferences) " + version + "\n");
  EXPECT_EQ(version, "22.1.204");
  EXPECT_THAT(o.err, IsEmpty());
}

struct KeepTypeCase {
  const char* what;
  std::string stored;            // the JSON text of the value in the private file
  std::vector<std::string> set;  // set's options and value
  int status;
  std::string printed;  // what get prints afterwards
  std::string message;  // part of standard error; empty when it must be empty
};

// A host reads a pair with the type it wrote (ReadDouble gives its default for
// an int): set keeps the stored type unless a type option is given.
TEST_F(PrefsTool, SetKeepsTheStoredType) {
  const KeepTypeCase cases[] = {
      {"double keeps its type",
       "2.5",
       {"50"},
       0,
       "50.0",
       "note: \"Viewport\" / \"FieldOfView\" holds a double, so \"50\" is stored as a double; "
       "give --int to store an int instead"},
      {"double takes a double", "2.5", {"47.5"}, 0, "47.5", ""},
      {"int refuses a fraction",
       "10",
       {"2.5"},
       5,
       "10",
       "set: \"Viewport\" / \"FieldOfView\" holds an int and \"2.5\" is not a 32-bit integer; "
       "give a type option to store another type"},
      {"bool refuses a number", "true", {"1"}, 5, "true", "holds a bool and \"1\" is not true or"},
      {"string keeps digits as text",
       "\"abc\"",
       {"12"},
       0,
       "\"12\"",
       "is stored as a string; give --int to store an int instead"},
      {"int64 takes an integer", "3000000000", {"5"}, 0, "5", "stored as an int64"},
      {"vector needs a type option",
       "[1, 2]",
       {"3"},
       5,
       "[1,2]",
       "holds a vector, which set cannot write; give a type option to replace it"},
      {"null takes the guess", "null", {"3"}, 0, "3", ""},
      {"a type option changes the type", "2.5", {"--int", "50"}, 0, "50", ""},
      {"a type option is checked itself", "2.5", {"--int", "x"}, 2, "2.5", "is not a 32-bit"},
  };
  for (const KeepTypeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file =
        R"({"This Computer Only": {"Viewport": {"FieldOfView": )" + c.stored + "}}}";
    WriteFile(private_, file);
    std::vector<std::string> args{"set"};
    args.insert(args.end(), c.set.begin(), c.set.end() - 1);
    args.insert(args.end(), {"Viewport", "FieldOfView", c.set.back()});
    const Output set = Prefs(args);
    EXPECT_EQ(set.status, c.status);
    if (c.message.empty()) {
      EXPECT_THAT(set.err, IsEmpty());
    } else {
      EXPECT_THAT(set.err, HasSubstr(c.message));
    }
    if (c.status != 0) {
      EXPECT_EQ(ReadFile(private_), file);
    }
    EXPECT_EQ(Prefs({"get", "Viewport", "FieldOfView"}).out, c.printed + "\n");
  }
  // The library reads the kept double back as a double.
  WriteFile(private_, R"({"This Computer Only": {"Viewport": {"FieldOfView": 2.5}}})");
  ASSERT_EQ(Prefs({"set", "Viewport", "FieldOfView", "50"}).status, 0);
  StoreProbe store(private_, shared_);
  EXPECT_EQ(store.ReadDouble("Viewport", "FieldOfView", -1), 50.0);
}

// Runs a shell command line; the tool's path is in $PREFS.
Output Shell(const std::string& script) {
  ::setenv("PREFS", CP_PREFS_TOOL, 1);
  return RunProgram({"/bin/sh", "-c", script});
}

TEST_F(PrefsTool, ListFormatsForScripts) {
  WriteBoth();
  // Tab-separated fields, unpadded: cut takes any column.
  const Output names = Shell("\"$PREFS\" --shared " + shared_ + " --private " + private_ +
                             " list --format=tsv | cut -f3");
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out, "CID\ny\nx\nAutoSave\nAutoSaveFreq\ndrawingUnits\n");
  const Output levels = Shell("\"$PREFS\" --shared " + shared_ + " --private " + private_ +
                              " list --format tsv | cut -f1 | sort -u");
  EXPECT_EQ(levels.out, "Mac Only\nShared for All Computers\nThis Computer Only\n");
  EXPECT_EQ(Prefs({"list", "--format=tsv", "both"}).out,
            "This Computer Only\tBoth\ty\tstring\t\"private\"\n"
            "Shared for All Computers\tBoth\tx\tint\t1\n");
  // A tab or line break in a key cannot split a field or a line.
  WriteFile(private_, R"({"This Computer Only": {"A\tB": {"n\nm": "t\tu"}}})");
  EXPECT_EQ(Prefs({"list", "--format=tsv", "A\tB"}).out,
            "This Computer Only\tA\\u0009B\tn\\u000Am\tstring\t\"t\\tu\"\n");
  // Text stays the default.
  WriteBoth();
  EXPECT_EQ(Prefs({"list", "--format=text"}).out, Prefs({"list"}).out);

  // JSON: every level, as the files hold it.
  const Output json = Prefs({"list", "--format=json"});
  EXPECT_EQ(json.status, 0);
  json::Document doc;
  ASSERT_TRUE(doc.Load(tarnel_ustring::FromUtf8(json.out)));
  ASSERT_EQ(doc.MemberCount(), 7u);
  EXPECT_EQ(doc.MemberNameAt(0).utf8(), "This Computer Only");
  EXPECT_EQ(doc.MemberNameAt(6).utf8(), "Android Only");
  EXPECT_EQ(doc["Shared for All Computers"]["Preferences"]["AutoSaveFreq"].GetInt(), 10);
  EXPECT_EQ(doc["Mac Only"]["PrintOptions"]["drawingUnits"].GetDouble(), 2.5);
  EXPECT_EQ(doc["This Computer Only"]["Application"]["CID"].GetString().utf8(), "abc");
  EXPECT_EQ(Prefs({"list", "--format=json", "both"}).out,
            "{\n"
            "    \"This Computer Only\": {\n"
            "        \"Both\": {\n"
            "            \"y\": \"private\"\n"
            "        }\n"
            "    },\n"
            "    \"Shared for All Computers\": {\n"
            "        \"Both\": {\n"
            "            \"x\": 1\n"
            "        }\n"
            "    },\n"
            "    \"Windows Only\": {},\n"
            "    \"Mac Only\": {},\n"
            "    \"Web Only\": {},\n"
            "    \"iOS Only\": {},\n"
            "    \"Android Only\": {}\n"
            "}\n");
  const Output bad = Prefs({"list", "--format=xml"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("--format takes text, tsv or json, not \"xml\""));
}

TEST_F(PrefsTool, KeysListTheBuiltInTable) {
  const Output all = Prefs({"keys", "--format=tsv"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 572);
  EXPECT_THAT(all.out, HasSubstr("\nPreferences\tAutoSave\tShared for All Computers\n"));
  EXPECT_THAT(all.out, HasSubstr("\nPrintOptions\tdrawingUnits\tMac Only\n"));
  EXPECT_EQ(Prefs({"keys", "application"}).out,
            "Application  CID                This Computer Only\n"
            "Application  LastSECopyVersion  Shared for All Computers\n"
            "Application  RunCounterFW       This Computer Only\n");
  json::Document doc;
  ASSERT_TRUE(doc.Load(tarnel_ustring::FromUtf8(Prefs({"keys", "--format=json"}).out)));
  EXPECT_EQ(doc.MemberCount(), 103u);
  EXPECT_EQ(doc["Application"]["CID"].GetString().utf8(), "This Computer Only");
  const Output missing = Prefs({"keys", "Tool"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("keys: the key table has no category \"Tool\""));
  EXPECT_FALSE(Exists(shared_));
  EXPECT_FALSE(Exists(private_));
}

TEST_F(PrefsTool, ExportThenImportRestoresEveryValue) {
  WriteBoth();
  const std::string exported = Prefs({"export"}).out;
  EXPECT_EQ(exported, Prefs({"list", "--format=json"}).out);
  const std::string document = home_.File("saved.json");
  ASSERT_EQ(Prefs({"export", document}).status, 0);
  EXPECT_EQ(ReadFile(document), exported);
  EXPECT_EQ(Prefs({"export", "-"}).out, exported);
  const std::string listed = Prefs({"list"}).out;

  // Into empty files, from a file and from standard input.
  for (const bool from_stdin : {false, true}) {
    std::filesystem::remove(shared_);
    std::filesystem::remove(private_);
    RunOptions options;
    if (from_stdin) options.input = exported;
    const Output o = Prefs({"import", from_stdin ? "-" : document}, options);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Prefs({"list"}).out, listed);
  }

  // Without --replace the values join what is there; with it they replace it.
  ASSERT_EQ(Prefs({"set", "Tool", "Extra", "1"}).status, 0);
  ASSERT_EQ(Prefs({"set", "Preferences", "AutoSaveFreq", "99"}).status, 0);
  ASSERT_EQ(Prefs({"import", document}).status, 0);
  StoreProbe merged(private_, shared_);
  EXPECT_EQ(merged.ReadInt("Tool", "Extra", 0), 1);
  EXPECT_EQ(merged.ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  ASSERT_EQ(Prefs({"import", "--replace", document}).status, 0);
  EXPECT_EQ(Prefs({"list"}).out, listed);

  // Export refuses to write over a preference file.
  const Output over = Prefs({"export", shared_});
  EXPECT_EQ(over.status, 2);
  EXPECT_THAT(over.err, HasSubstr("is a preference file"));
}

TEST_F(PrefsTool, ImportFilesEachValueUnderItsPairsLevel) {
  // "AutoSave" belongs in "Shared for All Computers"; the document also keeps
  // a copy in "Mac Only", which yields. "AutoSaveFreq" sits only in "Mac
  // Only" and moves to its key's level. "Tool"/"Shared" is not in the key
  // table: it stays in the level the document names, as the host chose.
  const std::string document = home_.File("doc.json");
  WriteFile(document, R"({
    "Mac Only": {"Preferences": {"AutoSave": false, "AutoSaveFreq": 7}},
    "Shared for All Computers": {"Preferences": {"AutoSave": true}, "Tool": {"Shared": "s"}},
    "timestamp": 1
  })");
  const Output o = Prefs({"import", document});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Prefs({"list", "--format=tsv"}).out,
            "Shared for All Computers\tPreferences\tAutoSave\tbool\ttrue\n"
            "Shared for All Computers\tPreferences\tAutoSaveFreq\tint\t7\n"
            "Shared for All Computers\tTool\tShared\tstring\t\"s\"\n");
  EXPECT_FALSE(Exists(private_));
  // A preference file is a document as well.
  WriteFile(home_.File("other.json"), kPrivateText);
  ASSERT_EQ(Prefs({"import", home_.File("other.json")}).status, 0);
  EXPECT_EQ(Prefs({"get", "Application", "CID"}).out, "\"abc\"\n");
}

TEST_F(PrefsTool, ImportOfABadDocumentChangesNothing) {
  const BadFileCase cases[] = {
      {"not JSON", "{\"Mac Only\": {\"A\": {\"x\": tru}}}",
       ":1:29: not valid JSON: Invalid value; nothing was changed"},
      {"cut short", std::string(kSharedText).substr(0, 60), ":3:25: not valid JSON: "},
      {"empty", "", ":1:1: not valid JSON: The document is empty"},
      {"top level array", "[1]", ": the top-level value is an array, not an object of levels"},
      {"unknown level", R"({"Mac Only": {}, "Linux Only": {}})", ": \"Linux Only\" is not a level"},
      {"level in another case", R"({"mac only": {}})", ": \"mac only\" is not a level"},
      {"level not an object", R"({"Mac Only": [1]})",
       ": \"Mac Only\" is an array, not an object of categories"},
      // The bad member comes after good values, which must not be stored.
      {"category not an object",
       R"({"This Computer Only": {"Tool": {"New": 1}}, "Mac Only": {"PrintOptions": 5}})",
       ": \"Mac Only\" / \"PrintOptions\" is a number, not an object of names"},
      // Names that the files end at U+0000, which writes refuse.
      {"category holding U+0000", R"({"This Computer Only": {"C\u0000x": {"a": 1}}})",
       ": \"C\\u0000x\" holds U+0000, which no category or name may hold"},
      {"name holding U+0000", R"({"This Computer Only": {"Tool": {"New": 1, "a\u0000": 1}}})",
       ": \"a\\u0000\" holds U+0000, which no category or name may hold"},
  };
  WriteBoth();
  const std::string document = home_.File("doc.json");
  for (const bool replace : {false, true}) {
    for (const BadFileCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (replace ? " with --replace" : ""));
      WriteFile(document, c.text);
      const auto before = Snapshot(home_.path());
      std::vector<std::string> args{"import", document};
      if (replace) args.insert(args.begin() + 1, "--replace");
      const Output o = Prefs(args);
      EXPECT_EQ(o.status, 3);
      EXPECT_THAT(o.out, IsEmpty());
      EXPECT_THAT(o.err, HasSubstr("prefs: import: " + document + c.finding));
      EXPECT_THAT(o.err, HasSubstr("; nothing was changed"));
      EXPECT_EQ(Snapshot(home_.path()), before);
    }
  }
  const Output missing = Prefs({"import", home_.File("missing.json")});
  EXPECT_EQ(missing.status, 3);
  EXPECT_THAT(missing.err, HasSubstr("cannot read " + home_.File("missing.json")));
}

// A file that does not parse: list, get and export say so on standard error;
// set and import leave it alone unless --force is given, and delete, which
// sees none of its values, always does.
TEST_F(PrefsTool, ADamagedFileIsReplacedOnlyWhenForced) {
  const std::string damaged = "{\n    \"Mac Only\": {,\n}";
  const std::string where = shared_ + ":2:18: not valid JSON: Missing a name for object member.";
  const std::string document = home_.File("doc.json");
  WriteFile(document, R"({"Mac Only": {"PrintOptions": {"drawingUnits": 3}}})");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list"}, {"get", "Application", "CID"}, {"export", "--force"}, {"delete", "Both"}}) {
    WriteFile(shared_, damaged);
    WriteFile(private_, kPrivateText);
    const Output o = Prefs(args);
    EXPECT_EQ(o.status, 0) << args[0];
    EXPECT_THAT(o.err, HasSubstr("prefs: warning: " + where)) << args[0];
    EXPECT_THAT(o.err, HasSubstr("none of the values of " + shared_ + " are seen")) << args[0];
    EXPECT_EQ(ReadFile(shared_), damaged);
  }
  // A backup without the damaged file's levels must not pass for a whole one:
  // export fails unless forced, and then says which levels are missing.
  const Output refused_export = Prefs({"export", home_.File("backup.json")});
  EXPECT_EQ(refused_export.status, 3);
  EXPECT_THAT(refused_export.err,
              HasSubstr("export: nothing was exported; give --force to export without the levels "
                        "\"Shared for All Computers\", \"Windows Only\""));
  EXPECT_FALSE(Exists(home_.File("backup.json")));
  const Output forced_export = Prefs({"export", home_.File("backup.json"), "--force"});
  EXPECT_EQ(forced_export.status, 0);
  EXPECT_THAT(forced_export.err, HasSubstr("warning: export: the levels \"Shared for All "
                                           "Computers\", \"Windows Only\", \"Mac Only\", \"Web "
                                           "Only\", \"iOS Only\", \"Android Only\" are missing"));
  EXPECT_THAT(ReadFile(home_.File("backup.json")), HasSubstr("\"CID\": \"abc\""));
  // Only the private file held "Both"; a name only the damaged file holds is
  // not seen.
  EXPECT_THAT(ReadFile(private_), Not(HasSubstr("Both")));
  const Output unseen = Prefs({"delete", "PrintOptions"});
  EXPECT_EQ(unseen.status, 3);
  EXPECT_THAT(unseen.err, HasSubstr("prefs: warning: " + where));
  EXPECT_EQ(ReadFile(shared_), damaged);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"set", "Preferences", "AutoSave", "true"},
                                             {"import", document},
                                             {"import", "--replace", home_.File("empty.json")}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    WriteFile(shared_, damaged);
    WriteFile(private_, kPrivateText);
    WriteFile(home_.File("empty.json"), "{}");
    std::filesystem::remove(shared_ + ".unreadable");
    const auto before = Snapshot(home_.path());
    const Output refused = Prefs(args);
    EXPECT_EQ(refused.status, 3);
    EXPECT_THAT(refused.err, HasSubstr(where));
    EXPECT_THAT(refused.err, HasSubstr(shared_ + " does not parse, so nothing was changed; give "
                                                 "--force to replace it"));
    EXPECT_EQ(Snapshot(home_.path()), before);

    std::vector<std::string> forced = args;
    forced.insert(forced.begin() + 1, "--force");
    const Output o = Prefs(forced);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadFile(shared_ + ".unreadable"), damaged);
    StoreProbe store(private_, shared_);
    EXPECT_FALSE(store.shared_not_loaded());
  }
  // A change to the other file needs no --force and leaves the damaged one be.
  WriteFile(shared_, damaged);
  EXPECT_EQ(Prefs({"set", "Tool", "A", "1"}).status, 0);
  EXPECT_EQ(ReadFile(shared_), damaged);
}

struct ScriptCase {
  std::string what;
  std::vector<std::string> args;
  int status;
  std::string out;  // standard output, whole
  std::string err;  // part of standard error; empty when it must be empty
};

// What scripts rely on: every new option (also after the command, with --
// ending the options and a negative number staying a value) and each exit
// status: 0 done, 1 not set, 2 usage, 3 a file that cannot be read or is damaged, 4 a file
// not writable, 5 refused.
TEST_F(PrefsTool, OptionsAndExitStatusesForScripts) {
  const std::string damaged = home_.File("damaged.json");
  const std::string readonly = home_.File("readonly.json");
  const std::string blocked = home_.File("blocked") + "/shared.json";
  const std::string unseen = home_.File("unseen.json");
  WriteFile(damaged, "{\"Mac Only\": {,}}");
  WriteFile(readonly, "{}");
  ASSERT_EQ(::chmod(readonly.c_str(), 0444), 0);
  WriteFile(home_.File("blocked"), "a file where a folder should be");
  WriteFile(unseen, R"({"Shared for All Computers": {"MyApp": {"Theme": 3}}})");
  const ScriptCase cases[] = {
      {"raw string", {"get", "--raw", "Window", "Title"}, 0, "A B\n", ""},
      {"raw after the command", {"get", "Window", "Title", "--raw"}, 0, "A B\n", ""},
      {"json string", {"get", "Window", "Title"}, 0, "\"A B\"\n", ""},
      {"raw leaves other types as JSON",
       {"get", "--raw", "Preferences", "AutoSaveFreq"},
       0,
       "10\n",
       ""},
      {"default of a pair not set", {"get", "Window", "Missing", "--default", "-5"}, 0, "-5\n", ""},
      {"default given with =", {"get", "--default=a b", "Window", "Missing"}, 0, "a b\n", ""},
      {"default of a pair set",
       {"get", "--default", "x", "Preferences", "AutoSaveFreq"},
       0,
       "10\n",
       ""},
      {"not set", {"get", "Window", "Missing"}, 1, "", "is not set"},
      {"not set on a damaged file",
       {"get", "Window", "Missing", "--default", "x", "--shared", damaged},
       3,
       "",
       "is not set in what could be read"},
      {"file options after the command",
       {"get", "Window", "Title", "--private", private_},
       0,
       "\"A B\"\n",
       ""},
      {"a negative number stays a value", {"set", "Window", "Offset", "-5"}, 0, "", ""},
      {"and reads back", {"get", "Window", "Offset"}, 0, "-5\n", ""},
      {"-- ends the options", {"set", "Window", "Flag", "--", "--raw"}, 0, "", ""},
      {"so a value may look like one", {"get", "--raw", "Window", "Flag"}, 0, "--raw\n", ""},
      {"usage", {"get", "Window"}, 2, "", "usage: prefs get"},
      {"unknown option after the command", {"list", "--bogus"}, 2, "", "list: unknown option"},
      {"damaged file on set",
       {"set", "--shared", damaged, "Preferences", "AutoSave", "true"},
       3,
       "",
       "does not parse, so nothing was changed"},
      {"damaged file on export", {"export", "--shared", damaged}, 3, "", "nothing was exported"},
      {"damaged file on check", {"check", "--shared", damaged}, 3, "", ""},
      {"import of a missing file", {"import", home_.File("missing.json")}, 3, "", "cannot read"},
      {"read-only file",
       {"set", "--shared", readonly, "Preferences", "AutoSave", "true"},
       4,
       "",
       "cannot write " + readonly + ": Permission denied"},
      {"folder that cannot be made",
       {"set", "--shared", blocked, "Preferences", "AutoSave", "true"},
       4,
       "",
       "cannot create folder"},
      {"export target not writable",
       {"export", home_.File("blocked") + "/x.json"},
       4,
       "",
       "cannot"},
      {"value of another type",
       {"set", "Preferences", "AutoSaveFreq", "often"},
       5,
       "",
       "holds an int"},
      {"import filing a pair where reads do not look",
       {"import", unseen},
       0,
       "",
       "warning: import: \"MyApp\" / \"Theme\" is filed in \"Shared for All Computers\", where "
       "reads of it do not look: they look in \"This Computer Only\""},
      {"refused with --strict",
       {"import", "--strict", unseen},
       5,
       "",
       "holds pairs reads would not see (above); nothing was changed"},
  };
  WriteBoth();
  WriteFile(private_, R"({"This Computer Only": {"Window": {"Title": "A B"}}})");
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.what);
    // --shared given last wins over the fixture's file.
    const Output o = Prefs(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status == 0 || !c.out.empty()) {
      EXPECT_EQ(o.out, c.out);
    }
    if (c.err.empty() && c.status == 0) {
      EXPECT_THAT(o.err, IsEmpty());
    } else {
      EXPECT_THAT(o.err, HasSubstr(c.err));
    }
  }
  // --strict changed nothing; the import without it filed the pair.
  EXPECT_EQ(StoreProbe(private_, shared_).ReadInt("MyApp", "Theme", 0), 0);
  ShareLevelOverride shared(kSharedForAllComputers);
  EXPECT_EQ(StoreProbe(private_, shared_).ReadInt("MyApp", "Theme", 0), 3);
}

TEST_F(PrefsTool, ManualPageRendersTheHelpTexts) {
  const std::string page = CP_PREFS_MANPAGE;
  const std::string folder = std::filesystem::path(page).parent_path().string();
  // A line so wide that nothing wraps or hyphenates; ASCII, no pager.
  const Output man = Shell("cd '" + folder +
                           "' && LC_ALL=C MANWIDTH=2000 MANPAGER=cat PAGER=cat man --warnings "
                           "./prefs.1");
  ASSERT_EQ(man.status, 0) << man.err;
  EXPECT_THAT(man.err, IsEmpty());
  EXPECT_THAT(man.out, HasSubstr("PREFS(1)"));
  const auto words = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = text.find_first_not_of(" \n", i);
      if (start == std::string::npos) break;
      const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
      out += (out.empty() ? "" : " ") + text.substr(start, end - start);
      i = end;
    }
    return out;
  };
  const std::string rendered = words(man.out);
  for (const char* command : kCommandNames) {
    SCOPED_TRACE(command);
    const std::string help = RunTool({"help", command}).out;
    const std::string usage = "Usage: prefs [--shared FILE] [--private FILE] ";
    const std::size_t blank = help.find("\n\n");
    ASSERT_TRUE(help.starts_with(usage) && blank != std::string::npos) << help;
    // The synopsis, then the text, as help gives them.
    EXPECT_THAT(rendered, HasSubstr(words(help.substr(usage.size(), blank - usage.size()))));
    EXPECT_THAT(rendered, HasSubstr(words(help.substr(blank))));
  }
  // And the options of --help.
  const std::string usage = RunTool({"--help"}).out;
  for (const char* option : {"--shared FILE", "--private FILE", "-h, --help", "--version"}) {
    EXPECT_THAT(usage, HasSubstr("\n  " + std::string(option) + " "));
    EXPECT_THAT(rendered, HasSubstr(option));
  }
  // Every section a manual page has, in order, each with a body.
  std::size_t at = 0;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                              "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}) {
    SCOPED_TRACE(section);
    const std::size_t heading = man.out.find("\n" + std::string(section) + "\n", at);
    ASSERT_NE(heading, std::string::npos);
    EXPECT_THAT(man.out.substr(heading + std::strlen(section) + 2, 10), StartsWith("       "));
    at = heading + 1;
  }
  // The exit statuses and the examples, as --help gives them.
  for (int status = 0; status <= 5; ++status) {
    const std::size_t line = usage.find("\n  " + std::to_string(status) + "  ");
    ASSERT_NE(line, std::string::npos) << status;
    const std::string text = usage.substr(line + 6, usage.find('\n', line + 1) - line - 6);
    EXPECT_THAT(rendered, HasSubstr(std::to_string(status) + " " + words(text)));
  }
  for (const char* example : {"title=$(prefs get --raw Window Title)", "XDG_CONFIG_HOME"}) {
    EXPECT_THAT(usage, HasSubstr(example));
    EXPECT_THAT(rendered, HasSubstr(example));
  }
}

TEST_F(PrefsTool, CompletionCompletesFromTheFiles) {
  WriteBoth();
  WriteFile(private_,
            R"({"This Computer Only": {"Work Space": {"x": 1}, "Application": {"CID": 1}}})");
  // Sources the script in bash and completes the words; prints one reply a line.
  const auto complete = [&](const std::vector<std::string>& words) {
    std::string script = "source '" + std::string(CP_SOURCE_DIR) +
                         "/tools/prefs/prefs.bash' && COMP_WORDS=(\"$PREFS\" --shared '" + shared_ +
                         "' --private '" + private_ + "'";
    for (std::string w : words) {
      for (std::size_t q = w.find('\''); q != std::string::npos; q = w.find('\'', q + 4)) {
        w.replace(q, 1, "'\\''");
      }
      script += " '" + w + "'";
    }
    script +=
        ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _prefs && printf '%s\\n' "
        "\"${COMPREPLY[@]}\"";
    ::setenv("PREFS", CP_PREFS_TOOL, 1);
    const Output o = RunProgram({"bash", "-c", script});
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  };
  // Readline shrinks the word to the candidates' common part: when they differ
  // from the word in letter case, that part must still begin with the word,
  // so each keeps the word as typed (prefs ignores letter case anyway).
  const auto common_prefix = [](const std::string& lines) {
    std::vector<std::string> words;
    for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
      words.push_back(lines.substr(at, end - at));
    }
    std::string prefix = words.empty() ? "" : words.front();
    for (const std::string& w : words) {
      std::size_t n = 0;
      while (n < prefix.size() && n < w.size() && prefix[n] == w[n]) ++n;
      prefix.resize(n);
    }
    return prefix;
  };
  for (const auto& [words, expected] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"get", "pr"}, "preferences\nprintOptions\n"},
           {{"keys", "pre"}, ""},  // filled in below: the key table's categories
           {{"get", "Preferences", "autos"}, "autosave\nautosaveFreq\n"},
           {{"delete", "wo"}, "Work\\ Space\n"},
           {{"get", "PR"}, "PReferences\nPRintOptions\n"}}) {
    SCOPED_TRACE(words.back());
    const std::string replies = complete(words);
    if (!expected.empty()) {
      EXPECT_EQ(replies, expected);
    }
    EXPECT_THAT(replies, Not(IsEmpty()));
    // (One candidate replaces the word whole.)
    if (std::count(replies.begin(), replies.end(), '\n') > 1) {
      EXPECT_THAT(common_prefix(replies), StartsWith(words.back()));
    }
  }
  // Candidates that all begin with the word as typed keep their own spelling.
  EXPECT_EQ(complete({"get", "Pr"}), "Preferences\nPrintOptions\n");
  EXPECT_EQ(complete({"get", "Preferences", "AutoS"}), "AutoSave\nAutoSaveFreq\n");
  // --format= with its values, also after "=" split off by the shell, and the
  // options of each command, also after its arguments.
  EXPECT_EQ(complete({"list", "--format", "=", ""}), "text\ntsv\njson\n");
  EXPECT_EQ(complete({"list", "--format", "="}), "text\ntsv\njson\n");
  EXPECT_EQ(complete({"watch", "--format=j"}), "--format=json\n");
  EXPECT_EQ(complete({"watch", "--f"}), "--format=\n");
  EXPECT_EQ(complete({"get", "Preferences", "--r"}), "--raw\n");
  EXPECT_EQ(complete({"import", "--st"}), "--strict\n");
  EXPECT_EQ(complete({"get", "--raw", "Pr"}), "Preferences\nPrintOptions\n");
  EXPECT_EQ(complete({"get", "--default", "x", "Pr"}), "Preferences\nPrintOptions\n");
  EXPECT_EQ(complete({"delete", "Wo"}), "Work\\ Space\n");
  EXPECT_EQ(complete({"delete", "'Wo"}), "'Work Space\n");
  EXPECT_EQ(complete({"list", "--format", "t"}), "text\ntsv\n");
  EXPECT_EQ(complete({"list", "--format", "=", "t"}), "text\ntsv\n");
  EXPECT_EQ(complete({"list", "--format", "=", "tsv", "Pr"}), "Preferences\nPrintOptions\n");
  EXPECT_EQ(complete({"set", "Applic"}), "Application\n");
  EXPECT_EQ(complete({"set", "Application", "Last"}), "LastSECopyVersion\n");
  EXPECT_EQ(complete({"imp"}), "import\n");
  EXPECT_EQ(complete({"import", "--re"}), "--replace\n");
  // Every command of --help completes.
  const std::string commands = complete({""});
  for (const char* command : kCommandNames) {
    EXPECT_THAT(commands, HasSubstr(std::string(command) + "\n"));
  }
}

// A sync engine's conflict copies: check lists them and what taking each in
// changes; merge-conflicts takes them in and moves them beside the private
// file; a copy that does not parse stays where it is.
TEST_F(PrefsTool, ConflictCopiesAreListedAndTakenInByHand) {
  ASSERT_EQ(Prefs({"set", "Preferences", "AutoSave", "true"}).status, 0);
  // The other computer's later save, which this one's save of the pair lost to.
  std::string other = ReadFile(shared_);
  other.replace(other.find("true"), 4, "false");
  other.replace(other.find("\"timestamp\": ") + 13, 13, "9999999999999");
  const std::string copy = home_.File("shared.sync-conflict-20261225-101010-ABCDEFG.json");
  const std::string broken = home_.File("shared (conflicted copy 2026-12-25 101010).json");
  WriteFile(copy, other);
  WriteFile(broken, "{");
  const Output check = Prefs({"check"});
  EXPECT_EQ(check.status, 3);
  EXPECT_THAT(check.out, HasSubstr(copy + ": note: conflict copy; taking it in changes 1 value\n"));
  EXPECT_THAT(check.out, HasSubstr(copy + ": note: it sets Shared for All Computers / Preferences "
                                          "/ AutoSave to false\n"));
  EXPECT_THAT(check.out, HasSubstr(broken + ": error: conflict copy that does not parse"));
  EXPECT_EQ(ReadFile(copy), other);  // check changes nothing

  EXPECT_EQ(Prefs({"merge-conflicts"}).status, 0);
  EXPECT_FALSE(testing::Exists(copy));
  EXPECT_EQ(ReadFile(private_ + ".conflicts/" + copy.substr(copy.rfind('/') + 1)), other);
  EXPECT_EQ(ReadFile(broken), "{");
  EXPECT_EQ(Prefs({"get", "Preferences", "AutoSave"}).out, "false\n");
  const Output none = Prefs({"merge-conflicts"});
  EXPECT_EQ(none.status, 0);
  EXPECT_THAT(none.out, HasSubstr(broken + ": error: conflict copy that does not parse"));
}

}  // namespace
}  // namespace tarnel::prefs
