// Helpers shared by the fuzz targets: a scratch folder per process with the
// preference files an input becomes, whole-file writes, value comparison, and
// the one way a target reports a finding. A store over the files is the tests'
// probe (tests/support/storeprobe.h).
#ifndef FUZZ_FUZZSUPPORT_H_
#define FUZZ_FUZZSUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/utils/variant.h"
#include "tests/support/variantcheck.h"

namespace tarnel::fuzz {

// Returns a folder made once per process under the system's temporary folder
// and removed at exit. Targets reuse it for every input.
const std::string& ScratchFolder();

// Returns the input's bytes as one string.
std::string InputBytes(const std::uint8_t* data, std::size_t size);

// The two preference files of a target, in the scratch folder.
struct ScratchFiles {
  std::string shared;  // ScratchFolder() + "/shared.json"
  std::string priv;    // ScratchFolder() + "/private.json"
};
// Empties the scratch folder and writes `bytes` as both preference files.
ScratchFiles WriteScratchFiles(const std::string& bytes);

// Replaces the file's content with `bytes`; a failure is a finding, since the
// scratch folder is the target's own.
void WriteFile(const std::string& path, const std::string& bytes);
// Returns the file's bytes, or an empty string when it cannot be read.
std::string ReadFile(const std::string& path);
// Removes everything inside `folder`, keeping the folder.
void EmptyFolder(const std::string& folder);
// Returns whether something exists at the path.
bool Exists(const std::string& path);

// Prints `what` with `detail` to standard error and aborts, which libFuzzer
// records as a crash together with the input.
[[noreturn]] void Finding(const std::string& what, const std::string& detail = std::string());

// Variants compared and shown as the tests do (tests/support/variantcheck.h).
using tarnel::testing::Describe;
using tarnel::testing::SameVariant;
// Returns whether a double anywhere in `value` is not a number or infinite.
bool HoldsNonFinite(const utils::Variant& value);
// Returns the two texts around the first place where they differ, for
// finding reports on long values.
std::string FirstDifference(const std::string& a, const std::string& b);

}  // namespace tarnel::fuzz

#endif  // FUZZ_FUZZSUPPORT_H_
