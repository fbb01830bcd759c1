// A preference file from outside, through the JSON-file store. The input is
// both the shared and the private file; the store loads them, every value is
// read, written back and joined by values made from the file's strings, both
// files are saved, and a second store loads them: it must hold exactly what
// the first held in memory. The second then saves a change, and the first,
// reloading, must come to hold what the second holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utils/dictionary.h"
#include "fuzz/fuzzsupport.h"
#include "tests/support/storeprobe.h"

namespace {

using tarnel::fuzz::Describe;
using tarnel::fuzz::Finding;
using tarnel::fuzz::SameVariant;
using tarnel::prefs::EShareLevel;
using tarnel::prefs::kShareLevelNone;
using tarnel::testing::StoreProbe;
using tarnel::utils::tarnel_ustring;
using tarnel::utils::Variant;

struct Entry {
  tarnel_ustring category;
  tarnel_ustring name;
  Variant value;
};

std::vector<Entry> EntriesOf(const StoreProbe& store) {
  std::vector<Entry> entries;
  for (const auto& level : store.levels()) {
    for (const auto& [category, names] : level) {
      for (const auto& [name, value] : names) entries.push_back({category, name, value});
    }
  }
  return entries;
}

std::string LevelsText(const StoreProbe& store) {
  std::string out;
  for (int level = 0; level < kShareLevelNone; ++level) {
    for (const auto& [category, names] : store.levels()[level]) {
      for (const auto& [name, value] : names) {
        out += std::to_string(level) + " \"" + category.utf8() + "\" \"" + name.utf8() +
               "\" = " + Describe(value) + "\n";
      }
    }
  }
  return out;
}

// The strings of a value, its own and those inside it.
void CollectStrings(const Variant& value, std::vector<tarnel_ustring>& out) {
  if (value.GetType() == Variant::kString) out.push_back(value.GetString());
  if (value.GetType() == Variant::kVector) {
    for (const auto& element : value.GetVector()) CollectStrings(element, out);
  }
  if (value.GetType() == Variant::kMap) {
    for (const auto& [key, element] : value.GetMap()) {
      out.push_back(key);
      CollectStrings(element, out);
    }
  }
}

bool SameLevels(const StoreProbe& a, const StoreProbe& b) {
  for (int level = 0; level < kShareLevelNone; ++level) {
    const auto& x = a.levels()[level];
    const auto& y = b.levels()[level];
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (!(i->first == j->first) || i->second.size() != j->second.size()) return false;
      for (auto m = i->second.begin(), n = j->second.begin(); m != i->second.end(); ++m, ++n) {
        if (!(m->first == n->first) || !SameVariant(m->second, n->second)) return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tarnel::fuzz::ScratchFiles files =
      tarnel::fuzz::WriteScratchFiles(tarnel::fuzz::InputBytes(data, size));
  StoreProbe store(files.priv, files.shared);
  const std::vector<Entry> loaded = EntriesOf(store);
  std::vector<tarnel_ustring> strings;
  for (const auto& e : loaded) {
    if (tarnel::fuzz::HoldsNonFinite(e.value)) Finding("a loaded double is not finite");
    // Every typed read, on every pair the files hold.
    store.ReadVariant(e.category, e.name);
    store.ReadInt(e.category, e.name, 0);
    store.ReadDouble(e.category, e.name, 0);
    store.ReadBool(e.category, e.name, false);
    store.ReadString(e.category, e.name, tarnel_ustring());
    store.IsPreferenceSet(e.category, e.name);
    std::vector<tarnel_ustring> vector;
    store.ReadStringVector(e.category, vector);
    tarnel::utils::Dictionary dictionary;
    store.ReadDictionary(e.category, dictionary);
    strings.push_back(e.category);
    strings.push_back(e.name);
    CollectStrings(e.value, strings);
  }
  // Each value written again under its own key: the pair moves to its key's
  // level, which may be another than the file's.
  for (const auto& e : loaded) store.WriteVariant(e.category, e.name, e.value);
  // The file's strings as keys and values, as a host might copy them around.
  // A key or value the file cannot hold is refused and stores nothing.
  const tarnel_ustring category = tarnel_ustring::FromUtf8("Fuzz");
  for (std::size_t i = 0; i < strings.size() && i < 64; ++i) {
    const tarnel_ustring& s = strings[i];
    if (store.WriteString(s, s, s) && !(store.ReadString(s, s, tarnel_ustring()) == s)) {
      Finding("a string written as its own key reads back differently", s.utf8());
    }
    store.WriteString(category, s, s);
  }
  store.WriteStringVector(
      tarnel_ustring::FromUtf8("FuzzVector"),
      std::vector<tarnel_ustring>(strings.begin(),
                                  strings.begin() + std::min<std::size_t>(strings.size(), 16)));
  store.SavePreferences();
  // The scratch folder is the target's own: nothing there makes a save fail.
  if (!store.LastSaveError().empty()) Finding("a save fails", store.LastSaveError().utf8());
  if (!store.ReloadChangedFiles().empty()) Finding("a reload right after a save finds changes");

  StoreProbe reloaded(files.priv, files.shared);
  if (!SameLevels(store, reloaded)) {
    Finding("the saved files load as other values than memory held",
            "memory, then reloaded:\n" +
                tarnel::fuzz::FirstDifference(LevelsText(store), LevelsText(reloaded)));
  }
  // A second store, as another process would, changes a value and saves; the
  // first takes that in and then holds what the second holds.
  reloaded.WriteString(tarnel_ustring::FromUtf8("FuzzOther"), tarnel_ustring::FromUtf8("Name"),
                       strings.empty() ? tarnel_ustring() : strings.front());
  reloaded.SavePreferences();
  store.ReloadChangedFiles();
  if (!SameLevels(store, reloaded)) {
    Finding("a store that took in another's save holds other values",
            "this store, then the other:\n" +
                tarnel::fuzz::FirstDifference(LevelsText(store), LevelsText(reloaded)));
  }
  return 0;
}
