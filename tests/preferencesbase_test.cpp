// The base store: cache versus backend answers, the two write modes and the
// save pass, over an in-memory backend that records every primitive call.
#include "common/preferences/preferencesbase.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::prefs {
namespace {

// One primitive call as the backend saw it; `value` is its argument in text.
struct Call {
  // The name of the primitive, such as "SaveInt".
  std::string op;
  std::string category;
  std::string name;
  // For a load this is the caller's default, for a save the value written. Doubles go through
  // std::to_string, which gives six decimals: 2.5 becomes "2.500000".
  std::string value;
  // Lets a test compare whole lists of calls, so the order of the calls is checked along with
  // their arguments.
  bool operator==(const Call&) const = default;
};

// googletest prints a Call through this operator when a comparison fails. It has to stand in the
// namespace of Call to be found.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.op << "(" << c.category << ", " << c.name << ", " << c.value << ")";
}

// A backend over one table of texts per kind. Loads answer from the table (or
// the default); saves store into it and answer `accept_`.
class RecordingStore : public PreferencesBase {
 public:
  // True hands each write on at once; false keeps writes in the cache until SavePreferences.
  explicit RecordingStore(bool write_immediately) : PreferencesBase(write_immediately) {}

  // Grows with every recorded primitive and is not cleared, so expected lists and counts run from
  // the store's construction.
  std::vector<Call> calls;
  // With a table for each kind, one key can hold an int and a double at once. Tests also fill a
  // table directly, to put a value in the backend that the cache knows nothing of.
  std::map<std::pair<std::string, std::string>, int> ints;
  std::map<std::pair<std::string, std::string>, double> doubles;
  std::map<std::pair<std::string, std::string>, std::string> strings;
  std::map<std::pair<std::string, std::string>, bool> bools;
  // Changes only the answer: with false a save is still recorded, and the int, double, string and
  // bool saves still store their value.
  bool accept_ = true;

  // The overrides from here to Synchronize give fixed answers and record nothing, so a call to one
  // of them would not show in `calls`.
  bool IsPreferenceSet(const tarnel_ustring&, const tarnel_ustring&) override { return false; }
  bool CategoryExists(const tarnel_ustring&) override { return false; }
  void DeleteCategory(const tarnel_ustring&) override {}
  void DeletePreference(const tarnel_ustring&, const tarnel_ustring&) override {}
  void RemoveAllPreferencesExcept(const tarnel_ustring&, const tarnel_ustring&) override {}
  EShareLevel GetLevel(const tarnel_ustring&, const tarnel_ustring&) override {
    return kThisComputerOnly;
  }
  bool IsLevelEmpty(EShareLevel) const override { return false; }
  bool ReadStringVector(const tarnel_ustring&, std::vector<tarnel_ustring>&) override {
    return false;
  }
  bool WriteStringVector(const tarnel_ustring&, const std::vector<tarnel_ustring>&) override {
    return false;
  }
  void Synchronize() override {}

  int LoadInt(const tarnel_ustring& c, const tarnel_ustring& n, int def) override {
    // Recorded before the lookup, so a load that finds nothing shows too, with the default it was
    // given.
    Record("LoadInt", c, n, std::to_string(def));
    // find instead of operator[], which would add a zero entry on a miss and make the next load
    // return 0 in place of the default.
    const auto it = ints.find(Key(c, n));
    return it == ints.end() ? def : it->second;
  }
  bool SaveInt(const tarnel_ustring& c, const tarnel_ustring& n, int v) override {
    Record("SaveInt", c, n, std::to_string(v));
    ints[Key(c, n)] = v;
    return accept_;
  }
  double LoadDouble(const tarnel_ustring& c, const tarnel_ustring& n, double def) override {
    Record("LoadDouble", c, n, std::to_string(def));
    const auto it = doubles.find(Key(c, n));
    return it == doubles.end() ? def : it->second;
  }
  bool SaveDouble(const tarnel_ustring& c, const tarnel_ustring& n, double v) override {
    Record("SaveDouble", c, n, std::to_string(v));
    doubles[Key(c, n)] = v;
    return accept_;
  }
  tarnel_ustring LoadString(const tarnel_ustring& c, const tarnel_ustring& n,
                            const tarnel_ustring& def) override {
    Record("LoadString", c, n, def.utf8());
    const auto it = strings.find(Key(c, n));
    return it == strings.end() ? def : tarnel_ustring(it->second.c_str());
  }
  bool SaveString(const tarnel_ustring& c, const tarnel_ustring& n,
                  const tarnel_ustring& v) override {
    Record("SaveString", c, n, v.utf8());
    strings[Key(c, n)] = v.utf8();
    return accept_;
  }
  bool LoadBool(const tarnel_ustring& c, const tarnel_ustring& n, bool def) override {
    Record("LoadBool", c, n, def ? "true" : "false");
    const auto it = bools.find(Key(c, n));
    return it == bools.end() ? def : it->second;
  }
  bool SaveBool(const tarnel_ustring& c, const tarnel_ustring& n, bool v) override {
    Record("SaveBool", c, n, v ? "true" : "false");
    bools[Key(c, n)] = v;
    return accept_;
  }
  std::string LoadBinary(const tarnel_ustring& c, const tarnel_ustring& n,
                         const std::string& def) override {
    Record("LoadBinary", c, n, def);
    // A fixed text that is neither the default nor anything a test writes, so a test can tell that
    // the answer came from here and not from the cache.
    return "from backend";
  }
  // The bytes go only into the record; no table keeps them.
  bool SaveBinary(const tarnel_ustring& c, const tarnel_ustring& n, const std::string& v) override {
    Record("SaveBinary", c, n, v);
    return accept_;
  }

  // Opens the base's cache to the tests, read-only. Its size counts categories, not values.
  const CategoryMap& cache() const { return cache_; }

 private:
  // Category and name stay separate parts, so "a.b" with "c" and "a" with "b.c" are different
  // entries here, unlike with a joined key.
  static std::pair<std::string, std::string> Key(const tarnel_ustring& c, const tarnel_ustring& n) {
    return {c.utf8(), n.utf8()};
  }
  void Record(const char* op, const tarnel_ustring& c, const tarnel_ustring& n, std::string v) {
    calls.push_back({op, c.utf8(), n.utf8(), std::move(v)});
  }
};

TEST(PreferencesBase, WriteImmediatelyPassesEachWriteOnAndReturnsTheBackendsAnswer) {
  RecordingStore store(true);
  EXPECT_TRUE(store.WriteInt("Preferences", "AutoSaveFreq", 5));
  EXPECT_EQ(store.calls, (std::vector<Call>{{"SaveInt", "Preferences", "AutoSaveFreq", "5"}}));

  // From here on the backend refuses, and each write has to hand that false back to its caller.
  store.accept_ = false;
  EXPECT_FALSE(store.WriteDouble("P", "d", 2.5));
  EXPECT_FALSE(store.WriteString("P", "s", "text"));
  EXPECT_FALSE(store.WriteBool("P", "b", true));
  // The SaveInt from above plus one call for each of the three refused writes; none is tried
  // twice.
  EXPECT_EQ(store.calls.size(), 4u);
  EXPECT_EQ(store.calls[1], (Call{"SaveDouble", "P", "d", "2.500000"}));
  EXPECT_EQ(store.calls[2], (Call{"SaveString", "P", "s", "text"}));
  EXPECT_EQ(store.calls[3], (Call{"SaveBool", "P", "b", "true"}));
  // Refused by the backend, still cached.
  EXPECT_EQ(store.ReadDouble("P", "d", 0), 2.5);
}

TEST(PreferencesBase, DeferredWritesTouchNoPrimitiveUntilSavePreferences) {
  RecordingStore store(false);
  store.accept_ = false;  // the deferred answer does not depend on the backend
  EXPECT_TRUE(store.WriteInt("Preferences", "AutoSaveFreq", 5));
  // A vector has no primitive to save it, yet the deferred write answers true, since it only puts
  // the value in the cache.
  EXPECT_TRUE(store.WriteVariant("P", "vector", Variant(utils::VariantVector{Variant(1)})));
  EXPECT_TRUE(store.calls.empty());
  EXPECT_EQ(store.ReadInt("Preferences", "AutoSaveFreq", 0), 5);
  // Still no call, so the 5 came from the cache and not from LoadInt.
  EXPECT_TRUE(store.calls.empty());

  store.SavePreferences();
  // The vector was in the cache too, but the pass leaves it out without a call.
  EXPECT_EQ(store.calls, (std::vector<Call>{{"SaveInt", "Preferences", "AutoSaveFreq", "5"}}));
}

TEST(PreferencesBase, SavePreferencesVisitsCategoriesThenNamesInCodeUnitOrderEveryTime) {
  RecordingStore store(false);
  // With an empty cache the pass has nothing to hand on.
  store.SavePreferences();
  EXPECT_TRUE(store.calls.empty());

  store.WriteInt("b", "z", 1);
  store.WriteBool("B", "y", false);  // "B" sorts before "a" and "b"
  store.WriteString("a", "n", "s");
  store.WriteDouble("b", "a", 0.5);
  store.WriteVariant("a", "m", Variant(utils::VariantMap{}));  // no primitive: skipped
  store.WriteInt("a", "N", 2);
  // Traced through the cache: category "B" comes first, then "a" with "N", "m" (skipped) and "n",
  // then "b" with "a" and "z". Capitals sort before small letters, and the order of the writes
  // above plays no part.
  const std::vector<Call> once{
      {"SaveBool", "B", "y", "false"}, {"SaveInt", "a", "N", "2"},
      {"SaveString", "a", "n", "s"},   {"SaveDouble", "b", "a", "0.500000"},
      {"SaveInt", "b", "z", "1"},
  };
  store.SavePreferences();
  EXPECT_EQ(store.calls, once);
  store.accept_ = false;  // refused saves do not stop the pass
  store.SavePreferences();
  // The second pass saves everything again, as the cache does not mark what was saved. This must
  // be an ASSERT: with fewer calls the iterator arithmetic below would run past the end.
  ASSERT_EQ(store.calls.size(), 2 * once.size());
  EXPECT_EQ(std::vector<Call>(store.calls.begin() + once.size(), store.calls.end()), once);
  // Three categories: "B", "a" and "b".
  EXPECT_EQ(store.cache().size(), 3u);  // the pass leaves the cache as it was
}

// A cached value answers only a read of its own type; other reads go to the
// backend, which sees the caller's default.
TEST(PreferencesBase, CacheAnswersOnlyReadsOfTheCachedType) {
  RecordingStore store(false);
  // Set in the table directly, while the deferred write below stays in the cache. The same key now
  // has the int 7 in the backend and the double 2.5 in the cache.
  store.ints[{"Preferences", "WheelStyle"}] = 7;
  store.WriteDouble("Preferences", "WheelStyle", 2.5);

  EXPECT_EQ(store.ReadDouble("Preferences", "WheelStyle", 0), 2.5);
  EXPECT_TRUE(store.calls.empty());
  // The cached 2.5 is not converted to 2: the int read goes to the backend and finds 7. The string
  // and bool tables are empty, so the next two reads get their own defaults back.
  EXPECT_EQ(store.ReadInt("Preferences", "WheelStyle", 9), 7);
  EXPECT_EQ(store.ReadString("Preferences", "WheelStyle", "def"), tarnel_ustring("def"));
  EXPECT_TRUE(store.ReadBool("Preferences", "WheelStyle", true));
  EXPECT_EQ(store.calls, (std::vector<Call>{{"LoadInt", "Preferences", "WheelStyle", "9"},
                                            {"LoadString", "Preferences", "WheelStyle", "def"},
                                            {"LoadBool", "Preferences", "WheelStyle", "true"}}));

  struct Case {
    const char* what;
    Variant cached;
  };
  for (const Case& c :
       {Case{"int", Variant(3)}, Case{"double", Variant(0.25)},
        Case{"string", Variant(tarnel_ustring("cached"))}, Case{"bool", Variant(false)}}) {
    // A fresh store for each case, so that `calls` starts empty and its tables hold nothing: a
    // read that misses the cache must return its default.
    RecordingStore s(false);
    s.WriteVariant("C", "n", c.cached);
    const int type = c.cached.GetType();
    EXPECT_EQ(s.ReadInt("C", "n", -1), type == Variant::kInt ? 3 : -1) << c.what;
    EXPECT_EQ(s.ReadDouble("C", "n", -1), type == Variant::kDouble ? 0.25 : -1) << c.what;
    EXPECT_EQ(s.ReadString("C", "n", "d"),
              tarnel_ustring(type == Variant::kString ? "cached" : "d"))
        << c.what;
    // The cached bool is false and the default is true, so the read gives false only when the bool
    // itself is what was cached.
    EXPECT_EQ(s.ReadBool("C", "n", true), type != Variant::kBool) << c.what;
    // Four reads, one of them answered by the cache.
    EXPECT_EQ(s.calls.size(), 3u) << c.what;  // one backend load for each other type
  }
}

TEST(PreferencesBase, ReadVariantSeesOnlyTheCache) {
  RecordingStore store(true);
  // Filled past the store's own write functions, so the cache has no entry for "x".
  store.ints[{"P", "x"}] = 4;
  EXPECT_EQ(store.ReadVariant("P", "x").GetType(), Variant::kEmpty);
  EXPECT_EQ(store.ReadInt("P", "x", 0), 4);  // the backend holds it
  // The one call is the LoadInt of ReadInt; ReadVariant did not ask the backend.
  EXPECT_EQ(store.calls.size(), 1u);

  store.WriteInt("P", "x", 5);
  store.WriteInt("P", "x", 6);  // replaces the cached entry
  EXPECT_EQ(store.ReadVariant("P", "x"), Variant(6));
  // An unknown name in a known category and an unknown category both give the empty variant.
  EXPECT_EQ(store.ReadVariant("P", "y").GetType(), Variant::kEmpty);
  EXPECT_EQ(store.ReadVariant("Q", "x").GetType(), Variant::kEmpty);
}

TEST(PreferencesBase, VariantsWithoutAPrimitiveAreCachedButNotSaved) {
  // One value of each kind that no primitive takes: empty, a vector, a map, and 2 to the 40th,
  // which does not fit an int of 32 bits.
  const Variant values[] = {Variant(), Variant(utils::VariantVector{Variant(1)}),
                            Variant(utils::VariantMap{{tarnel_ustring("k"), Variant(2)}}),
                            Variant(static_cast<long long>(1) << 40)};
  for (bool immediately : {true, false}) {
    RecordingStore store(immediately);
    for (const Variant& v : values) {
      // Writing immediately, the answer is that of the save, which fails for want of a primitive;
      // deferred, caching alone is enough for true. The next line shows that the value is cached
      // in both modes.
      EXPECT_EQ(store.WriteVariant("P", "v", v), !immediately) << v.GetType();
      EXPECT_EQ(store.ReadVariant("P", "v"), v) << v.GetType();
      EXPECT_FALSE(store.SaveVariant("P", "v", v)) << v.GetType();
    }
    store.SavePreferences();
    // Neither the immediate writes, the direct SaveVariant calls nor the save pass reached a
    // primitive.
    EXPECT_TRUE(store.calls.empty());
  }
}

TEST(PreferencesBase, KeysAreCaseSensitive) {
  RecordingStore store(false);
  store.WriteInt("Preferences", "A", 1);
  store.WriteInt("preferences", "A", 2);
  store.WriteInt("Preferences", "a", 3);
  EXPECT_EQ(store.ReadInt("Preferences", "A", 0), 1);
  EXPECT_EQ(store.ReadInt("preferences", "A", 0), 2);
  EXPECT_EQ(store.ReadInt("Preferences", "a", 0), 3);
  // Two categories, as "A" and "a" are two names within "Preferences".
  EXPECT_EQ(store.cache().size(), 2u);
  EXPECT_TRUE(store.calls.empty());
}

TEST(PreferencesBase, BinaryAlwaysGoesToTheBackend) {
  for (bool immediately : {true, false}) {
    RecordingStore store(immediately);
    // The length is given because a string made from the literal alone would end at the null byte
    // and lose the last character.
    EXPECT_TRUE(store.WriteBinary("P", "b", std::string("a\0b", 3)));
    EXPECT_EQ(store.ReadBinary("P", "b", "def"), "from backend");
    EXPECT_EQ(store.ReadBinary("P", "b", "def"), "from backend");
    // Two reads give two loads, and the write appears without SavePreferences even in the deferred
    // mode: nothing of this is kept in the cache, as the empty ReadVariant below confirms.
    EXPECT_EQ(store.calls, (std::vector<Call>{{"SaveBinary", "P", "b", std::string("a\0b", 3)},
                                              {"LoadBinary", "P", "b", "def"},
                                              {"LoadBinary", "P", "b", "def"}}));
    EXPECT_EQ(store.ReadVariant("P", "b").GetType(), Variant::kEmpty);
    store.accept_ = false;
    EXPECT_FALSE(store.WriteBinary("P", "b", "x"));
  }
}

// The class refuses nothing of its own: keys and strings that one backend's
// files could not hold reach any backend, which decides.
TEST(PreferencesBase, EveryKeyAndStringReachesTheBackend) {
  // The explicit length keeps the null character in the middle of the key; the literal alone would
  // end at "a".
  const tarnel_ustring nul(std::u16string(u"a\0b", 3));
  // "k" followed by a high surrogate without its partner.
  const tarnel_ustring lone(std::u16string(u"k\xD800", 2));
  for (bool immediately : {true, false}) {
    SCOPED_TRACE(immediately ? "immediately" : "deferred");
    RecordingStore store(immediately);
    EXPECT_TRUE(store.WriteInt(nul, "n", 1));
    EXPECT_TRUE(store.WriteBool("C", lone, true));
    EXPECT_TRUE(store.WriteString("C", "s", lone));
    // These three reads are answered by the cache in both modes, so the three calls counted below
    // are all saves.
    EXPECT_EQ(store.ReadInt(nul, "n", 9), 1);
    EXPECT_TRUE(store.ReadBool("C", lone, false));
    EXPECT_EQ(store.ReadString("C", "s", ""), lone);
    // Deferred, nothing has reached the backend so far; the pass sends all three values.
    if (!immediately) store.SavePreferences();
    ASSERT_EQ(store.calls.size(), 3u);
    std::vector<std::string> ops;
    for (const Call& call : store.calls) ops.push_back(call.op);
    // Deferred, the pass goes in the cache's order.
    const std::vector<std::string> expected =
        immediately ? std::vector<std::string>{"SaveInt", "SaveBool", "SaveString"}
                    : std::vector<std::string>{"SaveBool", "SaveString", "SaveInt"};
    // Category "C" sorts before the one beginning with "a", and within "C" the name beginning with
    // "k" comes before "s". So the bool goes first, then the string, and the int, though written
    // first, goes last.
    EXPECT_EQ(ops, expected);
  }
}

TEST(PreferencesBase, NoTimestampAndNothingToLoad) {
  RecordingStore store(true);
  // Loading makes no call to a primitive, even on a store that writes immediately.
  store.LoadPreferences();
  EXPECT_EQ(store.ReadTimestamp(), 0u);
  EXPECT_TRUE(store.calls.empty());
  // Neither the cache nor the table has the key, so the caller's default comes back through
  // LoadInt.
  EXPECT_EQ(store.ReadInt("P", "x", 12), 12);
}

}  // namespace
}  // namespace tarnel::prefs
