// Deterministic preference workloads for the store benchmarks.
//
// Three sizes, each a fixed list of preferences (category, name, value, share
// level) drawn from one fixed seed, so every run and every machine measures the
// same data:
//   typical: the 572 built-in keys with realistic values plus 1,000 more in
//            100 categories;
//   large:   100,000 preferences, the built-in keys among them, the rest in
//            1,000 categories;
//   huge:    1,000,000 preferences likewise in 10,000 categories.
// Values mix 32-bit ints (some negative), doubles, bools and strings; some
// names hold non-ASCII characters and category names hold backslashes.
//
// The files are written through the store itself (writes, then
// SavePreferences), so they have exactly the layout and order the library
// writes.
#ifndef BENCH_WORKLOAD_H_
#define BENCH_WORKLOAD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/preferences/prefs.h"

namespace bench {

using tarnel::prefs::EShareLevel;
using tarnel::utils::tarnel_ustring;
using tarnel::utils::Variant;

enum class Size { kTypical, kLarge, kHuge };

inline constexpr Size kAllSizes[] = {Size::kTypical, Size::kLarge, Size::kHuge};

// Returns "typical", "large" or "huge".
const char* SizeName(Size size);

struct Pref {
  tarnel_ustring category;
  tarnel_ustring name;
  Variant value;
  EShareLevel level;
  // Listed in the built-in key table: its level comes from the table, so a
  // reader needs no share-level override.
  bool builtin;
};

// Returns the preferences of `size`, in generation order (not map order).
// Every (category, name) pair is distinct without regard to letter case.
std::vector<Pref> MakeWorkload(Size size);

// Returns `count` indices into `prefs`, drawn with a fixed seed, of
// preferences holding an int or a string; the same for every caller.
std::vector<std::size_t> SampleKeys(const std::vector<Pref>& prefs, std::size_t count);

struct WorkloadFiles {
  std::string shared_path;
  std::string private_path;
};

// Returns the shared and private files of `size` under `cache_dir`, writing
// them through the store first when they are missing or were made by another
// generator version. Leaves the JSON store singleton destroyed.
WorkloadFiles EnsureWorkloadFiles(Size size, const std::string& cache_dir);

// Writes `prefs` through a fresh JSON store singleton to the two paths and
// destroys the store again without a second save.
void WriteThroughStore(const std::vector<Pref>& prefs, const std::string& private_path,
                       const std::string& shared_path);

// Writes one preference through `store`, under the share-level override that
// non-built-in keys need.
void WritePref(tarnel::prefs::IPreferences& store, const Pref& pref, const Variant& value);

}  // namespace bench

#endif  // BENCH_WORKLOAD_H_
