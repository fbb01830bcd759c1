// Loads each real-world document of the shared test data (nativejson: GeoJSON
// full of doubles, an indented catalogue, tweets with CJK text and escapes, and
// one-value edge cases), checks every name and value against a reading of the
// text made here, and writes the document back with both writers and through
// FromVariant: every value must come back. The data is optional; with
// CP_REQUIRE_TESTDATA=1 in the environment its absence is a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json/document.h"
#include "tests/support/testsupport.h"

namespace tarnel::json {
namespace {

namespace fs = std::filesystem;
using utils::tarnel_ustring;

const fs::path kDataDir = fs::path(CP_SHARED_DIR) / "testdata/nativejson";

std::vector<fs::path> Documents() { return testing::JsonDocumentsIn(kDataDir); }

// One name or scalar value of a text, in text order.
struct Token {
  enum Kind { kString, kNumber, kTrue, kFalse, kNull } kind;
  std::string text;  // a string's decoded UTF-8, or a number as written
};

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads the names and scalars of a valid JSON text, without a parser: the
// independent side of the comparison.
std::vector<Token> Tokens(const std::string& text) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      std::string s;
      for (++i; text[i] != '"'; ++i) {
        if (text[i] != '\\') {
          s += text[i];
          continue;
        }
        const char e = text[++i];
        if (e != 'u') {
          const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
          s += to[from.find(e)];
          continue;
        }
        char32_t unit = std::stoul(text.substr(i + 1, 4), nullptr, 16);
        i += 4;
        if (unit >= 0xD800 && unit < 0xDC00 && text.compare(i + 1, 2, "\\u") == 0) {
          const char32_t low = std::stoul(text.substr(i + 3, 4), nullptr, 16);
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUtf8(unit, s);
      }
      ++i;
      tokens.push_back({Token::kString, s});
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t end = text.find_first_of(",]} \t\r\n", i);
      tokens.push_back({Token::kNumber, text.substr(i, end - i)});
      i = end;
    } else if (c == 't' || c == 'f' || c == 'n') {
      tokens.push_back({c == 't' ? Token::kTrue : c == 'f' ? Token::kFalse : Token::kNull, ""});
      i += c == 'f' ? 5 : 4;
    } else {
      ++i;
    }
  }
  return tokens;
}

// Checks one scalar of the document against its token; returns false (after
// reporting) on a difference, so that one bad document does not flood.
bool SameScalar(const Value& value, const Token& token) {
  switch (token.kind) {
    case Token::kString: {
      // Strings end at their first null character.
      const tarnel_ustring expected = tarnel_ustring::FromUtf8(token.text.c_str());
      EXPECT_TRUE(value.IsString() && value.GetString() == expected) << token.text;
      return value.IsString() && value.GetString() == expected;
    }
    case Token::kTrue:
      EXPECT_TRUE(value.IsTrue());
      return value.IsTrue();
    case Token::kFalse:
      EXPECT_TRUE(value.IsFalse());
      return value.IsFalse();
    case Token::kNull:
      EXPECT_TRUE(value.IsNull());
      return value.IsNull();
    case Token::kNumber:
      break;
  }
  const std::string& t = token.text;
  const char* end = t.data() + t.size();
  if (t.find_first_of(".eE") == std::string::npos) {
    if (t[0] == '-') {
      std::int64_t expected = 0;
      if (std::from_chars(t.data(), end, expected).ec == std::errc()) {
        EXPECT_TRUE(value.IsInt64() && !value.IsDouble() && value.GetInt64() == expected) << t;
        return value.IsInt64() && !value.IsDouble() && value.GetInt64() == expected;
      }
    } else {
      std::uint64_t expected = 0;
      if (std::from_chars(t.data(), end, expected).ec == std::errc()) {
        EXPECT_TRUE(value.IsUint64() && !value.IsDouble() && value.GetUint64() == expected) << t;
        return value.IsUint64() && !value.IsDouble() && value.GetUint64() == expected;
      }
    }
  }
  // The correctly rounded double, negative zero included, bit for bit.
  double expected = 0;
  EXPECT_EQ(std::from_chars(t.data(), end, expected).ec, std::errc()) << t;
  const bool same = value.IsDouble() && std::bit_cast<std::uint64_t>(value.GetDouble()) ==
                                            std::bit_cast<std::uint64_t>(expected);
  EXPECT_TRUE(same) << t << " loads as " << value.GetDouble();
  return same;
}

// Walks the document in text order, matching names and scalars to `tokens`.
bool SameAsTokens(const Value& value, const std::vector<Token>& tokens, std::size_t& next) {
  if (value.IsArray()) {
    for (unsigned i = 0; i < value.Size(); ++i) {
      if (!SameAsTokens(value[i], tokens, next)) return false;
    }
    return true;
  }
  if (value.IsObject()) {
    for (unsigned i = 0; i < value.MemberCount(); ++i) {
      if (next >= tokens.size() || tokens[next].kind != Token::kString) return false;
      const tarnel_ustring name = tarnel_ustring::FromUtf8(tokens[next++].text.c_str());
      EXPECT_EQ(value.MemberNameAt(i), name);
      if (!(value.MemberNameAt(i) == name)) return false;
      if (!SameAsTokens(value.MemberAt(i), tokens, next)) return false;
    }
    return true;
  }
  if (next >= tokens.size()) return false;
  return SameScalar(value, tokens[next++]);
}

// Doubles compare by their bits, except that the writers give both zeros as 0.0.
bool SameVariant(const utils::Variant& a, const utils::Variant& b) {
  if (a.GetType() != b.GetType() || a.IsLargeUnsigned() != b.IsLargeUnsigned()) return false;
  switch (a.GetType()) {
    case utils::Variant::kDouble: {
      const double x = static_cast<double>(a), y = static_cast<double>(b);
      return (x == 0 && y == 0) ||
             std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    }
    case utils::Variant::kVector:
      return std::equal(a.GetVector().begin(), a.GetVector().end(), b.GetVector().begin(),
                        b.GetVector().end(), SameVariant);
    case utils::Variant::kMap:
      return std::equal(a.GetMap().begin(), a.GetMap().end(), b.GetMap().begin(), b.GetMap().end(),
                        [](const auto& x, const auto& y) {
                          return x.first == y.first && SameVariant(x.second, y.second);
                        });
    default:
      return a == b;
  }
}

class NativeJson : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Documents().empty()) return;
    if (testing::TestDataRequired()) {
      FAIL() << "no real-world documents at " << kDataDir << " (CP_REQUIRE_TESTDATA is set)";
    }
    GTEST_SKIP() << "no real-world documents at " << kDataDir;
  }
};

TEST_F(NativeJson, EveryNameAndValueLoadsAsTheTextSpellsIt) {
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    const std::string bytes = testing::ReadFile(path.string());
    Document doc;
    ASSERT_TRUE(doc.Load(tarnel_ustring::FromUtf8(bytes)));
    const std::vector<Token> tokens = Tokens(bytes);
    std::size_t next = 0;
    EXPECT_TRUE(SameAsTokens(doc.AsValue(), tokens, next));
    EXPECT_EQ(next, tokens.size());
  }
}

TEST_F(NativeJson, EveryValueComesBackThroughBothWritersAndFromVariant) {
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    Document doc;
    ASSERT_TRUE(doc.Load(tarnel_ustring::FromUtf8(testing::ReadFile(path.string()))));
    const utils::Variant value = doc.AsValue().ToVariant();

    Document built;
    built.AsValue().FromVariant(value);
    tarnel_ustring compact, pretty, from_variant;
    doc.ToString(compact);
    doc.ToPrettyString(pretty);
    built.ToPrettyString(from_variant);
    for (const tarnel_ustring* text : {&compact, &pretty, &from_variant}) {
      Document again;
      ASSERT_TRUE(again.Load(*text));
      EXPECT_TRUE(SameVariant(again.AsValue().ToVariant(), value));
    }
  }
}

// The one-value documents are written as the library writes them, so the
// compact writer gives their text back, but for negative zero, which it
// writes as 0.0.
TEST_F(NativeJson, OneValueDocumentsAreWrittenBackAsTheyAre) {
  int seen = 0;
  for (const fs::path& path : Documents()) {
    if (path.parent_path().filename() != "roundtrip") continue;
    SCOPED_TRACE(path.filename().string());
    std::string bytes = testing::ReadFile(path.string());
    bytes.erase(bytes.find_last_not_of(" \t\r\n") + 1);
    Document doc;
    ASSERT_TRUE(doc.Load(tarnel_ustring::FromUtf8(bytes)));
    tarnel_ustring text;
    doc.ToString(text);
    EXPECT_EQ(text.utf8(), bytes == "[-0.0]" ? "[0.0]" : bytes);
    ++seen;
  }
  EXPECT_EQ(seen, 27);
}

}  // namespace
}  // namespace tarnel::json
