// The in-memory JSON-file store: level routing, case-insensitive keys, typed
// reads, the overwrite flag, deletion, dirty tracking, structured values, and
// subclasses that override its operations or change its maps directly.
#include "common/preferences/jsoncommon.h"
#include "common/preferences/keytable_internal.h"
#include "tests/support/storeprobe.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::prefs {
namespace {

using testing::StoreProbe;
using utils::Dictionary;
using utils::VariantMap;
using utils::VariantVector;

// The stores of these tests are in memory alone, and find values as the
// library's own classes do, through the value index.
constexpr StoreProbe::Maps kIndexed = StoreProbe::Maps::kIndexed;

TEST(JsonCommonLevels, UnlistedKeysFollowTheDefaultLevelInForce) {
  StoreProbe store(kIndexed);
  EXPECT_EQ(store.GetLevel("Mine", "x"), kThisComputerOnly);
  {
    ShareLevelOverride mac(kMacOnly);
    EXPECT_EQ(store.GetLevel("Mine", "x"), kMacOnly);
    {
      ShareLevelOverride shared(kSharedForAllComputers);
      EXPECT_EQ(store.GetLevel("Mine", "x"), kSharedForAllComputers);
    }
    EXPECT_EQ(store.GetLevel("Mine", "x"), kMacOnly);
  }
  EXPECT_EQ(store.GetLevel("Mine", "x"), kThisComputerOnly);
}

TEST(JsonCommonLevels, KeyTableLevelsHoldWhateverTheDefaultAfterLoading) {
  StoreProbe store(kIndexed);
  // Before the table is loaded even listed keys take the default.
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kThisComputerOnly);
  store.LoadLevelData();
  ShareLevelOverride windows(kWindowsOnly);
  const struct {
    const char* category;
    const char* name;
    EShareLevel level;
  } cases[] = {
      {"Preferences", "AutoSave", kSharedForAllComputers},
      {"preferences", "AUTOSAVE", kSharedForAllComputers},
      {"PrintOptions", "drawingUnits", kMacOnly},
      {"Application", "CID", kThisComputerOnly},
      {"Application", "LastSECopyVersion", kSharedForAllComputers},
      {"Application", "NotInTheTable", kWindowsOnly},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store.GetLevel(c.category, c.name), c.level) << c.category << "/" << c.name;
  }
}

TEST(JsonCommonLevels, LoadLevelReportsNewPairsAndReplacesKnownOnes) {
  StoreProbe store(kIndexed);
  EXPECT_TRUE(store.LoadLevel("Cat", "a", {kMacOnly}));
  EXPECT_TRUE(store.LoadLevel("Cat", "b", {kMacOnly}));
  EXPECT_FALSE(store.LoadLevel("cat", "A", {kSharedForAllComputers}));
  EXPECT_EQ(store.GetLevel("Cat", "a"), kSharedForAllComputers);
  EXPECT_EQ(store.GetLevel("Cat", "b"), kMacOnly);
}

// GetLevel answers from an index of the key table; it must agree with the
// table for every key, in any letter case, through growth and rebuilds.
TEST(JsonCommonLevels, LevelLookupAgreesWithTheTableForEveryKey) {
  StoreProbe store(kIndexed);
  store.LoadLevelData();
  ShareLevelOverride default_level(kWebOnly);
  auto flip_case = [](const tarnel_ustring& text, unsigned seed) {
    std::u16string units = text.units();
    for (char16_t& u : units) {
      if (((seed = seed * 1103515245u + 12345u) >> 16) & 1) {
        if (u >= u'a' && u <= u'z')
          u = static_cast<char16_t>(u - 32);
        else if (u >= u'A' && u <= u'Z')
          u = static_cast<char16_t>(u + 32);
      }
    }
    return tarnel_ustring(units);
  };
  unsigned seed = 1;
  for (const CategoryNamePrefsData& row : GetCategoryNamePrefsData()) {
    const tarnel_ustring category = flip_case(row.category, ++seed);
    const tarnel_ustring name = flip_case(row.name, ++seed);
    ASSERT_EQ(store.GetLevel(category, name), row.data.level)
        << category.utf8() << "/" << name.utf8();
    tarnel_ustring other_name = name;
    other_name += "x";
    ASSERT_EQ(store.GetLevel(category, other_name), kWebOnly);
  }
  // Many new pairs grow the index; replaced levels show at once.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(store.LoadLevel(tarnel_ustring::Format("Grown%d", i % 37),
                                tarnel_ustring::Format("Key%d", i), {kMacOnly}));
  }
  EXPECT_FALSE(store.LoadLevel("GROWN5", "key5", {kThisComputerOnly}));
  EXPECT_TRUE(store.LoadLevel("\u00c4rger", "\u212a", {kMacOnly}));  // Kelvin sign folds to k
  EXPECT_FALSE(store.LoadLevel("\u00e4RGER", "k", {kSharedForAllComputers}));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(store.GetLevel(tarnel_ustring::Format("grown%d", i % 37),
                             tarnel_ustring::Format("KEY%d", i)),
              i == 5 ? kThisComputerOnly : kMacOnly);
  }
  EXPECT_EQ(store.GetLevel(tarnel_ustring::FromUtf8("\xc3\xa4rger"), "K"), kSharedForAllComputers);
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kSharedForAllComputers);
  // A rebuild forgets what LoadLevel added.
  store.LoadLevelData();
  EXPECT_EQ(store.GetLevel("Grown1", "Key1"), kWebOnly);
  EXPECT_EQ(store.GetLevel("PREFERENCES", "autosave"), kSharedForAllComputers);
}

TEST(JsonCommonLevels, ValuesLandInTheLevelOfTheirPairAndAreReadOnlyThere) {
  StoreProbe store(kIndexed);
  store.LoadLevelData();
  store.WriteInt("Application", "CID", 1);
  store.WriteInt("Application", "LastSECopyVersion", 2);
  EXPECT_EQ(store.level(0).at("Application").size(), 1u);
  EXPECT_EQ(store.level(1).at("Application").size(), 1u);
  {
    ShareLevelOverride shared(kSharedForAllComputers);
    store.WriteInt("Mine", "x", 3);
    EXPECT_EQ(store.ReadInt("Mine", "x", -1), 3);
  }
  EXPECT_EQ(store.level(1).count("Mine"), 1u);
  EXPECT_EQ(store.ReadInt("Mine", "x", -1), -1);  // now looked up in level 0
  EXPECT_FALSE(store.IsPreferenceSet("Mine", "x"));
  EXPECT_TRUE(store.CategoryExists("Mine"));  // categories are sought in every level
}

TEST(JsonCommonKeys, MatchWithoutCaseAndKeepTheFirstSpelling) {
  StoreProbe store(kIndexed);
  store.WriteInt("Preferences", "AutoSaveFreq", 5);
  EXPECT_EQ(store.ReadInt("preferences", "autosavefreq", 0), 5);
  store.WriteInt("PREFERENCES", "autosavefreq", 7);
  const auto& level0 = store.level(0);
  ASSERT_EQ(level0.size(), 1u);
  EXPECT_EQ(level0.begin()->first.utf8(), "Preferences");
  ASSERT_EQ(level0.begin()->second.size(), 1u);
  EXPECT_EQ(level0.begin()->second.begin()->first.utf8(), "AutoSaveFreq");
  EXPECT_EQ(store.ReadInt("Preferences", "AutoSaveFreq", 0), 7);
  // Non-ASCII letters fold too.
  store.WriteString("Ébauche", "Größe", "x");
  EXPECT_EQ(store.ReadString("éBAUCHE", "GRÖßE", "none").utf8(), "x");
}

TEST(JsonCommonTypedReads, ReturnTheDefaultForAnyOtherType) {
  StoreProbe store(kIndexed);
  store.WriteInt("C", "int", 3);
  store.WriteDouble("C", "double", 2.5);
  store.WriteBool("C", "bool", true);
  store.WriteString("C", "string", "s");
  store.WriteVariant("C", "int64", Variant(5000000000LL));
  store.WriteVariant("C", "vector", Variant(VariantVector{Variant(1)}));
  const tarnel_ustring def("def");
  for (const char* name : {"int", "double", "bool", "string", "int64", "vector", "missing"}) {
    const std::string n = name;
    EXPECT_EQ(store.ReadInt("C", name, -9), n == "int" ? 3 : -9) << n;
    const double as_double = n == "double" ? 2.5 : n == "int" ? 3 : n == "int64" ? 5e9 : -9.5;
    EXPECT_EQ(store.ReadDouble("C", name, -9.5), as_double) << n;
    EXPECT_EQ(store.ReadBool("C", name, false), n == "bool") << n;
    EXPECT_EQ(store.ReadString("C", name, def).utf8(), n == "string" ? "s" : "def") << n;
  }
  EXPECT_EQ(store.ReadVariant("C", "int64").GetType(), Variant::kInt64);
  EXPECT_EQ(store.ReadVariant("C", "missing").GetType(), Variant::kEmpty);
}

// Other programs write the double 2.0 as 2, and so does a hand edit: a double
// read takes every integer that a double holds exactly. Integer reads stay
// strict.
TEST(JsonCommonTypedReads, DoublesReadTheIntegersTheyHoldExactly) {
  constexpr long long kExact = 1LL << 53;
  const struct {
    const char* what;
    Variant stored;
    double read;  // -0.5: the default
  } cases[] = {
      {"int", Variant(2), 2.0},
      {"negative int", Variant(-7), -7.0},
      {"int extremes", Variant(std::numeric_limits<int>::min()), -2147483648.0},
      {"unsigned int above INT_MAX", Variant(4294967295u), 4294967295.0},
      {"64-bit at 2^53", Variant(kExact), 9007199254740992.0},
      {"64-bit at -2^53", Variant(-kExact), -9007199254740992.0},
      {"64-bit beyond 2^53", Variant(kExact + 1), -0.5},
      {"64-bit below -2^53", Variant(-kExact - 1), -0.5},
      {"even 64-bit beyond 2^53", Variant(kExact * 2), -0.5},
      {"unsigned 64-bit above INT64_MAX", Variant(18446744073709551615ull), -0.5},
      {"bool", Variant(true), -0.5},
      {"string of digits", Variant(tarnel_ustring("2")), -0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreProbe store(kIndexed);
    store.WriteVariant("Window", "Zoom", c.stored);
    EXPECT_EQ(store.ReadDouble("Window", "Zoom", -0.5), c.read);
    if (c.stored.GetType() != Variant::kInt) {
      EXPECT_EQ(store.ReadInt("Window", "Zoom", -1), -1);
    }
  }
}

TEST(JsonCommonTypedReads, BinaryIsNeverKept) {
  StoreProbe store(kIndexed);
  // Nothing is stored, and the write says so.
  EXPECT_FALSE(store.WriteBinary("C", "b", std::string("\x01\x02", 2)));
  EXPECT_FALSE(store.IsPreferenceSet("C", "b"));
  EXPECT_EQ(store.ReadBinary("C", "b", "default"), "");
  EXPECT_FALSE(store.dirty());
}

TEST(JsonCommonWrites, OverwriteFlagHoldsBackExistingNamesOnly) {
  StoreProbe store(kIndexed);
  store.WriteInt("C", "a", 1);
  store.set_dirty(false);
  {
    OverwriteOverride keep(false);
    EXPECT_TRUE(store.WriteInt("C", "A", 2));
    EXPECT_FALSE(store.dirty());
    EXPECT_TRUE(store.WriteInt("C", "b", 3));  // a new name is stored
    EXPECT_TRUE(store.dirty());
    EXPECT_TRUE(store.WriteInt("D", "a", 4));  // so is a new category
  }
  EXPECT_EQ(store.ReadInt("C", "a", 0), 1);
  EXPECT_EQ(store.ReadInt("C", "b", 0), 3);
  EXPECT_EQ(store.ReadInt("D", "a", 0), 4);
  store.set_dirty(false);
  store.WriteInt("C", "a", 1);  // the same value still counts as a change
  EXPECT_TRUE(store.dirty());
}

TEST(JsonCommonDeletion, RemovesValuesCategoriesAndMarksDirtyOnlyWhenSomethingWent) {
  StoreProbe store(kIndexed);
  store.WriteInt("C", "a", 1);
  {
    ShareLevelOverride shared(kSharedForAllComputers);
    store.WriteInt("C", "a", 2);
  }
  store.set_dirty(false);
  store.DeletePreference("C", "missing");
  store.DeletePreference("Missing", "a");
  store.DeleteCategory("Missing");
  EXPECT_FALSE(store.dirty());

  store.DeletePreference("c", "A");  // level 0 only: the last name takes its category along
  EXPECT_TRUE(store.dirty());
  EXPECT_EQ(store.level(0).count("C"), 0u);
  EXPECT_TRUE(store.CategoryExists("C"));  // still in level 1
  store.set_dirty(false);
  store.DeleteCategory("C");
  EXPECT_TRUE(store.dirty());
  EXPECT_FALSE(store.CategoryExists("C"));
}

TEST(JsonCommonDeletion, RemoveAllPreferencesExceptKeepsOneExactPairOfLevelZero) {
  StoreProbe store(kIndexed);
  store.LoadLevelData();
  store.WriteInt("Application", "CID", 1);
  store.WriteInt("Application", "RunCounterFW", 2);
  store.WriteInt("Mine", "x", 3);
  store.WriteInt("Application", "LastSECopyVersion", 4);  // level 1
  store.RemoveAllPreferencesExcept("Application", "CID");
  ASSERT_EQ(store.level(0).size(), 1u);
  EXPECT_EQ(store.ReadInt("Application", "CID", 0), 1);
  EXPECT_EQ(store.ReadInt("Application", "LastSECopyVersion", 0), 4);

  // Matching the kept pair is exact: another spelling is removed.
  store.RemoveAllPreferencesExcept("application", "cid");
  EXPECT_TRUE(store.IsLevelEmpty(kThisComputerOnly));
}

TEST(JsonCommonDeletion, RemoveAllPreferencesExceptRoutesEachPairThroughItsLevel) {
  StoreProbe store(kIndexed);
  store.WriteInt("Preferences", "AutoSave", 1);  // level 0 while no table is loaded
  store.LoadLevelData();                         // now the pair belongs to level 1
  store.RemoveAllPreferencesExcept("Keep", "this");
  EXPECT_EQ(store.level(0).count("Preferences"), 1u);  // sought in level 1, so it stays
}

TEST(JsonCommonLevels, IsLevelEmptyCountsCategoriesWithoutNames) {
  StoreProbe store(kIndexed);
  EXPECT_TRUE(store.IsLevelEmpty(kWindowsOnly));
  store.mutable_level(kWindowsOnly)["Empty"];
  EXPECT_FALSE(store.IsLevelEmpty(kWindowsOnly));
  EXPECT_TRUE(store.IsLevelEmpty(static_cast<EShareLevel>(7)));
  EXPECT_TRUE(store.IsLevelEmpty(static_cast<EShareLevel>(-1)));
}

TEST(JsonCommonLevels, DefaultLevelOutsideTheLevelsFallsBackToLevelZero) {
  StoreProbe store(kIndexed);
  ShareLevelOverride odd(static_cast<EShareLevel>(42));
  EXPECT_EQ(store.GetLevel("C", "n"), kThisComputerOnly);
  EXPECT_TRUE(store.WriteInt("C", "n", 1));
  EXPECT_EQ(store.ReadInt("C", "n", 0), 1);
}

std::vector<std::string> Utf8(const std::vector<tarnel_ustring>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.utf8());
  return out;
}

TEST(JsonCommonStringVector, WritesCountAndValuesAndReadsThemBackAppended) {
  StoreProbe store(kIndexed);
  store.WriteInt("List", "other", 1);
  ASSERT_TRUE(store.WriteStringVector("List", {"A", "B", "C"}));
  const auto& names = store.level(0).at("List");
  std::vector<std::string> stored;
  for (const auto& [name, value] : names) stored.push_back(name.utf8());
  EXPECT_EQ(stored, (std::vector<std::string>{"count", "value0", "value1", "value2"}));
  EXPECT_EQ(store.ReadInt("List", "count", 0), 3);

  std::vector<tarnel_ustring> out{"old"};
  EXPECT_TRUE(store.ReadStringVector("List", out));
  EXPECT_EQ(Utf8(out), (std::vector<std::string>{"old", "A", "B", "C"}));

  ASSERT_TRUE(store.WriteStringVector("List", {}));
  EXPECT_EQ(store.level(0).at("List").size(), 1u);
  out.clear();
  EXPECT_TRUE(store.ReadStringVector("List", out));
  EXPECT_TRUE(out.empty());
}

TEST(JsonCommonStringVector, ReadSkipsMissingValuesAndRefusesBadCounts) {
  StoreProbe store(kIndexed);
  store.WriteStringVector("L", {"a", "b", "c"});
  store.DeletePreference("L", "value1");
  std::vector<tarnel_ustring> out;
  EXPECT_TRUE(store.ReadStringVector("L", out));
  EXPECT_EQ(Utf8(out), (std::vector<std::string>{"a", "c"}));

  store.WriteInt("L", "Value1", 9);  // not a string: an empty entry
  out.clear();
  EXPECT_TRUE(store.ReadStringVector("L", out));
  EXPECT_EQ(Utf8(out), (std::vector<std::string>{"a", "", "c"}));

  for (const Variant& bad : {Variant(), Variant(-1), Variant(2.0), Variant(tarnel_ustring("3"))}) {
    StoreProbe other(kIndexed);
    if (bad.GetType() != Variant::kEmpty) other.WriteVariant("L", "count", bad);
    other.WriteString("L", "value0", "x");
    std::vector<tarnel_ustring> untouched{"keep"};
    EXPECT_FALSE(other.ReadStringVector("L", untouched)) << bad.GetType();
    EXPECT_EQ(untouched.size(), 1u);
  }
}

TEST(JsonCommonStringVector, HugeCountReadsOnlyWhatIsStoredInIndexOrder) {
  StoreProbe store(kIndexed);
  store.WriteInt("L", "count", std::numeric_limits<int>::max());
  for (int i : {12, 2, 0, 1000000}) {
    store.WriteString("L", tarnel_ustring::Format("value%d", i), tarnel_ustring::Format("%d", i));
  }
  store.WriteString("L", "value007", "not an index name");
  store.WriteString("L", "valueX", "nor this");
  std::vector<tarnel_ustring> out;
  EXPECT_TRUE(store.ReadStringVector("L", out));
  EXPECT_EQ(Utf8(out), (std::vector<std::string>{"0", "2", "12", "1000000"}));

  // Entries at or above the count are not part of the vector.
  store.WriteInt("L", "count", 3);
  out.clear();
  store.ReadStringVector("L", out);
  EXPECT_EQ(Utf8(out), (std::vector<std::string>{"0", "2"}));
}

TEST(JsonCommonStringVector, IgnoresTheOverwriteFlag) {
  StoreProbe store(kIndexed);
  store.WriteStringVector("L", {"a"});
  OverwriteOverride keep(false);
  store.WriteStringVector("L", {"b", "c"});
  std::vector<tarnel_ustring> out;
  store.ReadStringVector("L", out);
  EXPECT_EQ(Utf8(out), (std::vector<std::string>{"b", "c"}));
}

TEST(JsonCommonDictionary, StoresScalarEntriesUnderTheSuffixedCategory) {
  StoreProbe store(kIndexed);
  Dictionary in;
  in.SetValue("a", Variant(1));
  in.SetValue("b", Variant(tarnel_ustring("text")));
  in.SetValue("c", Variant());
  in.SetValue("d", Variant(VariantMap{}));
  in.SetValue("e", Variant(2.5));
  EXPECT_FALSE(store.WriteDictionary("Layers", in));
  EXPECT_EQ(store.ReadInt("Layers.dictionary", "a", 0), 1);
  EXPECT_EQ(store.ReadString("Layers.dictionary", "b", "").utf8(), "text");
  EXPECT_EQ(store.ReadDouble("Layers.dictionary", "e", 0), 2.5);
  EXPECT_FALSE(store.IsPreferenceSet("Layers.dictionary", "c"));
  EXPECT_FALSE(store.CategoryExists("Layers"));

  Dictionary out;
  EXPECT_TRUE(store.ReadDictionary("Layers", out));
  EXPECT_EQ(out.Entries().size(), 3u);

  EXPECT_TRUE(store.WriteDictionary("Layers", Dictionary()));
  EXPECT_FALSE(store.CategoryExists("Layers.dictionary"));
  Dictionary none;
  EXPECT_TRUE(store.ReadDictionary("Layers", none));
  EXPECT_TRUE(none.Entries().empty());
}

TEST(JsonCommonDictionary, ReadGathersEveryLevelHighestWins) {
  StoreProbe store(kIndexed);
  store.WriteInt("D.dictionary", "x", 0);
  {
    ShareLevelOverride mac(kMacOnly);
    store.WriteInt("D.dictionary", "x", 3);
    store.WriteInt("D.dictionary", "y", 3);
  }
  Dictionary out;
  out.SetValue("kept", Variant(true));
  store.ReadDictionary("D", out);
  EXPECT_EQ(static_cast<int>(out.Entries().at("x")), 3);
  EXPECT_EQ(out.Entries().size(), 3u);
}

TEST(JsonCommonDictionary, KeysDifferingInCaseBecomeOneEntry) {
  Dictionary in;
  in.SetValue("Key", Variant(1));
  in.SetValue("key", Variant(2));  // after "Key" in code unit order
  {
    StoreProbe store(kIndexed);
    store.WriteDictionary("D", in);
    const auto& names = store.level(0).at("D.dictionary");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.begin()->first.utf8(), "Key");
    EXPECT_EQ(static_cast<int>(names.begin()->second), 2);
  }
  {
    StoreProbe store(kIndexed);
    OverwriteOverride keep(false);
    store.WriteDictionary("D", in);
    EXPECT_EQ(store.ReadInt("D.dictionary", "key", 0), 1);
  }
}

// Keys and strings a file cannot hold as written: U+0000 ends a file's names
// and strings, and an unpaired surrogate is written as U+FFFD. Keys are refused
// (two would become one member name); values are stored as the files hold
// them.
TEST(JsonCommonWrites, KeysTheFilesCannotHoldAreRefused) {
  const tarnel_ustring nul(std::u16string(u"a\0b", 3));
  const tarnel_ustring high(std::u16string(u"k") + char16_t(0xD800));
  const tarnel_ustring low(std::u16string(u"k") + char16_t(0xDC00));
  const tarnel_ustring swapped(std::u16string{char16_t(0xDC00), char16_t(0xD800)});
  const struct {
    const char* what;
    tarnel_ustring category;
    tarnel_ustring name;
  } cases[] = {
      {"category with U+0000", nul, "n"},
      {"name with U+0000", "C", nul},
      {"name with an unpaired high surrogate", "C", high},
      {"name with an unpaired low surrogate", "C", low},
      {"category with swapped surrogates", swapped, "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreProbe store(kIndexed);
    EXPECT_FALSE(store.WriteVariant(c.category, c.name, Variant(1)));
    EXPECT_FALSE(store.WriteString(c.category, c.name, "s"));
    EXPECT_FALSE(store.IsPreferenceSet(c.category, c.name));
    EXPECT_FALSE(store.CategoryExists(c.category));
    EXPECT_FALSE(store.dirty());
  }
  // Wherever in a longer key the unit stands (the check passes plain text
  // several units at a time).
  for (std::size_t at = 0; at < 12; ++at) {
    SCOPED_TRACE(at);
    const auto with = [&](std::u16string units) {
      std::u16string text = u"abcdefghijkl";
      text.replace(at, units.size(), units);
      return JsonCommon::FileCanHold(tarnel_ustring(text));
    };
    EXPECT_FALSE(with(std::u16string(1, u'\0')));
    EXPECT_FALSE(with({char16_t(0xD800)}));
    EXPECT_FALSE(with({char16_t(0xDFFF)}));
    EXPECT_TRUE(with({char16_t(0x9000)}));
    if (at < 11) {
      EXPECT_TRUE(with({char16_t(0xD83D), char16_t(0xDE00)}));
    }
  }
  // A surrogate pair is a character like any other.
  StoreProbe store(kIndexed);
  const tarnel_ustring pair(std::u16string{u'k', char16_t(0xD83D), char16_t(0xDE00)});
  EXPECT_TRUE(store.WriteString(pair, pair, pair));
  EXPECT_EQ(store.ReadString(pair, pair, ""), pair);
}

TEST(JsonCommonWrites, StringsAreStoredAsTheFilesHoldThem) {
  const tarnel_ustring nul(std::u16string(u"a\0b", 3));
  const tarnel_ustring high(std::u16string(u"k") + char16_t(0xD800) + u"x");
  const tarnel_ustring low(std::u16string(u"k") + char16_t(0xDC00));
  const tarnel_ustring replaced_high(std::u16string(u"k") + char16_t(0xFFFD) + u"x");
  const tarnel_ustring replaced_low(std::u16string(u"k") + char16_t(0xFFFD));
  const struct {
    const char* what;
    Variant written;
    Variant stored;
  } cases[] = {
      {"string with U+0000", Variant(nul), Variant(tarnel_ustring("a"))},
      {"string with an unpaired surrogate", Variant(high), Variant(replaced_high)},
      {"string inside a vector", Variant(VariantVector{Variant(1), Variant(low)}),
       Variant(VariantVector{Variant(1), Variant(replaced_low)})},
      {"map key", Variant(VariantMap{{nul, Variant(1)}, {"b", Variant(2)}}),
       Variant(VariantMap{{"a", Variant(1)}, {"b", Variant(2)}})},
      // The file holds both as "a", in the map's order; its next load keeps
      // the first member.
      {"map keys that become one", Variant(VariantMap{{nul, Variant(2)}, {"a", Variant(1)}}),
       Variant(VariantMap{{"a", Variant(1)}})},
      {"string deep inside a map",
       Variant(
           VariantMap{{"x", Variant(VariantVector{Variant(VariantMap{{"y", Variant(high)}})})}}),
       Variant(VariantMap{
           {"x", Variant(VariantVector{Variant(VariantMap{{"y", Variant(replaced_high)}})})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreProbe store(kIndexed);
    EXPECT_TRUE(store.WriteVariant("C", "n", c.written));
    EXPECT_TRUE(store.ReadVariant("C", "n") == c.stored);
    EXPECT_TRUE(store.dirty());
  }
  StoreProbe store(kIndexed);
  EXPECT_TRUE(store.WriteString("C", "s", nul));
  EXPECT_EQ(store.ReadString("C", "s", "").utf8(), "a");
}

// The structured writes refuse a category the files cannot hold; entries and
// strings are treated one by one.
TEST(JsonCommonWrites, StructuredWritesSkipOnlyWhatTheFilesCannotHold) {
  const tarnel_ustring nul(std::u16string(u"x\0y", 3));
  StoreProbe store(kIndexed);
  ASSERT_TRUE(store.WriteStringVector("List", {"a", "b"}));
  EXPECT_TRUE(store.WriteStringVector("List", {"c", nul, "d"}));
  std::vector<tarnel_ustring> list;
  ASSERT_TRUE(store.ReadStringVector("List", list));
  EXPECT_EQ(list, (std::vector<tarnel_ustring>{"c", "x", "d"}));
  EXPECT_FALSE(store.WriteStringVector(nul, {"a"}));
  EXPECT_FALSE(store.CategoryExists(nul));

  Dictionary before;
  before.SetValue("old", Variant(1));
  ASSERT_TRUE(store.WriteDictionary("D", before));
  // A key the files cannot hold is skipped; the entries before and after it
  // are stored, and the old dictionary is gone.
  Dictionary bad_key;
  bad_key.SetValue("a", Variant(3));
  bad_key.SetValue(nul, Variant(2));
  bad_key.SetValue("z", Variant(4));
  EXPECT_FALSE(store.WriteDictionary("D", bad_key));
  Dictionary read;
  ASSERT_TRUE(store.ReadDictionary("D", read));
  EXPECT_EQ(read.Entries(), (VariantMap{{"a", Variant(3)}, {"z", Variant(4)}}));
  // A string value is stored as the files hold it.
  Dictionary odd_value;
  odd_value.SetValue("v", Variant(nul));
  EXPECT_TRUE(store.WriteDictionary("D", odd_value));
  Dictionary read_again;
  ASSERT_TRUE(store.ReadDictionary("D", read_again));
  EXPECT_EQ(read_again.Entries(), (VariantMap{{"v", Variant(tarnel_ustring("x"))}}));
  EXPECT_FALSE(store.WriteDictionary(nul, before));
}

// A subclass that supplies values of its own, files one category under a
// level of its own, and counts the calls of its overrides.
// A subclass of its own, not the probe: these tests are about overriding.
class Overriding : public JsonCommon {
 public:
  Overriding() { save_prefs_ = false; }
  Variant ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) override {
    ++reads;
    if (name.compare("Supplied") == 0) return supplied;
    return JsonCommon::ReadVariant(category, name);
  }
  EShareLevel GetLevel(const tarnel_ustring& category, const tarnel_ustring& name) override {
    ++levels;
    if (category.compare_nocase("Mac") == 0) return kMacOnly;
    return JsonCommon::GetLevel(category, name);
  }
  bool WriteVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                    const Variant& value) override {
    ++writes;
    return JsonCommon::WriteVariant(category, name, value);
  }
  const LevelMap& level(int n) const { return prefs_[n]; }

  Variant supplied;
  int reads = 0;
  int levels = 0;
  int writes = 0;
};

TEST(JsonCommonSubclass, TypedReadsAndWritesGoThroughTheOverrides) {
  Overriding store;
  store.supplied = Variant(42);
  EXPECT_EQ(store.ReadInt("C", "Supplied", -1), 42);
  store.supplied = Variant(2.5);
  EXPECT_EQ(store.ReadDouble("C", "Supplied", -1.0), 2.5);
  store.supplied = Variant(tarnel_ustring("s"));
  EXPECT_EQ(store.ReadString("C", "Supplied", "def").utf8(), "s");
  store.supplied = Variant(true);
  EXPECT_TRUE(store.ReadBool("C", "Supplied", false));
  EXPECT_EQ(store.reads, 4);
  EXPECT_EQ(store.levels, 0);  // the override answered without a lookup

  EXPECT_TRUE(store.WriteInt("Mac", "i", 3));
  EXPECT_TRUE(store.WriteDouble("Mac", "d", 1.5));
  EXPECT_TRUE(store.WriteString("Mac", "s", "x"));
  EXPECT_TRUE(store.WriteBool("Mac", "b", true));
  EXPECT_EQ(store.writes, 4);
  // Filed under the level the override gives, and looked up there.
  EXPECT_TRUE(store.level(kThisComputerOnly).empty());
  EXPECT_EQ(store.level(kMacOnly).at("Mac").size(), 4u);
  const int levels_before = store.levels;
  EXPECT_EQ(store.ReadInt("mac", "I", -1), 3);
  EXPECT_EQ(store.ReadDouble("Mac", "d", -1.0), 1.5);
  EXPECT_TRUE(store.IsPreferenceSet("Mac", "s"));
  EXPECT_EQ(store.levels, levels_before + 3);
  store.DeletePreference("Mac", "b");
  EXPECT_EQ(store.level(kMacOnly).at("Mac").count("b"), 0u);
  EXPECT_EQ(store.ReadVariant("Mac", "Supplied"), Variant(true));
}

// A subclass uses prefs_ as the plain maps they are: references held across
// any number of calls, .at(), erase, mutable iteration. Every read sees what
// they hold at once.
// A subclass of its own, not the probe: the test is about a subclass's edits.
class Direct : public JsonCommon {
 public:
  Direct() { save_prefs_ = false; }
  std::array<LevelMap, kShareLevelNone>& levels() { return prefs_; }
};

TEST(JsonCommonSubclass, DirectChangesOfTheLevelMapsAreReadAtOnce) {
  Direct store;
  JsonCommon::LevelMap& level0 = store.levels().at(kThisComputerOnly);  // held throughout
  store.WriteInt("C", "a", 1);
  EXPECT_EQ(store.ReadInt("C", "a", -1), 1);
  level0.at("C").at("a") = Variant(2);
  EXPECT_EQ(store.ReadInt("c", "A", -1), 2);
  store.WriteInt("C", "b", 5);
  level0.at("C").erase("b");
  EXPECT_FALSE(store.IsPreferenceSet("C", "b"));
  EXPECT_EQ(store.ReadInt("C", "b", -1), -1);
  level0["New"]["x"] = Variant(tarnel_ustring("v"));
  EXPECT_EQ(store.ReadString("new", "X", "").utf8(), "v");
  EXPECT_TRUE(store.CategoryExists("NEW"));
  // Every value of every level, changed in place.
  store.WriteDouble("C", "d", 1.0);
  for (JsonCommon::LevelMap& level : store.levels()) {
    for (auto& [category, names] : level) {
      for (auto& [name, value] : names) value = Variant(7);
    }
  }
  EXPECT_EQ(store.ReadInt("C", "d", -1), 7);
  EXPECT_EQ(store.ReadInt("New", "x", -1), 7);
  // The store's own writes and deletions after the direct ones.
  EXPECT_TRUE(store.WriteInt("C", "a", 8));
  EXPECT_EQ(level0.at("C").at("a"), Variant(8));
  store.DeletePreference("New", "x");
  EXPECT_EQ(level0.count("New"), 0u);
  level0.erase("C");
  EXPECT_FALSE(store.CategoryExists("C"));
  EXPECT_EQ(store.ReadInt("C", "a", -1), -1);
  EXPECT_TRUE(store.WriteInt("C", "a", 9));
  EXPECT_EQ(store.ReadInt("C", "a", -1), 9);
  // Whole maps replaced.
  std::array<JsonCommon::LevelMap, kShareLevelNone> maps;
  maps[kThisComputerOnly]["Other"]["n"] = Variant(true);
  store.levels() = maps;
  EXPECT_TRUE(store.ReadBool("other", "N", false));
  EXPECT_FALSE(store.IsPreferenceSet("C", "a"));
}

}  // namespace
}  // namespace tarnel::prefs
