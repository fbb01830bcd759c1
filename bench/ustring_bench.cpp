// Speed of the text conversions and of the case-insensitive ordering, which
// run for every key and every file the library reads or writes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/utils/ustring.h"

namespace {

using tarnel::utils::tarnel_ustring;

// Mostly ASCII, as preference files are: keys, numbers and punctuation.
std::string AsciiHeavyText(std::size_t size) {
  // The line is 80 bytes long and only whole lines are appended, so the text overshoots the
  // request: 16 yields 80 bytes and 4096 yields 4160.
  const std::string line =
      "    \"Workspace\\\\Trays\\\\Dialogs\\\\Layers\": {\"AutoSaveFreq\": 10, "
      "\"Name\": \"Caf\xC3\xA9\"},\n";
  std::string out;
  while (out.size() < size) out += line;
  return out;
}

// Every sequence length: 1, 2, 3 and 4 bytes.
std::string MixedText(std::size_t size) {
  // One piece takes 16 bytes in UTF-8 and 8 code units in UTF-16, where the 4-byte character
  // becomes a surrogate pair. The sizes registered below are multiples of 16, so they are met
  // exactly.
  const std::string piece = "a\xC3\xA9\xCE\xA3\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80 ";
  std::string out;
  while (out.size() < size) out += piece;
  return out;
}

// The caller builds the text before the loop starts, so the timing covers only the conversion and
// the destruction of its result.
void Utf8ToUtf16(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    tarnel_ustring s = tarnel_ustring::FromUtf8(bytes);
    benchmark::DoNotOptimize(s);
  }
  // Uses the real length rather than state.range(0), which keeps the rate right when the text
  // overshoots the request.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Utf16ToUtf8(benchmark::State& state, const std::string& bytes) {
  // Converted once, ahead of the loop, to keep the opposite direction out of the timing.
  const tarnel_ustring s = tarnel_ustring::FromUtf8(bytes);
  for (auto _ : state) {
    std::string out = s.utf8();
    benchmark::DoNotOptimize(out);
  }
  // Counts UTF-8 bytes here as well, so the rates of both directions can be compared for the same
  // text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Utf8ToUtf16_AsciiHeavy(benchmark::State& state) {
  Utf8ToUtf16(state, AsciiHeavyText(static_cast<std::size_t>(state.range(0))));
}
void BM_Utf8ToUtf16_Mixed(benchmark::State& state) {
  Utf8ToUtf16(state, MixedText(static_cast<std::size_t>(state.range(0))));
}
void BM_Utf16ToUtf8_AsciiHeavy(benchmark::State& state) {
  Utf16ToUtf8(state, AsciiHeavyText(static_cast<std::size_t>(state.range(0))));
}
void BM_Utf16ToUtf8_Mixed(benchmark::State& state) {
  Utf16ToUtf8(state, MixedText(static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_Utf8ToUtf16_AsciiHeavy)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Utf8ToUtf16_Mixed)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Utf16ToUtf8_AsciiHeavy)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Utf16ToUtf8_Mixed)->Arg(16)->Arg(4096)->Arg(1 << 20);

// Key lookups compare names that share a prefix and differ in case, the
// worst case for a case-insensitive map.
void BM_CompareNocase(benchmark::State& state) {
  const std::vector<tarnel_ustring> keys = {"AutoSaveFreq",
                                            "autosavefreq",
                                            "AutoSaveFrequency",
                                            "Workspace\\Trays\\Dialogs\\Layers",
                                            "WORKSPACE\\TRAYS\\DIALOGS\\LAYERS",
                                            "Caf\xC3\xA9",
                                            "CAF\xC3\x89",
                                            "\xCE\xA3\xCE\xA3"};
  for (auto _ : state) {
    // Adding up the results gives each comparison a use, so the compiler cannot drop the calls.
    int sum = 0;
    for (const auto& a : keys) {
      // Each of the 8 keys meets all 8, itself included, which makes 64 comparisons per iteration.
      for (const auto& b : keys) sum += a.compare_nocase(b);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size() * keys.size()));
}
BENCHMARK(BM_CompareNocase);

}  // namespace

BENCHMARK_MAIN();
