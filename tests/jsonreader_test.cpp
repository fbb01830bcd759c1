// The JSON reader: numbers as a correct parser reads them (checked against
// strtod in the C locale), and the same accepted texts, error codes and error
// offsets as the JSON library's iterative parser, whose positions `prefs
// check` has always reported.
#include <gtest/gtest.h>
#include <locale.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/json/document.h"
#include "common/json/jsonreader_internal.h"
#include "common/json/jsontext_internal.h"
#include "common/json/jsonvariant_internal.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel::json {
namespace {

using internal::ReadError;
using internal::ReadJson;
using internal::ReadResult;
using testing::DamageText;
using utils::tarnel_ustring;
using utils::Variant;

// strtod of the C locale, whatever the process's locale is.
double CStrtod(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Counts the events of a text and keeps the value of its one number.
class NumberSink final : public internal::IgnoringSink {
 public:
  // An integer is converted as strtod would round it.
  bool Int64(std::int64_t v) override { return Count(static_cast<double>(v)); }
  bool Uint64(std::uint64_t v) override { return Count(static_cast<double>(v)); }
  bool Double(double v, std::string_view) override { return Count(v); }

  double value = 0;
  int numbers = 0;

 private:
  bool Count(double v) {
    value = v;
    ++numbers;
    return true;
  }
};

// Reads `[text]` and returns the double it holds, or nullopt when the text is
// refused (with the error in `error`).
std::optional<double> ReadDouble(const std::string& text, ReadResult* error = nullptr) {
  std::string json = "[" + text + "]";
  NumberSink sink;
  const ReadResult result = ReadJson(json, sink);
  if (error != nullptr) *error = result;
  if (!result.ok()) return std::nullopt;
  EXPECT_EQ(sink.numbers, 1);
  return sink.value;
}

bool SameDouble(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct NumberCase {
  std::string text;
  double value;  // what it must load as; infinity: the text fails to load
};

std::vector<NumberCase> NumberTable() {
  const double kInf = std::numeric_limits<double>::infinity();
  const std::string zeros330(330, '0');
  std::vector<NumberCase> cases = {
      // Texts that crashed the host or were misread by the JSON library.
      {"227092553.9613855779510530695637e-342", 0.0},
      {"0." + zeros330 + "1", 0.0},  // 1e-331 is below the smallest subnormal
      {"0." + std::string(300, '0') + "1", 1e-301},
      {"0." + zeros330, 0.0},
      {"1" + std::string(400, '0') + "e-400", 1.0},
      {"0.00000000000000000000000000", 0.0},
      {"-0.000000000000000000000000000000000000000000000000", -0.0},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000", 0.0},
      {"0e308", 0.0},
      {"0e400", 0.0},
      {"-0e-400", -0.0},
      {"18446744073709551615.5", 18446744073709551615.5},
      // Subnormals, and what rounds to zero below them.
      {"2.4e-324", 0.0},
      {"2.4703282292062327e-324", 0.0},
      {"2.4703282292062328e-324", 5e-324},
      {"5e-324", 5e-324},
      {"-5e-324", -5e-324},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123e-10000000", 0.0},
      // The overflow edge: the largest double loads, anything that rounds
      // beyond it does not.
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"-1.7976931348623157e308", -1.7976931348623157e308},
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", kInf},
      {"1e400", kInf},
      {"-1e400", kInf},
      {"1" + std::string(400, '0'), kInf},
      {"123e10000000", kInf},
      // Negative zero, and integers too large for 64 bits.
      {"-0.0", -0.0},
      {"-0e0", -0.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"0.1", 0.1},
      {"1E+2", 100.0},
  };
  // Around the edges of what one exact multiplication or division converts:
  // 2^53 as the digits' value, nineteen digits, powers of ten up to 10^22.
  for (const char* text :
       {"900719925474099.2", "900719925474099.3", "-9007199254740.993", "9007199254740992.0",
        "1.234567890123456789", "0.1234567890123456789e5", "1e22", "1.0e23", "-3.5e22", "4.35e-20",
        "4.35e-21", "0.1e-21", "1.5e-22", "17976931348623157e-22", "0.0e-22",
        "123456789012345678.9e-3"}) {
    cases.push_back({text, CStrtod(text)});
  }
  // Mantissas of 19 to 800 digits, with a point and exponents around them.
  std::mt19937 rng(19);
  for (const int digits : {19, 20, 25, 40, 100, 400, 767, 768, 769, 800}) {
    std::string mantissa;
    for (int i = 0; i < digits; ++i)
      mantissa += static_cast<char>('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
    for (const std::string& text :
         {mantissa + "e0", mantissa.substr(0, 1) + "." + mantissa.substr(1), "0." + mantissa,
          mantissa + "e-" + std::to_string(digits + 300),
          "-" + mantissa + "e-" + std::to_string(digits)}) {
      const double expected = CStrtod(text);
      cases.push_back({text, std::isinf(expected) ? kInf : expected});
    }
  }
  return cases;
}

TEST(JsonNumbers, TableLoadsAsStrtodReadsIt) {
  for (const NumberCase& c : NumberTable()) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const double strtod_value = CStrtod(c.text);
    ReadResult result;
    const std::optional<double> read = ReadDouble(c.text, &result);
    if (std::isinf(c.value)) {
      EXPECT_TRUE(std::isinf(strtod_value));
      ASSERT_FALSE(read);
      EXPECT_EQ(result.error, ReadError::kNumberTooBig);
      EXPECT_EQ(result.offset, 1u);  // the number's first byte
      Document doc;
      EXPECT_FALSE(doc.Load(tarnel_ustring::FromUtf8("[" + c.text + "]")));
      continue;
    }
    EXPECT_TRUE(SameDouble(strtod_value, c.value)) << strtod_value;
    ASSERT_TRUE(read);
    EXPECT_TRUE(SameDouble(*read, c.value)) << *read;
    // The document model and the store's files read the same value.
    Document doc;
    ASSERT_TRUE(doc.Load(tarnel_ustring::FromUtf8("{\"n\": " + c.text + "}")));
    const Variant loaded = doc["n"].ToVariant();
    if (loaded.GetType() == Variant::kDouble) {
      EXPECT_TRUE(SameDouble(static_cast<double>(loaded), c.value));
    } else {
      ADD_FAILURE() << "not a double: type " << loaded.GetType();
    }
  }
}

TEST(JsonNumbers, StoreFilesReadTheSameValues) {
  testing::TempHome home;
  const std::vector<NumberCase> cases = NumberTable();
  std::string text = "{\"This Computer Only\": {\"N\": {";
  int count = 0;
  for (const NumberCase& c : cases) {
    if (std::isinf(c.value)) continue;
    text += (count > 0 ? ", \"n" : "\"n") + std::to_string(count) + "\": " + c.text;
    ++count;
  }
  text += "}}}";
  testing::WriteFile(home.File("private.json"), text);

  testing::StoreProbe store(home.path(),
                            testing::ProbeSetup{.load = false, .save_at_teardown = true});
  store.LoadPrivatePreferences();
  int index = 0;
  for (const NumberCase& c : cases) {
    if (std::isinf(c.value)) continue;
    SCOPED_TRACE(c.text.substr(0, 80));
    const double read =
        store.ReadDouble("N", tarnel_ustring::FromUtf8("n" + std::to_string(index++)), 42.0);
    EXPECT_TRUE(SameDouble(read, c.value)) << read;
  }
}

TEST(JsonNumbers, IntegersKeepTheirKinds) {
  struct IntegerCase {
    const char* text;
    int type;
    bool is_double;
    const char* written;  // by ToString, inside the brackets
  };
  const IntegerCase cases[] = {
      {"0", Variant::kInt, false, "0"},
      {"-0", Variant::kInt, false, "0"},
      {"4294967295", Variant::kInt64, false, "4294967295"},  // unsigned int above INT_MAX
      {"4294967296", Variant::kInt64, false, "4294967296"},
      {"-2147483648", Variant::kInt, false, "-2147483648"},
      {"-2147483649", Variant::kInt64, false, "-2147483649"},
      {"18446744073709551615", Variant::kInt64, false, "18446744073709551615"},
      {"-9223372036854775808", Variant::kInt64, false, "-9223372036854775808"},
      {"18446744073709551616", Variant::kDouble, true, "18446744073709552000.0"},
      {"1.0", Variant::kDouble, true, "1.0"},
      {"1e2", Variant::kDouble, true, "100.0"},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.text);
    Document doc;
    ASSERT_TRUE(doc.Load(tarnel_ustring::FromUtf8(std::string("[") + c.text + "]")));
    EXPECT_EQ(doc.AsValue()[0].ToVariant().GetType(), c.type);
    EXPECT_EQ(doc.AsValue()[0].IsDouble(), c.is_double);
    tarnel_ustring out;
    doc.ToString(out);
    EXPECT_EQ(out.utf8(), std::string("[") + c.written + "]");
  }
}

// Random digit strings: any length of mantissa, a point anywhere, exponents
// that reach beyond both ends of the doubles.
TEST(JsonNumbers, RandomDigitStringsReadAsStrtodReadsThem) {
  std::mt19937_64 rng(2024);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    if (rng() % 2) text += '-';
    const int digits = 1 + static_cast<int>(rng() % (round % 10 == 0 ? 800 : 30));
    std::string mantissa;
    for (int i = 0; i < digits; ++i) mantissa += static_cast<char>('0' + rng() % 10);
    // JSON allows no leading zero before other digits.
    const std::size_t point = rng() % (mantissa.size() + 1);
    std::string integer = point == 0 ? "0" : mantissa.substr(0, point);
    if (integer.size() > 1 && integer[0] == '0') integer[0] = '1' + rng() % 9;
    text += integer;
    if (point < mantissa.size()) text += "." + mantissa.substr(point);
    if (rng() % 3 != 0) {
      text += rng() % 2 ? 'e' : 'E';
      const long exponent = static_cast<long>(rng() % 1400) - 700;
      text += std::to_string(exponent);
    }
    SCOPED_TRACE(text);
    const double expected = CStrtod(text);
    ReadResult result;
    const std::optional<double> read = ReadDouble(text, &result);
    if (std::isinf(expected)) {
      ASSERT_FALSE(read);
      ASSERT_EQ(result.error, ReadError::kNumberTooBig);
    } else {
      ASSERT_TRUE(read) << internal::ReadErrorText(result.error);
      // An integer text is an integer: "-0" is zero, without a sign.
      const bool integer = text.find_first_of(".eE") == std::string::npos;
      ASSERT_TRUE(SameDouble(*read, expected) || (integer && *read == expected))
          << *read << " vs " << expected;
    }
  }
}

// Random doubles, written as the library writes them and with 17 digits.
TEST(JsonNumbers, RandomDoublesReadBackBitForBit) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20000; ++round) {
    double value;
    do {
      value = std::bit_cast<double>(rng());
    } while (!std::isfinite(value));
    Document doc;
    Value number = doc.MakeValue();
    number.SetDouble(value);
    doc.AddMember("n", number);
    tarnel_ustring compact;
    doc.ToString(compact);
    const std::string text_written = compact.utf8();  // {"n":TEXT}
    const std::string written = text_written.substr(5, text_written.size() - 6);
    char full[40];
    std::snprintf(full, sizeof full, "%.17g", value);
    for (const std::string& text : {written, std::string(full)}) {
      SCOPED_TRACE(text);
      const std::optional<double> read = ReadDouble(text);
      ASSERT_TRUE(read);
      // Zero is written "0.0" whatever its sign.
      ASSERT_TRUE(SameDouble(*read, value) || (value == 0 && *read == 0));
    }
  }
}

// Every number of the real-world documents (canada.json alone holds 111,080
// doubles) reads as strtod reads its text.
TEST(JsonNumbers, RealWorldDocumentsReadAsStrtodReadsThem) {
  class CheckEveryDouble final : public internal::IgnoringSink {
   public:
    bool Double(double value, std::string_view text) override {
      ++doubles;
      if (!SameDouble(value, CStrtod(std::string(text)))) wrong.emplace_back(text);
      return true;
    }
    int doubles = 0;
    std::vector<std::string> wrong;
  };
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(CP_SHARED_DIR) / "testdata/nativejson";
  CP_SKIP_WITHOUT_TESTDATA(dir);
  int doubles = 0;
  for (const char* name : {"canada.json", "citm_catalog.json", "twitter.json"}) {
    SCOPED_TRACE(name);
    std::string text = testing::ReadFile((dir / name).string());
    ASSERT_FALSE(text.empty());
    CheckEveryDouble sink;
    ASSERT_TRUE(ReadJson(text, sink).ok());
    EXPECT_TRUE(sink.wrong.empty()) << sink.wrong.size() << " wrong, first " << sink.wrong.front();
    doubles += sink.doubles;
  }
  EXPECT_GT(doubles, 111000);
}

// --- The same texts, errors and offsets as the JSON library's parser. ---

ReadError FromLibraryCode(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorNone:
      return ReadError::kNone;
    case rapidjson::kParseErrorDocumentEmpty:
      return ReadError::kDocumentEmpty;
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return ReadError::kRootNotSingular;
    case rapidjson::kParseErrorValueInvalid:
      return ReadError::kValueInvalid;
    case rapidjson::kParseErrorObjectMissName:
      return ReadError::kObjectMissName;
    case rapidjson::kParseErrorObjectMissColon:
      return ReadError::kObjectMissColon;
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return ReadError::kObjectMissCommaOrCurlyBracket;
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return ReadError::kArrayMissCommaOrSquareBracket;
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return ReadError::kStringUnicodeEscapeInvalidHex;
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return ReadError::kStringUnicodeSurrogateInvalid;
    case rapidjson::kParseErrorStringEscapeInvalid:
      return ReadError::kStringEscapeInvalid;
    case rapidjson::kParseErrorStringMissQuotationMark:
      return ReadError::kStringMissQuotationMark;
    case rapidjson::kParseErrorNumberTooBig:
      return ReadError::kNumberTooBig;
    case rapidjson::kParseErrorNumberMissFraction:
      return ReadError::kNumberMissFraction;
    case rapidjson::kParseErrorNumberMissExponent:
      return ReadError::kNumberMissExponent;
    default:
      return ReadError::kStopped;
  }
}

// Expects the reader's outcome on `text` to be the library's, but where the
// reader is right and the library is not: numbers the library's scanner calls
// too big that are not, and texts nested deeper than the reader takes.
void ExpectLibraryOutcome(const std::string& text) {
  rapidjson::Document library;
  library.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
  std::string scratch = text;
  internal::IgnoringSink sink;
  const ReadResult ours = ReadJson(scratch, sink);
  if (ours.error == ReadError::kTooDeep) return;
  if (library.HasParseError()) {
    const ReadError expected = FromLibraryCode(library.GetParseError());
    if (expected == ReadError::kNumberTooBig && ours.error != ReadError::kNumberTooBig) return;
    EXPECT_EQ(ours.error, expected) << internal::ReadErrorText(ours.error);
    EXPECT_EQ(ours.offset, library.GetErrorOffset());
  } else if (library.IsObject() || library.IsArray()) {
    EXPECT_TRUE(ours.ok()) << internal::ReadErrorText(ours.error) << " at " << ours.offset;
  } else {
    EXPECT_EQ(ours.error, ReadError::kRootNotContainer);
    EXPECT_EQ(ours.offset, text.find_first_not_of(" \t\r\n"));
  }
}

TEST(JsonReader, ErrorsAndOffsetsOfTheParsingSuite) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(CP_SHARED_DIR) / "testdata/JSONTestSuite/test_parsing";
  CP_SKIP_WITHOUT_TESTDATA(dir);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    ExpectLibraryOutcome(testing::ReadFile(entry.path().string()));
    ++files;
  }
  EXPECT_GT(files, 300);
}

TEST(JsonReader, ErrorsAndOffsetsOfDamagedTexts) {
  const std::string base =
      "{\n    \"Mac Only\": {\n        \"Cat\\\\x\": {\n            \"a\": [1, -2.5e-3, true, "
      "false, null],\n            \"b\": \"t\\u00e9xt \\ud83d\\ude00 \\n\",\n            "
      "\"c\": {\"d\": {}, \"e\": []}\n        }\n    },\n    \"timestamp\": 1700000000000\n}";
  static const char kBytes[] = "{}[]\",:\\ 0-1.e9Etfnlrsu+\x00\xc3\xa9\x01\t\n";
  std::mt19937 rng(11);
  for (int round = 0; round < 5000; ++round) {
    std::string text = base;
    DamageText(text, rng, std::string_view(kBytes, sizeof kBytes - 1));
    SCOPED_TRACE(text);
    ExpectLibraryOutcome(text);
  }
}

// Collects the strings a text holds, as the reader hands them on.
class StringSink final : public internal::IgnoringSink {
 public:
  bool String(std::string_view utf8) override {
    strings.emplace_back(utf8);
    return true;
  }
  std::vector<std::string> strings;
};

// Plain runs of a string are passed in blocks: whatever ends a run (an
// escape, the closing quotation mark, a control byte, the end of the text)
// and bytes beyond ASCII are met at every offset of a block and of the text,
// after escapes that have made the decoded string shorter, and decode as the
// library decodes them; runs of spaces around the text end anywhere as well.
TEST(JsonReader, StringsDecodeAlikeWhereverTheirRunsEnd) {
  const std::string pieces[] = {
      "\\\"",    "\\\\", "\\n", "\\u00e9", "\\ud83d\\ude00", "\xC3\xA9",       "\x7F",
      "\\u0000", "\x01", "\"",  "\\x",     "\\u00",          "\xE2\x82\xAC\\t"};
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN";
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= 40; ++at) {
      for (const bool escaped_before : {false, true}) {
        for (const std::size_t pad : {0, 1, 3, 17}) {
          const std::string body = (escaped_before ? "\\t" : "") + filler.substr(0, at) + piece +
                                   filler.substr(at, 40 - at);
          for (const bool closed : {true, false}) {
            const std::string text = std::string(pad, ' ') + "[\"" + body +
                                     (closed ? "\"]" + std::string(pad, ' ') : "");
            SCOPED_TRACE(::testing::Message() << "piece " << piece << " at " << at << " pad " << pad
                                              << (closed ? "" : " unclosed"));
            ExpectLibraryOutcome(text);
            rapidjson::Document library;
            library.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
            if (library.HasParseError()) continue;
            std::string scratch = text;
            StringSink sink;
            ASSERT_TRUE(ReadJson(scratch, sink).ok());
            ASSERT_EQ(sink.strings.size(), 1u);
            EXPECT_EQ(sink.strings[0],
                      std::string(library[0].GetString(), library[0].GetStringLength()));
          }
        }
      }
    }
  }
}

TEST(JsonReader, DepthLimitIsTheBracketBeyondIt) {
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  std::string text = ok;
  internal::IgnoringSink sink;
  EXPECT_TRUE(ReadJson(text, sink).ok());
  text = " " + std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const ReadResult deep = ReadJson(text, sink);
  EXPECT_EQ(deep.error, ReadError::kTooDeep);
  EXPECT_EQ(deep.offset, kMaxDepth + 1);
}

// --- The reader piped straight into the writers and the builder. ---

// Returns the text the writer makes of the reader's events on `text`.
std::string Piped(const std::string& text, bool pretty) {
  std::string scratch = text;
  std::string out;
  internal::TextWriter writer(out, pretty);
  EXPECT_TRUE(ReadJson(scratch, writer).ok());
  return out;
}

// Piped, the reader and the writer give the canonical text the document model
// writes, compact and indented, and that text is a fixed point of the pipe;
// piped into the builder, the reader gives the document's Variant.
void ExpectPipedAsTheDocumentModel(const std::string& text) {
  Document doc;
  ASSERT_TRUE(doc.Load(tarnel_ustring::FromUtf8(text)));
  for (const bool pretty : {false, true}) {
    SCOPED_TRACE(pretty ? "indented" : "compact");
    tarnel_ustring canonical;
    pretty ? doc.ToPrettyString(canonical) : doc.ToString(canonical);
    const std::string piped = Piped(text, pretty);
    EXPECT_EQ(piped, canonical.utf8());
    EXPECT_EQ(Piped(piped, pretty), piped);
  }
  std::string scratch = text;
  internal::VariantBuilder builder;
  ASSERT_TRUE(ReadJson(scratch, builder).ok());
  ASSERT_TRUE(builder.done());
  EXPECT_TRUE(builder.Take() == doc.AsValue().ToVariant());
}

TEST(JsonReader, PipedIntoTheWriterGivesTheCanonicalText) {
  const std::string texts[] = {
      "{}",
      " [ ] ",
      "{\"a\":{\"b\":[],\"c\":{}},\"d\":[[1,-2],[true,false,null]]}",
      "[0, -0, 18446744073709551615, -9223372036854775808, 18446744073709551616, 1E2, -0.0, 2.50]",
      "{\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\u0001\":\"\\\"\\\\x\\u0000y\"}",
      "{\"same\":1,\"same\":2}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ExpectPipedAsTheDocumentModel(text);
  }
  const std::filesystem::path dir = std::filesystem::path(CP_SHARED_DIR) / "testdata/nativejson";
  CP_SKIP_WITHOUT_TESTDATA(dir);
  for (const char* name : {"canada.json", "citm_catalog.json", "twitter.json",
                           "roundtrip/roundtrip05.json", "roundtrip/roundtrip27.json"}) {
    SCOPED_TRACE(name);
    ExpectPipedAsTheDocumentModel(testing::ReadFile((dir / name).string()));
  }
}

}  // namespace
}  // namespace tarnel::json
