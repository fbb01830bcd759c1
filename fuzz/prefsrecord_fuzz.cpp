// A store's own changes found two ways: one store notes them as they are made,
// as the library's own classes do (the value index's change record), and finds
// its values through the index (or, before anything needs the maps, in the
// file as loaded); another finds its changes by comparing memory with the files
// and its values in the maps, as a subclass's store does. Both start from the
// same files and go through the same reads, writes, deletions, saves, reloads
// and files replaced from outside (tests/support/storediff.h): every result
// must agree, and every save must leave both with the same files (the shared
// file's "timestamp", the time of the save, aside).
// The input is the operations, a null byte, and the first text of both files.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "tests/support/storediff.h"

namespace {

using tarnel::fuzz::Finding;
using tarnel::prefs::EShareLevel;
using tarnel::testing::StoreDiff;
using tarnel::testing::StoreOp;
using tarnel::utils::tarnel_ustring;

// Few keys, in spellings that differ in letter case, so that operations meet.
constexpr const char* kCategories[] = {"Alpha", "alpha", "Beta", "Zed", "New"};
constexpr const char* kNames[] = {"a", "A", "b", "dd", "Dd", "z"};
constexpr EShareLevel kLevels[] = {tarnel::prefs::kThisComputerOnly,
                                   tarnel::prefs::kSharedForAllComputers, tarnel::prefs::kMacOnly};

// The operation a first byte names. Below 192, the twelve the target began
// with (so that inputs found then mean what they meant): writes, deletions,
// a vector, a save, a file put back; from 192, the others in turn.
StoreOp::Kind KindOf(unsigned byte) {
  if (byte >= 192) {
    return static_cast<StoreOp::Kind>(StoreOp::kWriteString +
                                      (byte - 192) % (StoreOp::kCount - StoreOp::kWriteString));
  }
  static constexpr StoreOp::Kind kFirst[] = {
      StoreOp::kWriteInt,          StoreOp::kWriteInt,
      StoreOp::kWriteInt,          StoreOp::kWriteInt,
      StoreOp::kWriteInt,          StoreOp::kDeletePreference,
      StoreOp::kDeletePreference,  StoreOp::kDeleteCategory,
      StoreOp::kWriteStringVector, StoreOp::kSave,
      StoreOp::kReplaceShared,     StoreOp::kReplacePrivate};
  return kFirst[byte % std::size(kFirst)];
}

std::string MakeFolder(const std::string& name) {
  const std::string dir = tarnel::fuzz::ScratchFolder() + "/" + name;
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = tarnel::fuzz::InputBytes(data, size);
  const std::size_t split = input.find('\0');
  const std::string ops = input.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);

  tarnel::fuzz::EmptyFolder(tarnel::fuzz::ScratchFolder());
  StoreDiff diff(MakeFolder("own"), MakeFolder("sub"), text);

  // Four bytes an operation: what, category, name, level and value.
  for (std::size_t i = 0; i + 4 <= ops.size() && i < 4 * 64; i += 4) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(ops[i + k]); };
    const StoreOp op{KindOf(byte(0)), tarnel_ustring(kCategories[byte(1) % std::size(kCategories)]),
                     tarnel_ustring(kNames[byte(2) % std::size(kNames)]),
                     kLevels[byte(3) % std::size(kLevels)], byte(3) / 3 % 4};
    const std::string differs = diff.Apply(op);
    if (!differs.empty()) {
      Finding("the indexed store and the direct store disagree",
              "at operation " + std::to_string(i / 4) + ", " + Describe(op) + ":\n  " + differs);
    }
  }
  const std::string differs =
      diff.Apply({StoreOp::kSave, tarnel_ustring(), tarnel_ustring(), kLevels[0], 0});
  if (!differs.empty()) Finding("the stores' last saves disagree", differs);
  return 0;
}
