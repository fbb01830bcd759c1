/*
 * Holds the wording of the help in constant tables and strings and lays it out as terminal text or
 * as a roff manual page. PrintUsage and WriteManPage walk the same command and option tables, so
 * an entry added there shows up in both. PrintCommandHelp prints one entry, which the caller finds
 * with FindCommandHelp. The printers differ in layout only: the terminal text is padded into
 * columns, while the manual page passes its texts through Roff and leaves the layout to roff.
 */
#include "tools/prefs/help.h"

#include <array>
#include <cstring>

#include "common/preferences/prefs.h"

namespace tarnel::prefs::tool {
namespace {

// Each synopsis must begin with the command's name, because WriteManPage cuts that many characters
// off its front and prints the name in bold instead. Each `details` must end in a line break, or
// the roff request that follows it in the manual page would not start a line and would be read as
// text. These entries only describe commands; what runs, and with which options and argument
// counts, is set by the table of the same name in main.cpp.
constexpr CommandHelp kCommands[] = {
    {"get", "get CATEGORY NAME", "print a preference's value as JSON text",
     "Prints the value stored for the pair as JSON text: 12, 2.5, true, \"text\".\n"
     "Fails when the pair is not set; a value kept in a level where reads do not\n"
     "look is mentioned then.\n"},
    {"set", "set [--int|--double|--bool|--string] [--force] CATEGORY NAME VALUE",
     "store a value and save its file",
     "Stores VALUE under the level the pair belongs to (see 'prefs help level')\n"
     "and saves the file of that level. A value already stored under the pair\n"
     "keeps its type: VALUE must then be a 32-bit integer for an int, an integer\n"
     "for an int64, a number for a double (50 is stored as 50.0), true or false\n"
     "for a bool, and anything for a string; a note says so when VALUE looks like\n"
     "another type, and a VALUE that does not fit is refused. Without a stored\n"
     "value the type is guessed: an int when VALUE is a 32-bit integer, a double\n"
     "when it is another number, a bool when it is true or false, and a string\n"
     "otherwise. A type option fixes the type instead, whatever is stored, and\n"
     "refuses a VALUE not of that type. Put -- before a value that begins with --.\n"
     "A file that does not parse is not replaced unless --force is given; its\n"
     "bytes are then kept in FILE.unreadable.\n"},
    {"delete", "delete CATEGORY [NAME]", "remove a category or one preference and save",
     "Removes the category from every level, or the one preference from every\n"
     "level that holds it (also from a level where reads no longer look), and\n"
     "saves the files it changed. Fails when there is nothing to remove. A file\n"
     "that does not parse stays as it is: none of its values are seen, so none\n"
     "are removed from it.\n"},
    {"list", "list [--format=text|tsv|json] [CATEGORY]",
     "print the values with their levels and types",
     "Prints every stored value, or those of CATEGORY: level, category, name,\n"
     "type (bool, int, int64, double, string, vector, map, null) and the value as\n"
     "JSON text. Values that reads do not see are listed as well. --format=text\n"
     "(the default) aligns the five in columns; --format=tsv separates them by\n"
     "tabs without padding, one value a line, for cut and awk -F'\\t';\n"
     "--format=json writes one document of levels, categories, names and values,\n"
     "as the files hold them.\n"},
    {"keys", "keys [--format=text|tsv|json] [CATEGORY]",
     "print the built-in keys: category, name, level",
     "Prints the built-in key table, or its keys of CATEGORY: category, name and\n"
     "the level the table fixes for the key, sorted by category and name (letter\n"
     "case ignored). Every other pair takes the default level. --format as for\n"
     "list; json gives categories, names and levels.\n"},
    {"level", "level CATEGORY NAME", "print the level a preference belongs to, and why",
     "Prints the level the store files the pair under, and whether the built-in\n"
     "key table fixes it (key table) or it takes the default level.\n"},
    {"export", "export [FILE]", "write every value as one JSON document",
     "Writes the values of both files as one JSON document, as 'prefs list\n"
     "--format=json' prints them: every level with its categories, names and\n"
     "values. Writes FILE, replacing it whole, or standard output without FILE or\n"
     "with -. 'prefs import' reads it back.\n"},
    {"import", "import [--replace] [--force] FILE", "store every value of a JSON document",
     "Stores every value of a document that export wrote (or of a preference\n"
     "file) under the level its pair belongs to: the key table's level for the\n"
     "keys it lists, the document's level for every other pair; a value that the\n"
     "document keeps in its key's own level wins over one kept elsewhere.\n"
     "--replace removes every value of both files first. The document is checked\n"
     "whole before anything changes: text that is not JSON, a member that is not\n"
     "a level, a level or category that is not an object, or a category or name\n"
     "the files cannot hold changes no file. FILE - reads standard input. A\n"
     "preference file that does not parse is not replaced unless --force is\n"
     "given; its bytes are then kept in FILE.unreadable.\n"},
    {"check", "check", "report what is wrong with the files",
     "Parses both files and reports, one line each: text that is not valid JSON\n"
     "(with line and column), a top-level value or level that is not an object,\n"
     "categories that are not objects, repeated categories or names, a\n"
     "\"timestamp\" that is not an unsigned integer, members the store does not\n"
     "read, and values that sit in a level other than the one the key table\n"
     "gives their key, which reads do not see. Names a kept FILE.unreadable copy.\n"
     "Lists the conflict copies a sync engine left beside the shared file and\n"
     "what taking each in would change; a copy that does not parse is a problem.\n"
     "Exits with 1 when it found a problem.\n"},
    {"merge-conflicts", "merge-conflicts",
     "take in the sync engine's conflict copies of the shared file",
     "Takes in the conflict copies beside the shared file as a running host's\n"
     "save does: this computer's pending changes are decided by the later\n"
     "\"timestamp\", every other pair stays as the shared file has it. Saves the\n"
     "result and moves the copies into PRIVATE.conflicts beside the private file.\n"
     "A copy that does not parse is left where it is.\n"},
    {"watch", "watch [CATEGORY]", "print each change other programs make, as they make it",
     "Prints one line for each value that another program changes in the files,\n"
     "as it saves them: level, category, name and the new value as JSON text, or\n"
     "\"deleted\". With CATEGORY only the changes of that category. Runs until\n"
     "interrupted; never changes a file.\n"},
    {"help", "help [COMMAND]", "print this text, or what a command does",
     "Prints what the tool or the command does.\n"},
};

// Ends in a space because "COMMAND [ARGS]" or a command's synopsis is appended directly.
// WriteManPage spells out the same options itself, so a change here is needed there too.
constexpr const char* kUsageLine = "prefs [--shared FILE] [--private FILE] ";

// The closing line break matters to both outputs: PrintUsage adds one more to get a blank line,
// and the manual page starts its next section heading right after this text.
constexpr const char* kDescription =
    "Looks into and edits the preference files: the shared file, which travels\n"
    "between the user's computers, and the private file of this computer.\n"
    "Categories and names match without regard to letter case.\n";

// One row of the option list. `text` carries no full stop and no line break; each printer adds its
// own ending.
struct OptionHelp {
  const char* option;
  const char* text;
};

// PrintUsage pads `option` to 16 characters, so none may be longer: the unsigned subtraction there
// would wrap round. "--private FILE" has 14 and gets 2 spaces.
constexpr OptionHelp kOptions[] = {
    {"--shared FILE", "the shared file (default DIR/shared.json)"},
    {"--private FILE", "the private file (default DIR/private.json)"},
    {"-h, --help", "print this text; after a command, what it does"},
    {"--version", "print the version of the library that prefs is part of"},
};

// Explains the DIR used in kOptions. DefaultFiles in main.cpp works the folder out on its own,
// from kFolderName, so the two have to be changed together.
constexpr const char* kFolder =
    "DIR is ${XDG_CONFIG_HOME:-$HOME/.config}/commonpreferences, created when a\n"
    "command writes.\n";

// WriteManPage drops the leading "Exit status: " by its length, since the section heading already
// says it. A change to that opening must be made in both places.
constexpr const char* kExitStatus =
    "Exit status: 0 done, 1 failed, 2 usage error. A command that fails changes\n"
    "no file; get, list, keys, level, export to standard output, check and watch\n"
    "never change one.\n";

// The text for roff: backslashes and minus signs escaped, and no line that
// starts with a control character.
std::string Roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    // In roff a line that begins with a dot or an apostrophe is a request, and would vanish from
    // the page. The zero-width \& in front makes it text: a line ".config" becomes "\&.config".
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // An escaped minus prints as a real minus sign rather than a hyphen, so that an option
      // copied from the page still works: "--int" becomes "\-\-int".
      out += "\\-";
    } else {
      out += c;
    }
    // Set after the character is written, so it tells the next round whether a new line begins.
    line_start = c == '\n';
  }
  return out;
}

}  // namespace

// The span refers to the constant table above, so it stays valid for the whole run.
std::span<const CommandHelp> Commands() { return kCommands; }

// The match is exact, letter case included, and the pointer leads into the constant table, so
// nobody frees it. HelpOf in main.cpp dereferences the result without a test, so every command in
// that file's table needs an entry here under the same name.
const CommandHelp* FindCommandHelp(const std::string& name) {
  for (const CommandHelp& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string LibraryVersion() {
  // "@(#)PROGRAM:CommonPreferences  PROJECT:common_preferences-22.1.204\n"
  const std::string text = reinterpret_cast<const char*>(CommonPreferencesVersionString);
  // The last dash is the one before the number: from "common_preferences-22.1.204\n" the text
  // after it is "22.1.204\n", and the loop below strips the line break. Without a dash the whole
  // string stands in for the version.
  const std::size_t dash = text.rfind('-');
  std::string version = dash == std::string::npos ? text : text.substr(dash + 1);
  while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
  return version;
}

void PrintUsage(std::ostream& out) {
  out << "Usage: " << kUsageLine << "COMMAND [ARGS]\n\n" << kDescription << "\nCommands:\n";
  for (const CommandHelp& command : kCommands) {
    const std::string synopsis = command.synopsis;
    out << "  " << synopsis;
    // Summaries start in column 30, after the indent of 2 and a field of 28. "get CATEGORY NAME"
    // has 17 characters and gets 11 spaces; a synopsis of 26 or more has its summary on the next
    // line, indented by 30.
    if (synopsis.size() < 26) {
      out << std::string(28 - synopsis.size(), ' ');
    } else {
      out << "\n" << std::string(30, ' ');
    }
    out << command.summary << '\n';
  }
  out << "\nOptions:\n";
  for (const OptionHelp& option : kOptions) {
    out << "  " << option.option << std::string(16 - std::strlen(option.option), ' ') << option.text
        << '\n';
  }
  out << kFolder << '\n' << kExitStatus;
}

void PrintCommandHelp(const CommandHelp& command, std::ostream& out) {
  out << "Usage: " << kUsageLine << command.synopsis << "\n\n" << command.details;
}

void WriteManPage(std::ostream& out) {
  // Requests such as .TH and .SH are written as they are, and must each begin a line; passing them
  // through Roff would turn them into plain text.
  out << ".\\\" The manual page of prefs, written from the texts of its --help.\n"
      << ".TH PREFS 1 \"\" \"CommonPreferences " << LibraryVersion() << "\" \"User Commands\"\n"
      << ".SH NAME\nprefs \\- look into and edit the preference files\n"
      << ".SH SYNOPSIS\n.B prefs\n"
      << Roff("[--shared FILE] [--private FILE] COMMAND [ARGS]\n") << ".SH DESCRIPTION\n"
      << Roff(kDescription) << ".SH COMMANDS\n";
  for (const CommandHelp& command : kCommands) {
    const std::string synopsis = command.synopsis;
    const std::string name = command.name;
    // .TP takes the next line as the tag and what follows as its indented paragraph. The tag is
    // the bold name plus the rest of the synopsis, so "get CATEGORY NAME" gives a bold "get" and
    // then " CATEGORY NAME".
    out << ".TP\n\\fB" << name << "\\fR" << Roff(synopsis.substr(name.size())) << '\n'
        << Roff(command.details);
  }
  out << ".SH OPTIONS\n";
  for (const OptionHelp& option : kOptions) {
    // The full stop is added here because the option texts, which PrintUsage prints bare, have
    // none.
    out << ".TP\n.B " << Roff(option.option) << '\n' << Roff(option.text) << ".\n";
  }
  out << ".SH FILES\n"
      << Roff(kFolder) << ".SH EXIT STATUS\n"
      << Roff(std::string(kExitStatus).substr(std::strlen("Exit status: ")));
}

}  // namespace tarnel::prefs::tool
