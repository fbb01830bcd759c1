// A store's own changes found two ways: one store notes them as they are made,
// as the library's own classes do (the value index's change record); another
// finds them by comparing memory with the files, as a subclass's store does.
// Both start from the same files and go through the same writes, deletions,
// saves and files replaced from outside; every save must leave both with the
// same files (the shared file's "timestamp", the time of the save, aside).
// The input is the operations, a null byte, and the first text of both files.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/preferences/jsoncommon.h"
#include "fuzz/fuzzsupport.h"
#include "tests/support/storeprobe.h"

namespace {

using tarnel::fuzz::Finding;
using tarnel::prefs::EShareLevel;
using tarnel::prefs::JsonCommon;
using tarnel::prefs::ShareLevelOverride;
using tarnel::testing::StoreProbe;
using tarnel::utils::tarnel_ustring;

// Few keys, in spellings that differ in letter case, so that operations meet.
constexpr const char* kCategories[] = {"Alpha", "alpha", "Beta", "Zed", "New"};
constexpr const char* kNames[] = {"a", "A", "b", "dd", "Dd", "z"};
constexpr EShareLevel kLevels[] = {tarnel::prefs::kThisComputerOnly,
                                   tarnel::prefs::kSharedForAllComputers, tarnel::prefs::kMacOnly};

// The file's text without the value of its "timestamp".
std::string WithoutTimestamp(std::string text) {
  const std::string key = "\"timestamp\": ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t end = at + key.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.erase(at + key.size(), end - at - key.size());
  }
  return text;
}

struct Folder {
  std::string priv;
  std::string shared;
};

Folder MakeFolder(const std::string& name, const std::string& text) {
  const std::string dir = tarnel::fuzz::ScratchFolder() + "/" + name;
  ::mkdir(dir.c_str(), 0700);
  Folder folder{dir + "/private.json", dir + "/shared.json"};
  tarnel::fuzz::WriteFile(folder.priv, text);
  tarnel::fuzz::WriteFile(folder.shared, text);
  return folder;
}

void ExpectSameFiles(const Folder& own, const Folder& sub, std::size_t op) {
  for (const auto& [a, b] : {std::pair{own.shared, sub.shared}, std::pair{own.priv, sub.priv}}) {
    const std::string x = WithoutTimestamp(tarnel::fuzz::ReadFile(a));
    const std::string y = WithoutTimestamp(tarnel::fuzz::ReadFile(b));
    if (x != y) {
      Finding("the recording store and the comparing store saved different files",
              "after operation " + std::to_string(op) + " in " + a + ":\n" +
                  tarnel::fuzz::FirstDifference(x, y));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = tarnel::fuzz::InputBytes(data, size);
  const std::size_t split = input.find('\0');
  const std::string ops = input.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);

  tarnel::fuzz::EmptyFolder(tarnel::fuzz::ScratchFolder());
  const Folder own = MakeFolder("own", text);
  const Folder sub = MakeFolder("sub", text);
  StoreProbe recording(own.priv, own.shared, {.maps = StoreProbe::Maps::kIndexed});
  StoreProbe comparing(sub.priv, sub.shared, {.maps = StoreProbe::Maps::kDirect});
  const std::array<JsonCommon*, 2> stores{&recording, &comparing};

  // Four bytes an operation: what, category, name, level and value.
  for (std::size_t i = 0; i + 4 <= ops.size() && i < 4 * 64; i += 4) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(ops[i + k]); };
    const unsigned what = byte(0) % 12;
    const tarnel_ustring category = kCategories[byte(1) % std::size(kCategories)];
    const tarnel_ustring name = kNames[byte(2) % std::size(kNames)];
    const EShareLevel level = kLevels[byte(3) % std::size(kLevels)];
    const int value = byte(3) / 3 % 4;
    if (what == 10 || what == 11) {
      // Another process puts the first text back in place of a file.
      for (const Folder* folder : {&own, &sub}) {
        tarnel::fuzz::WriteFile(what == 10 ? folder->shared : folder->priv, text);
      }
      continue;
    }
    for (JsonCommon* store : stores) {
      const ShareLevelOverride in(level);
      if (what < 5) {
        store->WriteInt(category, name, value);
      } else if (what < 7) {
        store->DeletePreference(category, name);
      } else if (what == 7) {
        store->DeleteCategory(category);
      } else if (what == 8) {
        store->WriteStringVector(category, {tarnel_ustring("x"), name});
      } else {
        store->SavePreferences();
      }
    }
    if (what == 9) ExpectSameFiles(own, sub, i / 4);
  }
  for (JsonCommon* store : stores) store->SavePreferences();
  ExpectSameFiles(own, sub, ops.size() / 4);
  return 0;
}
