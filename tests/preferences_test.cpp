// The flat defaults functions: keys, value texts, the boolean parse and the
// one message they print.
#include "common/preferences/preferences.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/platform/userdefaults.h"
#include "common/preferences/mac/preferencesplist.h"
#include "tests/support/testsupport.h"

namespace tarnel::preferences {
namespace {

using platform::Object;
using platform::UserDefaults;
using testing::TempHome;

// char16_t and unsigned short are distinct types, so u"" literals need this cast to reach the
// functions. Nothing is copied: the pointer is good only as long as the array behind it.
const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// The application identifier, the location and the override outlive a single test, so TearDown
// puts all three back to empty. Without that, a location left by one test would prefix the keys of
// the next.
class FlatDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetApplicationIdentifier("org.example.modeller"); }
  void TearDown() override {
    SetDefaultLocation(W(u""));
    prefs::PreferencesPlist::SetOverridePlist("");
    platform::SetApplicationIdentifier("");
  }
  // The text stored under the full key, or "<nil>".
  static std::string Stored(const char* key) {
    // Reads past the flat functions, by the full joined key such as "P.i", so a test sees the
    // exact text that a write left.
    const Object text = UserDefaults::StandardUserDefaults()->StringForKey(key);
    return text.IsNil() ? "<nil>" : text.StringValue().utf8();
  }
  // Plants a text under the full key without a Write function, for texts those functions do not
  // produce, such as "YESS" for a bool.
  static void Store(const char* key, const char* text) {
    UserDefaults::StandardUserDefaults()->SetObjectForKey(Object::StringWithUString(text), key);
  }

  // As a member of the fixture it is built before SetUp runs and destroyed after TearDown, once
  // for each test.
  TempHome home_;
};

TEST_F(FlatDefaultsTest, KeysJoinLocationCategoryAndNameWithPoints) {
  // An empty location adds neither a prefix nor a leading point: the key below is
  // "Preferences.AutoSaveFreq".
  EXPECT_EQ(GetLocation()[0], 0);
  EXPECT_TRUE(WriteDefaultInt(W(u"Preferences"), W(u"AutoSaveFreq"), 10));
  EXPECT_EQ(Stored("Preferences.AutoSaveFreq"), "10");

  SetDefaultLocation(W(u"Studio"));
  EXPECT_EQ(tarnel_ustring(GetLocation()), tarnel_ustring("Studio"));
  EXPECT_EQ(GetDefaultLocation(), GetLocation());
  EXPECT_EQ(default_preferences_location, tarnel_ustring("Studio"));
  EXPECT_EQ(ReadDefaultInt(W(u"Preferences"), W(u"AutoSaveFreq"), -1), -1);  // the old key stays
  EXPECT_TRUE(WriteDefaultInt(W(u"Preferences"), W(u"AutoSaveFreq"), 20));
  EXPECT_EQ(Stored("Studio.Preferences.AutoSaveFreq"), "20");
  EXPECT_EQ(Stored("Preferences.AutoSaveFreq"), "10");

  // Going back to the empty location finds the first value, 10, again: a change of location moves
  // and deletes nothing.
  SetDefaultLocation(W(u""));
  EXPECT_EQ(ReadDefaultInt(W(u"Preferences"), W(u"AutoSaveFreq"), -1), 10);

  // Nothing is escaped or trimmed; letter case is kept.
  WriteDefaultBool(W(u"a.b"), W(u" C "), true);
  // The join is plain: "a.b" + "." + " C ". The point inside the category looks just like the
  // separator, so the pair "a" and "b. C " below reaches the same entry.
  EXPECT_EQ(Stored("a.b. C "), "YES");
  EXPECT_TRUE(IsDefaultSet(W(u"a"), W(u"b. C ")));  // the same key, reached either way
  EXPECT_FALSE(IsDefaultSet(W(u"A.b"), W(u" C ")));
  // One letter beyond ASCII and one character that takes a surrogate pair. Properly paired
  // surrogates are accepted in a category and in a value, unlike the lone one refused further
  // down.
  const char16_t wide[] = u"\u00dcbersicht \U0001F600";
  WriteDefaultString(W(wide), W(u"n"), W(wide));
  EXPECT_EQ(ReadDefaultString(W(wide), W(u"n"), W(u"")), tarnel_ustring(wide));
}

TEST_F(FlatDefaultsTest, IntTexts) {
  // The default passed to the reads below is 1, which is not in this list, so a read that fell
  // back to it would fail the comparison.
  for (int value : {-5, 0, 7, INT_MAX, INT_MIN}) {
    ASSERT_TRUE(WriteDefaultInt(W(u"P"), W(u"i"), value));
    EXPECT_EQ(Stored("P.i"), std::to_string(value));
    EXPECT_EQ(ReadDefaultInt(W(u"P"), W(u"i"), 1), value);
    EXPECT_EQ(ReadDefaultDouble(W(u"P"), W(u"i"), 1), static_cast<double>(value));
  }
}

TEST_F(FlatDefaultsTest, DoubleTextsKeepFifteenSignificantDigits) {
  // `read_back` is what the stored text parses to, which need not be `value`: 0.1 + 0.2 is
  // slightly more than 0.3, is stored as "0.3" and comes back as 0.3.
  struct Case {
    double value;
    const char* text;
    double read_back;
  };
  // The pairs around the limits show where the notation changes: 1e14 is written out, 1e15 takes
  // an exponent; 0.0001 is written out, 0.00001 becomes "1e-05". Trailing zeros are dropped, so
  // 100 has no point.
  const Case cases[] = {
      {1.0 / 3, "0.333333333333333", 0.333333333333333},
      {0.1 + 0.2, "0.3", 0.3},
      {1e20, "1e+20", 1e20},
      {1e15, "1e+15", 1e15},
      {1e14, "100000000000000", 1e14},
      {0.0001, "0.0001", 0.0001},
      {0.00001, "1e-05", 0.00001},
      {-2.5, "-2.5", -2.5},
      {100, "100", 100},
      {0, "0", 0},
      {123456789012345678.0, "1.23456789012346e+17", 1.23456789012346e17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(WriteDefaultDouble(W(u"P"), W(u"d"), c.value));
    EXPECT_EQ(Stored("P.d"), c.text);
    char printf_text[64];
    // Ties the expected texts to the C library's own format, so a slip in the table above cannot
    // go unnoticed.
    std::snprintf(printf_text, sizeof printf_text, "%.15g", c.value);
    EXPECT_EQ(Stored("P.d"), printf_text);
    EXPECT_EQ(ReadDefaultDouble(W(u"P"), W(u"d"), 1), c.read_back);
  }
  // What is written for the values without digits reads back as them.
  WriteDefaultDouble(W(u"P"), W(u"d"), HUGE_VAL);
  EXPECT_EQ(Stored("P.d"), "inf");
  EXPECT_EQ(ReadDefaultDouble(W(u"P"), W(u"d"), 0), HUGE_VAL);
  WriteDefaultDouble(W(u"P"), W(u"d"), -HUGE_VAL);
  EXPECT_EQ(Stored("P.d"), "-inf");
  EXPECT_EQ(ReadDefaultDouble(W(u"P"), W(u"d"), 0), -HUGE_VAL);
  WriteDefaultDouble(W(u"P"), W(u"d"), std::nan(""));
  // NaN is unequal to itself, so only isnan can check it. The default 0 would show a text that was
  // not understood.
  EXPECT_TRUE(std::isnan(ReadDefaultDouble(W(u"P"), W(u"d"), 0)));

  WriteDefaultDouble(W(u"P"), W(u"d"), 2.75);
  EXPECT_EQ(ReadDefaultInt(W(u"P"), W(u"d"), 0), 2);  // the int the decimal text begins with
}

TEST_F(FlatDefaultsTest, BoolTextsAndTheirParse) {
  WriteDefaultBool(W(u"P"), W(u"b"), true);
  EXPECT_EQ(Stored("P.b"), "YES");
  // The default is the opposite of the expected answer here and below, so a pass proves that the
  // stored text decided.
  EXPECT_TRUE(ReadDefaultBool(W(u"P"), W(u"b"), false));
  WriteDefaultBool(W(u"P"), W(u"b"), false);
  EXPECT_EQ(Stored("P.b"), "NO");
  EXPECT_FALSE(ReadDefaultBool(W(u"P"), W(u"b"), true));

  struct Case {
    const char* text;
    bool value;
  };
  // "yes" and "no" count in any letter case; otherwise a leading number decides, nonzero being
  // true, with a leading space or a sign allowed. Every other text is false, even "true", and so
  // is the empty one: the default is not used once a text is stored.
  const Case cases[] = {
      {"yes", true}, {"Yes", true}, {"No", false},  {"nO", false},   {"2", true}, {"0", false},
      {" 7", true},  {"-1", true},  {"abc", false}, {"YESS", false}, {"", false}, {"true", false},
  };
  for (const Case& c : cases) {
    Store("P.b", c.text);
    EXPECT_EQ(ReadDefaultBool(W(u"P"), W(u"b"), !c.value), c.value) << c.text;
  }
}

TEST_F(FlatDefaultsTest, MissingValuesGiveTheDefault) {
  EXPECT_FALSE(IsDefaultSet(W(u"P"), W(u"s")));
  EXPECT_EQ(ReadDefaultString(W(u"P"), W(u"s"), W(u"def")), tarnel_ustring("def"));
  EXPECT_EQ(ReadDefaultInt(W(u"P"), W(u"s"), 3), 3);
  EXPECT_EQ(ReadDefaultDouble(W(u"P"), W(u"s"), 0.5), 0.5);
  EXPECT_TRUE(ReadDefaultBool(W(u"P"), W(u"s"), true));

  // An empty string is a value: the key counts as set, and the read gives the empty text instead
  // of "def".
  EXPECT_TRUE(WriteDefaultString(W(u"P"), W(u"s"), W(u"")));
  EXPECT_TRUE(IsDefaultSet(W(u"P"), W(u"s")));
  EXPECT_EQ(ReadDefaultString(W(u"P"), W(u"s"), W(u"def")), tarnel_ustring());

  // Only strings count: an object of another kind under the key is no value.
  UserDefaults::StandardUserDefaults()->SetObjectForKey(Object::NumberWithInt(4), "P.n");
  EXPECT_FALSE(IsDefaultSet(W(u"P"), W(u"n")));
  EXPECT_EQ(ReadDefaultInt(W(u"P"), W(u"n"), 9), 9);
  // A text that is present but holds no number reads as 0, not as the default 9; the default is
  // for missing values only.
  Store("P.n", "no number");
  EXPECT_EQ(ReadDefaultInt(W(u"P"), W(u"n"), 9), 0);
  EXPECT_EQ(ReadDefaultDouble(W(u"P"), W(u"n"), 9), 0);
}

TEST_F(FlatDefaultsTest, TheOverrideApplicationHasNoEffect) {
  // Both the write and the read keep to the application set in SetUp. The last check looks in the
  // override application's own values and finds nothing there.
  prefs::PreferencesPlist::SetOverridePlist("org.example.viewer");
  WriteDefaultInt(W(u"P"), W(u"i"), 4);
  EXPECT_EQ(ReadDefaultInt(W(u"P"), W(u"i"), 0), 4);
  EXPECT_TRUE(platform::CopyAppValue("P.i", "org.example.viewer").IsNil());
}

// A key with an unpaired surrogate (in the location, category or name) is no key:
// writes return false and store nothing, reads give the default, silently.
// A string value with an unpaired surrogate is refused the same way; other values
// are kept whatever they hold.
TEST_F(FlatDefaultsTest, KeysTheFileCannotHoldAreRefused) {
  // A high surrogate followed directly by the terminator, so it has no partner.
  const char16_t lone[] = {u'k', 0xD800, 0};
  // Each round puts the bad text in one part of the key and keeps the other two valid, so a
  // refusal can only come from that part.
  for (int where = 0; where < 3; ++where) {
    SCOPED_TRACE(where);
    SetDefaultLocation(W(where == 0 ? lone : u""));
    const unsigned short* category = W(where == 1 ? lone : u"P");
    const unsigned short* name = W(where == 2 ? lone : u"n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteDefaultInt(category, name, 1));
    EXPECT_FALSE(WriteDefaultString(category, name, W(u"v")));
    EXPECT_EQ(ReadDefaultInt(category, name, 9), 9);
    EXPECT_FALSE(IsDefaultSet(category, name));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  SetDefaultLocation(W(u""));
  // The key is valid here; the value alone causes the refusal, and no entry is left behind.
  EXPECT_FALSE(WriteDefaultString(W(u"P"), W(u"v"), W(lone)));
  EXPECT_FALSE(IsDefaultSet(W(u"P"), W(u"v")));
  // A control character is not a ground for refusal. Comparing the units shows that it comes back
  // unchanged.
  const char16_t control[] = {u'k', 0x01, 0};
  EXPECT_TRUE(WriteDefaultString(W(u"P"), W(u"v"), W(control)));
  EXPECT_EQ(ReadDefaultString(W(u"P"), W(u"v"), W(u"")).units(), std::u16string(control));
}

// Only the two int functions report a missing defaults object.
TEST_F(FlatDefaultsTest, OnlyTheIntFunctionsReportMissingDefaults) {
  // Undoes what SetUp did: with an empty identifier there is no defaults object to work on.
  platform::SetApplicationIdentifier("");
  // `call` is a plain function pointer, so the lambdas below must capture nothing. Each returns
  // true when its function gave the failure answer: the caller's default for a read, false for a
  // write or for IsDefaultSet.
  struct Case {
    const char* what;
    bool (*call)();
    const char* message;
  };
  const Case cases[] = {
      {"ReadDefaultInt", [] { return ReadDefaultInt(W(u"P"), W(u"i"), 6) == 6; },
       "User defaults not found\n"},
      {"WriteDefaultInt", [] { return !WriteDefaultInt(W(u"P"), W(u"i"), 6); },
       "User defaults not found\n"},
      {"ReadDefaultDouble", [] { return ReadDefaultDouble(W(u"P"), W(u"d"), 0.5) == 0.5; }, ""},
      {"WriteDefaultDouble", [] { return !WriteDefaultDouble(W(u"P"), W(u"d"), 0.5); }, ""},
      {"ReadDefaultString",
       [] { return ReadDefaultString(W(u"P"), W(u"s"), W(u"d")) == tarnel_ustring("d"); }, ""},
      {"WriteDefaultString", [] { return !WriteDefaultString(W(u"P"), W(u"s"), W(u"v")); }, ""},
      {"ReadDefaultBool", [] { return ReadDefaultBool(W(u"P"), W(u"b"), true); }, ""},
      {"WriteDefaultBool", [] { return !WriteDefaultBool(W(u"P"), W(u"b"), true); }, ""},
      {"IsDefaultSet", [] { return !IsDefaultSet(W(u"P"), W(u"b")); }, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const bool ok = c.call();
    // The second call shows that the message is printed each time, not just the first.
    const bool again = c.call();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok && again) << c.what;
    EXPECT_EQ(err, std::string(c.message) + c.message) << c.what;  // once per call
  }
}

}  // namespace
}  // namespace tarnel::preferences
