// `prefs check` on a preference file from outside, in-process. The input is
// both the shared and the private file. The report must be well formed, and
// check must agree with the store about whether the file can be read at all.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "tools/prefs/check.h"
#include "tools/prefs/store.h"

namespace {

using tarnel::fuzz::Finding;

// Returns whether the report calls the file at `path` unparsable: a line
// "PATH:LINE:COLUMN: error: ..." that says the store ignores the whole file.
bool ReportsUnparsable(const std::string& report, const std::string& path) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(path + ":", 0) != 0) continue;
    const std::string rest = line.substr(path.size() + 1);
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') continue;
    if (rest.find("ignores the whole file") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tarnel::fuzz::ScratchFiles files =
      tarnel::fuzz::WriteScratchFiles(tarnel::fuzz::InputBytes(data, size));
  const std::string& shared = files.shared;
  const std::string& priv = files.priv;

  tarnel::prefs::tool::ToolStore store(shared, priv);
  std::ostringstream out;
  const int errors = tarnel::prefs::tool::CheckFiles(store, shared, priv, out);
  const std::string report = out.str();

  const std::string last =
      errors == 0 ? "no problems found\n"
                  : std::to_string(errors) + (errors == 1 ? " problem" : " problems") + " found\n";
  if (errors < 0 || report.size() < last.size() ||
      report.compare(report.size() - last.size(), last.size(), last) != 0) {
    Finding("the report does not end with its count of " + std::to_string(errors), report);
  }
  // Both files hold the same bytes, so the two verdicts must be the same, and
  // each must be the store's.
  const bool shared_unparsable = ReportsUnparsable(report, shared);
  if (shared_unparsable != ReportsUnparsable(report, priv)) {
    Finding("check judges the same text differently in the two files", report);
  }
  if (shared_unparsable && !store.SharedNotLoaded()) {
    Finding("check calls the text unparsable, but the store reads it", report);
  }
  if (!shared_unparsable && store.SharedNotLoaded() &&
      report.find("error: the top-level value is") == std::string::npos) {
    Finding("the store cannot read the text, but check parses it", report);
  }
  if (store.SharedNotLoaded() != store.PrivateNotLoaded()) {
    Finding("the store reads the same text as one file and not as the other", report);
  }
  return 0;
}
