/*
 * Checks JSON documents through their value handles, their text form and their conversion to and
 * from Variant. The handle tests follow who owns a value as handles are copied, assigned and moved
 * into containers, and what a handle without a value answers. The text tests load strings, compare
 * compact and indented output with expected literals, and hold nesting to kMaxDepth in both
 * directions. The conversion tests map loaded values to Variants, build trees from Variants, and
 * send values through written text into a second Document. Small helpers at the top convert
 * between UTF-8 and tarnel_ustring, the type Document reads and writes.
 */
#include "common/json/document.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarnel::json {
namespace {

using utils::VariantMap;
using utils::VariantVector;

std::string Compact(const Document& doc) {
  tarnel_ustring out;
  doc.ToString(out);
  return out.utf8();
}

std::string Pretty(const Document& doc) {
  tarnel_ustring out;
  doc.ToPrettyString(out);
  return out.utf8();
}

bool LoadUtf8(Document& doc, const std::string& text) {
  return doc.Load(tarnel_ustring::FromUtf8(text));
}

// The compact text of a one-element array holding the double.
std::string DoubleToken(double value) {
  Document doc;
  Value& root = doc.AsValue();
  root.SetArray();
  Value element = doc.MakeValue();
  element.SetDouble(value);
  root.PushBack(element);
  const std::string text = Compact(doc);
  // Drops the two brackets: "[2.0]" has five characters, so substr(1, 3) leaves "2.0".
  return text.substr(1, text.size() - 2);
}

// `depth` nested arrays, the innermost holding 1.
std::string NestedArrays(std::size_t depth) {
  // A depth of 2 gives "[[1]]". The number inside adds no level of its own, so kMaxDepth arrays
  // around it still load.
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// ---------------------------------------------------------------------------
// Handles

TEST(ValueHandle, CopyPassesOwnershipOn) {
  Document doc;
  // Made on the heap so that the first handle can end at a chosen point while b lives on.
  auto* a = new Value(doc.MakeValue());
  a->SetInt(42);
  Value b(*a);
  delete a;  // a no longer owns the block: b stays valid
  EXPECT_EQ(b.GetInt(), 42);
  // b frees the block when it ends; the sanitizer build reports a leak or a
  // double free if ownership went wrong.
}

TEST(ValueHandle, AssignmentFreesOwnedBlockAndTakesOtherOne) {
  Document doc;
  Value a = doc.MakeValue();
  a.SetInt(1);
  Value b = doc.MakeValue();
  b.SetInt(2);
  a = b;  // a's old block is freed; a now owns b's
  EXPECT_EQ(a.GetInt(), 2);
  EXPECT_EQ(b.GetInt(), 2);  // b still refers to the value, without owning it
  Value c;
  c = a;
  a = Value();  // a drops nothing: c owns the block now
  EXPECT_EQ(c.GetInt(), 2);
}

TEST(ValueHandle, AssignmentBetweenHandlesOnOneValueKeepsItAlive) {
  Document doc;
  Value owner = doc.MakeValue();
  owner.SetInt(5);
  // Starts with null pointers, so the first assignment finds no old block to free.
  Value alias(false, nullptr, nullptr);
  alias = owner;  // alias owns it now; owner still refers to it
  owner = alias;  // same value: ownership comes back, nothing is freed
  EXPECT_EQ(owner.GetInt(), 5);
  EXPECT_EQ(alias.GetInt(), 5);
  // Self-assignment through a reference: freeing the old block before taking the new one would
  // leave owner without its value.
  const Value& same = owner;
  owner = same;
  EXPECT_EQ(owner.GetInt(), 5);
}

TEST(ValueHandle, AssigningAHandedOutChildToItsParent) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, R"([[7,8],9])"));
  Value& root = doc.AsValue();
  root = root[0];  // the child is dropped, after its value was taken over
  ASSERT_TRUE(root.IsArray());
  // [[7,8],9] has become [7,8], so index 1 now gives 8 where it gave 9 before.
  EXPECT_EQ(root[1].GetInt(), 8);
}

TEST(ValueHandle, EveryHandOutIsANewHandleThatDoesNotMove) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, R"({"a":[10,20]})"));
  Value& array = doc["a"];
  Value& first = array[0];
  Value& second = array[0];
  Value& third = array[0];
  EXPECT_NE(&first, &second);
  EXPECT_NE(&second, &third);
  // Enough further hand-outs that handles kept in a growing contiguous buffer would have moved,
  // leaving first and third dangling.
  for (int i = 0; i < 1000; ++i) array[1];
  // References handed out earlier still refer to the element.
  EXPECT_EQ(first.GetInt(), 10);
  EXPECT_EQ(third.GetInt(), 10);

  Value& root1 = doc.AsValue();
  Value& root2 = doc.AsValue();
  EXPECT_NE(&root1, &root2);
  // Both root handles refer to one value, so a change made through root1 shows through root2.
  root1["a"].SetString("changed");
  EXPECT_TRUE(root2["a"].IsString());
}

TEST(ValueHandle, PushBackAndAddMemberMoveTheContent) {
  Document doc;
  Value array = doc.MakeValue();
  array.SetArray();
  Value element = doc.MakeValue();
  element.SetString("x");
  array.PushBack(element);
  // The string now belongs to the array and the source handle reads as null. Code that still needs
  // the value must reach it through the container, as array[0] does.
  EXPECT_TRUE(element.IsNull());
  ASSERT_EQ(array.Size(), 1u);
  EXPECT_EQ(array[0].GetString().utf8(), "x");

  doc.AddMember("list", array);
  EXPECT_TRUE(array.IsNull());
  EXPECT_EQ(Compact(doc), R"({"list":["x"]})");

  Value object = doc.MakeValue();
  object.SetObject();
  doc.AddMember("obj", object);
  EXPECT_TRUE(object.IsNull());
  EXPECT_TRUE(doc["obj"].IsObject());
}

// A value inside itself would be a cycle, with no end to writing or freeing it. The root starts as
// an object, which tests AddMember; SetArray then makes PushBack the call to refuse.
TEST(ValueHandle, MovingAContainerIntoItselfIsRefused) {
  Document doc;
  Value& root = doc.AsValue();
  root.AddMember("self", root);
  root.SetArray();
  root.PushBack(root);
  EXPECT_EQ(Compact(doc), "[]");
}

// One row: a setter and the answers expected of the kind queries after it. The setter is a plain
// function pointer, so the lambdas in the table can capture nothing.
struct NumberKindCase {
  const char* name;
  void (*set)(Value&);
  bool is_int, is_uint, is_int64, is_uint64, is_double;
};

TEST(ValueHandle, NumberKindsFollowTheValue) {
  const NumberKindCase cases[] = {
      {"SetInt(5)", [](Value& v) { v.SetInt(5); }, true, true, true, true, false},
      {"SetInt(-1)", [](Value& v) { v.SetInt(-1); }, true, false, true, false, false},
      {"SetUint(3000000000)", [](Value& v) { v.SetUint(3000000000u); }, false, true, true, true,
       false},
      {"SetInt64(5000000000)", [](Value& v) { v.SetInt64(5000000000LL); }, false, false, true, true,
       false},
      {"SetInt64(-5)", [](Value& v) { v.SetInt64(-5); }, true, false, true, false, false},
      {"SetUint64(max)", [](Value& v) { v.SetUint64(~0ULL); }, false, false, false, true, false},
      {"SetDouble(2.0)", [](Value& v) { v.SetDouble(2.0); }, false, false, false, false, true},
  };
  Document doc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = doc.MakeValue();
    c.set(v);
    EXPECT_TRUE(v.IsNumber());
    EXPECT_EQ(v.IsInt(), c.is_int);
    EXPECT_EQ(v.IsUint(), c.is_uint);
    EXPECT_EQ(v.IsInt64(), c.is_int64);
    EXPECT_EQ(v.IsUint64(), c.is_uint64);
    EXPECT_EQ(v.IsDouble(), c.is_double);
  }
  Value seven = doc.MakeValue();
  seven.SetInt(7);
  // A stored integer converts on reading, although IsDouble is false for it.
  EXPECT_EQ(seven.GetDouble(), 7.0);
}

TEST(ValueHandle, DuplicateNamesAreKeptAndLookupsFindTheFirst) {
  Document doc;
  Value one = doc.MakeValue();
  one.SetInt(1);
  Value two = doc.MakeValue();
  two.SetInt(2);
  Value& root = doc.AsValue();
  root.AddMember("a", one);
  root.AddMember("a", two);
  EXPECT_EQ(root.MemberCount(), 2u);
  EXPECT_EQ(root["a"].GetInt(), 1);
  EXPECT_EQ(doc["a"].GetInt(), 1);
  // MemberAt goes by position, so it reaches the second "a", which a lookup by name passes over.
  EXPECT_EQ(root.MemberAt(1).GetInt(), 2);
  EXPECT_TRUE(root.HasMember("a"));
  // Names match in their exact letter case.
  EXPECT_FALSE(root.HasMember("A"));
  EXPECT_FALSE(doc.HasMember("A"));
  EXPECT_EQ(Compact(doc), R"({"a":1,"a":2})");
}

TEST(ValueHandle, TextsStopAtTheFirstNullCharacter) {
  Document doc;
  // The length of 5 keeps the null and the "cd" after it; built from the bare literal, the string
  // would end at "ab" and the test would show nothing.
  const tarnel_ustring with_null(std::u16string(u"ab\0cd", 5));
  Value s = doc.MakeValue();
  s.SetString(with_null);
  EXPECT_EQ(s.GetString().utf8(), "ab");
  Value one = doc.MakeValue();
  one.SetInt(1);
  doc.AddMember(with_null, one);
  EXPECT_TRUE(doc.HasMember("ab"));
  // The name asked for is cut at its null too, so it matches the stored "ab".
  EXPECT_TRUE(doc.HasMember(with_null));
  EXPECT_EQ(Compact(doc), R"({"ab":1})");
}

TEST(ValueHandle, MisuseDoesNoHarm) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, R"({"a":[1],"s":"t"})"));
  // A lookup that finds nothing gives a handle bound to no value. That is not the same as JSON
  // null: IsNull is false, setters have no effect, and getters give zero or an empty Variant. Nor
  // does the lookup add a member, as the compact text further down shows.
  Value& missing = doc["nope"];
  EXPECT_FALSE(missing.IsNull());
  EXPECT_FALSE(missing.IsNumber());
  missing.SetInt(3);
  missing.SetString("x");
  missing.FromVariant(Variant(1));
  EXPECT_EQ(missing.GetInt(), 0);
  EXPECT_EQ(missing.ToVariant().GetType(), Variant::kEmpty);

  Value& array = doc["a"];
  // An index past the end, a name asked of an array and member access on an array all end in a
  // handle without a value or an empty result.
  EXPECT_FALSE(array[5].IsNumber());
  EXPECT_FALSE(array["x"].IsNumber());
  EXPECT_EQ(array.MemberCount(), 0u);
  EXPECT_EQ(array.MemberNameAt(0).utf8(), "");
  EXPECT_FALSE(array.MemberAt(0).IsNumber());
  EXPECT_EQ(doc.MemberNameAt(9).utf8(), "");
  EXPECT_FALSE(doc.MemberAt(9).IsNumber());

  Value& text = doc["s"];
  EXPECT_EQ(text.GetInt(), 0);
  EXPECT_EQ(text.GetUint64(), 0u);
  EXPECT_EQ(text.GetDouble(), 0.0);
  EXPECT_FALSE(text.GetBool());
  EXPECT_EQ(text.Size(), 0u);
  // Container operations on a string leave it alone, so it still reads "t" afterwards.
  text.Clear();
  text.PushBack(doc.MakeValue());
  text.AddMember("k", doc.MakeValue());
  EXPECT_EQ(text.GetString().utf8(), "t");

  Value unbound;
  EXPECT_FALSE(unbound.IsNull());
  EXPECT_EQ(unbound.GetString().utf8(), "");
  EXPECT_FALSE(unbound[0].IsNull());
  // Pushing a handle without a value adds no element, not even a null: the array below is still
  // [1].
  array.PushBack(unbound);
  EXPECT_EQ(Compact(doc), R"({"a":[1],"s":"t"})");

  // The root is an array: the document's member operations find nothing.
  ASSERT_TRUE(LoadUtf8(doc, "[1]"));
  EXPECT_EQ(doc.MemberCount(), 0u);
  EXPECT_FALSE(doc.HasMember("a"));
  EXPECT_FALSE(doc["a"].IsNumber());
  doc.AddMember("a", doc.MakeValue());
  EXPECT_EQ(Compact(doc), "[1]");
}

TEST(ValueHandle, DeepChainOfHandOutsIsDestroyedWithoutRecursion) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, "[1]"));
  const Value* handle = &doc.AsValue();
  // Index 0 of the array is the number 1, which has no elements, so from the second step on the
  // chain consists of handles without a value.
  for (int i = 0; i < 200000; ++i) handle = &(*handle)[0];  // each handle hands out the next
  // The document's destructor frees the chain; a recursive one would overflow.
}

// ---------------------------------------------------------------------------
// Document: load and write

TEST(DocumentText, NewDocumentIsAnEmptyObject) {
  Document doc;
  EXPECT_EQ(Compact(doc), "{}");
  EXPECT_EQ(Pretty(doc), "{}");
  EXPECT_EQ(doc.MemberCount(), 0u);
  EXPECT_TRUE(doc.AsValue().IsObject());
}

TEST(DocumentText, LoadAcceptsAnObjectOrArrayWithWhitespaceAround) {
  Document doc;
  // Space, tab, carriage return and line feed are the whitespace JSON allows. The form feed in
  // "\f[]" makes a load fail in the next test.
  ASSERT_TRUE(LoadUtf8(doc, " \t\r\n[1, 2] \n"));
  Value& root = doc.AsValue();
  ASSERT_TRUE(root.IsArray());
  ASSERT_EQ(root.Size(), 2u);
  EXPECT_EQ(root[0].GetInt(), 1);
  EXPECT_EQ(root[1].GetInt(), 2);
  // Loading into a document already in use replaces its root, here an array by an object.
  ASSERT_TRUE(LoadUtf8(doc, R"( {"k" : "v"} )"));
  EXPECT_EQ(doc["k"].GetString().utf8(), "v");
  // The text ends at its first null character.
  ASSERT_TRUE(LoadUtf8(doc, std::string("[3]\0garbage", 11)));
  // The 11 given to std::string counts three characters of "[3]", the null and seven of "garbage",
  // so the tail does reach Load and is ignored there.
  EXPECT_EQ(Compact(doc), "[3]");
}

TEST(DocumentText, LoadRejectsAnythingElseAndLeavesNull) {
  // The scalars are valid JSON by themselves, but a root must be an object or an array. Others
  // break the grammar: text after the root, a trailing comma, single quotes, a leading zero, a raw
  // tab in a string, an unknown escape. "[1e400]" is well formed but beyond the range of a double.
  const char* const texts[] = {
      "",         "   ",      "5",       "\"s\"", "true",      "false",   "null",
      "{}a",      "{\"a\":}", "{} {}",   "[1,]",  "[1",        "{'a':1}", "[01]",
      "[\"\t\"]", "[NaN]",    "[1e400]", "\f[]",  "[\"\\x\"]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // A new document holds {}, so the null root found below is the work of the failed load.
    Document doc;
    EXPECT_FALSE(LoadUtf8(doc, text));
    EXPECT_TRUE(doc.AsValue().IsNull());
    EXPECT_EQ(Compact(doc), "null");
  }
  // A failed load after a good one clears the root too.
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, R"({"a":1})"));
  EXPECT_FALSE(LoadUtf8(doc, R"({"a":1)"));
  EXPECT_TRUE(doc.AsValue().IsNull());
}

TEST(DocumentText, NestingIsLimited) {
  Document doc;
  EXPECT_TRUE(LoadUtf8(doc, NestedArrays(kMaxDepth)));
  EXPECT_EQ(Compact(doc), NestedArrays(kMaxDepth));
  EXPECT_FALSE(LoadUtf8(doc, NestedArrays(kMaxDepth + 1)));
  // A parser that recursed without a limit would run out of stack on input like this; Load has to
  // return false instead.
  EXPECT_FALSE(LoadUtf8(doc, std::string(100000, '[')));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(LoadUtf8(doc, objects));
  EXPECT_TRUE(doc.AsValue().IsNull());
}

// Builds `depth` nested arrays by hand, deeper than a text may be.
void BuildDeepArrays(Document& doc, unsigned depth) {
  Value& root = doc.AsValue();
  root.SetArray();
  Value* inner = &root;
  // The root is the first array, so the loop adds depth - 1 more: a depth of 3 gives [[[]]].
  for (unsigned i = 1; i < depth; ++i) {
    Value child = doc.MakeValue();
    child.SetArray();
    inner->PushBack(child);
    // PushBack left child null, so the way down goes through a new handle to the element. The
    // document keeps that handle, so the pointer stays good after this step.
    inner = &(*inner)[0];
  }
}

TEST(DocumentText, TreesBuiltDeeperThanTheLimitWriteNullBelowIt) {
  Document doc;
  BuildDeepArrays(doc, 100000);
  // Whatever lies deeper than kMaxDepth arrays is written as one null. A null adds no level, so
  // the text stays within what Load accepts.
  const std::string expected = std::string(kMaxDepth, '[') + "null" + std::string(kMaxDepth, ']');
  EXPECT_EQ(Compact(doc), expected);
  const std::string pretty = Pretty(doc);
  Document again;
  EXPECT_TRUE(LoadUtf8(again, pretty));  // what is written loads again
  EXPECT_EQ(Compact(again), expected);

  // ToVariant stops at the same depth.
  Variant v = doc.AsValue().ToVariant();
  unsigned levels = 0;
  const Variant* level = &v;
  while (level->GetType() == Variant::kVector) {
    ++levels;
    ASSERT_EQ(level->GetVector().size(), 1u);
    level = &level->GetVector()[0];
  }
  EXPECT_EQ(levels, kMaxDepth);
  // The cut-off part becomes an empty Variant, the counterpart of the null in the text.
  EXPECT_EQ(level->GetType(), Variant::kEmpty);
}

TEST(DocumentText, ExampleDocumentCompactAndIndented) {
  Document doc;
  Value a = doc.MakeValue();
  a.SetInt(1);
  doc.AddMember("a", a);
  Value b = doc.MakeValue();
  b.SetArray();
  Value t = doc.MakeValue();
  t.SetBool(true);
  b.PushBack(t);
  Value empty = doc.MakeValue();
  empty.SetObject();
  b.PushBack(empty);
  // b is added last because its handle is null afterwards and could take no more elements.
  doc.AddMember("b", b);

  EXPECT_EQ(Compact(doc), R"({"a":1,"b":[true,{}]})");
  // Four spaces a level and one space after the colon; an empty container stays on one line.
  EXPECT_EQ(Pretty(doc),
            "{\n"
            "    \"a\": 1,\n"
            "    \"b\": [\n"
            "        true,\n"
            "        {}\n"
            "    ]\n"
            "}");
}

TEST(DocumentText, IndentedTextOfNestedContainersAndScalars) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, R"([[],[[1,null]],{"k":{"l":false}},-3])"));
  EXPECT_EQ(Pretty(doc),
            "[\n"
            "    [],\n"
            "    [\n"
            "        [\n"
            "            1,\n"
            "            null\n"
            "        ]\n"
            "    ],\n"
            "    {\n"
            "        \"k\": {\n"
            "            \"l\": false\n"
            "        }\n"
            "    },\n"
            "    -3\n"
            "]");
}

TEST(DocumentText, MembersKeepTheirOrder) {
  Document doc;
  // These names are in neither sorted nor reverse order, so a container that sorted its members
  // would be noticed.
  for (const char* name : {"zeta", "alpha", "Mid", "beta"}) {
    Value v = doc.MakeValue();
    v.SetBool(false);
    doc.AddMember(name, v);
  }
  const std::string text = Compact(doc);
  EXPECT_EQ(text, R"({"zeta":false,"alpha":false,"Mid":false,"beta":false})");
  Document again;
  ASSERT_TRUE(LoadUtf8(again, text));
  EXPECT_EQ(Compact(again), text);
  EXPECT_EQ(again.MemberNameAt(2).utf8(), "Mid");
}

TEST(DocumentText, StringsAreEscaped) {
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {"a\nb\"c\\d\x01", R"("a\nb\"c\\d\u0001")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x0b\x1f\x10", R"("\u000B\u001F\u0010")"},
      {"/ \x7f caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"/ \x7f caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Document doc;
    Value s = doc.MakeValue();
    s.SetString(tarnel_ustring::FromUtf8(c.text));
    doc.AddMember(tarnel_ustring::FromUtf8(c.text), s);
    // The text serves as name and as value, so both must be escaped alike.
    EXPECT_EQ(Compact(doc), "{" + c.written + ":" + c.written + "}");
    Document again;
    ASSERT_TRUE(LoadUtf8(again, Compact(doc)));
    EXPECT_EQ(again.MemberAt(0).GetString().utf8(), c.text);
  }
}

// Escapes are found wherever they fall in a long text, also next to bytes
// that look like them (space, DEL, non-ASCII).
TEST(DocumentText, EscapesAnywhereInALongString) {
  // The first five need an escape and the others must pass unchanged. Some are direct neighbours
  // in code: space (0x20) follows 0x1f, "!" (0x21) comes before the quote (0x22), and "]" (0x5d)
  // follows the backslash (0x5c).
  const std::string specials[] = {"\"", "\\",   "\n",       "\x01", "\x1f",
                                  " ",  "\x7f", "\xc3\xa9", "!",    "]"};
  auto escaped = [](const std::string& text) {
    std::string out = "\"";
    // The bytes must be unsigned: as a signed char, 0xc3 is negative, would pass the test for less
    // than 0x20 and be escaped by mistake.
    for (const unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04X", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  for (const std::string& special : specials) {
    // From before the first x to after the last gives 25 positions, so a scan that takes 8 or 16
    // bytes at a time meets the special character at each offset within a block.
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text(24, 'x');
      text.insert(at, special);
      SCOPED_TRACE(text);
      Document doc;
      Value s = doc.MakeValue();
      s.SetString(tarnel_ustring::FromUtf8(text));
      doc.AddMember("k", s);
      EXPECT_EQ(Compact(doc), "{\"k\":" + escaped(text) + "}");
    }
  }
}

TEST(DocumentText, EscapedNullInALoadedStringIsWrittenBack) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, R"(["a\u0000b"])"));
  // GetString stops at the null, but a loaded string keeps what follows it and the writer gives it
  // back. SetString differs: it cuts the text when storing it.
  EXPECT_EQ(doc.AsValue()[0].GetString().utf8(), "a");
  EXPECT_EQ(Compact(doc), R"(["a\u0000b"])");
}

// A pair of surrogate escapes is one character; a lone low surrogate stands
// for one unknown character (U+FFFD); a lone high one fails the load.
TEST(DocumentText, SurrogateEscapes) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, R"(["a\ud83d\ude00b", "a\udc00b", "\udfff"])"));
  // The pair combines as 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) = 0x1F600.
  EXPECT_EQ(doc.AsValue()[0].GetString().units(), u"a\U0001F600b");
  EXPECT_EQ(doc.AsValue()[1].GetString().units(), u"a\uFFFDb");
  EXPECT_EQ(doc.AsValue()[2].GetString().units(), u"\uFFFD");
  EXPECT_FALSE(LoadUtf8(doc, R"(["a\ud800b"])"));
  EXPECT_FALSE(LoadUtf8(doc, R"(["\ud800\u0041"])"));
}

TEST(DocumentText, IntegersInDecimal) {
  Document doc;
  // The limits of signed and unsigned 32-bit and 64-bit integers. Passing through a double would
  // change the largest ones, since it holds 53 significant bits and 9223372036854775807 needs 63.
  const char* text = R"([0,-1,2147483647,-2147483648,4294967295,9223372036854775807,)"
                     R"(-9223372036854775808,18446744073709551615])";
  ASSERT_TRUE(LoadUtf8(doc, text));
  EXPECT_EQ(Compact(doc), text);
}

TEST(DocumentText, DoublesInShortestFormWithPointOrExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows fix where the form changes: 1e-6 is written out and 1e-7 is not; 1e20 is written out,
  // with ".0" to mark it as a double, and 1e21 is not. Negative zero loses its sign, and values
  // JSON has no number for become null.
  const Case cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {12.34, "12.34"},
      {0.001, "0.001"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {1.234e33, "1.234e33"},
      {-0.0, "0.0"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {123456.0, "123456.0"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.2345678901234567e20, "123456789012345670000.0"},
      {1.2345678901234567e21, "1.2345678901234568e21"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DoubleToken(c.value), c.text);
  }
}

TEST(DocumentText, WrittenDoubleLoadsBackAsADouble) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, "[" + DoubleToken(2.0) + "]"));
  // Written as a bare 2, the value would load as an integer and change its kind.
  EXPECT_TRUE(doc.AsValue()[0].IsDouble());
  EXPECT_FALSE(doc.AsValue()[0].IsInt());
  // Not-a-number keeps the text loadable, as null.
  ASSERT_TRUE(LoadUtf8(doc, "[" + DoubleToken(std::nan("")) + "]"));
  EXPECT_TRUE(doc.AsValue()[0].IsNull());
}

// Number of significant digits of a token in either form.
int SignificantDigits(const std::string& token) {
  std::string digits;
  for (char c : token) {
    // The exponent's digits are not part of the precision: "1.5e-7" has two significant digits.
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  // Zeros at either end merely place the point, so "0.001" and "100000000000000000000.0" both
  // count as one digit. A token of zeros alone counts as 0.
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  const auto last = digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

TEST(DocumentText, RandomDoublesAreShortestAndReadBackExactly) {
  std::mt19937_64 rng(20240611);
  constexpr int kCount = 200000;
  std::vector<double> values;
  values.reserve(kCount);
  while (values.size() < kCount) {
    // Random bit patterns cover every exponent; add values of usual sizes too.
    const double d = values.size() % 2 == 0
                         ? std::bit_cast<double>(rng())
                         : std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    // Infinities and not-a-number would be written as null, so they are dropped. The size then
    // stays even, and the next turn draws another bit pattern.
    if (std::isfinite(d)) values.push_back(d);
  }
  Document doc;
  Value& root = doc.AsValue();
  root.SetArray();
  for (double d : values) {
    Value v = doc.MakeValue();
    v.SetDouble(d);
    root.PushBack(v);
  }
  const std::string text = Compact(doc);

  Document again;
  ASSERT_TRUE(LoadUtf8(again, text));
  const Value& loaded = again.AsValue();
  ASSERT_EQ(loaded.Size(), values.size());

  std::size_t start = 1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A comma ends a token, or for the last one the closing bracket.
    const std::size_t end = text.find_first_of(",]", start);
    const std::string token = text.substr(start, end - start);
    start = end + 1;
    const double d = values[i];
    SCOPED_TRACE(token);
    ASSERT_NE(token.find_first_of(".e"), std::string::npos);
    ASSERT_EQ(std::strtod(token.c_str(), nullptr), d == 0 ? 0.0 : d);
    // One significant digit fewer no longer reads back as the same double.
    const int digits = SignificantDigits(token);
    // With one digit the precision below would be -1, which printf treats as if none were given.
    if (digits > 1) {
      char shorter[40];
      // %e prints one digit before the point and the given number after it. For 17 digits, a
      // precision of 15 gives 16, one fewer than the token has.
      std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, d);
      ASSERT_NE(std::strtod(shorter, nullptr), d);
    }
    const Value& element = loaded[static_cast<unsigned>(i)];
    ASSERT_TRUE(element.IsDouble());
    // Bits are compared because == takes 0.0 and -0.0 for equal. A -0.0 is expected back as 0.0,
    // the form it was written in.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(element.GetDouble()),
              std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d));
  }
}

// ---------------------------------------------------------------------------
// Variant conversion

TEST(VariantConversion, NumbersMapUnsignedFirst) {
  struct Case {
    const char* text;
    Variant expected;
    int code;
  };
  // The type code follows the size of the number, not the C++ type it was built from: 5u reports
  // kInt, while 2147483648u is above the int maximum and reports kInt64.
  const Case cases[] = {
      {"5", Variant(5u), Variant::kInt},
      {"0", Variant(0u), Variant::kInt},
      {"-5", Variant(-5), Variant::kInt},
      {"2147483648", Variant(2147483648u), Variant::kInt64},
      {"4294967295", Variant(4294967295u), Variant::kInt64},
      {"-2147483648", Variant(-2147483647 - 1), Variant::kInt},
      {"5000000000", Variant(5000000000ULL), Variant::kInt64},
      {"-5000000000", Variant(-5000000000LL), Variant::kInt64},
      {"18446744073709551615", Variant(18446744073709551615ULL), Variant::kInt64},
      {"2.0", Variant(2.0), Variant::kDouble},
      {"2", Variant(2u), Variant::kInt},
      {"1e2", Variant(100.0), Variant::kDouble},
      {"true", Variant(true), Variant::kBool},
      {"null", Variant(), Variant::kEmpty},
      {"\"s\"", Variant(tarnel_ustring("s")), Variant::kString},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Document doc;
    // The brackets are needed because Load refuses a bare scalar as root.
    ASSERT_TRUE(LoadUtf8(doc, std::string("[") + c.text + "]"));
    const Variant v = doc.AsValue()[0].ToVariant();
    EXPECT_EQ(v.GetType(), c.code);
    EXPECT_EQ(v, c.expected);
  }
}

TEST(VariantConversion, ContainersAndDuplicateNames) {
  Document doc;
  ASSERT_TRUE(LoadUtf8(doc, R"({"x":1,"x":2,"b":[1,[true],{}],"a":{"k":"v"}})"));
  const Variant v = doc.AsValue().ToVariant();
  ASSERT_EQ(v.GetType(), Variant::kMap);
  const VariantMap& map = v.GetMap();
  // Four members give three entries: of the two named "x" the first is kept, in line with lookups
  // by name.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("x"), Variant(1));
  EXPECT_EQ(map.at("b"), Variant(VariantVector{Variant(1), Variant(VariantVector{Variant(true)}),
                                               Variant(VariantMap{})}));
  EXPECT_EQ(map.at("a"), Variant(VariantMap{{"k", Variant(tarnel_ustring("v"))}}));
}

TEST(VariantConversion, FromVariantBuildsJson) {
  Document doc;
  VariantMap map;
  map["b"] = Variant(1);
  map["a"] = Variant(VariantVector{Variant(), Variant(-2.5), Variant(tarnel_ustring("q\""))});
  map["B"] = Variant(18446744073709551615ULL);
  // The length of 3 keeps the null in the Variant's string; FromVariant cuts there, so "x" is
  // written.
  map["c"] = Variant(tarnel_ustring(std::u16string(u"x\0y", 3)));
  map["d"] = Variant(std::numeric_limits<double>::infinity());
  doc.AsValue().FromVariant(Variant(map));
  // Map order is code-unit order: "B" before "a".
  EXPECT_EQ(Compact(doc),
            R"({"B":18446744073709551615,"a":[null,-2.5,"q\""],"b":1,"c":"x","d":null})");

  // FromVariant on a member replaces it in place.
  doc["b"].FromVariant(Variant(true));
  EXPECT_TRUE(doc["b"].IsTrue());
}

TEST(VariantConversion, DeepVariantWritesNullBelowTheLimit) {
  Variant v(1);
  for (int i = 0; i < 100000; ++i) {
    VariantVector level;
    // Moved, not copied: a copy on each turn would go through the whole nest built so far.
    level.push_back(std::move(v));
    v = Variant(std::move(level));
  }
  Document doc;
  doc.AsValue().FromVariant(v);
  const std::string expected = std::string(kMaxDepth, '[') + "null" + std::string(kMaxDepth, ']');
  EXPECT_EQ(Compact(doc), expected);
  // Dismantle the variant from the inside out: its own destructor recurses.
  while (v.GetType() == Variant::kVector && !v.GetVector().empty()) {
    // The element goes into a local first, because assigning to v releases the vector that holds
    // it. With the element moved out, that vector has nothing deep left to destroy, so one level
    // goes per turn.
    Variant inner = std::move(v.GetVector()[0]);
    v = std::move(inner);
  }
}

TEST(VariantConversion, RoundTripThroughText) {
  struct Case {
    const char* name;
    Variant before;
    Variant after;
    int after_code;
  };
  const VariantVector vector{Variant(1), Variant(tarnel_ustring("s")), Variant(false)};
  const VariantMap map{{"k", Variant(2.5)}, {"n", Variant(VariantMap{{"z", Variant()}})}};
  // Text does not record an integer's width or sign type, so before and after can differ in C++
  // type. 4294967295LL comes back as unsigned int and 4294967296LL, one higher, as unsigned long
  // long; both report kInt64. Whole doubles stay doubles because 3.0 is written with its point.
  const Case cases[] = {
      {"empty", Variant(), Variant(), Variant::kEmpty},
      {"bool", Variant(true), Variant(true), Variant::kBool},
      {"int from 0 up", Variant(7), Variant(7u), Variant::kInt},
      {"int max", Variant(2147483647), Variant(2147483647u), Variant::kInt},
      {"int below 0", Variant(-7), Variant(-7), Variant::kInt},
      {"long long 0..4294967295", Variant(4294967295LL), Variant(4294967295u), Variant::kInt64},
      {"long long small", Variant(12LL), Variant(12u), Variant::kInt},
      {"long long above 4294967295", Variant(4294967296LL), Variant(4294967296ULL),
       Variant::kInt64},
      {"long long max", Variant(9223372036854775807LL), Variant(9223372036854775807ULL),
       Variant::kInt64},
      {"long long -2147483648..-1", Variant(-2147483648LL), Variant(-2147483647 - 1),
       Variant::kInt},
      {"long long below", Variant(-2147483649LL), Variant(-2147483649LL), Variant::kInt64},
      {"long long min", Variant(std::numeric_limits<long long>::min()),
       Variant(std::numeric_limits<long long>::min()), Variant::kInt64},
      {"unsigned long long max", Variant(18446744073709551615ULL), Variant(18446744073709551615ULL),
       Variant::kInt64},
      {"double", Variant(0.1), Variant(0.1), Variant::kDouble},
      {"whole double", Variant(3.0), Variant(3.0), Variant::kDouble},
      {"large double", Variant(1e300), Variant(1e300), Variant::kDouble},
      {"string", Variant(tarnel_ustring("h\xc3\xa9\n")), Variant(tarnel_ustring("h\xc3\xa9\n")),
       Variant::kString},
      {"vector", Variant(vector),
       Variant(VariantVector{Variant(1u), Variant(tarnel_ustring("s")), Variant(false)}),
       Variant::kVector},
      {"map", Variant(map), Variant(map), Variant::kMap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document out;
    Value v = out.MakeValue();
    v.FromVariant(c.before);
    // The value travels as a member, since a scalar as root would not load again.
    out.AddMember("v", v);
    tarnel_ustring text;
    out.ToPrettyString(text);
    Document in;
    ASSERT_TRUE(in.Load(text));
    const Variant after = in["v"].ToVariant();
    EXPECT_EQ(after.GetType(), c.after_code);
    EXPECT_EQ(after, c.after);
    // Asked separately, because two Variants can be equal although built from different integer
    // types, as 1 and 1u are.
    EXPECT_EQ(after.IsLargeUnsigned(), c.after.IsLargeUnsigned());
  }
}

}  // namespace
}  // namespace tarnel::json
