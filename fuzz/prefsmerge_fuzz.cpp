// A preference file from outside replacing one a store has loaded: the store
// takes the new file in (ReloadChangedFiles, which changes its maps in place
// where the files differ) and must then hold exactly what a fresh load of the
// new file holds, level by level, and report exactly the pairs whose values
// changed. The input is the old file, a null byte, and the new file; each is
// both the shared and the private file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/prefstext_internal.h"
#include "common/utils/fileutils.h"
#include "fuzz/fuzzsupport.h"
#include "tests/support/storeprobe.h"

namespace {

using tarnel::fuzz::Describe;
using tarnel::fuzz::Finding;
using tarnel::fuzz::SameVariant;
using tarnel::prefs::Compare;
using tarnel::prefs::JsonCommon;
using tarnel::prefs::kShareLevelNone;
using tarnel::testing::StoreProbe;
using tarnel::utils::tarnel_ustring;

using Levels = std::array<JsonCommon::LevelMap, kShareLevelNone>;

// A pair as the store's maps order it: letter case ignored.
struct PairLess {
  bool operator()(const std::tuple<int, tarnel_ustring, tarnel_ustring>& a,
                  const std::tuple<int, tarnel_ustring, tarnel_ustring>& b) const {
    const Compare less;
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    if (less(std::get<1>(a), std::get<1>(b))) return true;
    if (less(std::get<1>(b), std::get<1>(a))) return false;
    return less(std::get<2>(a), std::get<2>(b));
  }
};
using PairSet = std::set<std::tuple<int, tarnel_ustring, tarnel_ustring>, PairLess>;

// Adds every pair whose value differs between `a` and `b` in the level.
void Differences(int level, const JsonCommon::LevelMap& a, const JsonCommon::LevelMap& b,
                 PairSet& out) {
  for (const auto& [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    for (const auto& [category, names] : *x) {
      const auto other = y->find(category);
      for (const auto& [name, value] : names) {
        const bool same = other != y->end() && other->second.count(name) != 0 &&
                          SameVariant(other->second.at(name), value);
        if (!same) out.emplace(level, category, name);
      }
    }
  }
}

std::string PairsText(const PairSet& pairs) {
  std::string out;
  for (const auto& [level, category, name] : pairs) {
    out += std::to_string(level) + " \"" + category.utf8() + "\" \"" + name.utf8() + "\"\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = tarnel::fuzz::InputBytes(data, size);
  const std::size_t split = input.find('\0');
  const std::string before_text =
      split == std::string::npos ? std::string() : input.substr(0, split);
  const std::string after_text = split == std::string::npos ? input : input.substr(split + 1);

  const tarnel::fuzz::ScratchFiles files = tarnel::fuzz::WriteScratchFiles(before_text);
  StoreProbe store(files.priv, files.shared);
  const Levels before = store.levels();

  // Replaced as another process's save replaces them: a new file each.
  for (const std::string* path : {&files.shared, &files.priv}) {
    if (!tarnel::utils::WriteBytesToFile(after_text, tarnel_ustring::FromUtf8(*path)).ok()) {
      Finding("cannot replace a scratch file");
    }
  }
  PairSet reported;
  for (const auto& change : store.ReloadChangedFiles()) {
    reported.emplace(change.level, change.category, change.name);
  }

  // What a load of the new file takes, level by level; the rest stays.
  const StoreProbe fresh(files.priv, files.shared);
  PairSet changed;
  for (int level = 0; level < kShareLevelNone; ++level) {
    const bool in_shared = level != 0;
    std::string text = after_text;
    tarnel::prefs::internal::PrefsFileContent content;
    const bool taken =
        !text.empty() &&
        tarnel::prefs::internal::ReadPrefsText(
            text, in_shared ? 1 : 0, in_shared ? kShareLevelNone : 1, in_shared, content) &&
        content.levels[level].has_value();
    const JsonCommon::LevelMap& want = taken ? fresh.levels()[level] : before[level];
    PairSet wrong;
    Differences(level, store.levels()[level], want, wrong);
    if (!wrong.empty()) {
      Finding("after the reload, level " + std::to_string(level) +
                  " is not what a load of the new file gives",
              PairsText(wrong));
    }
    Differences(level, before[level], store.levels()[level], changed);
  }
  if (reported.size() != changed.size() ||
      !std::equal(
          reported.begin(), reported.end(), changed.begin(),
          [](const auto& a, const auto& b) { return !PairLess()(a, b) && !PairLess()(b, a); })) {
    Finding("the reload reports other pairs than those that changed",
            "reported:\n" + PairsText(reported) + "changed:\n" + PairsText(changed));
  }
  (void)Describe;
  return 0;
}
