// Whole processes, spawn to exit: a typical start (load the two preference
// files of the typical workload and read 100 keys) through
// libCommonPreferences.so and through the peers, and empty processes that
// differ only by linking the library or a library of one function. Rounds run every program once
// each, in an order shuffled per round (fixed seed), so that a drift of the
// machine hits all alike; each figure is the median over the rounds. This
// program writes the data the programs read and leaves the runs to
// start/start_runner (see there why).
//
// Usage: start_bench [--rounds N] [--out FILE] [--only] [NAME=COMMAND ...]
// It runs the start programs built beside it (start/start_*), and each
// COMMAND given (a program and its arguments, split at spaces; {private},
// {shared} and {keys} stand for the files the start programs read), e.g. to
// set another build of the library beside this one. With --only it runs the
// COMMANDs alone.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/workload.h"
#include "common/utils/variant.h"

namespace {

struct Program {
  std::string name;   // as the results name it
  std::string label;  // as the performance page shows it
  std::vector<std::string> argv;
};

std::string DirOf(const char* path) {
  const std::string p(path);
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Writes the keys every start program reads: 100 of the typical workload's,
// drawn as the store benchmark draws its sample.
void WriteKeys(const std::vector<bench::Pref>& prefs, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i : bench::SampleKeys(prefs, 100)) {
    const bench::Pref& p = prefs[i];
    out << static_cast<int>(p.level) << '\t' << (p.builtin ? 1 : 0) << '\t'
        << (p.value.GetType() == tarnel::utils::Variant::kInt ? 'i' : 's') << '\t'
        << p.category.utf8() << '\t' << p.name.utf8() << '\n';
  }
}

// Writes every preference for the QSettings program to put in its INI file,
// one a line: TYPE TAB CATEGORY TAB NAME TAB VALUE.
void WritePrefs(const std::vector<bench::Pref>& prefs, const std::string& path) {
  using tarnel::utils::Variant;
  std::ofstream out(path, std::ios::binary);
  char number[64];
  for (const bench::Pref& p : prefs) {
    const std::string key = '\t' + p.category.utf8() + '\t' + p.name.utf8() + '\t';
    switch (p.value.GetType()) {
      case Variant::kInt:
        out << 'i' << key << static_cast<int>(p.value);
        break;
      case Variant::kDouble:
        std::snprintf(number, sizeof number, "%.17g", static_cast<double>(p.value));
        out << 'd' << key << number;
        break;
      case Variant::kBool:
        out << 'b' << key << (static_cast<bool>(p.value) ? 1 : 0);
        break;
      default:
        out << 's' << key << p.value.GetString().utf8();
        break;
    }
    out << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 300;
  std::string out_path;
  std::vector<Program> programs;
  std::vector<std::string> extra;  // NAME=COMMAND
  bool only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0) {
      only = true;
    } else if (std::strchr(argv[i], '=') != nullptr) {
      extra.push_back(argv[i]);
    } else {
      std::fprintf(stderr,
                   "usage: start_bench [--rounds N] [--out FILE] [--only] [NAME=COMMAND ...]\n");
      return 2;
    }
  }
  const std::string bin = DirOf(argv[0]) + "/start/";
  const std::string data = CP_BENCH_DATA_DIR;
  const std::vector<bench::Pref> prefs = bench::MakeWorkload(bench::Size::kTypical);
  const bench::WorkloadFiles files = bench::EnsureWorkloadFiles(bench::Size::kTypical, data);
  const std::string keys = data + "/start-keys.tsv";
  WriteKeys(prefs, keys);
  if (!only) {
    const std::string ini = data + "/start-typical.ini";
    programs = {
        {"ours",
         "ours, through libCommonPreferences.so",
         {bin + "start_ours", files.private_path, files.shared_path, keys}},
        {"rapidjson",
         "plain RapidJSON DOM",
         {bin + "start_rapidjson", files.private_path, files.shared_path, keys}},
        {"nlohmann",
         "nlohmann::json",
         {bin + "start_nlohmann", files.private_path, files.shared_path, keys}},
        {"empty", "an empty process with libstdc++", {bin + "start_empty"}},
        {"empty-linked",
         "an empty process linked with libCommonPreferences.so",
         {bin + "start_empty_linked"}},
        {"empty-onefunction",
         "an empty process linked with a library of one function",
         {bin + "start_empty_onefunction"}},
    };
    if (access((bin + "start_qsettings").c_str(), X_OK) == 0) {
      std::remove(ini.c_str());
      WritePrefs(prefs, data + "/start-prefs.tsv");
      const std::string write =
          bin + "start_qsettings --write '" + ini + "' '" + data + "/start-prefs.tsv'";
      if (std::system(write.c_str()) != 0) return 1;
      programs.push_back({"qsettings", "QSettings (INI)", {bin + "start_qsettings", ini, keys}});
    }
  }
  for (const std::string& command : extra) {
    const std::size_t eq = command.find('=');
    Program program{command.substr(0, eq), command.substr(0, eq), {}};
    std::size_t at = eq + 1;
    while (at <= command.size()) {
      const std::size_t space = std::min(command.find(' ', at), command.size());
      std::string word = command.substr(at, space - at);
      if (word == "{private}") word = files.private_path;
      if (word == "{shared}") word = files.shared_path;
      if (word == "{keys}") word = keys;
      if (!word.empty()) program.argv.push_back(word);
      at = space + 1;
    }
    programs.push_back(std::move(program));
  }
  std::vector<std::string> args = {bin + "start_runner", std::to_string(rounds),
                                   out_path.empty() ? "/dev/null" : out_path};
  for (const Program& p : programs) {
    args.insert(args.end(), {p.name, p.label, std::to_string(p.argv.size())});
    args.insert(args.end(), p.argv.begin(), p.argv.end());
  }
  std::vector<char*> exec_args;
  for (std::string& a : args) exec_args.push_back(a.data());
  exec_args.push_back(nullptr);
  execv(exec_args[0], exec_args.data());
  std::perror("start_bench: start_runner");
  return 1;
}
