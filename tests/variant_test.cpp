/*
 * Pins down how Variant behaves: which kind code a constructor argument yields, what the readers
 * return for matching and other kinds, and how copying, replacing and editing through references
 * work. Compile-time checks come first, so a constructor that starts accepting one of the listed
 * pointers stops the build. The kind codes are then checked by one parameterised test fed from a
 * table, and the remaining tests build their own values, several from the same small map helper.
 */
#include "common/utils/variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnel::utils {
namespace {

// A pointer must not silently turn into a bool.
static_assert(!std::is_constructible_v<Variant, const char*>);
static_assert(!std::is_constructible_v<Variant, char*>);
static_assert(!std::is_constructible_v<Variant, const char16_t*>);
static_assert(!std::is_constructible_v<Variant, const unsigned short*>);
// Keeps the pointer checks above meaningful: they would also hold if the bool constructor were
// simply gone.
static_assert(std::is_constructible_v<Variant, bool>);

// Other tests rely on the exact content: two entries, with "a" holding the string "one".
Variant MakeMap() {
  VariantMap m;
  m[tarnel_ustring("b")] = Variant(2);
  m[tarnel_ustring("a")] = Variant(tarnel_ustring("one"));
  return Variant(m);
}

// The expected code is a plain number rather than a Variant constant, so renumbering the kinds
// makes the table fail.
struct TypeCase {
  const char* what;
  Variant value;
  int code;
};

// Shows the case by its name in test listings, not as object bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.what; }

class VariantTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(VariantTypeTest, ReportsTypeCode) {
  EXPECT_EQ(GetParam().value.GetType(), GetParam().code);
  // A copy reports the same kind and compares equal.
  const Variant copy = GetParam().value;
  EXPECT_EQ(copy.GetType(), GetParam().code);
  EXPECT_EQ(copy, GetParam().value);
}

// For unsigned int the value picks the code: 2147483647 still fits an int and gives 4, while
// 2147483648 gives 5. For the 64-bit types the argument's type decides, so 7LL gives 5 although it
// would fit an int. The lambda turns each label into part of a test name, so labels must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Constructors, VariantTypeTest,
    ::testing::Values(
        TypeCase{"empty", Variant(), 0}, TypeCase{"bool", Variant(true), 1},
        TypeCase{"int", Variant(-5), 4}, TypeCase{"unsigned_5", Variant(5u), 4},
        TypeCase{"unsigned_int_max", Variant(2147483647u), 4},
        TypeCase{"unsigned_above_int_max", Variant(2147483648u), 5},
        TypeCase{"unsigned_3e9", Variant(3000000000u), 5}, TypeCase{"long_long", Variant(-1LL), 5},
        TypeCase{"long_long_small", Variant(7LL), 5},
        TypeCase{"unsigned_long_long", Variant(7ULL), 5},
        TypeCase{"unsigned_long_long_max", Variant(std::numeric_limits<std::uint64_t>::max()), 5},
        TypeCase{"double", Variant(0.5), 7}, TypeCase{"string", Variant(tarnel_ustring("text")), 8},
        TypeCase{"vector", Variant(VariantVector{Variant(1), Variant(true)}), 10},
        TypeCase{"map", MakeMap(), 11}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Variant, IntegerValuesReadBack) {
  EXPECT_EQ(static_cast<int>(Variant(5u)), 5);
  EXPECT_EQ(static_cast<int>(Variant(2147483647u)), 2147483647);
  EXPECT_EQ(static_cast<long long>(Variant(3000000000u)), 3000000000LL);
  EXPECT_EQ(static_cast<long long>(Variant(std::numeric_limits<long long>::min())),
            std::numeric_limits<long long>::min());
  EXPECT_EQ(static_cast<long long>(Variant(9223372036854775807ULL)), 9223372036854775807LL);
  EXPECT_TRUE(static_cast<bool>(Variant(true)));
  EXPECT_FALSE(static_cast<bool>(Variant(false)));
  EXPECT_EQ(static_cast<double>(Variant(-2.25)), -2.25);
}

// The boundary is the largest signed 64-bit value: 9223372036854775807 does not count as large,
// one more does. For anything that is not large, GetLargeUnsigned gives 0 rather than the held
// number, so callers need IsLargeUnsigned to tell the cases apart.
TEST(Variant, UnsignedAboveInt64MaxIsKeptUnsigned) {
  const std::uint64_t big = 18446744073709551615ULL;
  const Variant v(big);
  EXPECT_TRUE(v.IsLargeUnsigned());
  EXPECT_EQ(v.GetLargeUnsigned(), big);
  EXPECT_EQ(Variant(9223372036854775808ULL).GetLargeUnsigned(), 9223372036854775808ULL);

  for (const Variant& small :
       {Variant(9223372036854775807ULL), Variant(3000000000u), Variant(-1LL), Variant(1)}) {
    EXPECT_FALSE(small.IsLargeUnsigned());
    EXPECT_EQ(small.GetLargeUnsigned(), 0u);
  }
}

// Readers called on another kind give zero values; under the sanitizers this
// also shows they read nothing they should not.
TEST(Variant, ReadersOnOtherKindsGiveZeroValues) {
  // The string "7" is included to show that text is not parsed into a number.
  const Variant kinds[] = {Variant(), Variant(tarnel_ustring("7")), Variant(VariantVector{1}),
                           MakeMap()};
  for (const Variant& v : kinds) {
    SCOPED_TRACE(v.GetType());
    EXPECT_FALSE(static_cast<bool>(v));
    EXPECT_EQ(static_cast<int>(v), 0);
    EXPECT_EQ(static_cast<long long>(v), 0);
    EXPECT_EQ(static_cast<double>(v), 0.0);
  }
  // Scalars are not converted into each other either: 3 does not read as true or as 3.0, 3.9 is
  // not truncated to 3, and true does not read as 1.
  const Variant number(3);
  EXPECT_FALSE(static_cast<bool>(number));
  EXPECT_EQ(static_cast<double>(number), 0.0);
  EXPECT_EQ(static_cast<int>(Variant(3.9)), 0);
  EXPECT_EQ(static_cast<int>(Variant(true)), 0);
  EXPECT_TRUE(number.GetString().empty());
  EXPECT_TRUE(number.GetVector().empty());
  EXPECT_TRUE(number.GetMap().empty());
}

TEST(Variant, WritingThroughAWrongKindReferenceChangesNothing) {
  Variant number(3);
  number.GetString() = tarnel_ustring("lost");
  number.GetVector().push_back(Variant(1));
  number.GetMap()[tarnel_ustring("k")] = Variant(2);
  EXPECT_EQ(number.GetType(), Variant::kInt);
  EXPECT_EQ(static_cast<int>(number), 3);
  // A later wrong-kind read does not see what was written before.
  const Variant other(1.0);
  EXPECT_TRUE(other.GetString().empty());
  EXPECT_TRUE(other.GetVector().empty());
  EXPECT_TRUE(other.GetMap().empty());
}

// The getters return references into the value, so edits work through several levels: the appended
// "y" lands in the string inside the vector.
TEST(Variant, ReferencesReachTheHeldValue) {
  Variant v(VariantVector{});
  v.GetVector().push_back(Variant(tarnel_ustring("x")));
  ASSERT_EQ(v.GetVector().size(), 1u);
  v.GetVector()[0].GetString() += "y";
  EXPECT_EQ(v.GetVector()[0].GetString().utf8(), "xy");

  Variant m = MakeMap();
  m.GetMap()[tarnel_ustring("c")] = Variant(true);
  EXPECT_EQ(m.GetMap().size(), 3u);
}

// Upper case sorts before lower case and "A" and "a" stay separate keys, so lookups are
// case-sensitive. The two-byte é comes last because its code unit, 0xE9, is above those of the
// ASCII letters.
TEST(Variant, MapIsOrderedByCodeUnit) {
  VariantMap m;
  for (const char* key : {"b", "a", "B", "\xC3\xA9", "A"}) m[tarnel_ustring(key)] = Variant(1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "a", "b", "\xC3\xA9"}));
}

TEST(Variant, CopiesAreIndependent) {
  Variant original = MakeMap();
  Variant copy = original;
  // Edits a string nested inside the copied map, which a copy sharing its container would pass on
  // to the original.
  copy.GetMap()[tarnel_ustring("a")].GetString() = tarnel_ustring("changed");
  EXPECT_EQ(original.GetMap().at(tarnel_ustring("a")).GetString().utf8(), "one");

  Variant assigned;
  assigned = original;
  original.GetMap().clear();
  EXPECT_EQ(assigned.GetMap().size(), 2u);
}

TEST(Variant, SetReplacesValueAndKind) {
  Variant v(5);
  v.Set(Variant(tarnel_ustring("s")));
  EXPECT_EQ(v.GetType(), Variant::kString);
  EXPECT_EQ(v.GetString().utf8(), "s");
  v.Set(Variant());
  EXPECT_EQ(v.GetType(), Variant::kEmpty);
  // Setting a value from itself must leave it as it was.
  v.Set(v);
  EXPECT_EQ(v.GetType(), Variant::kEmpty);
  const Variant source = MakeMap();
  v.Set(source);
  EXPECT_EQ(v, source);
}

// Replacing a value by a part of itself (unwrapping a container) must copy the
// part before the container goes away.
TEST(Variant, SetAndAssignFromAPartOfItself) {
  struct Case {
    const char* what;
    Variant inner;
  };
  const Case cases[] = {{"int", Variant(7)},
                        {"double", Variant(1.5)},
                        {"string", Variant(tarnel_ustring("inner text, long enough to allocate"))},
                        {"vector", Variant(VariantVector{Variant(1), Variant(2)})},
                        {"map", MakeMap()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variant by_set(VariantVector{c.inner, Variant(false)});
    // The argument refers to an element stored in the very vector that Set replaces, so releasing
    // the vector first would leave the reference dangling.
    by_set.Set(by_set.GetVector()[0]);
    EXPECT_EQ(by_set, c.inner);

    Variant by_assign(VariantVector{c.inner});
    by_assign = by_assign.GetVector()[0];
    EXPECT_EQ(by_assign, c.inner);

    VariantMap holder;
    holder[tarnel_ustring("k")] = c.inner;
    Variant by_move(holder);
    // Move assignment has the same hazard: the source lives in the map being replaced, so its
    // content must be taken out before that map is destroyed.
    by_move = std::move(by_move.GetMap()[tarnel_ustring("k")]);
    EXPECT_EQ(by_move, c.inner);
  }
}

}  // namespace
}  // namespace tarnel::utils
