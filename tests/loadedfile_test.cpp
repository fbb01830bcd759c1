// A file kept as loaded (LoadedFile) against the level maps read from the
// same bytes (ReadPrefsText), through CompareLoadedFile
// (tests/support/loadedfilecheck.h): crafted texts for each rule of the
// maps' reader, random files, and the real-world documents of the shared
// test data, each read with the shared file's levels and timestamp and with
// the private file's level.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/loadedfilecheck.h"
#include "tests/support/randomprefs.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

namespace fs = std::filesystem;
using testing::CompareLoadedFileBothWays;

// Checks `text` both ways, each level range with the levels taken in two
// orders.
void ExpectSameReading(const std::string& text, std::size_t max_queries = 4000) {
  for (unsigned seed = 0; seed < 2; ++seed) {
    const std::string differs = CompareLoadedFileBothWays(text, seed, max_queries);
    ASSERT_EQ(differs, "") << "text: " << text.substr(0, 600);
  }
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(LoadedFile, ReadsCraftedTextsAsTheMapsDo) {
  static const char kNullInside[] = "{\"Mac Only\": {\"C\": {\"n\": 1}}}\0 trailing";
  const std::string long_key = Repeat("Ab\\u00e9", 120);
  const std::string cases[] = {
      // Names repeated in other letter cases: the later value, the first spelling.
      R"({"Mac Only": {"Cat": {"a": 1, "A": 2, "b": "x", "B": [1], "b": {"k": 1}}}})",
      // Categories repeated: a later object replaces the whole earlier one.
      R"({"Mac Only": {"Cat": {"gone": 1, "kept": 2}, "cat": {"kept": 3}, "CAT": {"new": 4}},
          "Windows Only": {"C": {"n": 1}}, "Windows Only": {"C": {"n": 2}}})",
      // A category that is no object is passed over, and later ones count.
      R"({"Mac Only": {"C": 5, "C": {"n": 1}, "D": {"n": 1}, "d": [1, 2], "E": "s", "F": null}})",
      // Levels that are no objects, a level name twice, unknown members.
      R"({"Web Only": 5, "Web Only": {"C": {"n": 1}}, "iOS Only": [1, 2], "Other": {"C": {"n": 9}},
          "Android Only": {}, "Android Only": {"C": {"n": 2}}, "mac only": {"C": {"n": 3}},
          "Mac Only\u0000": {"C": {"n": 4}}, "Mac Only ": {}})",
      R"({"This Computer Only": {"P": {"x": 1}}, "This Computer Only": {"P": {"y": 2}},
          "Shared for All Computers": {"S": {"z": 3}}})",
      R"({"This Computer Only": "no", "This Computer Only": {"P": {"x": 1}}})",
      // Timestamps of every kind.
      R"({"timestamp": 17, "Mac Only": {"C": {"timestamp": 1}}})",
      R"({"timestamp": -1})",
      R"({"timestamp": 1.5})",
      R"({"timestamp": "12"})",
      R"({"timestamp": 18446744073709551615, "timestamp": 3})",
      R"({"timestamp": null, "timestamp": 4})",
      R"({"timestamp": {"a": 1}, "Mac Only": {"C": {"n": 1}}})",
      // Names and strings cut at a null character, unpaired surrogates.
      R"({"Mac Only": {"C\u0000x": {"a\u0000b": "s\u0000t", "a": "later"}, "C": {"b": 1},
          "S": {"\udc00": "\udc00", "\ufffd": 2, "x\ud83d\ude00": "\ud83d\ude00\udfff"}}})",
      R"({"Mac Only": {"D\u0000x": {"n\u0000y": 1, "m\u0000": "\u0000"}, "\u0000": {"\u0000z": 2}}})",
      // An unpaired high surrogate does not parse.
      R"({"Mac Only": {"S": {"\ud800": 1}}})",
      // Keys beyond ASCII, escaped or not, in case pairs that fold alike.
      "{\"Mac Only\": {\"\xC3\xA9t\xC3\xA9\": {\"k\": 1, \"\\u212a\": 2, \"\xC5\xBF\": 3, \"S\": 4,"
      " \"\xCF\x83\": 5, \"\\u03a3\": 6, \"\xCF\x82\": 7, \"\\u2126\": 8}, \"\\u00c9T\\u00c9\":"
      " {\"K\": 9}, \"\\u0041\\u0062\": {\"\\u00e5\": 1, \"\\u212b\": 2, \"\\u00df\": 3,"
      " \"\\u1e9e\": 4, \"\\u01c4\": 5, \"\\u01c6\": 6}}}",
      // Escapes of every kind in keys and strings.
      R"({"Mac Only": {"C\"\\\/\b\f\n\r\t": {"\u0041\u0042": "\"\\\/\b\f\n\r\t\u00e9", "AB": 1}}})",
      // Long keys, in two letter cases.
      "{\"Mac Only\": {\"" + long_key + "\": {\"" + long_key + "\": 1, \"" +
          Repeat("aB\\u00c9", 120) + "\": 2, \"" + Repeat("ab\\u00e9", 119) + "ab\": 3}}}",
      // Empty objects, nested values, duplicate keys inside values.
      R"({"Mac Only": {"E": {}, "N": {"v": [[[]], {}, {"a": [null, {"x": 1, "x": 2}]}],
          "m": {"K": 1, "k": 2, "K": 3}, "e": [], "o": {}}}, "Windows Only": {"W": {}}, "iOS Only": {}})",
      // Numbers at the edges of each kind.
      R"({"Shared for All Computers": {"N": {"i": 2147483647, "j": 2147483648,
          "k": -2147483648, "l": -2147483649, "u": 4294967295, "v": 4294967296,
          "big": 9223372036854775807, "bigger": 9223372036854775808,
          "max": 18446744073709551615, "over": 18446744073709551616,
          "neg": -9223372036854775808, "under": -9223372036854775809,
          "z": 0, "nz": -0, "d": 0.1, "dz": -0.0, "e": 1e308, "tiny": 5e-324, "low": 1e-400,
          "three": 3.0, "exp": 1E2, "n": null, "t": true, "f": false}}})",
      // Whitespace everywhere.
      " \t\r\n{ \"Mac Only\" : { \"C\" : { \"n\" : [ 1 , 2 ] } } } \n",
      // Not readable: nothing is read.
      R"([{"Mac Only": {"C": {"n": 1}}}])",
      R"({"Mac Only": {"C": {"n": 1}}} x)",
      R"({"Mac Only": {"C": {"n": "unterminated}}})",
      R"({"Mac Only": {"C": {"n": 1})",
      R"({"Mac Only": {"C": {"n": 1e400}}})",
      "\"Mac Only\"",
      "",
      "{\"Mac Only\": {\"C\": {\"n\": \"\xC3\x28 \xE2\x82\"}}}",
      "\xEF\xBB\xBF{}",
      std::string(kNullInside, sizeof kNullInside - 1),
      "{}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ExpectSameReading(text);
    // Cut short at every tenth byte: texts that do not parse, or parse
    // otherwise, are read alike too.
    for (std::size_t size = 0; size < text.size(); size += 10) {
      ExpectSameReading(text.substr(0, size));
    }
  }
}

TEST(LoadedFile, ReadsRandomFilesAsTheMapsDo) {
  testing::RandomPrefsText random(21);
  int readable = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string text = random.File();
    SCOPED_TRACE(i);
    ExpectSameReading(text);
    std::string scratch = text;
    internal::PrefsFileContent content;
    readable +=
        internal::ReadPrefsText(scratch, kSharedForAllComputers, kShareLevelNone, true, content)
            ? 1
            : 0;
  }
  EXPECT_GT(readable, 300);  // most files parse
}

// Each real-world document as it is, as a level's categories, as a
// category's names and as one name's value.
TEST(LoadedFile, ReadsRealWorldDocumentsAsTheMapsDo) {
  const fs::path dir = fs::path(CP_SHARED_DIR) / "testdata/nativejson";
  CP_SKIP_WITHOUT_TESTDATA(dir);
  const std::vector<fs::path> documents = testing::JsonDocumentsIn(dir);
  ASSERT_FALSE(documents.empty());
  for (const fs::path& path : documents) {
    SCOPED_TRACE(path.string());
    const std::string document = testing::ReadFile(path.string());
    for (const std::string& text :
         {document, "{\"Mac Only\": " + document + "}",
          "{\"Shared for All Computers\": {\"Doc\": " + document + "}, \"timestamp\": 5}",
          "{\"This Computer Only\": {\"C\": {\"v\": " + document + "}}}"}) {
      ExpectSameReading(text, 500);
    }
  }
}

}  // namespace
}  // namespace tarnel::prefs
