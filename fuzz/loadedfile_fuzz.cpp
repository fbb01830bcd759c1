// A preference file from outside, read both ways a store reads one: as the
// level maps, and kept as loaded (LoadedFile), with the shared file's levels
// and timestamp and with the private file's level. The two must accept the
// same texts, hold the same levels and timestamp, find the same value for
// every pair in any letter case, and give up the same level maps
// (tests/support/loadedfilecheck.h). The input is the file's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "tests/support/loadedfilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = tarnel::fuzz::InputBytes(data, size);
  // The order in which the levels are taken follows the input.
  const unsigned seed = size == 0 ? 0 : data[size - 1];
  const std::string differs = tarnel::testing::CompareLoadedFileBothWays(text, seed, 2000);
  if (!differs.empty()) {
    tarnel::fuzz::Finding("a file kept as loaded reads otherwise than the level maps", differs);
  }
  return 0;
}
