/*
 * Tests tarnel_ustring and its helpers in three ways: tables of fixed cases, sweeps that move one
 * odd unit through a long run, and random strings from fixed seeds. Decoding is judged against
 * ReferenceDecode, which walks the kWellFormed table through MatchAt and shares no code with the
 * class under test. Decode, Encode and the two Hex functions carry data between the class and the
 * assertions, mostly as hex text so that a mismatch is readable. The later tests cover ordering,
 * case folding, hashing, formatting and surrogate checks; they share no mutable state, so they can
 * run in any order.
 */
#include "common/utils/ustring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::utils {
namespace {

using namespace std::string_literals;

// Replacement character as a single UTF-16 unit. Its UTF-8 form is EF BF BD, the three bytes that
// the encoding tests expect in place of an unpaired surrogate.
constexpr char16_t kFFFD = 0xFFFD;

// Takes a std::string rather than a pointer, so embedded nulls reach the decoder, and returns by
// value, so the result outlives the temporary.
std::u16string Decode(const std::string& bytes) { return tarnel_ustring::FromUtf8(bytes).units(); }

std::string Encode(const std::u16string& units) { return tarnel_ustring(units).utf8(); }

std::string Hex(std::u16string_view units) {
  std::string out;
  // Four digits, a space and the terminator need six chars, so eight hold any unit.
  char buf[8];
  for (const char16_t u : units) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[8];
  for (const char c : bytes) {
    // The inner cast stops sign extension where char is signed: the byte C3 would otherwise widen
    // to FFFFFFC3 and be cut off by the buffer.
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += buf;
  }
  return out;
}

// Independent reference for well-formed UTF-8: the table of well-formed byte
// sequences, one row per first-byte range with the allowed range of each
// following byte.
struct Row {
  // Both bounds are inclusive.
  unsigned char first_lo, first_hi;
  int len;
  // Index k describes byte k + 1 of the sequence. Entries past len - 1 stay zero and are not read,
  // since MatchAt stops at len.
  unsigned char lo[3], hi[3];
};
// The first-byte ranges do not overlap. 80 to C1 and F5 to FF are in no row, so such bytes cannot
// start a sequence. The narrowed second-byte ranges exclude overlong forms (E0, F0), surrogates
// (ED) and values above U+10FFFF (F4).
constexpr Row kWellFormed[] = {
    {0x00, 0x7F, 1, {}, {}},
    {0xC2, 0xDF, 2, {0x80}, {0xBF}},
    {0xE0, 0xE0, 3, {0xA0, 0x80}, {0xBF, 0xBF}},
    {0xE1, 0xEC, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xED, 0xED, 3, {0x80, 0x80}, {0x9F, 0xBF}},
    {0xEE, 0xEF, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xF0, 0xF0, 4, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF1, 0xF3, 4, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF4, 0xF4, 4, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
};

// Returns how many bytes at `s[i]` form a prefix of a well-formed sequence
// (the full length when the sequence is complete), 0 when `s[i]` starts none;
// `complete` tells whether the whole sequence is there.
int MatchAt(std::string_view s, std::size_t i, bool& complete) {
  // Without the cast, bytes from 80 up could be negative and would match no row.
  const auto b0 = static_cast<unsigned char>(s[i]);
  for (const Row& r : kWellFormed) {
    if (b0 < r.first_lo || b0 > r.first_hi) continue;
    // The first byte has already matched the row, so it counts as one.
    int n = 1;
    while (n < r.len && i + n < s.size()) {
      const auto b = static_cast<unsigned char>(s[i + n]);
      // The offending byte is not counted, so the caller looks at it again as a possible start.
      // For E0 80 AF, 80 is below A0, so n stays 1; 80 and AF then match no row, which makes three
      // separate failures.
      if (b < r.lo[n - 1] || b > r.hi[n - 1]) break;
      ++n;
    }
    // Running out of input also leaves n short: E2 82 at the end gives n = 2 of 3 and complete =
    // false.
    complete = n == r.len;
    return n;
  }
  complete = false;
  return 0;
}

// Accepts the empty string. A zero from MatchAt comes with complete = false and returns at once,
// so the loop cannot stall.
bool IsWellFormedUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    bool complete;
    const int n = MatchAt(s, i, complete);
    if (!complete) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// The decoding the Unicode standard recommends: one U+FFFD for every maximal
// ill-formed subpart. Built on the code point level, then turned into UTF-16.
std::u16string ReferenceDecode(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    bool complete;
    const int n = MatchAt(s, i, complete);
    if (!complete) {
      out.push_back(kFFFD);
      // A byte that starts no sequence gives n = 0; taking at least one byte keeps the loop
      // moving. A truncated sequence is skipped whole, so it yields one replacement.
      i += static_cast<std::size_t>(std::max(n, 1));
      continue;
    }
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The shift leaves the payload bits of the first byte: 1F for two bytes, 0F for three, 07 for
    // four. E2 82 AC starts with 2, then becomes 82 and finally 20AC as each later byte adds six
    // bits.
    char32_t cp = n == 1 ? b0 : (b0 & (0x7F >> n));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // Above U+FFFF the value less 10000 is split into two ten-bit halves. 1F600 leaves F600, whose
    // upper half 3D gives D83D and whose lower half 200 gives DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      // No surrogate can arrive here, because the ED row ends its second byte at 9F.
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

bool IsWellFormedUtf16(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Low units of proper pairs are skipped below, so one met here has no high unit before it.
    if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) return false;
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
      // The end test comes first and guards the read of the next unit.
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// --- UTF-8 <-> UTF-16 ------------------------------------------------------

struct WellFormedCase {
  // Becomes the test name after characters other than letters and digits are replaced.
  const char* what;
  std::string utf8;
  std::u16string utf16;
};
// Shows the case by its name in test listings, not as object bytes.
void PrintTo(const WellFormedCase& c, std::ostream* os) { *os << c.what; }

class WellFormedTest : public ::testing::TestWithParam<WellFormedCase> {};

// Both directions can be exact because well-formed text has one UTF-8 and one UTF-16 form.
TEST_P(WellFormedTest, DecodesAndEncodesBackExactly) {
  const WellFormedCase& c = GetParam();
  EXPECT_EQ(Hex(Decode(c.utf8)), Hex(c.utf16));
  EXPECT_EQ(Hex(Encode(c.utf16)), Hex(c.utf8));
}

// The code points sit on both sides of each change of length (7F/80, 7FF/800, FFFF/10000) and of
// the surrogate gap (D7FF/E000), where an off-by-one would show. The U+0000 case uses the s suffix
// because a plain literal would be read as empty.
INSTANTIATE_TEST_SUITE_P(
    Utf, WellFormedTest,
    ::testing::Values(WellFormedCase{"empty", "", u""},
                      WellFormedCase{"ascii", "AutoSaveFreq", u"AutoSaveFreq"},
                      WellFormedCase{"U+0000", "\0"s, u"\0"s},
                      WellFormedCase{"U+007F", "\x7F", u"\x7F"},
                      WellFormedCase{"U+0080", "\xC2\x80", u"\u0080"},
                      WellFormedCase{"U+00E9", "\xC3\xA9", u"\u00E9"},
                      WellFormedCase{"U+07FF", "\xDF\xBF", u"\u07FF"},
                      WellFormedCase{"U+0800", "\xE0\xA0\x80", u"\u0800"},
                      WellFormedCase{"U+20AC", "\xE2\x82\xAC", u"\u20AC"},
                      WellFormedCase{"U+D7FF", "\xED\x9F\xBF", u"\uD7FF"},
                      WellFormedCase{"U+E000", "\xEE\x80\x80", u"\uE000"},
                      WellFormedCase{"U+FFFD", "\xEF\xBF\xBD", u"\uFFFD"},
                      WellFormedCase{"U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
                      WellFormedCase{"U+10000", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
                      WellFormedCase{"U+1F600", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
                      WellFormedCase{"U+10FFFF", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
                      WellFormedCase{"mixed",
                                     "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
                                     {u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, u'z'}}),
    [](const auto& info) {
      // GoogleTest accepts letters, digits and underscores in parameter names, so "U+0000" turns
      // into "U_0000".
      std::string name = info.param.what;
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

// The decoder copies ASCII runs in blocks; a non-ASCII character at any offset
// of a long run, and runs of every length, must come out the same.
TEST(Utf8Decode, NonAsciiAtEveryOffsetOfAsciiRuns) {
  for (std::size_t before = 0; before < 40; ++before) {
    for (std::size_t after = 0; after < 40; ++after) {
      // The stray 80 follows a finished three-byte sequence, so it cannot join it and must yield
      // its own U+FFFD.
      const std::string bytes =
          std::string(before, 'a') + "\xE2\x82\xAC" + "\x80" + std::string(after, 'b');
      const std::u16string expected =
          std::u16string(before, u'a') + u"\u20AC" + kFFFD + std::u16string(after, u'b');
      ASSERT_EQ(Decode(bytes), expected) << before << " " << after;
      // Encoding does not restore the stray byte: the 80 comes back as EF BF BD.
      ASSERT_EQ(Encode(expected),
                std::string(before, 'a') + "\xE2\x82\xAC\xEF\xBF\xBD" + std::string(after, 'b'));
    }
  }
}

// Units whose bytes both lack the top bit (U+0100, U+4E00) must not pass
// for ASCII in the encoder's blocks, wherever they fall.
TEST(Utf16Encode, NonAsciiUnitsAtEveryOffsetOfAsciiRuns) {
  // U+0080 is the first unit past ASCII, so it catches a limit that is one too high.
  const struct {
    char16_t unit;
    const char* utf8;
  } units[] = {{u'\u0100', "\xC4\x80"}, {u'\u4E00', "\xE4\xB8\x80"}, {u'\u0080', "\xC2\x80"}};
  for (const auto& u : units) {
    for (std::size_t before = 0; before < 40; ++before) {
      for (std::size_t after = 0; after < 20; ++after) {
        // One odd unit between two runs, so that it lands on different positions of a block and of
        // the leftover tail.
        const std::u16string units16 =
            std::u16string(before, u'a') + u.unit + std::u16string(after, u'b');
        ASSERT_EQ(Encode(units16), std::string(before, 'a') + u.utf8 + std::string(after, 'b'))
            << before << " " << after;
      }
    }
  }
}

// Checked in the decoding direction alone, since the replaced bytes cannot be recovered from the
// units.
struct IllFormedCase {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};
// Shows the case by its name in test listings, not as object bytes.
void PrintTo(const IllFormedCase& c, std::ostream* os) { *os << c.what; }

class IllFormedUtf8Test : public ::testing::TestWithParam<IllFormedCase> {};

// The number of replacements depends on how far a sequence stayed valid. F0 9F 98 is a good prefix
// and gives one; F0 80 80 AF fails at its second byte, so F0 and the three bytes after it give
// four.
TEST_P(IllFormedUtf8Test, OneReplacementPerMaximalSubpart) {
  const IllFormedCase& c = GetParam();
  EXPECT_EQ(Hex(Decode(c.utf8)), Hex(c.utf16));
  // The reference decoder of this file agrees, so the table itself is sound.
  EXPECT_EQ(Hex(ReferenceDecode(c.utf8)), Hex(c.utf16));
}

// These are string objects rather than literals so that + can join them with the text around them.
const std::u16string R1 = {kFFFD};
const std::u16string R2 = {kFFFD, kFFFD};
const std::u16string R3 = {kFFFD, kFFFD, kFFFD};
const std::u16string R4 = {kFFFD, kFFFD, kFFFD, kFFFD};

// Some byte strings are split in two because a hex escape takes in following hex digits: "\x82A"
// would be one escape. In the last case F1 80 80, E1 80 and C2 are each cut short by the next byte
// and give one replacement apiece, while 80 BF gives two because neither byte can start a
// sequence.
INSTANTIATE_TEST_SUITE_P(
    Utf, IllFormedUtf8Test,
    ::testing::Values(IllFormedCase{"truncated_2_at_end", "a\xC3", u"a" + R1},
                      IllFormedCase{"truncated_3_at_end", "a\xE2\x82", u"a" + R1},
                      IllFormedCase{"truncated_4_at_end", "\xF0\x9F\x98", R1},
                      IllFormedCase{"truncated_3_in_middle",
                                    "\xE2\x82"
                                    "A",
                                    R1 + u"A"},
                      IllFormedCase{"truncated_4_before_2", "\xF0\x9F\xC3\xA9", R1 + u"\u00E9"},
                      IllFormedCase{"truncated_then_truncated", "\xE2\xE2\x82", R2},
                      IllFormedCase{"overlong_C0_AF", "\xC0\xAF", R2},
                      IllFormedCase{"overlong_C1_BF", "\xC1\xBF", R2},
                      IllFormedCase{"overlong_E0_80_AF", "\xE0\x80\xAF", R3},
                      IllFormedCase{"overlong_E0_9F_BF", "\xE0\x9F\xBF", R3},
                      IllFormedCase{"overlong_F0_80_80_AF", "\xF0\x80\x80\xAF", R4},
                      IllFormedCase{"overlong_F0_8F_BF_BF", "\xF0\x8F\xBF\xBF", R4},
                      IllFormedCase{"surrogate_ED_A0_80", "\xED\xA0\x80", R3},
                      IllFormedCase{"surrogate_ED_BF_BF", "\xED\xBF\xBF", R3},
                      IllFormedCase{"surrogate_pair_encoded", "\xED\xA0\xBD\xED\xB8\x80", R3 + R3},
                      IllFormedCase{"above_10FFFF_F4_90", "\xF4\x90\x80\x80", R4},
                      IllFormedCase{"stray_continuation", "a\x80z", u"a" + R1 + u"z"},
                      IllFormedCase{"stray_continuations", "\x80\xBF", R2},
                      IllFormedCase{"F5", "\xF5\x80\x80\x80", R4}, IllFormedCase{"F8", "\xF8", R1},
                      IllFormedCase{"FE_FF", "\xFE\xFF", R2},
                      IllFormedCase{"FF_then_ascii",
                                    "\xFF"
                                    "a",
                                    R1 + u"a"},
                      // The example the Unicode standard gives for this practice.
                      IllFormedCase{"standard_example",
                                    "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                                    u"a" + R1 + R1 + R1 + u"b" + R1 + u"c" + R2 + u"d"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Utf8Decode, EmbeddedNullsAreKeptByLengthAwareFunctions) {
  // The explicit count of 5 keeps both nulls; built from the pointer alone, the string would end
  // after "a".
  const std::string bytes("a\0\xC3\xA9\0", 5);
  const tarnel_ustring s = tarnel_ustring::FromUtf8(bytes);
  EXPECT_EQ(s.units(), (std::u16string{u'a', 0, 0xE9, 0}));
  EXPECT_EQ(s.utf8(), bytes);

  // Starts with other text to show that assignment replaces the content instead of adding to it.
  tarnel_ustring t("old");
  // The string_view selects the overload that knows the length; the call with c_str() further down
  // has to search for the terminator.
  t.assign_utf8(std::string_view(bytes));
  EXPECT_EQ(t, s);

  // The null-terminated entry points stop at the first null.
  EXPECT_EQ(tarnel_ustring(bytes.c_str()).units(), u"a");
  t.assign_utf8(bytes.c_str());
  EXPECT_EQ(t.units(), u"a");
}

// The bytes decode to U+FFFD rather than to the original units, so this table too is checked one
// way.
struct IllFormedUtf16Case {
  const char* what;
  std::u16string utf16;
  std::string utf8;
};
// Shows the case by its name in test listings, not as object bytes.
void PrintTo(const IllFormedUtf16Case& c, std::ostream* os) { *os << c.what; }

class IllFormedUtf16Test : public ::testing::TestWithParam<IllFormedUtf16Case> {};

TEST_P(IllFormedUtf16Test, UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(Hex(Encode(GetParam().utf16)), Hex(GetParam().utf8));
}

// A high unit is paired by looking at the next unit alone. In D83D D83D DE00 the first is
// replaced, yet the second must still join DE00 to form F0 9F 98 80.
INSTANTIATE_TEST_SUITE_P(
    Utf, IllFormedUtf16Test,
    ::testing::Values(
        IllFormedUtf16Case{"lone_high",
                           {u'a', 0xD800, u'b'},
                           "a\xEF\xBF\xBD"
                           "b"},
        IllFormedUtf16Case{"lone_low", {0xDC00}, "\xEF\xBF\xBD"},
        IllFormedUtf16Case{"reversed_pair", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        IllFormedUtf16Case{"high_at_end", {u'a', 0xD83D}, "a\xEF\xBF\xBD"},
        IllFormedUtf16Case{
            "high_then_high_low", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        IllFormedUtf16Case{
            "pair_then_low", {0xD83D, 0xDE00, 0xDE00}, "\xF0\x9F\x98\x80\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Utf16, ConstructorsFromUnitPointers) {
  // The closing zero ends the string for the pointer constructor and is not part of its content.
  const unsigned short ushort_units[] = {u'K', 0xE9, 0xD83D, 0xDE00, 0};
  const tarnel_ustring from_ushort(ushort_units);
  EXPECT_EQ(from_ushort.units(), (std::u16string{u'K', 0xE9, 0xD83D, 0xDE00}));
  // The compiler stores U+1F600 as the pair D83D DE00, so both constructors must hold the same
  // four units.
  EXPECT_EQ(tarnel_ustring(u"K\u00E9\U0001F600"), from_ushort);
  EXPECT_EQ(from_ushort.c_str()[4], 0);
  // Compares five units, so the terminator is included.
  EXPECT_TRUE(std::equal(ushort_units, ushort_units + 5, from_ushort.c_str()));

  // The casts choose the overload; a bare nullptr would fit several pointer types. A null pointer
  // counts as an empty string in each of them.
  EXPECT_TRUE(tarnel_ustring(static_cast<const char*>(nullptr)).empty());
  EXPECT_TRUE(tarnel_ustring(static_cast<const unsigned short*>(nullptr)).empty());
  EXPECT_TRUE(tarnel_ustring(static_cast<const char16_t*>(nullptr)).empty());
  tarnel_ustring s("x");
  s.assign_utf8(static_cast<const char*>(nullptr));
  EXPECT_TRUE(s.empty());
  // Even after a null assignment, c_str() must point to a terminated buffer.
  EXPECT_EQ(s.c_str()[0], 0);
}

TEST(Utf16, AppendAndAssign) {
  tarnel_ustring s("Work");
  s += tarnel_ustring("space\\");
  // Appending a char pointer decodes UTF-8: C3 A4 becomes one unit and is encoded back to the same
  // two bytes.
  s += "Tr\xC3\xA4ys";
  EXPECT_EQ(s.utf8(), "Workspace\\Tr\xC3\xA4ys");
  std::string out = "prefix:";
  // Adds to what the output already holds, so the prefix must survive.
  s.AppendUtf8(out);
  EXPECT_EQ(out, "prefix:Workspace\\Tr\xC3\xA4ys");
  s.assign_utf8("new");
  EXPECT_EQ(s.utf8(), "new");
}

// Random bytes, weighted towards lead and continuation bytes so that most
// strings hold near-valid sequences.
std::string RandomBytes(std::mt19937& rng) {
  // The values are mostly edges of the ranges in kWellFormed, plus bytes that no valid text
  // contains, such as C0 and FF.
  static constexpr unsigned char kPool[] = {0x00, 'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                            0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                            0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFE, 0xFF};
  std::uniform_int_distribution<int> len(0, 24);
  // Both bounds of the distribution are inclusive, hence the minus one.
  std::uniform_int_distribution<int> pick(0, sizeof kPool - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::string s(static_cast<std::size_t>(len(rng)), '\0');
  // About a quarter of the bytes are uniform, so values outside the pool occur too.
  for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? any(rng) : kPool[pick(rng)]);
  return s;
}

// Ill-formed input changes on the first decoding and must be stable from then on: the single byte
// C3 becomes FFFD, is encoded as EF BF BD and decodes to FFFD again.
TEST(Utf8Property, RandomBytesDecodeSafelyAndAsRecommended) {
  std::mt19937 rng(20240601);
  int valid = 0;
  for (int i = 0; i < 50000; ++i) {
    const std::string bytes = RandomBytes(rng);
    const std::u16string units = Decode(bytes);
    ASSERT_EQ(Hex(units), Hex(ReferenceDecode(bytes))) << "input " << Hex(bytes);
    ASSERT_TRUE(IsWellFormedUtf16(units)) << "input " << Hex(bytes);
    const std::string again = Encode(units);
    ASSERT_TRUE(IsWellFormedUtf8(again)) << "input " << Hex(bytes);
    ASSERT_EQ(Decode(again), units) << "input " << Hex(bytes);
    // Byte-for-byte return holds just for well-formed input, as replaced bytes are lost.
    if (IsWellFormedUtf8(bytes)) {
      ++valid;
      ASSERT_EQ(Hex(again), Hex(bytes));
    }
  }
  EXPECT_GT(valid, 1000);  // the generator reaches the valid path often enough
}

// Builds both encodings by hand from the same code point, so neither Decode nor Encode supplies
// its own expected result.
TEST(Utf8Property, RandomCodePointsRoundTrip) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> cp_dist(0, 0x10FFFF);
  for (int i = 0; i < 2000; ++i) {
    std::u16string units;
    std::string bytes;
    for (int k = 0; k < 16; ++k) {
      char32_t cp = cp_dist(rng);
      if (k % 2 == 0) cp &= 0x7FF;  // keep short sequences frequent
      // Surrogates are not characters and have no valid encoding, so a round may hold fewer than
      // 16 code points.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      if (cp < 0x80) {
        bytes += static_cast<char>(cp);
      } else if (cp < 0x800) {
        // For U+00E9 the upper bits are 3 and the lower six are 29, which gives C3 A9.
        bytes += static_cast<char>(0xC0 | (cp >> 6));
        bytes += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        bytes += static_cast<char>(0xE0 | (cp >> 12));
        bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        // For U+1F600 the four groups are 0, 1F, 18 and 0, which gives F0 9F 98 80.
        bytes += static_cast<char>(0xF0 | (cp >> 18));
        bytes += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (cp & 0x3F));
      }
      if (cp < 0x10000) {
        units += static_cast<char16_t>(cp);
      } else {
        units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    }
    ASSERT_EQ(Hex(Decode(bytes)), Hex(units));
    ASSERT_EQ(Hex(Encode(units)), Hex(bytes));
  }
}

TEST(Utf16Property, RandomUnitsEncodeToWellFormedUtf8) {
  std::mt19937 rng(99);
  // Half of the pool is surrogates, three high and two low, so pairs and unpaired units both turn
  // up often.
  static constexpr char16_t kPool[] = {u'a',   0x00E9, 0x07FF, 0x0800, 0xFFFF,
                                       0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D};
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 11, so the empty string is tried as well.
    std::u16string units(rng() % 12, u'\0');
    for (char16_t& u : units) u = kPool[rng() % (sizeof kPool / sizeof kPool[0])];
    const std::string bytes = Encode(units);
    ASSERT_TRUE(IsWellFormedUtf8(bytes)) << Hex(units);
    // Decoding gives the input back with each unpaired surrogate replaced.
    std::u16string expected;
    for (std::size_t k = 0; k < units.size(); ++k) {
      const bool high = units[k] >= 0xD800 && units[k] <= 0xDBFF;
      const bool low = units[k] >= 0xDC00 && units[k] <= 0xDFFF;
      if (high && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
        expected += units[k];
        // Moves past the low unit; otherwise the next round would take it for an unpaired one and
        // replace it.
        expected += units[++k];
      } else {
        expected += (high || low) ? kFFFD : units[k];
      }
    }
    ASSERT_EQ(Hex(Decode(bytes)), Hex(expected)) << Hex(units);
  }
}

// --- compare and compare_nocase ---------------------------------------------

int Sign(int v) { return (v > 0) - (v < 0); }

// The sign is that of a against b; the tests also swap the two and expect its negation.
struct OrderCase {
  std::u16string a, b;
  int sign;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << Hex(c.a) << "vs " << Hex(c.b) << "-> " << c.sign;
}

// Names a case after its two strings: letters and digits as they are, every
// other unit as U and its hex digits ("Stra" "U00DF" "e_vs_STRASSE").
std::string OrderCaseName(const ::testing::TestParamInfo<OrderCase>& info) {
  const auto spell = [](const std::u16string& s) {
    // Gives an empty string a visible name, so that its side of "_vs_" is not blank.
    if (s.empty()) return std::string("empty");
    std::string out;
    char buf[8];
    for (const char16_t u : s) {
      // The range test must come first: the cast drops the upper byte, and U+0141 would pass as
      // "A".
      if (u < 0x80 && std::isalnum(static_cast<unsigned char>(u))) {
        out += static_cast<char>(u);
      } else {
        std::snprintf(buf, sizeof buf, "U%04X", static_cast<unsigned>(u));
        out += buf;
      }
    }
    return out;
  };
  return spell(info.param.a) + "_vs_" + spell(info.param.b);
}

class CompareTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CompareTest, OrdersByCodeUnit) {
  const tarnel_ustring a(GetParam().a), b(GetParam().b);
  EXPECT_EQ(Sign(a.compare(b)), GetParam().sign) << Hex(GetParam().a) << "vs " << Hex(GetParam().b);
  // The swapped call catches a comparison that treats its two sides differently.
  EXPECT_EQ(Sign(b.compare(a)), -GetParam().sign);
}

// Capitals sort before small letters here, as 50 is below 70 in the "Prefs" case. The last case
// shows that a null counts as a unit: the string continues after it and is therefore the greater.
INSTANTIATE_TEST_SUITE_P(Ustring, CompareTest,
                         ::testing::Values(OrderCase{u"B", u"a", -1}, OrderCase{u"a", u"a", 0},
                                           OrderCase{u"", u"a", -1}, OrderCase{u"a", u"ab", -1},
                                           OrderCase{u"Prefs", u"prefs", -1},
                                           OrderCase{u"\u00E9", u"z", 1},
                                           // Code unit order, not code point order: U+FF5E sorts
                                           // after U+1F600, whose first unit is a surrogate.
                                           OrderCase{u"\uFF5E", u"\U0001F600", 1},
                                           OrderCase{std::u16string(u"a\0b", 3), u"a", 1}),
                         OrderCaseName);

class CompareNocaseTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CompareNocaseTest, IgnoresCaseBySimpleFolding) {
  const tarnel_ustring a(GetParam().a), b(GetParam().b);
  EXPECT_EQ(Sign(a.compare_nocase(b)), GetParam().sign)
      << Hex(GetParam().a) << "vs " << Hex(GetParam().b);
  EXPECT_EQ(Sign(b.compare_nocase(a)), -GetParam().sign);
}

// The direction of folding shows in "_" against "A": 5F is below the small letter 61 but above the
// capital 41. Sharp s stays a single unit, DF, which is above the 73 of "s", so "Straße" sorts
// after "STRASSE".
INSTANTIATE_TEST_SUITE_P(
    Ustring, CompareNocaseTest,
    ::testing::Values(OrderCase{u"AutoSaveFreq", u"autosavefreq", 0},
                      OrderCase{u"\u00C9", u"\u00E9", 0},
                      OrderCase{u"\u00C4rger", u"\u00E4RGER", 0},
                      // Greek capital sigma, small sigma and final sigma fold alike.
                      OrderCase{u"\u03A3", u"\u03C3", 0}, OrderCase{u"\u03C2", u"\u03C3", 0},
                      OrderCase{u"\u03A3", u"\u03C2", 0},
                      // Ohm sign, Greek capital omega and small omega.
                      OrderCase{u"\u2126", u"\u03C9", 0}, OrderCase{u"\u2126", u"\u03A9", 0},
                      OrderCase{u"\u212A", u"k", 0},       // Kelvin sign
                      OrderCase{u"\u1E9E", u"\u00DF", 0},  // capital sharp s
                      OrderCase{u"\u01C4", u"\u01C5", 0},  // DZ with caron, all three forms
                      OrderCase{u"\u01C5", u"\u01C6", 0}, OrderCase{u"\u0416", u"\u0436", 0},
                      // Simple folding only: no expansion to several characters.
                      OrderCase{u"Stra\u00DFe", u"STRASSE", 1}, OrderCase{u"\u0130", u"i", 1},
                      // Order after folding: letters fold to small ones.
                      OrderCase{u"a", u"B", -1}, OrderCase{u"_", u"A", -1},
                      OrderCase{u"abc", u"ABD", -1}, OrderCase{u"", u"A", -1},
                      OrderCase{u"A", u"ab", -1}, OrderCase{u"Ab", u"a", 1}),
    OrderCaseName);

// Every sorted map keyed by compare_nocase relies on a strict weak ordering.
TEST(CompareNocaseProperty, IsStrictWeakOrdering) {
  // "[" and "_" lie between the capital and small ASCII letters, where mixing folded and unfolded
  // values would break the order. The three sigmas form a group of more than two equal letters.
  static const std::u16string kAlphabet[] = {u"a",      u"A",      u"b",      u"B",      u"_",
                                             u"\u00E9", u"\u00C9", u"\u03C3", u"\u03A3", u"\u03C2",
                                             u"\u00DF", u"\u1E9E", u"\u2126", u"\u03C9", u"["};
  std::mt19937 rng(12345);
  std::vector<tarnel_ustring> words;
  for (int i = 0; i < 70; ++i) {
    std::u16string w;
    // Words of 0 to 3 letters make equal strings and shared prefixes likely.
    const int len = static_cast<int>(rng() % 4);
    for (int k = 0; k < len; ++k) w += kAlphabet[rng() % std::size(kAlphabet)];
    words.emplace_back(w);
  }
  const auto less = [](const tarnel_ustring& x, const tarnel_ustring& y) {
    return x.compare_nocase(y) < 0;
  };
  // Equivalence as a sorted map sees it: neither key comes before the other.
  const auto equiv = [&](const tarnel_ustring& x, const tarnel_ustring& y) {
    return !less(x, y) && !less(y, x);
  };
  int equivalent_pairs = 0;
  for (const auto& x : words) {
    ASSERT_FALSE(less(x, x)) << Hex(x.units());
    for (const auto& y : words) {
      ASSERT_EQ(Sign(x.compare_nocase(y)), -Sign(y.compare_nocase(x)));
      // The exact comparison leaves out identical words drawn twice, which would say nothing about
      // case. A pair is counted once in each order.
      if (&x != &y && x.compare(y) != 0 && equiv(x, y)) ++equivalent_pairs;
      for (const auto& z : words) {
        if (less(x, y) && less(y, z)) {
          ASSERT_TRUE(less(x, z)) << Hex(x.units()) << "< " << Hex(y.units()) << "< "
                                  << Hex(z.units());
        }
        // Ordering that is transitive is not enough: if equivalence were not, a map could miss a
        // key depending on which others it holds.
        if (equiv(x, y) && equiv(y, z)) {
          ASSERT_TRUE(equiv(x, z))
              << Hex(x.units()) << "~ " << Hex(y.units()) << "~ " << Hex(z.units());
        }
      }
    }
  }
  EXPECT_GT(equivalent_pairs, 0);  // the draw holds strings that differ only by case
}

// Long shared prefixes are skipped in blocks; a difference of case or of
// letter must count wherever it falls, also inside the first block.
TEST(CompareNocase, DifferenceAtEveryOffsetOfALongPrefix) {
  const std::u16string base(21, u'k');
  for (std::size_t at = 0; at < base.size(); ++at) {
    SCOPED_TRACE(at);
    // The shorter string is the first "at" units of the base, so it is empty in the first round.
    std::u16string upper = base, greater = base, shorter = base.substr(0, at);
    upper[at] = u'K';
    greater[at] = u'\u00E9';
    EXPECT_EQ(tarnel_ustring(base).compare_nocase(tarnel_ustring(upper)), 0);
    // These checks want exactly -1 and 1 without Sign, so a raw difference of units would fail
    // them.
    EXPECT_EQ(tarnel_ustring(base).compare_nocase(tarnel_ustring(greater)), -1);
    EXPECT_EQ(tarnel_ustring(greater).compare_nocase(tarnel_ustring(upper)), 1);
    EXPECT_EQ(tarnel_ustring(shorter).compare_nocase(tarnel_ustring(upper)), -1);
  }
}

// Strings that compare equal without regard to case hash alike, however
// their ASCII and non-ASCII units fall into the hash's blocks of four.
TEST(HashNocase, EqualStringsHashAlike) {
  // The first pair folds an ASCII and a non-ASCII unit to the same letter, so a fast path for pure
  // ASCII blocks must agree with the general one.
  static const std::u16string kPairs[][2] = {{u"k", u"\u212A"},
                                             {u"a", u"A"},
                                             {u"\u00E9", u"\u00C9"},
                                             {u"\u03C3", u"\u03A3"},
                                             {u"_", u"_"}};
  std::mt19937 rng(99);
  int differing = 0;
  for (int round = 0; round < 2000; ++round) {
    std::u16string x, y;
    const int length = static_cast<int>(rng() % 11);
    for (int i = 0; i < length; ++i) {
      const auto& pair = kPairs[rng() % std::size(kPairs)];
      // The two strings draw their forms independently, so they differ in spelling but fold alike.
      x += pair[rng() % 2];
      y += pair[rng() % 2];
    }
    const tarnel_ustring a(x), b(y);
    ASSERT_EQ(a.compare_nocase(b), 0);
    ASSERT_EQ(a.hash_nocase(), b.hash_nocase()) << Hex(x) << "vs " << Hex(y);
    tarnel_ustring longer = a;
    longer += "z";
    if (longer.hash_nocase() != a.hash_nocase()) ++differing;
  }
  // Different strings may share a hash, so up to nine collisions in 2000 rounds are tolerated.
  EXPECT_GT(differing, 1990);
  // A hash that fills its last block with zeros and ignores the length would give these two the
  // same value.
  EXPECT_NE(tarnel_ustring(u"ab").hash_nocase(),
            tarnel_ustring(std::u16string(u"ab\0", 3)).hash_nocase());
}

TEST(FoldCase, SurrogatesAndUncasedUnitsAreUnchanged) {
  // U+FFFF is the highest unit, so it also tries the upper end of whatever lookup the folding
  // uses.
  for (const char16_t u :
       {u'0', u'_', u'a', char16_t{0xD83D}, char16_t{0xDE00}, char16_t{0x4E2D}, char16_t{0xFFFF}}) {
    EXPECT_EQ(FoldCase(u), u) << Hex(std::u16string(1, u));
  }
  EXPECT_EQ(FoldCase(u'A'), u'a');
  EXPECT_EQ(FoldCase(0x00B5), 0x03BC);  // micro sign
}

TEST(Format, FormatsAsPrintf) {
  EXPECT_EQ(tarnel_ustring::Format("value%d", 10).utf8(), "value10");
  EXPECT_EQ(tarnel_ustring::Format("value%d", -3).utf8(), "value-3");
  // The expected text is split because the 7 would otherwise be read as part of the hex escape.
  EXPECT_EQ(tarnel_ustring::Format("\xC3\xA9%d", 7).utf8(),
            "\xC3\xA9"
            "7");
  // Longer than the formatter's stack buffer.
  const std::string prefix(300, 'x');
  // Here the format itself is a tarnel_ustring. The += result refers to a temporary that lives
  // until the end of the full expression, long enough for the call.
  EXPECT_EQ(tarnel_ustring::Format(tarnel_ustring(prefix.c_str()) += "%d", 42).utf8(),
            prefix + "42");
}

// Whole pairs are no unpaired surrogates; a high one without its low one, a
// low one alone, and two high ones in a row are.
TEST(Utf16, HasUnpairedSurrogate) {
  const struct {
    std::u16string text;
    bool unpaired;
  } cases[] = {
      {u"", false},
      {u"plain", false},
      {u"a\U0001F600b", false},
      {u"\xD83D", true},
      {u"a\xD83D"
       u"b",
       true},
      {u"\xDE00", true},
      {u"\xDE00\xD83D", true},
      {u"\xD83D\xD83D", true},
      {u"\U0001F600\xDE00", true},
  };
  for (const auto& c : cases) {
    // On failure the length of the text is printed, as raw surrogates would not be readable.
    EXPECT_EQ(HasUnpairedSurrogate(c.text), c.unpaired) << c.text.size();
  }
}

}  // namespace
}  // namespace tarnel::utils
