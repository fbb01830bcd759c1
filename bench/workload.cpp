/*
 * Generates repeatable sets of preferences in three sizes and has the real store write them to a
 * shared and a private JSON file, kept in a cache directory. EnsureWorkloadFiles reuses the files
 * while their stamp matches; otherwise MakeWorkload builds the set in memory and WriteThroughStore
 * sends it through WritePref. One Rng is handed through the value and name helpers, so adding,
 * removing or reordering a draw changes everything generated after it. The store is reached
 * through static calls, and writing a workload destroys the current instance.
 */
#include "bench/workload.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/keytable_internal.h"
#include "common/preferences/preferencesjson.h"

namespace bench {
namespace {

using tarnel::prefs::PreferencesJson;

// Bump when the generated data changes, so that cached files are rewritten.
constexpr int kGeneratorVersion = 1;
// Also the base for SampleKeys, which adds 1 to get a sequence of its own.
constexpr std::uint64_t kSeed = 0x5eed2026;

struct SizeShape {
  std::size_t total;       // preferences, the built-in keys included
  // Must not be zero for a real size, because MakeWorkload divides by it.
  std::size_t categories;  // categories of the keys that are not built in
};

SizeShape ShapeOf(Size size) {
  switch (size) {
    case Size::kTypical:
      return {572 + 1000, 100};
    case Size::kLarge:
      return {100000, 1000};
    case Size::kHuge:
      return {1000000, 10000};
  }
  return {0, 0};
}

// std::mt19937_64 is fully specified, so the draws below are the same on every
// standard library; the distributions of <random> are not, hence plain modulo.
class Rng {
 public:
  Rng() : engine_(kSeed) {}
  std::uint64_t Next() { return engine_(); }
  // Gives 0 to n - 1 and uses up one draw; n must not be zero.
  std::uint64_t Below(std::uint64_t n) { return engine_() % n; }

 private:
  std::mt19937_64 engine_;
};

// Some literals are split because a hex escape takes in every hex digit that follows: without the
// break, the "e" would become part of \x9F.
constexpr const char* kWords[] = {
    "Default",
    "Caf\xC3\xA9",
    "Gr\xC3\xB6\xC3\x9F"
    "e",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    "Millimetres",
    "\xCE\xA9mega",
    "Layer",
    "Section Plane",
    "Outline",
    "Sketchy Edges",
    "\xC3\x85ngstr\xC3\xB6m",
    "Shadow",
};

// Draws the word first, then the form, then a number in the forms that have one, so the count of
// draws depends on the form.
tarnel_ustring StringValue(Rng& rng) {
  char buffer[160];
  const char* word = kWords[rng.Below(std::size(kWords))];
  switch (rng.Below(4)) {
    case 0:
      // A Windows path: every backslash is escaped in the file.
      std::snprintf(buffer, sizeof buffer, "C:\\Users\\Modeller\\Documents\\%s\\model_%u.mdl", word,
                    static_cast<unsigned>(rng.Below(100000)));
      break;
    case 1:
      std::snprintf(buffer, sizeof buffer, "/Users/modeller/Library/%s/%u", word,
                    static_cast<unsigned>(rng.Below(100000)));
      break;
    case 2:
      std::snprintf(buffer, sizeof buffer, "%s", word);
      break;
    default:
      // The quotation marks have to be escaped in JSON, as the backslashes of the first form do.
      std::snprintf(buffer, sizeof buffer, "%s %u \"quoted\"", word,
                    static_cast<unsigned>(rng.Below(1000)));
      break;
  }
  return tarnel_ustring(buffer);
}

int IntValue(Rng& rng) {
  // The inner draw picks the range: one time in four up to 1999999999, otherwise up to 4999. Both
  // limits fit an int, and so do their negatives.
  const int magnitude = static_cast<int>(rng.Below(rng.Below(4) == 0 ? 2000000000u : 5000u));
  return rng.Below(5) == 0 ? -magnitude : magnitude;
}

double DoubleValue(Rng& rng) {
  switch (rng.Below(3)) {
    case 0:
      return static_cast<double>(rng.Below(400)) * 0.25;  // short texts: 12.5
    case 1:
      // Dividing by 7 rarely ends in a short decimal: a draw of 1000001 gives 1/7, or 0.142857
      // repeating.
      return (static_cast<double>(rng.Below(2000000)) - 1000000.0) / 7.0;  // 17 digits
    default:
      return static_cast<double>(rng.Below(1000)) * 1e-6;
  }
}

Variant RandomValue(Rng& rng) {
  // The limits below are cumulative: 40% ints, 20% doubles, 15% bools and 25% strings. A pick of
  // 59 is a double, 60 a bool.
  const std::uint64_t pick = rng.Below(100);
  if (pick < 40) return Variant(IntValue(rng));
  if (pick < 60) return Variant(DoubleValue(rng));
  if (pick < 75) return Variant(rng.Below(2) == 0);
  return Variant(StringValue(rng));
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A value of the kind a built-in key's name suggests: window geometry is
// integral, flags are bools, locations are strings.
Variant BuiltinValue(const std::string& category, const std::string& name, Rng& rng) {
  // The first matching test wins, so the order counts: a name such as "ShowPath" gets a string
  // here and never reaches the "Show" test. Matching is case-sensitive, so "Profile" does not
  // match "File".
  if (category == "File Locations" || Contains(name, "Path") || Contains(name, "Folder") ||
      Contains(name, "File") || Contains(name, "Dir")) {
    return Variant(StringValue(rng));
  }
  if (name == "x" || name == "y" || name == "Left" || name == "Top") {
    return Variant(static_cast<int>(rng.Below(3000)) - 600);  // off-screen is negative
  }
  // Leaving out the first letter lets "idth" match both "Width" and "width".
  if (name == "cx" || name == "cy" || Contains(name, "idth") || Contains(name, "eight") ||
      Contains(name, "Page") || Contains(name, "Units") || Contains(name, "Version") ||
      Contains(name, "Freq") || Contains(name, "Count")) {
    return Variant(static_cast<int>(rng.Below(2000)));
  }
  // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
  if (Contains(name, "Expand") || Contains(name, "Minimized") || name == "show" ||
      name == "sticky" || Contains(name, "Enabled") || Contains(name, "Visible") ||
      name.rfind("Export", 0) == 0 || name.rfind("Import", 0) == 0 || name.rfind("Show", 0) == 0 ||
      name.rfind("Use", 0) == 0 || name.rfind("always", 0) == 0 || name.rfind("Swap", 0) == 0) {
    return Variant(rng.Below(2) == 0);
  }
  if (Contains(name, "Scale") || Contains(name, "Size") || Contains(name, "Angle")) {
    return Variant(DoubleValue(rng));
  }
  return RandomValue(rng);
}

// Levels of the categories that are not built in: mostly private or shared
// for all computers, a tenth Mac only, a tenth spread over the other platforms.
EShareLevel CategoryLevel(std::size_t index) {
  switch (index % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
      return tarnel::prefs::kThisComputerOnly;
    case 8:
      return tarnel::prefs::kMacOnly;
    case 9: {
      constexpr EShareLevel kOthers[] = {tarnel::prefs::kWindowsOnly, tarnel::prefs::kWebOnly,
                                         tarnel::prefs::kIOSOnly, tarnel::prefs::kAndroidOnly};
      // The index is divided by 10 first because only 9, 19, 29 and so on get here. These give 0,
      // 1, 2, 3 and reach all four levels, while index % 4 would give just 1 and 3.
      return kOthers[(index / 10) % 4];
    }
    default:
      return tarnel::prefs::kSharedForAllComputers;
  }
}

// The index is part of the name, so no two categories coincide; index 2 gives
// "PluginSettings00002".
tarnel_ustring CategoryName(std::size_t index) {
  char buffer[96];
  switch (index % 4) {
    case 0:
      std::snprintf(buffer, sizeof buffer, "Workspace\\Trays\\Panels\\Panel%05zu", index);
      break;
    case 1:
      std::snprintf(buffer, sizeof buffer,
                    "Extensions\\\xC3\x9C"
                    "bersicht%05zu",
                    index);
      break;
    case 2:
      std::snprintf(buffer, sizeof buffer, "PluginSettings%05zu", index);
      break;
    default:
      std::snprintf(buffer, sizeof buffer, "Tools\\Measure\\Tool%05zu", index);
      break;
  }
  return tarnel_ustring(buffer);
}

// The form is random but the index is always in the name, so names stay distinct within a category
// whose indexes differ. Five draws in eight give the plain "Option" form.
tarnel_ustring PrefName(std::size_t index, Rng& rng) {
  char buffer[64];
  switch (rng.Below(8)) {
    case 0:
      std::snprintf(buffer, sizeof buffer,
                    "Gr\xC3\xB6\xC3\x9F"
                    "e%04zu",
                    index);
      break;
    case 1:
      std::snprintf(buffer, sizeof buffer, "Recent\\Item%04zu", index);
      break;
    case 2:
      std::snprintf(buffer, sizeof buffer, "\xE8\xA1\xA8\xE7\xA4\xBA%04zu", index);
      break;
    default:
      std::snprintf(buffer, sizeof buffer, "Option%04zu", index);
      break;
  }
  return tarnel_ustring(buffer);
}

// Returns false and leaves out untouched if the file cannot be opened; an empty file counts as
// success.
bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

}  // namespace

// The result is part of the cached file names, so changing a text makes EnsureWorkloadFiles look
// for different files.
const char* SizeName(Size size) {
  switch (size) {
    case Size::kTypical:
      return "typical";
    case Size::kLarge:
      return "large";
    case Size::kHuge:
      return "huge";
  }
  return "?";
}

std::vector<Pref> MakeWorkload(Size size) {
  const SizeShape shape = ShapeOf(size);
  Rng rng;
  std::vector<Pref> prefs;
  prefs.reserve(shape.total);
  // Built-in rows come first, in table order, and keep the level the table gives them.
  for (const auto& row : tarnel::prefs::GetCategoryNamePrefsData()) {
    Variant value = BuiltinValue(row.category.utf8(), row.name.utf8(), rng);
    prefs.push_back({row.category, row.name, std::move(value), row.data.level, true});
  }
  const std::size_t builtin = prefs.size();
  // The check keeps the unsigned subtraction from wrapping when the table alone has more rows than
  // the total.
  const std::size_t extra = shape.total > builtin ? shape.total - builtin : 0;
  const std::size_t per_category = extra / shape.categories;
  const std::size_t remainder = extra % shape.categories;
  for (std::size_t c = 0; c < shape.categories; ++c) {
    const tarnel_ustring category = CategoryName(c);
    const EShareLevel level = CategoryLevel(c);
    // Spreads the remainder over the first categories. With 572 built-in rows, kLarge has 99428
    // extra keys: 99 for each category and one more for the first 428.
    const std::size_t count = per_category + (c < remainder ? 1 : 0);
    for (std::size_t n = 0; n < count; ++n) {
      // A braced list is evaluated from left to right, so the name is drawn before the value on
      // every compiler. Function arguments in parentheses would not promise that.
      prefs.push_back({category, PrefName(n, rng), RandomValue(rng), level, false});
    }
  }
  return prefs;
}

// Returns indexes into prefs, so they fit only that same vector. Picks are made with replacement:
// an index can repeat, and count may exceed the number of int and string entries.
std::vector<std::size_t> SampleKeys(const std::vector<Pref>& prefs, std::size_t count) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < prefs.size(); ++i) {
    const int type = prefs[i].value.GetType();
    if (type == Variant::kInt || type == Variant::kString) candidates.push_back(i);
  }
  std::vector<std::size_t> sample;
  // Leaves early because the modulo below would otherwise divide by zero.
  if (candidates.empty()) return sample;
  std::mt19937_64 engine(kSeed + 1);
  sample.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    sample.push_back(candidates[engine() % candidates.size()]);
  return sample;
}

// The value is separate from pref.value, so a caller can write a different one under the same key
// and level.
void WritePref(tarnel::prefs::IPreferences& store, const Pref& pref, const Variant& value) {
  if (pref.builtin) {
    store.WriteVariant(pref.category, pref.name, value);
  } else {
    // A named object, so that it lives until WriteVariant has returned; a temporary would be gone
    // before the call.
    tarnel::prefs::ShareLevelOverride level(pref.level);
    store.WriteVariant(pref.category, pref.name, value);
  }
}

// Replaces both files and destroys any current store, so pointers obtained earlier from Get must
// not be used afterwards. The paths set here are not restored.
void WriteThroughStore(const std::vector<Pref>& prefs, const std::string& private_path,
                       const std::string& shared_path) {
  // Deleted before the store is given these paths, so no earlier contents are left there for it to
  // find.
  std::remove(private_path.c_str());
  std::remove(shared_path.c_str());
  PreferencesJson::Destroy();
  PreferencesJson::SetPaths(private_path.c_str(), shared_path.c_str(), "");
  PreferencesJson* store = PreferencesJson::Get();
  for (const Pref& pref : prefs) WritePref(*store, pref, pref.value);
  store->SavePreferences();
  PreferencesJson::SetSavePrefsFlag(false, false);
  PreferencesJson::Destroy();
}

// Returns the paths of the two files, generating them only when needed. Only the last level of
// cache_dir is created, so its parent must exist; the result of mkdir is ignored, as the directory
// is normally there after the first run.
WorkloadFiles EnsureWorkloadFiles(Size size, const std::string& cache_dir) {
  ::mkdir(cache_dir.c_str(), 0755);
  const std::string base = cache_dir + "/" + SizeName(size);
  WorkloadFiles files{base + "-shared.json", base + "-private.json"};
  const std::string stamp_path = base + ".stamp";
  const std::string stamp = "generator " + std::to_string(kGeneratorVersion) + "\n";
  std::string found;
  struct stat info {};
  // The cache counts only if the stamp matches exactly and both files exist; deleting any of the
  // three forces a rewrite.
  if (ReadWhole(stamp_path, found) && found == stamp &&
      ::stat(files.shared_path.c_str(), &info) == 0 &&
      ::stat(files.private_path.c_str(), &info) == 0) {
    return files;
  }
  // The stamp goes first and comes back last, so a run interrupted in between leaves none and the
  // next call starts over.
  std::remove(stamp_path.c_str());
  WriteThroughStore(MakeWorkload(size), files.private_path, files.shared_path);
  // The temporary stream is closed at the end of this statement, so the stamp is written out
  // before the return.
  std::ofstream(stamp_path, std::ios::binary) << stamp;
  return files;
}

}  // namespace bench
