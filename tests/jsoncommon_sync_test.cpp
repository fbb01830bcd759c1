// Several processes on one pair of preference files: merges at save, Reload,
// change listeners and the change descriptor, real processes saving at once,
// and a randomized history with workers killed at random moments.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/userdefaults.h"
#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/preferences/preferencesjson.h"
#include "common/preferences/prefs.h"
#include "common/preferences/prefstext_internal.h"
#include "common/utils/filelock_internal.h"
#include "common/utils/fileutils.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::ReadFile;
using testing::TempHome;
using testing::WriteFile;

// A store on the two files of a folder, with access to its level maps.
using Store = testing::StoreProbe;

// Returns the value of the pair in the level, or nothing.
std::optional<Variant> ValueIn(const Store& store, int level, const std::string& category,
                               const std::string& name) {
  const auto cat = store.level(level).find(tarnel_ustring::FromUtf8(category));
  if (cat == store.level(level).end()) return std::nullopt;
  const auto entry = cat->second.find(tarnel_ustring::FromUtf8(name));
  if (entry == cat->second.end()) return std::nullopt;
  return entry->second;
}

std::string WithoutTimestamp(const std::string& text) {
  return std::regex_replace(text, std::regex("\"timestamp\": [0-9]+"), "\"timestamp\": T");
}

// Waits for the child and returns its exit status, or -1.
int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks a child that runs `body` and leaves with its status through _exit, so
// that no exit-time save of the parent's state runs twice.
pid_t Spawn(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// ---------------------------------------------------------------------------
// Merges between two stores of one process: each save re-reads what the other
// saved and puts only its own changes on top.

TEST(MergeOnSave, EachStoreKeepsWhatTheOtherSaved) {
  TempHome home;
  {
    Store seed(home.path());
    seed.WriteInt("Preferences", "AutoSave", 1);  // shared
    seed.WriteInt("Mine", "kept", 1);             // private
    seed.WriteInt("Mine", "doomed", 1);
    seed.WriteInt("Theirs", "doomed", 1);
    seed.WriteStringVector("Recent", {"a", "b", "c"});
    seed.SavePreferences();
  }
  Store a(home.path());
  Store b(home.path());
  a.WriteInt("Preferences", "AutoSaveFreq", 10);
  a.WriteInt("Mine", "a", 2);
  a.DeletePreference("Mine", "doomed");
  a.WriteStringVector("Recent", {"x"});  // a vector is replaced whole
  b.WriteInt("Preferences", "AutoSave", 5);
  b.WriteInt("Mine", "b", 3);
  b.DeletePreference("Theirs", "doomed");  // the category goes with its last name
  b.WriteInt("Mine", "a", 7);              // b saves later: b's value wins
  a.SavePreferences();
  b.SavePreferences();

  Store check(home.path());
  EXPECT_EQ(check.ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  EXPECT_EQ(check.ReadInt("Preferences", "AutoSave", 0), 5);
  EXPECT_EQ(check.ReadInt("Mine", "a", 0), 7);
  EXPECT_EQ(check.ReadInt("Mine", "b", 0), 3);
  EXPECT_EQ(check.ReadInt("Mine", "kept", 0), 1);
  EXPECT_FALSE(check.IsPreferenceSet("Mine", "doomed"));  // a's deletion stays
  EXPECT_FALSE(check.CategoryExists("Theirs"));
  std::vector<tarnel_ustring> recent;
  EXPECT_TRUE(check.ReadStringVector("Recent", recent));
  EXPECT_EQ(recent, std::vector<tarnel_ustring>{"x"});
  EXPECT_EQ(check.level(kThisComputerOnly).at("Recent").size(), 2u);  // count, value0
  // The later saver now reads what the other saved.
  EXPECT_EQ(b.ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  EXPECT_FALSE(b.IsPreferenceSet("Mine", "doomed"));

  // A save with nothing of its own takes the file as it is, and a change in
  // memory of one store that it did not make itself is not written back.
  a.WriteInt("Mine", "a", 8);
  a.SavePreferences();
  b.SavePreferences();
  EXPECT_EQ(Store(home.path()).ReadInt("Mine", "a", 0), 8);
}

// Two stores that together make what one store makes alone write exactly the
// same texts; a save after the other's is byte for byte the one store's.
TEST(MergeOnSave, MergedFilesHaveTheTextOneStoreWouldWrite) {
  TempHome home;
  TempHome alone;
  const auto first = [](JsonCommon& store) {
    store.WriteInt("Preferences", "AutoSaveFreq", 10);
    store.WriteString("Workspace\\Trays\\Dialogs\\Components", "b", "x");
  };
  const auto second = [](JsonCommon& store) {
    store.WriteDouble("Workspace\\Trays\\Dialogs\\Components", "A", 2.0);
    ShareLevelOverride mac(kMacOnly);
    store.WriteBool("Viewport", "Grid", true);
  };
  {
    Store one(alone.path());
    first(one);
    second(one);
    one.SavePreferences();
  }
  {
    Store a(home.path());
    Store b(home.path());
    first(a);
    second(b);
    a.SavePreferences();
    b.SavePreferences();
  }
  EXPECT_EQ(ReadFile(home.File("private.json")), ReadFile(alone.File("private.json")));
  EXPECT_EQ(WithoutTimestamp(ReadFile(home.File("shared.json"))),
            WithoutTimestamp(ReadFile(alone.File("shared.json"))));
}

TEST(MergeOnSave, DamagedFileIsKeptAndOwnChangesWrittenOverIt) {
  TempHome home;
  {
    Store seed(home.path());
    seed.WriteInt("Mine", "old", 1);
    seed.SavePreferences();
  }
  Store a(home.path());
  a.WriteInt("Mine", "new", 2);
  WriteFile(home.File("private.json"), "{\"This Computer Only\": {");
  a.SavePreferences();
  EXPECT_EQ(ReadFile(home.File("private.json.unreadable")), "{\"This Computer Only\": {");
  Store check(home.path());
  EXPECT_EQ(check.ReadInt("Mine", "new", 0), 2);
  EXPECT_EQ(check.ReadInt("Mine", "old", 0), 1);  // memory is all there is left
}

// The merge changes memory in place where the file differs. A file edited by
// hand (keys out of order, twice) is read as a load reads it; one that breaks
// off halfway changes nothing.
TEST(MergeOnSave, HandEditedAndBrokenFilesAreReadAsALoadReadsThem) {
  TempHome home;
  {
    Store seed(home.path());
    seed.WriteInt("Mine", "a", 1);
    seed.WriteInt("Mine", "b", 2);
    seed.WriteInt("Mine", "gone", 2);
    seed.SavePreferences();
  }
  Store store(home.path());
  store.WriteInt("Mine", "c", 3);
  store.WriteInt("Mine", "a", 4);
  const auto changed_pairs = [&] {
    std::set<std::string> out;
    for (const ChangedPreference& c : store.ReloadChangedFiles()) {
      out.insert(std::to_string(c.level) + "/" + c.category.utf8() + "/" + c.name.utf8());
    }
    return out;
  };

  WriteFile(home.File("private.json"),
            R"({"This Computer Only": {"Z": {"x": 1}, "Mine": {"b": 5, "a": 7, "b": 6}}})");
  EXPECT_EQ(changed_pairs(), (std::set<std::string>{"0/Z/x", "0/Mine/b", "0/Mine/gone"}));
  EXPECT_EQ(store.ReadInt("Mine", "a", 0), 4);  // own change on top
  EXPECT_EQ(store.ReadInt("Mine", "b", 0), 6);  // the later of two, as a load takes it
  EXPECT_EQ(store.ReadInt("Mine", "c", 0), 3);
  EXPECT_EQ(store.ReadInt("Z", "x", 0), 1);
  EXPECT_FALSE(store.IsPreferenceSet("Mine", "gone"));

  // In the maps' order, as a save writes it, but cut off: nothing is taken.
  const std::string whole =
      R"({"This Computer Only": {"A": {"n": 1}, "Mine": {"a": 1, "b": 9}, "Z": {"x": 2}}})";
  const std::string cut = whole.substr(0, whole.find("\"Z\""));
  WriteFile(home.File("private.json"), cut);
  EXPECT_TRUE(changed_pairs().empty());
  EXPECT_FALSE(store.CategoryExists("A"));
  EXPECT_EQ(store.ReadInt("Mine", "b", 0), 6);
  EXPECT_EQ(store.ReadInt("Z", "x", 0), 1);
  store.SavePreferences();
  EXPECT_EQ(ReadFile(home.File("private.json.unreadable")), cut);
  Store check(home.path());
  EXPECT_EQ(check.ReadInt("Mine", "a", 0), 4);
  EXPECT_EQ(check.ReadInt("Mine", "b", 0), 6);
  EXPECT_EQ(check.ReadInt("Mine", "c", 0), 3);
}

// Random files, replaced under a store with changes of its own: after the
// reload the store holds what a fresh load of the new file holds with the
// same changes made on top, and it reports exactly the pairs whose values
// changed. Most files come in the maps' order (read in place); some have keys
// out of order or twice, some break off.
class RandomText {
 public:
  explicit RandomText(unsigned seed) : rng_(seed) {}

  std::string File(bool shared) {
    std::string text = "{";
    const std::vector<std::string> levels =
        shared ? std::vector<std::string>{"Shared for All Computers", "Mac Only"}
               : std::vector<std::string>{"This Computer Only"};
    for (const std::string& level : levels) {
      if (rng_() % 5 == 0) continue;  // a level the file lacks
      text += "\"" + level + "\": " + Object(kCategories, 2) + ",";
    }
    if (shared && rng_() % 2 == 0) text += "\"timestamp\": " + std::to_string(rng_() % 100) + ",";
    if (text.back() == ',') text.pop_back();
    text += "}";
    if (rng_() % 10 == 0) text.resize(rng_() % text.size());  // breaks off
    return text;
  }

 private:
  static constexpr const char* kCategories[] = {"Alpha", "alpha", "Beta", "Gamma", "Zed"};
  static constexpr const char* kNames[] = {"a", "A", "b", "c", "dd", "Dd", "e"};

  template <std::size_t N>
  std::string Object(const char* const (&keys)[N], int depth) {
    std::vector<std::string> chosen;
    for (const char* key : keys) {
      if (rng_() % 2 == 0) chosen.push_back(key);
    }
    // In the maps' order as a save writes it, most of the time: one spelling
    // per key, sorted without regard to case.
    const bool ordered = rng_() % 4 != 0;
    if (ordered) {
      std::vector<std::string> unique;
      for (const std::string& key : chosen) {
        const bool seen = std::any_of(unique.begin(), unique.end(), [&](const std::string& u) {
          return tarnel_ustring::FromUtf8(u).compare_nocase(tarnel_ustring::FromUtf8(key)) == 0;
        });
        if (!seen) unique.push_back(key);
      }
      chosen = unique;
      std::sort(chosen.begin(), chosen.end(), [](const std::string& x, const std::string& y) {
        return Compare()(tarnel_ustring::FromUtf8(x), tarnel_ustring::FromUtf8(y));
      });
    } else {
      std::shuffle(chosen.begin(), chosen.end(), rng_);
    }
    std::string text = "{";
    for (const std::string& key : chosen) {
      text += "\"" + key + "\": " + (depth == 2 ? Category() : Value()) + ",";
    }
    if (text.back() == ',') text.pop_back();
    return text + "}";
  }
  std::string Category() { return rng_() % 8 == 0 ? "7" : Object(kNames, 1); }
  std::string Value() {
    static const char* const kValues[] = {"1",          "2",          "-3",        "2.5",
                                          "\"x\"",      "\"y\"",      "true",      "null",
                                          "[1, \"x\"]", "{\"k\": 1}", "{\"k\": 2}"};
    return kValues[rng_() % std::size(kValues)];
  }

  std::mt19937 rng_;
};

// The pair as level/category/name, in lower case: spellings that differ only
// in letter case name one pair.
std::string PairKey(int level, const tarnel_ustring& category, const tarnel_ustring& name) {
  std::string key = std::to_string(level) + "/" + category.utf8() + "/" + name.utf8();
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// The pairs whose values differ between two sets of level maps.
std::set<std::string> Differences(const std::array<JsonCommon::LevelMap, kShareLevelNone>& a,
                                  const std::array<JsonCommon::LevelMap, kShareLevelNone>& b) {
  std::set<std::string> out;
  for (int level = 0; level < kShareLevelNone; ++level) {
    for (const auto& [x, y] : {std::pair{&a[level], &b[level]}, std::pair{&b[level], &a[level]}}) {
      for (const auto& [category, names] : *x) {
        const auto other = y->find(category);
        for (const auto& [name, value] : names) {
          const bool same = other != y->end() && other->second.count(name) != 0 &&
                            other->second.at(name) == value;
          if (!same) out.insert(PairKey(level, category, name));
        }
      }
    }
  }
  return out;
}

// Returns which levels of the file's text a load takes: none when it cannot
// be read (or is empty), else those whose member it holds as an object.
std::array<bool, kShareLevelNone> LevelsTaken(std::string text, bool shared) {
  std::array<bool, kShareLevelNone> taken{};
  internal::PrefsFileContent content;
  if (text.empty() || !internal::ReadPrefsText(text, shared ? 1 : 0, shared ? kShareLevelNone : 1,
                                               shared, content)) {
    return taken;
  }
  for (int level = 0; level < kShareLevelNone; ++level)
    taken[level] = content.levels[level].has_value();
  return taken;
}

TEST(MergeOnSave, AReloadOfRandomFilesHoldsWhatALoadWouldWithOwnChangesOnTop) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempHome home;
    RandomText random(seed);
    std::mt19937 rng(seed);
    const auto put = [&](const std::string& text, const char* name) {
      ASSERT_TRUE(utils::WriteBytesToFile(text, home.File(name).c_str()).ok());
    };
    put(random.File(true), "shared.json");
    put(random.File(false), "private.json");
    Store store(home.path());
    const auto start = store.levels();
    // Own changes, by pair: their net effect is replayed on a store that
    // loads the new files, three ways (a pair set back to the value it had is
    // no change; a deletion gives way to a change made in the new file).
    struct Touched {
      EShareLevel level;
      tarnel_ustring category;
      tarnel_ustring name;
    };
    std::vector<Touched> own;
    static const char* const kCats[] = {"Alpha", "Beta", "Gamma", "New"};
    static const char* const kOwnNames[] = {"a", "b", "dd", "z"};
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
      const tarnel_ustring cat = kCats[rng() % 4];
      const tarnel_ustring name = kOwnNames[rng() % 4];
      const int value = static_cast<int>(rng() % 3);
      const EShareLevel level = rng() % 2 == 0 ? kSharedForAllComputers : kThisComputerOnly;
      ShareLevelOverride in(level);
      if (rng() % 3 == 0) {
        store.DeletePreference(cat, name);
      } else {
        store.WriteInt(cat, name, value);
      }
      own.push_back({level, cat, name});
    }
    const auto before = store.levels();
    const auto value_in = [](const JsonCommon::LevelMap& map, const Touched& t) {
      const auto cat = map.find(t.category);
      if (cat == map.end()) return std::optional<Variant>();
      const auto entry = cat->second.find(t.name);
      return entry == cat->second.end() ? std::optional<Variant>() : entry->second;
    };

    const std::string shared_text = random.File(true);
    const std::string private_text = random.File(false);
    put(shared_text, "shared.json");
    put(private_text, "private.json");
    std::set<std::string> reported;
    for (const ChangedPreference& c : store.ReloadChangedFiles()) {
      reported.insert(PairKey(c.level, c.category, c.name));
    }

    Store fresh(home.path());
    for (const Touched& t : own) {
      const std::optional<Variant> base = value_in(start[t.level], t);
      const std::optional<Variant> mine = value_in(before[t.level], t);
      const std::optional<Variant> theirs = value_in(fresh.levels()[t.level], t);
      if (mine == base || (!mine && theirs && theirs != base)) continue;
      ShareLevelOverride in(t.level);
      if (mine) {
        fresh.WriteVariant(t.category, t.name, *mine);
      } else {
        fresh.DeletePreference(t.category, t.name);
      }
    }
    // A level the new file does not give (it cannot be read, or lacks the
    // level) stays as it was.
    const auto shared_taken = LevelsTaken(shared_text, true);
    const auto private_taken = LevelsTaken(private_text, false);
    std::array<JsonCommon::LevelMap, kShareLevelNone> want = fresh.levels();
    for (int level = 0; level < kShareLevelNone; ++level) {
      if (!(level == 0 ? private_taken : shared_taken)[level]) want[level] = before[level];
    }
    EXPECT_TRUE(Differences(store.levels(), want).empty())
        << "differs in " << ::testing::PrintToString(Differences(store.levels(), want)) << "\n"
        << shared_text << "\n"
        << private_text;
    EXPECT_EQ(reported, Differences(before, store.levels()));
  }
}

// A pair erased, written anew and changed, then its category deleted whole
// and the pair written again: the store that notes its changes must still
// save the value memory holds (its record once took the value set in
// between for the file's).
TEST(MergeOnSave, ThePairsFirstValueStaysNotedThroughEraseWriteAndCategoryDelete) {
  for (const auto maps : {Store::Maps::kIndexed, Store::Maps::kDirect}) {
    TempHome home;
    Store store(home.path(), {.maps = maps});
    store.SavePreferences();
    store.WriteInt("Zed", "dd", 1);
    store.DeletePreference("Zed", "dd");
    store.WriteInt("Zed", "dd", 1);
    store.WriteInt("Zed", "dd", 2);
    store.DeleteCategory("Zed");
    store.WriteInt("Zed", "dd", 1);
    store.SavePreferences();
    EXPECT_EQ(Store(home.path()).ReadInt("Zed", "dd", 0), 1)
        << (maps == Store::Maps::kIndexed ? "noting" : "comparing");
  }
}

// A save's changes join the shared base and the base keeps its latest units.
// Adding only what the cap does not drop at once must keep exactly what
// adding every change and then capping keeps: through random bases and
// changes with many ties of time, changes that merge with, cancel or clear
// what is pending (a category replaced whole, a value set back to its base,
// a category spelled in another letter case), and caps far below the count.
TEST(SharedBase, AddingWhatTheCapKeepsKeepsWhatAddingAllThenCappingKeeps) {
  using internal::CategoryPending;
  using internal::Pending;
  std::mt19937 rng(20261225);
  const auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
  const auto text = [](const char* prefix, int i) {
    return tarnel_ustring::FromUtf8(prefix + std::to_string(i));
  };
  const auto value = [&]() -> std::optional<utils::Variant> {
    const int v = pick(3);
    return v == 0 ? std::nullopt : std::optional<utils::Variant>(utils::Variant(v));
  };
  const auto names = [&]() -> std::optional<JsonCommon::NameMap> {
    if (pick(3) == 0) return std::nullopt;
    JsonCommon::NameMap map;
    for (int n = pick(3); n > 0; --n) map[text("n", pick(4))] = utils::Variant(pick(2));
    return map;
  };
  const auto one = [&](auto make, std::uint64_t time) {
    Pending<typename decltype(make())::value_type> p;
    p.before = make();
    p.after = pick(4) == 0 ? p.before : make();
    if (pick(4) == 0) p.earlier.push_back(make());
    p.time = time;
    p.unsaved = true;
    return p;
  };
  const auto category = [&](std::uint64_t time) {
    CategoryPending change;
    if (pick(4) == 0) change.whole = one(names, time);
    for (int n = pick(5); n > 0; --n) change.names[text("n", pick(6))] = one(value, time);
    return change;
  };
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t max = 1 + static_cast<std::size_t>(pick(16));
    const std::uint64_t now = 100 + static_cast<std::uint64_t>(pick(3));
    internal::SharedBase base;
    internal::PendingLevels changes;
    for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
      for (int c = 0; c < 5; ++c) {
        if (pick(3) == 0) {
          CategoryPending held = category(98 + static_cast<std::uint64_t>(pick(5)));
          if (!held.empty()) base.levels[level][text("c", c)] = held;
        }
        // Mostly at the save's time, as a save gives them.
        if (pick(2) == 0) {
          changes[level][text(pick(2) == 0 ? "c" : "C", c)] =
              category(pick(4) == 0 ? 98 + static_cast<std::uint64_t>(pick(5)) : now);
        }
      }
    }
    internal::SharedBase all = base;
    for (int level = 0; level < kShareLevelNone; ++level) {
      internal::AddChanges(changes[level], all.levels[level]);
    }
    all.Cap(max);
    base.Add(changes, max);
    EXPECT_TRUE(base == all);
  }
}

// A save makes, of the categories the shared base holds nothing of, only the
// changes its cap may keep. Through random levels, writes, erasures and
// categories erased whole, noted as the value index notes them, the base must
// come out as when every change is made.
TEST(SharedBase, ASaveMakesOnlyTheChangesTheCapMayKeep) {
  std::mt19937 rng(7);
  const auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
  const auto text = [](const char* prefix, int i) {
    return tarnel_ustring::FromUtf8(prefix + std::to_string(i));
  };
  constexpr std::uint64_t kNow = 100;
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::array<JsonCommon::LevelMap, kShareLevelNone> maps;
    internal::SyncState sync;
    sync.maps = &maps;
    for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
      for (int c = 0; c < 8; ++c) {
        for (int n = pick(4); n > 0; --n) maps[level][text("c", c)][text("n", pick(6))] = pick(3);
      }
      sync.record.Start(level);
    }
    for (int op = 0; op < 80; ++op) {
      const int level = kSharedForAllComputers + pick(6);
      JsonCommon::LevelMap& map = maps[level];
      const tarnel_ustring category = text(pick(2) == 0 ? "c" : "C", pick(8));
      const tarnel_ustring name = text("n", pick(6));
      const auto cat = map.find(category);
      const int what = pick(10);
      if (what < 7) {
        const utils::Variant value(pick(3));
        if (cat != map.end() && cat->second.count(name) != 0) {
          const auto it = cat->second.find(name);
          sync.record.NoteSet(level, *cat, *it, value);
          it->second = value;
        } else {
          const auto into = map.try_emplace(category).first;
          sync.record.NoteAdded(level, *into, *into->second.emplace(name, value).first);
        }
      } else if (what < 9) {
        if (cat == map.end() || cat->second.count(name) == 0) continue;
        const auto it = cat->second.find(name);
        sync.record.NoteErased(level, *cat, *it);
        cat->second.erase(it);
        if (cat->second.empty()) map.erase(cat);
      } else if (cat != map.end()) {
        sync.record.NoteCategoryErased(level, *cat);
        map.erase(cat);
        sync.NoteReplaced(category);
      }
    }
    for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
      for (int c = 0; c < 8; ++c) {
        if (pick(4) != 0) continue;
        internal::Pending<utils::Variant> one;
        one.before = utils::Variant(pick(3));
        one.after = utils::Variant(3);
        one.time = kNow - 1 + static_cast<std::uint64_t>(pick(2));
        sync.base.levels[level][text("c", c)].names[text("n", pick(6))] = one;
      }
    }
    const std::size_t max = 1 + static_cast<std::size_t>(pick(24));
    internal::PendingLevels every;
    for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
      every[level] = sync.OwnChanges(level, maps[level], kNow);
    }
    internal::SharedBase all = sync.base;
    all.Add(every, max);
    internal::SharedBase some = sync.base;
    some.Add(sync.ChangesToAdd(kSharedForAllComputers, kShareLevelNone, kNow, max), max);
    EXPECT_TRUE(some == all);
  }
}

// The library's own store notes its changes as they are made; a subclass's
// are found by comparing memory with the files. Both must save the same
// files through random writes, deletions, whole categories, spellings that
// differ in letter case, and other processes' files replaced under them.
TEST(MergeOnSave, TheStoresOwnRecordOfChangesSavesWhatAComparisonWithTheFilesSaves) {
  for (unsigned seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempHome home;
    RandomText random(seed);
    std::mt19937 rng(seed);
    const std::string own = home.File("own");
    const std::string sub = home.File("sub");
    std::filesystem::create_directories(own);
    std::filesystem::create_directories(sub);
    const auto put = [&](const char* name, const std::string& text) {
      for (const std::string& folder : {own, sub})
        ASSERT_TRUE(utils::WriteBytesToFile(text, (folder + "/" + name).c_str()).ok());
    };
    put("shared.json", random.File(true));
    put("private.json", random.File(false));
    PreferencesJson::SetPaths(tarnel_ustring::FromUtf8(own + "/private.json"),
                              tarnel_ustring::FromUtf8(own + "/shared.json"), "");
    JsonCommon& recorded = *PreferencesJson::Get();
    Store compared(sub);
    // The file's text without its "timestamp", which is the time of the save.
    const auto text_of = [](const std::string& path) {
      return std::regex_replace(ReadFile(path), std::regex("\"timestamp\": [0-9]+"), "");
    };
    static const char* const kCats[] = {"Alpha", "alpha", "Beta", "Zed", "New"};
    static const char* const kOwnNames[] = {"a", "A", "b", "dd", "z"};
    for (int step = 0; step < 40; ++step) {
      const tarnel_ustring cat = kCats[rng() % std::size(kCats)];
      const tarnel_ustring name = kOwnNames[rng() % std::size(kOwnNames)];
      const EShareLevel level = static_cast<EShareLevel>(rng() % 3);
      const unsigned what = rng() % 10;
      const int value = static_cast<int>(rng() % 3);
      for (JsonCommon* store : {&recorded, static_cast<JsonCommon*>(&compared)}) {
        ShareLevelOverride in(level);
        if (what < 5) {
          store->WriteInt(cat, name, value);
        } else if (what < 7) {
          store->DeletePreference(cat, name);
        } else if (what == 7) {
          store->DeleteCategory(cat);
        } else if (what == 8) {
          store->WriteStringVector(cat, {tarnel_ustring("x"), tarnel_ustring(name)});
        } else {
          store->SavePreferences();
        }
      }
      if (rng() % 8 == 0) put("shared.json", random.File(true));
      if (rng() % 8 == 0) put("private.json", random.File(false));
      if (what == 9) {
        ASSERT_EQ(text_of(own + "/shared.json"), text_of(sub + "/shared.json")) << "step " << step;
        ASSERT_EQ(ReadFile(own + "/private.json"), ReadFile(sub + "/private.json"))
            << "step " << step;
      }
    }
    PreferencesJson::SetSavePrefsFlag(false, false);
    PreferencesJson::Destroy();
  }
}

// ---------------------------------------------------------------------------
// Reload, listeners and the descriptor, through the facade, with another
// process making the changes.

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPaths(tarnel_ustring::FromUtf8(home_.File("private.json")),
             tarnel_ustring::FromUtf8(home_.File("shared.json")), "");
    SetSavePrefsFlag(false, false);
  }
  void TearDown() override {
    for (int id : listeners_) RemoveChangeListener(id);
    Destroy();
  }
  // Runs `change` on a store of the same files in another process, then saves it.
  void InAnotherProcess(const std::function<void(JsonCommon&)>& change) {
    const std::string folder = home_.path();
    ASSERT_EQ(Wait(Spawn([&] {
                Store other(folder);
                change(other);
                other.SavePreferences();
                return 0;
              })),
              0);
  }
  void Listen(std::vector<std::vector<ChangedPreference>>& calls) {
    listeners_.push_back(AddChangeListener(
        [&calls](const std::vector<ChangedPreference>& changed) { calls.push_back(changed); }));
  }

  TempHome home_;
  std::vector<int> listeners_;
};

std::set<std::tuple<int, std::string, std::string>> AsSet(
    const std::vector<ChangedPreference>& changed) {
  std::set<std::tuple<int, std::string, std::string>> out;
  for (const ChangedPreference& c : changed) {
    out.emplace(c.level, c.category.utf8(), c.name.utf8());
  }
  return out;
}

TEST_F(FacadeTest, ReloadTakesInAnotherProcessesChangesAndTellsTheListeners) {
  Get()->WriteInt("Mine", "gone", 1);
  Get()->WriteInt("Mine", "same", 1);
  Get()->WriteInt("Preferences", "AutoSave", 1);
  Get()->SavePreferences();
  Get()->WriteInt("Mine", "unsaved", 5);  // own and not saved: stays on top

  std::vector<std::vector<ChangedPreference>> calls;
  Listen(calls);
  EXPECT_FALSE(Reload());  // nothing changed: no call
  EXPECT_TRUE(calls.empty());

  InAnotherProcess([](JsonCommon& other) {
    other.WriteInt("Preferences", "AutoSave", 2);
    other.WriteInt("Mine", "new", 3);
    other.DeletePreference("Mine", "gone");
    other.WriteInt("Mine", "same", 1);  // written, but to the value it had
    other.WriteInt("Mine", "unsaved", 9);
    ShareLevelOverride windows(kWindowsOnly);
    other.WriteInt("Elsewhere", "w", 1);  // a level reads do not look in
  });
  EXPECT_TRUE(Reload());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(AsSet(calls[0]), (std::set<std::tuple<int, std::string, std::string>>{
                                 {kSharedForAllComputers, "Preferences", "AutoSave"},
                                 {kThisComputerOnly, "Mine", "new"},
                                 {kThisComputerOnly, "Mine", "gone"}}));
  EXPECT_EQ(Get()->ReadInt("Preferences", "AutoSave", 0), 2);
  EXPECT_EQ(Get()->ReadInt("Mine", "new", 0), 3);
  EXPECT_FALSE(Get()->IsPreferenceSet("Mine", "gone"));
  EXPECT_EQ(Get()->ReadInt("Mine", "unsaved", 0), 5);

  EXPECT_FALSE(Reload());
  EXPECT_EQ(calls.size(), 1u);

  // A save that takes in another process's change tells the listeners too.
  InAnotherProcess([](JsonCommon& other) { other.WriteInt("Mine", "later", 4); });
  Get()->SavePreferences();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(
      AsSet(calls[1]),
      (std::set<std::tuple<int, std::string, std::string>>{{kThisComputerOnly, "Mine", "later"}}));
  EXPECT_EQ(Store(home_.path()).ReadInt("Mine", "unsaved", 0), 5);
}

TEST_F(FacadeTest, ListenersMayRemoveThemselvesAndThrow) {
  std::vector<std::vector<ChangedPreference>> calls;
  int self = 0;
  self = AddChangeListener([&](const std::vector<ChangedPreference>&) {
    RemoveChangeListener(self);
    throw 1;
  });
  Listen(calls);
  InAnotherProcess([](JsonCommon& other) { other.WriteInt("Mine", "a", 1); });
  EXPECT_TRUE(Reload());
  InAnotherProcess([](JsonCommon& other) { other.WriteInt("Mine", "a", 2); });
  EXPECT_TRUE(Reload());
  EXPECT_EQ(calls.size(), 2u);  // the throwing one ran once and is gone
  RemoveChangeListener(12345);  // unknown: no error
}

// A listener told by Reload or by a save may end the store, give the fresh
// one its files and save it; the store it ended finishes the call that told
// the listener, then its teardown saves its own changes.
TEST_F(FacadeTest, ListenersMayDestroyTheStoreSetPathsAndSave) {
  const tarnel_ustring private_path = tarnel_ustring::FromUtf8(home_.File("private.json"));
  const tarnel_ustring shared_path = tarnel_ustring::FromUtf8(home_.File("shared.json"));
  for (const bool from_save : {false, true}) {
    SCOPED_TRACE(from_save ? "told by a save" : "told by Reload");
    SetSavePrefsFlag(true, false);
    const int round = from_save ? 2 : 1;
    Get()->WriteInt("Mine", "own", round);  // not saved
    IPreferences* const ended = Get();
    int told = 0;
    const int id = AddChangeListener([&](const std::vector<ChangedPreference>&) {
      ++told;
      Destroy();
      EXPECT_NE(Get(), ended);
      SetPaths(private_path, shared_path, "");
      Get()->WriteInt("Mine", "listener", round);
      Get()->SavePreferences();
      EXPECT_EQ(LastSaveError().utf8(), "");
    });
    InAnotherProcess([round](JsonCommon& other) { other.WriteInt("Mine", "other", round); });
    if (from_save) {
      ended->SavePreferences();
    } else {
      EXPECT_TRUE(Reload());
    }
    RemoveChangeListener(id);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(Get()->ReadInt("Mine", "listener", 0), round);
    Store files(home_.path());
    for (const char* name : {"own", "other", "listener"}) {
      EXPECT_EQ(files.ReadInt("Mine", name, 0), round) << name;
    }
  }
}

// A listener that gives the store other files ends the save that told it:
// that save was of the files the store no longer has.
TEST_F(FacadeTest, SetPathsInAListenerEndsTheSaveThatToldIt) {
  const std::string elsewhere = home_.File("elsewhere");
  listeners_.push_back(AddChangeListener([&](const std::vector<ChangedPreference>&) {
    SetPaths(tarnel_ustring::FromUtf8(elsewhere + "/private.json"),
             tarnel_ustring::FromUtf8(elsewhere + "/shared.json"), "");
  }));
  InAnotherProcess([](JsonCommon& other) { other.WriteInt("Preferences", "AutoSave", 7); });
  Get()->WriteInt("Mine", "x", 1);
  Get()->SavePreferences();  // the shared file takes in AutoSave and tells
  EXPECT_FALSE(testing::Exists(elsewhere + "/private.json"));
}

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

TEST_F(FacadeTest, DescriptorBecomesReadableAfterAnotherProcessSavesAndReloadDrainsIt) {
  Get()->WriteInt("Mine", "a", 1);
  Get()->SavePreferences();
  const int fd = ChangeNotifyFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ChangeNotifyFd(), fd);  // one descriptor for the process
  Reload();
  EXPECT_FALSE(Readable(fd, 0));

  InAnotherProcess([](JsonCommon& other) { other.WriteInt("Mine", "a", 2); });
  EXPECT_TRUE(Readable(fd, 5000));
  EXPECT_TRUE(Reload());
  EXPECT_FALSE(Readable(fd, 0));
  EXPECT_EQ(Get()->ReadInt("Mine", "a", 0), 2);

  // Files in another folder: the descriptor follows the paths.
  TempHome other;
  SetPaths(tarnel_ustring::FromUtf8(other.File("private.json")),
           tarnel_ustring::FromUtf8(other.File("shared.json")), "");
  EXPECT_EQ(ChangeNotifyFd(), fd);
  Reload();
  EXPECT_FALSE(Readable(fd, 0));
  ASSERT_EQ(Wait(Spawn([&] {
              Store store(other.path());
              store.WriteInt("Mine", "b", 1);
              store.SavePreferences();
              return 0;
            })),
            0);
  EXPECT_TRUE(Readable(fd, 5000));
  EXPECT_TRUE(Reload());
  EXPECT_EQ(Get()->ReadInt("Mine", "b", 0), 1);
}

// The same through the facade with the user-defaults store selected: Reload
// re-reads the domain's file, and the descriptor watches its folder.
TEST(UserDefaultsReload, AnotherProcessesSynchronizeIsSeenAndToldToTheListeners) {
  TempHome home;
  platform::SetApplicationIdentifier("org.example.sync");
  SetPath("");
  Get()->WriteInt("Cat", "mine", 1);
  Get()->Synchronize();
  std::vector<std::vector<ChangedPreference>> calls;
  const int id = AddChangeListener(
      [&calls](const std::vector<ChangedPreference>& changed) { calls.push_back(changed); });
  const int fd = ChangeNotifyFd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Reload());
  EXPECT_FALSE(Readable(fd, 0));

  ASSERT_EQ(Wait(Spawn([] {
              Get()->WriteInt("Cat", "theirs", 2);
              Get()->Synchronize();
              return 0;
            })),
            0);
  EXPECT_TRUE(Readable(fd, 5000));
  EXPECT_TRUE(Reload());
  EXPECT_FALSE(Readable(fd, 0));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(
      AsSet(calls[0]),
      (std::set<std::tuple<int, std::string, std::string>>{{kThisComputerOnly, "Cat", "theirs"}}));
  EXPECT_EQ(Get()->ReadInt("Cat", "theirs", 0), 2);
  EXPECT_EQ(Get()->ReadInt("Cat", "mine", 0), 1);

  RemoveChangeListener(id);
  platform::SetApplicationIdentifier("");
  SetPaths("", "", "");
}

// ---------------------------------------------------------------------------
// Real processes saving at the same moment.

// Releases every child waiting on it at once.
class StartLine {
 public:
  StartLine() {
    if (::pipe(fds_) != 0) std::abort();
  }
  ~StartLine() {
    Go();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  // In a child: waits for Go.
  void Wait() {
    ::close(fds_[1]);
    char c;
    while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  void Go() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

// Runs kRounds rounds of kProcesses processes that each write 20 keys of their
// own (half shared, half private) and save at once, process p through the
// files in `folder_of(p)`; returns how many of the keys the files in
// `check_folder` then hold.
int KeysKeptBySavingAtOnce(const std::function<std::string(int)>& folder_of,
                           const std::string& check_folder, int rounds, int processes) {
  for (int round = 0; round < rounds; ++round) {
    StartLine start;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      children.push_back(Spawn([&, p] {
        SetPaths(tarnel_ustring::FromUtf8(folder_of(p) + "/private.json"),
                 tarnel_ustring::FromUtf8(folder_of(p) + "/shared.json"), "");
        for (int k = 0; k < 20; ++k) {
          const tarnel_ustring name = tarnel_ustring::Format("r%dp%dk%d", round, p, k);
          std::optional<ShareLevelOverride> shared;
          if (k % 2 == 1) shared.emplace(kSharedForAllComputers);
          Get()->WriteInt("Keys", name, round * 1000 + p * 100 + k);
        }
        start.Wait();
        Destroy();
        return 0;
      }));
    }
    start.Go();
    for (pid_t pid : children) EXPECT_EQ(Wait(pid), 0);
  }
  Store check(check_folder);
  int found = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int p = 0; p < processes; ++p) {
      for (int k = 0; k < 20; ++k) {
        const std::string name =
            "r" + std::to_string(round) + "p" + std::to_string(p) + "k" + std::to_string(k);
        const auto value =
            ValueIn(check, k % 2 == 1 ? kSharedForAllComputers : kThisComputerOnly, "Keys", name);
        if (value && static_cast<int>(*value) == round * 1000 + p * 100 + k) ++found;
      }
    }
  }
  return found;
}

TEST(ManyProcesses, SavingAtOnceKeepsEveryKey) {
  TempHome home;
  EXPECT_EQ(KeysKeptBySavingAtOnce([&](int) { return home.path(); }, home.path(), 5, 6),
            5 * 6 * 20);
}

// Half the processes reach the files through links in another folder: all
// of them lock the same files, so none loses another's keys.
TEST(ManyProcesses, SavingThroughLinksAndTheRealPathsKeepsEveryKey) {
  TempHome home;
  const std::string real = home.File("real");
  const std::string linked = home.File("link");
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(linked.c_str(), 0700), 0);
  for (const char* name : {"shared.json", "private.json"}) {
    ASSERT_EQ(::symlink((std::string("../real/") + name).c_str(), (linked + "/" + name).c_str()),
              0);
  }
  EXPECT_EQ(KeysKeptBySavingAtOnce([&](int p) { return p % 2 == 0 ? real : linked; }, real, 5, 6),
            5 * 6 * 20);
  EXPECT_FALSE(std::filesystem::exists(linked + "/shared.json.lock"));
}

// ---------------------------------------------------------------------------
// Locks held by other processes.

// A child that takes the file's lock and holds it until it is killed.
pid_t HoldLock(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = Spawn([&] {
    const utils::FileLock lock(tarnel_ustring::FromUtf8(path));
    if (!lock.held() || ::write(ready[1], "x", 1) != 1) return 1;
    for (;;) ::pause();
  });
  char c;
  const bool held = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  return held ? pid : -1;
}

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Locks, AHolderKilledWithTheLockDoesNotHoldUpTheNextSave) {
  TempHome home;
  const pid_t holder = HoldLock(home.File("shared.json"));
  ASSERT_GT(holder, 0);
  ::kill(holder, SIGKILL);
  Wait(holder);
  Store store(home.path());
  store.WriteInt("Preferences", "AutoSave", 1);
  EXPECT_LT(SecondsOf([&] { store.SavePreferences(); }), 1.0);
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(Store(home.path()).ReadInt("Preferences", "AutoSave", 0), 1);
}

// A lock that is never released is waited for (here a short wait a test
// sets), then the save goes on without it, as where the file system has no
// locks: it re-reads the file, puts its own changes on top and reports no
// error.
TEST(Locks, ALockNeverReleasedIsWaitedForAWhileThenTheSaveGoesOnWithoutIt) {
  TempHome home;
  Store store(home.path());
  {
    Store other(home.path());
    other.WriteInt("Preferences", "Other", 5);
    other.SavePreferences();
  }
  const pid_t holder = HoldLock(home.File("shared.json"));
  ASSERT_GT(holder, 0);
  store.WriteInt("Preferences", "AutoSave", 2);
  store.WriteInt("Mine", "private", 3);
  const int wait_before = utils::SetFileLockTimeoutMsForTesting(200);
  const double waited = SecondsOf([&] { store.SavePreferences(); });
  utils::SetFileLockTimeoutMsForTesting(wait_before);
  EXPECT_GE(waited, 0.2);
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(store.LastSaveError().utf8(), "");
  Store reader(home.path());
  EXPECT_EQ(reader.ReadInt("Preferences", "AutoSave", 0), 2);
  EXPECT_EQ(reader.ReadInt("Preferences", "Other", 0), 5);
  EXPECT_EQ(reader.ReadInt("Mine", "private", 0), 3);
  EXPECT_EQ(store.ReadInt("Preferences", "Other", 0), 5);
  ::kill(holder, SIGKILL);
  Wait(holder);
}

// ---------------------------------------------------------------------------
// A randomized history. Workers load the files, write random keys of one key
// space (each value unique to its write) or delete them, announce what the
// save will hold, save, and acknowledge once the save returned; they loop,
// keeping their store or loading anew, until now and then one leaves main
// with its last changes unsaved, for the exit-time save to write and
// acknowledge (it must exit 0). The parent kills workers at random
// moments and starts new ones. At the end every key must hold what its last
// acknowledged save gave it, or what a save of a killed worker that was not
// acknowledged gave it, if that worker died after the acknowledged save was
// announced; never anything older.

constexpr int kHistoryKeys = 12;  // per file

std::string HistoryKey(int file, int k) { return (file == 0 ? "p" : "s") + std::to_string(k); }

// One write of a save: key (file * kHistoryKeys + k) gets `value`, or is
// deleted when `value` is "-".
struct Intent {
  int worker = 0;
  int iteration = 0;
  long seq = 0;    // when the parent received the announcement
  long ended = 0;  // when it received the acknowledgement or the failure
  std::map<int, std::string> writes;
  bool acked = false;
  bool failed = false;
};

// Reports the end of a save as "A worker iteration" (acknowledged) or "F ...".
bool ReportSaveEnd(int report_fd, bool failed, int worker, int iteration) {
  const std::string ack =
      (failed ? "F " : "A ") + std::to_string(worker) + ' ' + std::to_string(iteration) + '\n';
  return ::write(report_fd, ack.data(), ack.size()) == static_cast<ssize_t>(ack.size());
}

// The worker whose last save is the one at exit, and the fd it reports to.
int s_exiting_worker = 0;
int s_exiting_iteration = 0;
int s_exiting_report_fd = -1;

// Registered before the facade's store is made, so that it runs after the
// store's exit-time teardown and can tell how its save went.
void ReportExitSave() {
  ReportSaveEnd(s_exiting_report_fd, !prefs::LastSaveError().empty(), s_exiting_worker,
                s_exiting_iteration);
}

// Values are short texts beyond ASCII, which the reader decodes apart.
int RunHistoryWorker(const std::string& folder, int worker, unsigned seed, int report_fd) {
  std::mt19937 rng(seed);
  // A facade store made earlier in the parent (by another test of this
  // binary) has its exit-time teardown registered before ReportExitSave, which
  // would then report before the save: end it, so the one made below is new.
  prefs::Destroy();
  std::optional<Store> store;
  for (int iteration = 1;; ++iteration) {
    if (!store || rng() % 3 == 0) store.emplace(folder);
    // Now and then a worker ends by leaving main with its changes unsaved:
    // the facade's store saves them at exit.
    const bool at_exit = rng() % 6 == 0;
    if (at_exit) {
      s_exiting_worker = worker;
      s_exiting_iteration = iteration;
      s_exiting_report_fd = report_fd;
      std::atexit(&ReportExitSave);
      prefs::SetPaths(tarnel_ustring::FromUtf8(folder + "/private.json"),
                      tarnel_ustring::FromUtf8(folder + "/shared.json"), "");
    }
    IPreferences& target = at_exit ? *prefs::Get() : static_cast<IPreferences&>(*store);
    std::ostringstream intent;
    intent << "I " << worker << ' ' << iteration;
    const int writes = 1 + static_cast<int>(rng() % 4);
    std::set<int> keys;
    for (int i = 0; i < writes; ++i) keys.insert(static_cast<int>(rng() % (2 * kHistoryKeys)));
    for (const int key : keys) {
      const int file = key / kHistoryKeys;
      const tarnel_ustring name = tarnel_ustring::FromUtf8(HistoryKey(file, key % kHistoryKeys));
      std::optional<ShareLevelOverride> shared;
      if (file == 1) shared.emplace(kSharedForAllComputers);
      std::string value = "w" + std::to_string(worker) + "." + std::to_string(iteration) + "-crème";
      if (rng() % 8 == 0) {
        target.DeletePreference("History", name);
        value = "-";
      } else {
        target.WriteString("History", name, tarnel_ustring::FromUtf8(value));
      }
      intent << ' ' << key << '=' << value;
    }
    intent << '\n';
    const std::string line = intent.str();
    if (::write(report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return 1;
    }
    if (at_exit) std::exit(0);
    store->SavePreferences();
    const bool failed = store->dirty();
    if (!ReportSaveEnd(report_fd, failed, worker, iteration)) return 1;
    // A failed save's changes must not land in a later one.
    if (failed) store.reset();
  }
}

double HistorySeconds() {
  const char* env = std::getenv("CP_HISTORY_SECONDS");
  return env != nullptr && *env != '\0' ? std::atof(env) : 1.0;
}

void RunHistory(unsigned seed, double seconds) {
  TempHome home;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  std::mt19937 rng(seed);
  std::map<pid_t, int> workers;  // pid -> worker id
  std::map<int, long> died_at;   // worker id -> seq after its death was seen
  std::map<std::pair<int, int>, Intent> intents;
  long seq = 0;
  int next_worker = 1;
  std::string pending;

  const auto read_reports = [&](int timeout_ms) {
    pollfd p{report[0], POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) == 1) {
      timeout_ms = 0;
      char buf[8192];
      const ssize_t n = ::read(report[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::istringstream line(pending.substr(0, end));
        pending.erase(0, end + 1);
        char kind;
        int worker, iteration;
        line >> kind >> worker >> iteration;
        Intent& intent = intents[{worker, iteration}];
        if (kind == 'I') {
          intent.worker = worker;
          intent.iteration = iteration;
          intent.seq = ++seq;
          for (std::string write; line >> write;) {
            const auto eq = write.find('=');
            intent.writes[std::stoi(write.substr(0, eq))] = write.substr(eq + 1);
          }
        } else {
          intent.acked = kind == 'A';
          intent.failed = kind == 'F';
          intent.ended = ++seq;
        }
      }
    }
  };
  const auto start_worker = [&] {
    const int id = next_worker++;
    const unsigned worker_seed = rng();
    const pid_t pid = Spawn([&, id, worker_seed] {
      ::close(report[0]);
      return RunHistoryWorker(home.path(), id, worker_seed, report[1]);
    });
    workers[pid] = id;
  };
  const auto kill_worker = [&](pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    read_reports(0);  // everything it wrote is in the pipe now
    died_at[workers[pid]] = ++seq;
    workers.erase(pid);
  };
  // Workers that left main: each must have ended well, its exit save included.
  int exited = 0;
  const auto reap_exited_workers = [&] {
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (workers.count(pid) == 0) continue;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "seed " << seed << ": worker " << workers[pid] << " ended with status " << status;
      read_reports(0);
      died_at[workers[pid]] = ++seq;
      workers.erase(pid);
      ++exited;
      start_worker();
    }
  };

  for (int i = 0; i < 4; ++i) start_worker();
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    read_reports(static_cast<int>(2 + rng() % 30));
    reap_exited_workers();
    if (rng() % 3 == 0) {
      auto victim = workers.begin();
      std::advance(victim, rng() % workers.size());
      kill_worker(victim->first);
      start_worker();
    }
  }
  reap_exited_workers();
  while (!workers.empty()) kill_worker(workers.begin()->first);
  read_reports(0);
  ::close(report[0]);
  ::close(report[1]);

  int acked = 0;
  for (const auto& [key, intent] : intents) acked += intent.acked;
  EXPECT_GT(acked, 20) << "too few saves to tell anything";
  EXPECT_GT(exited, 0) << "no worker left main";

  Store final_state(home.path());
  for (int key = 0; key < 2 * kHistoryKeys; ++key) {
    const int file = key / kHistoryKeys;
    const auto value = ValueIn(final_state, file == 0 ? kThisComputerOnly : kSharedForAllComputers,
                               "History", HistoryKey(file, key % kHistoryKeys));
    const std::string found = value ? value->GetString().utf8() : "-";
    // The save that gave the key its value, X, may be any save that wrote
    // that value (or deleted the key), acknowledged or one that may have landed
    // (failed, or of a killed worker) - unless an acknowledged save Y of the
    // key was announced after X ended: Y then came after X whole and its value
    // must have replaced X's. A deletion is no such Y: a store that deletes a
    // pair without having seen another's newer value of it gives way to that
    // value. Before every save stands the empty start.
    const auto end_of = [&](const Intent& x) -> long {
      if (x.acked || x.failed) return x.ended;
      const auto death = died_at.find(x.worker);
      return death == died_at.end() ? 0 : death->second;
    };
    const auto overwritten_after = [&](long end) {
      for (const auto& [id, y] : intents) {
        const auto write = y.writes.find(key);
        if (y.acked && write != y.writes.end() && write->second != "-" && y.seq > end) return true;
      }
      return false;
    };
    bool explained = found == "-" && !overwritten_after(0);
    for (const auto& [id, x] : intents) {
      if (explained) break;
      const auto write = x.writes.find(key);
      if (write == x.writes.end() || write->second != found) continue;
      explained = !overwritten_after(end_of(x));
    }
    std::string history;
    for (const auto& [id, x] : intents) {
      const auto write = x.writes.find(key);
      if (write == x.writes.end()) continue;
      history += " " + write->second +
                 (x.acked    ? ""
                  : x.failed ? "(failed)"
                             : "(killed)") +
                 "@" + std::to_string(x.seq) + "-" + std::to_string(end_of(x));
    }
    EXPECT_TRUE(explained) << "seed " << seed << ": key " << key << " holds " << found
                           << "; saves of it:" << history;
  }
}

TEST(History, RandomWorkersKilledAtRandomKeepEveryAcknowledgedSave) {
  const double seconds = HistorySeconds();
  for (unsigned seed : {1u, 2u, 3u}) RunHistory(seed, seconds);
}

}  // namespace
}  // namespace tarnel::prefs
