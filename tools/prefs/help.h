// The texts that describe prefs, kept once and written two ways: as the
// --help text and as the manual page prefs.1, so that the two say the same.
#ifndef TOOLS_PREFS_HELP_H_
#define TOOLS_PREFS_HELP_H_

#include <ostream>
#include <span>
#include <string>

namespace tarnel::prefs::tool {

// The exit statuses of prefs, each described by --help and the manual page.
enum ExitStatus : int {
  kOk = 0,
  kNotSet = 1,       // the pair or category asked for is not set
  kUsage = 2,        // the command line is wrong
  kBadFile = 3,      // a file cannot be read or does not parse
  kCannotWrite = 4,  // a file cannot be written or locked
  kRefused = 5,      // a value or document refused, or another failure
};

// What one command does.
struct CommandHelp {
  const char* name;
  const char* synopsis;  // after "prefs [--shared FILE] [--private FILE] "
  const char* summary;   // one line, for the list of commands
  const char* details;   // lines of at most 76 characters, each ending in '\n'
};

// Every command, in the order --help lists them.
std::span<const CommandHelp> Commands();
// Returns the command named `name`, or nullptr.
const CommandHelp* FindCommandHelp(const std::string& name);

// Returns the library's version, "22.1.204", from its version string.
std::string LibraryVersion();

// Writes the --help text.
void PrintUsage(std::ostream& out);
// Writes the help of one command: its usage line, then its details.
void PrintCommandHelp(const CommandHelp& command, std::ostream& out);
// Writes the manual page, in roff, from the same texts.
void WriteManPage(std::ostream& out);

}  // namespace tarnel::prefs::tool

#endif  // TOOLS_PREFS_HELP_H_
