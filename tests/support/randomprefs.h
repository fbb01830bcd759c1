// RandomPrefsText: preference files drawn at random, to read two ways and
// compare. Keys come from a small alphabet of pieces in several letter cases
// (ASCII, Latin, Greek, the Kelvin and long-s signs that fold to ASCII),
// escaped or not, so that names and categories repeat in other spellings; and
// now and then with a null character (where the files cut them), an unpaired
// low surrogate (an unpaired high one does not parse), or hundreds of bytes. Values are of every
// kind, numbers at the edges of each integer type and of doubles. Levels and categories are
// sometimes no objects, level names repeat, "timestamp" comes in every form,
// and a few texts are damaged so that they do not parse.
//
// Header only, without GoogleTest, so that the fuzz targets build it too.
#ifndef TESTS_SUPPORT_RANDOMPREFS_H_
#define TESTS_SUPPORT_RANDOMPREFS_H_

#include <cstddef>
#include <random>
#include <string>

namespace tarnel::testing {

class RandomPrefsText {
 public:
  // With `few_keys`, every key is one piece of a few (kFewPieces), so that
  // a test's operations on those keys meet what the files hold.
  explicit RandomPrefsText(unsigned seed, bool few_keys = false)
      : rng_(seed), few_keys_(few_keys) {}

  // The pieces of keys, as JSON writes them: raw UTF-8 or escaped.
  static constexpr const char* kKeyPieces[] = {"a",
                                               "A",
                                               "\\u0041",
                                               "b",
                                               "B",
                                               "\xC3\xA9" /* é */,
                                               "\\u00c9" /* É */,
                                               "k",
                                               "K",
                                               "\\u212a" /* Kelvin */,
                                               "\xE2\x84\xAA" /* Kelvin */,
                                               "s",
                                               "S",
                                               "\xC5\xBF" /* long s */,
                                               "\\u03c3" /* σ */,
                                               "\xCE\xA3" /* Σ */,
                                               "\xCF\x82" /* ς */};
  static constexpr const char* kFewPieces[] = {"a",       "A",        "\\u0041", "k", "K",
                                               "\\u212a", "\xC3\xA9", "\\u00c9", "s", "\xC5\xBF"};
  // Rare pieces: cut at, mended, or escaped characters.
  static constexpr const char* kOddPieces[] = {"\\u0000", "\\u0000x", "\\udfff", "\\udc00",
                                               "\\\"",    "\\\\",     "\\n",     "\\ud83d\\ude00",
                                               " ",       "\\/",      "\\u00E9"};

  // Returns a new file's text.
  std::string File() {
    std::string out = "{";
    // A file of few keys holds more of them, so that they repeat.
    for (int m = few_keys_ ? 3 + Pick(6) : Pick(6); m > 0; --m) {
      if (out.size() > 1) out += ",";
      out += Space();
      if (Pick(8) == 0) {
        out += "\"timestamp\":" + Timestamp();
        continue;
      }
      out += LevelName() + ":" + Space();
      out += Pick(8) == 0 ? Value(2) : Level();
    }
    out += "}";
    switch (Pick(40)) {
      case 0:
        return out.substr(0, static_cast<std::size_t>(Pick(static_cast<int>(out.size()))));
      case 1:
        return "[" + out + "]";
      case 2:
        return out + " x";
      case 3:
        return out + std::string(1, '\0') + "{}";
      default:
        return out;
    }
  }

  // Returns a key of one to three pieces, as a JSON string.
  std::string Key() {
    std::string key = "\"";
    if (few_keys_) {
      key += kFewPieces[Pick(std::size(kFewPieces))];
      if (Pick(16) == 0) key += "\\u0000x";
      return key + "\"";
    }
    if (Pick(40) == 0) {
      // A long key, once in one letter case, once in another.
      const char* piece = Pick(2) == 0 ? "a" : "A";
      for (int i = 0; i < 300; ++i) key += piece;
    }
    for (int i = 1 + (Pick(3) == 0 ? Pick(3) : 0); i > 0; --i) {
      key += Pick(16) == 0 ? kOddPieces[Pick(std::size(kOddPieces))]
                           : kKeyPieces[Pick(std::size(kKeyPieces))];
    }
    return key + "\"";
  }

  // Returns a value of any kind; objects and arrays only above depth 3.
  std::string Value(int depth) {
    static const char* const kNumbers[] = {"0",
                                           "-0",
                                           "1",
                                           "-1",
                                           "2147483647",
                                           "2147483648",
                                           "-2147483648",
                                           "-2147483649",
                                           "4294967295",
                                           "4294967296",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-9223372036854775808",
                                           "-9223372036854775809",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "123456789012345678901234567890",
                                           "0.5",
                                           "-0.0",
                                           "0.0",
                                           "1e308",
                                           "-1.7976931348623157e308",
                                           "5e-324",
                                           "2.2250738585072014e-308",
                                           "1e-400",
                                           "3.0",
                                           "1E2",
                                           "-1.5e-3",
                                           "0.1"};
    switch (Pick(depth >= 3 ? 5 : 7)) {
      case 0:
        return Pick(3) == 0 ? "null" : Pick(2) == 0 ? "true" : "false";
      case 1:
      case 2:
        return kNumbers[Pick(std::size(kNumbers))];
      case 3:
      case 4: {
        std::string s = "\"";
        for (int i = Pick(4); i > 0; --i) {
          s += Pick(4) == 0 ? kOddPieces[Pick(std::size(kOddPieces))]
                            : kKeyPieces[Pick(std::size(kKeyPieces))];
        }
        return s + "\"";
      }
      case 5: {
        std::string s = "[";
        for (int i = Pick(4); i > 0; --i) s += (s.size() > 1 ? "," : "") + Value(depth + 1);
        return s + "]";
      }
      default: {
        std::string s = "{";
        for (int i = Pick(4); i > 0; --i) {
          s += (s.size() > 1 ? "," : "") + Key() + ":" + Value(depth + 1);
        }
        return s + "}";
      }
    }
  }

 private:
  static constexpr const char* kLevelNames[] = {
      "\"This Computer Only\"", "\"Shared for All Computers\"",
      "\"Windows Only\"",       "\"Mac Only\"",
      "\"Web Only\"",           "\"iOS Only\"",
      "\"Android Only\"",       "\"mac only\"",
      "\"Mac Only\\u0000\"",    "\"Other\""};

  std::string LevelName() { return kLevelNames[Pick(std::size(kLevelNames))]; }

  std::string Timestamp() {
    static const char* const kStamps[] = {
        "17", "0", "18446744073709551615", "-1", "1.5", "\"12\"", "null", "{}", "[3]"};
    return kStamps[Pick(std::size(kStamps))];
  }

  // A level's object: categories, most of them objects of names.
  std::string Level() {
    std::string out = "{";
    for (int c = few_keys_ ? 1 + Pick(7) : Pick(5); c > 0; --c) {
      if (out.size() > 1) out += ",";
      out += Space() + Key() + ":";
      if (Pick(10) == 0) {
        out += Value(2);
        continue;
      }
      out += "{";
      for (int n = Pick(few_keys_ ? 8 : 6); n > 0; --n) {
        if (out.back() != '{') out += ",";
        out += Key() + ":" + Space() + Value(0);
      }
      out += "}";
    }
    return out + "}";
  }

  std::string Space() {
    static const char* const kSpaces[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
    return kSpaces[Pick(std::size(kSpaces))];
  }

  int Pick(std::size_t n) { return static_cast<int>(rng_() % n); }
  int Pick(int n) { return Pick(static_cast<std::size_t>(n > 0 ? n : 1)); }

  std::mt19937 rng_;
  bool few_keys_ = false;
};

}  // namespace tarnel::testing

#endif  // TESTS_SUPPORT_RANDOMPREFS_H_
