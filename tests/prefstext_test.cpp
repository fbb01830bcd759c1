// The store reads and writes its files by streaming them; these tests hold it
// to what the document model gives for the same texts and values: the same
// files accepted, the same level maps, the same bytes written.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "common/json/document.h"
#include "common/json/jsonreader_internal.h"
#include "common/preferences/jsoncommon.h"
#include "common/preferences/levelnames_internal.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::DamageText;
using testing::ReadFile;
using testing::StoreProbe;
using testing::TempHome;
using testing::WriteFile;
using utils::Variant;
using utils::VariantMap;
using utils::VariantVector;

using LevelMaps = std::array<JsonCommon::LevelMap, kShareLevelNone>;

// The stores of these tests load when a test says, and save at teardown as the
// library's own store does.
const StoreProbe::Setup kUnloaded{.load = false, .save_at_teardown = true};

// --- The document model's reading and writing of a preference file. ---

void ModelLoadLevel(const json::Value& value, JsonCommon::LevelMap& level) {
  level.clear();
  for (unsigned c = 0; c < value.MemberCount(); ++c) {
    const json::Value& category = value.MemberAt(c);
    if (!category.IsObject()) continue;
    JsonCommon::NameMap names;
    for (unsigned n = 0; n < category.MemberCount(); ++n) {
      names[category.MemberNameAt(n)] = category.MemberAt(n).ToVariant();
    }
    level[value.MemberNameAt(c)] = std::move(names);
  }
}

// Loads `text` into `levels` as the document model reads it; false when it
// is not a readable file.
bool ModelLoad(const std::string& text, int first, int last, LevelMaps& levels,
               std::uint64_t& timestamp) {
  json::Document document;
  if (!document.Load(tarnel_ustring::FromUtf8(text)) || !document.AsValue().IsObject()) {
    return false;
  }
  for (int level = first; level < last; ++level) {
    if (!document.HasMember(kLevelNames[level])) continue;
    const json::Value& value = document[kLevelNames[level]];
    if (value.IsObject()) ModelLoadLevel(value, levels[level]);
  }
  if (first != kThisComputerOnly && document.HasMember("timestamp")) {
    const json::Value& stamp = document["timestamp"];
    if (stamp.IsUint64()) timestamp = stamp.GetUint64();
  }
  return true;
}

std::string ModelSave(const LevelMaps& levels, int first, int last, const std::uint64_t* stamp) {
  json::Document document;
  for (int level = first; level < last; ++level) {
    json::Value level_object = document.MakeValue();
    level_object.SetObject();
    for (const auto& [category, names] : levels[level]) {
      json::Value category_object = document.MakeValue();
      category_object.SetObject();
      for (const auto& [name, stored] : names) {
        json::Value value = document.MakeValue();
        value.FromVariant(stored);
        category_object.AddMember(name, value);
      }
      level_object.AddMember(category, category_object);
    }
    document.AddMember(kLevelNames[level], level_object);
  }
  if (stamp != nullptr) {
    json::Value value = document.MakeValue();
    value.SetUint64(*stamp);
    document.AddMember("timestamp", value);
  }
  tarnel_ustring text;
  document.ToPrettyString(text);
  return text.utf8();
}

// Loads both texts into a store holding `before`, and into the model's maps
// holding the same, and expects the same outcome.
void ExpectSameLoad(const std::string& shared, const std::string& private_text,
                    const LevelMaps& before = {}) {
  TempHome home;
  WriteFile(home.File("shared.json"), shared);
  WriteFile(home.File("private.json"), private_text);
  StoreProbe store(home.path(), kUnloaded);
  store.levels() = before;
  store.LoadSharedPreferences();
  store.LoadPrivatePreferences();

  LevelMaps expected = before;
  std::uint64_t stamp = 0;
  ModelLoad(shared, kSharedForAllComputers, kShareLevelNone, expected, stamp);
  ModelLoad(private_text, kThisComputerOnly, kSharedForAllComputers, expected, stamp);
  for (int level = 0; level < kShareLevelNone; ++level) {
    EXPECT_EQ(store.levels()[level], expected[level]) << "level " << level;
  }
  EXPECT_EQ(store.timestamp(), stamp);
}

LevelMaps OneValueEverywhere() {
  LevelMaps levels;
  for (auto& level : levels) level["Before"]["Kept"] = Variant(1);
  return levels;
}

TEST(StreamedFiles, LoadGivesWhatTheDocumentModelGives) {
  static const char kNullInside[] = "{\"Mac Only\": {\"C\": {\"n\": 1}}}\0 trailing";
  const std::string shared_cases[] = {
      // Levels, categories and names repeated, also in other letter cases.
      R"({"Mac Only": {"Cat": {"a": 1, "A": 2, "b": [1, {"x": 1, "x": 2}]}, "cat": {"c": 3}},
          "Mac Only": {"Other": {"d": 4}}, "timestamp": 17})",
      // Names out of order or repeated, the later value of each kind over
      // the earlier of each kind.
      R"({"Mac Only": {"C": {"s": "x", "S": "y", "v": [1], "V": {"k": 2}, "b": true, "a": 1,
          "B": null, "d": 1.5, "D": "z", "q": "str", "Q": 7, "A": [2]}}})",
      // A level member that is not an object leaves its level alone, and so
      // does a later object of the same name.
      R"({"Web Only": 5, "Web Only": {"C": {"n": 1}}, "iOS Only": [1, 2],
          "Android Only": {"C": 3, "D": [], "E": {}}})",
      // Numbers of every kind, strings with escapes and null characters.
      R"({"Shared for All Computers": {"N": {"u": 4294967295, "i": -2147483648,
          "big": 18446744073709551615, "neg": -9223372036854775808, "d": 0.1, "z": -0,
          "e": 1e300, "t": true, "f": false, "n": null, "s": "a\u0000b", "k\u0000x": "\u00e9\ud83d\ude00",
          "nested": [[[]], {}, {"a": [null]}]}}, "timestamp": "12"})",
      // Timestamps that are not unsigned integers.
      R"({"timestamp": -1})",
      R"({"timestamp": 1.5})",
      R"({"timestamp": 18446744073709551615, "timestamp": 3})",
      // Names that only look like level names.
      R"({"mac only": {"C": {"n": 1}}, "Mac Only\u0000": {"C": {"n": 2}}, "Mac Only ": {}})",
      // Not readable: nothing changes.
      R"([{"Mac Only": {"C": {"n": 1}}}])",
      R"({"Mac Only": {"C": {"n": 1}}} x)",
      R"({"Mac Only": {"C": {"n": "unterminated}}})",
      "\"Mac Only\"",
      "{\"Mac Only\": {\"C\": {\"n\": \"\xC3\x28 \xE2\x82\"}}}",
      "\xEF\xBB\xBF{}",
      std::string(kNullInside, sizeof kNullInside - 1),
  };
  for (const std::string& shared : shared_cases) {
    SCOPED_TRACE(shared);
    ExpectSameLoad(shared, R"({"This Computer Only": {"P": {"x": 1}}})", OneValueEverywhere());
    ExpectSameLoad(shared, "", {});
  }
}

TEST(StreamedFiles, PrivateFileTakesOnlyItsLevel) {
  ExpectSameLoad(R"({})",
                 R"({"Mac Only": {"C": {"n": 1}}, "timestamp": 99,
                     "This Computer Only": {"P": {"x": [1, "two"]}}, "This Computer Only": {}})",
                 OneValueEverywhere());
  ExpectSameLoad(R"({})", R"({"This Computer Only": "no"})", OneValueEverywhere());
}

// Random values of every kind, nested, with keys that differ only in letter
// case, non-ASCII and null characters, and unpaired surrogates.
class RandomValues {
 public:
  explicit RandomValues(unsigned seed) : rng_(seed) {}

  tarnel_ustring Text() {
    static const char16_t kUnits[] = {u'a',      u'B',    u'z',  u'\\',     u'"',
                                      u'\n',     u'\x01', u'\0', u'\u00e9', u'\u00c9',
                                      u'\u4e2d', 0xD800,  0xDC00};
    std::u16string units;
    const int length = Pick(6);
    for (int i = 0; i < length; ++i) units += kUnits[Pick(std::size(kUnits))];
    return tarnel_ustring(units);
  }

  Variant Value(int depth) {
    switch (Pick(depth > 3 ? 7 : 9)) {
      case 0:
        return Variant();
      case 1:
        return Variant(Pick(2) == 1);
      case 2:
        return Variant(static_cast<int>(rng_()));
      case 3:
        return Variant(static_cast<long long>(rng_()) << 31);
      case 4:
        return Variant(static_cast<unsigned long long>(rng_()) << 40);
      case 5:
        return Variant(std::bit_cast<double>((static_cast<std::uint64_t>(rng_()) << 32) | rng_()));
      case 6:
        return Variant(Text());
      case 7: {
        VariantVector vector;
        for (int i = Pick(4); i > 0; --i) vector.push_back(Value(depth + 1));
        return Variant(std::move(vector));
      }
      default: {
        VariantMap map;
        for (int i = Pick(4); i > 0; --i) map[Text()] = Value(depth + 1);
        return Variant(std::move(map));
      }
    }
  }

  LevelMaps Levels() {
    LevelMaps levels;
    for (auto& level : levels) {
      for (int c = Pick(5); c > 0; --c) {
        auto& names = level[Text()];
        for (int n = Pick(6); n > 0; --n) names[Text()] = Value(0);
      }
    }
    return levels;
  }

 private:
  int Pick(std::size_t n) { return static_cast<int>(rng_() % n); }
  std::mt19937 rng_;
};

std::uint64_t TimestampOf(const std::string& text) {
  std::smatch match;
  const std::regex stamp("\"timestamp\": ([0-9]+)\n\\}$");
  EXPECT_TRUE(std::regex_search(text, match, stamp));
  return std::stoull(match[1]);
}

TEST(StreamedFiles, SaveWritesWhatTheDocumentModelWritesAndLoadReadsItBack) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    RandomValues random(seed);
    TempHome home;
    StoreProbe store(home.path(), kUnloaded);
    store.levels() = random.Levels();
    store.SavePreferences();
    const std::string shared = ReadFile(home.File("shared.json"));
    const std::string private_text = ReadFile(home.File("private.json"));
    const std::uint64_t stamp = TimestampOf(shared);
    ASSERT_EQ(shared, ModelSave(store.levels(), kSharedForAllComputers, kShareLevelNone, &stamp));
    ASSERT_EQ(private_text,
              ModelSave(store.levels(), kThisComputerOnly, kSharedForAllComputers, nullptr));
    ExpectSameLoad(shared, private_text);
  }
}

// Damaged files, made by mutating a saved one byte by byte: whatever the
// damage, the store takes from the file exactly what the model takes.
TEST(StreamedFiles, MutatedFilesLoadAsTheDocumentModelLoadsThem) {
  TempHome home;
  std::string shared;
  {
    RandomValues random(7);
    StoreProbe store(home.path(), kUnloaded);
    store.levels() = random.Levels();
    store.levels()[kMacOnly]["Cat"]["n"] = Variant(VariantVector{Variant(1), Variant(2.5)});
    store.SavePreferences();
    shared = ReadFile(home.File("shared.json"));
  }
  static const char kBytes[] = "{}[]\",:\\ 0-1.e9tfnu\x00\xc3\xa9";
  std::mt19937 rng(3);
  int readable = 0;
  int damaged = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = shared;
    DamageText(text, rng, std::string_view(kBytes, sizeof kBytes - 1));
    SCOPED_TRACE(round);
    ExpectSameLoad(text, "", OneValueEverywhere());
    LevelMaps ignored;
    std::uint64_t stamp = 0;
    ++(ModelLoad(text, kSharedForAllComputers, kShareLevelNone, ignored, stamp) ? readable
                                                                                : damaged);
  }
  // The damage leaves both kinds of file.
  EXPECT_GT(readable, 40);
  EXPECT_GT(damaged, 40);
}

TEST(StreamedFiles, ValuesNestedTooDeepAreWrittenAsNullAsTheModelWritesThem) {
  Variant deep;
  for (int i = 0; i < 600; ++i) deep = Variant(VariantVector{deep});
  TempHome home;
  StoreProbe store(home.path(), kUnloaded);
  store.levels()[kThisComputerOnly]["C"]["deep"] = deep;
  store.SavePreferences();
  const std::string text = ReadFile(home.File("private.json"));
  EXPECT_EQ(text, ModelSave(store.levels(), kThisComputerOnly, kSharedForAllComputers, nullptr));
  EXPECT_NE(text.find("null"), std::string::npos);
  ExpectSameLoad("{}", text);
}

// Finds the member names that occur twice in one object of a text.
class DuplicateNames final : public json::internal::IgnoringSink {
 public:
  std::vector<std::string> found;

  bool StartObject() override {
    open_.emplace_back(true);
    return true;
  }
  bool StartArray() override {
    open_.emplace_back(false);
    return true;
  }
  bool EndObject(std::size_t) override { return Close(); }
  bool EndArray(std::size_t) override { return Close(); }
  bool Key(std::string_view utf8) override {
    if (!open_.back().names.emplace(utf8).second) found.emplace_back(utf8);
    return true;
  }

 private:
  struct Open {
    explicit Open(bool is_object) : object(is_object) {}
    bool object;
    std::set<std::string> names;
  };
  bool Close() {
    open_.pop_back();
    return true;
  }
  std::vector<Open> open_;
};

// Whether a value holds only finite doubles (the others are written as null).
bool AllFinite(const Variant& value) {
  switch (value.GetType()) {
    case Variant::kDouble:
      return std::isfinite(static_cast<double>(value));
    case Variant::kVector:
      for (const Variant& element : value.GetVector()) {
        if (!AllFinite(element)) return false;
      }
      return true;
    case Variant::kMap:
      for (const auto& entry : value.GetMap()) {
        if (!AllFinite(entry.second)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Writes random keys and values through the store, those a file cannot hold
// among them: the refused keys leave no trace, values are kept as the files
// hold them, no saved file holds a member name twice (the category and name
// maps ignore letter case, the maps inside values do not), and what the next
// load reads is what memory held.
TEST(StoreFiles, MemoryTheSavedFileAndTheNextLoadAgree) {
  int refused = 0;
  int rewritten = 0;
  for (unsigned seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(seed);
    RandomValues random(seed);
    TempHome home;
    LevelMaps written;
    {
      StoreProbe store(home.path(), kUnloaded);
      for (int level = 0; level < kShareLevelNone; ++level) {
        ShareLevelOverride in_level(static_cast<EShareLevel>(level));
        for (int i = 0; i < 30; ++i) {
          const tarnel_ustring category = random.Text();
          const tarnel_ustring name = random.Text();
          Variant value = random.Value(0);
          while (!AllFinite(value)) value = random.Value(0);
          const bool holdable = JsonCommon::FileCanHold(category) && JsonCommon::FileCanHold(name);
          ASSERT_EQ(store.WriteVariant(category, name, value), holdable);
          refused += holdable ? 0 : 1;
          rewritten += holdable && !JsonCommon::FileCanHold(value) ? 1 : 0;
        }
      }
      store.SavePreferences();
      written = store.levels();
    }
    for (const char* file : {"shared.json", "private.json"}) {
      std::string text = ReadFile(home.File(file));
      DuplicateNames duplicates;
      ASSERT_TRUE(json::internal::ReadJson(text, duplicates).ok());
      EXPECT_TRUE(duplicates.found.empty()) << file << ": " << duplicates.found.front();
    }
    StoreProbe loaded(home.path(), kUnloaded);
    loaded.LoadSharedPreferences();
    loaded.LoadPrivatePreferences();
    for (int level = 0; level < kShareLevelNone; ++level) {
      EXPECT_EQ(loaded.levels()[level], written[level]) << "level " << level;
    }
  }
  // The generator makes both kinds of key, and values of both kinds.
  EXPECT_GT(refused, 100);
  EXPECT_GT(rewritten, 100) << rewritten;
}

}  // namespace
}  // namespace tarnel::prefs
