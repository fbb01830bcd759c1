// The three-way merge, by fixtures of base, ours and theirs: through the
// JSON-file store's save and reload (both files), and through the user
// defaults' domains.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "common/platform/userdefaults.h"
#include "common/preferences/jsoncommon.h"
#include "common/preferences/prefs.h"
#include "common/utils/fileutils.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::TempHome;
using Value = std::optional<int>;  // nullopt: not there

// One pair: the value both sides started from, what this process (ours) and
// another (theirs) made of it, and what the merge must keep.
struct Row {
  const char* name;
  Value base, ours, theirs, want;
};
constexpr std::nullopt_t kNone = std::nullopt;
const Row kRows[] = {
    {"set_here", 1, 2, 1, 2},
    {"set_there", 1, 1, 3, 3},
    {"deleted_here", 1, kNone, 1, kNone},
    {"deleted_there", 1, 1, kNone, kNone},
    {"deleted_both", 1, kNone, kNone, kNone},
    {"same_change", 1, 2, 2, 2},
    {"different_changes", 1, 2, 3, 2},  // the later save, this one, wins
    {"deleted_here_changed_there", 1, kNone, 3, 3},
    {"changed_here_deleted_there", 1, 2, kNone, 2},
    {"no_base_both_added", kNone, 2, 3, 2},
    {"no_base_added_here", kNone, 2, kNone, 2},
    {"no_base_added_there", kNone, kNone, 3, 3},
    {"untouched", 1, 1, 1, 1},
};

// A store on two files (the private one first), loaded.
using Store = testing::StoreProbe;

// Makes the store hold `value` under the row's name ("T", in the level the
// override gives).
void Put(JsonCommon& store, const char* name, Value value) {
  if (value) {
    store.WriteInt("T", name, *value);
  } else {
    store.DeletePreference("T", name);
  }
}

Value Get(JsonCommon& store, const char* name) {
  if (!store.IsPreferenceSet("T", name)) return kNone;
  return store.ReadInt("T", name, -1);
}

std::vector<tarnel_ustring> Vector(std::initializer_list<const char*> items) {
  std::vector<tarnel_ustring> out;
  for (const char* item : items) out.emplace_back(item);
  return out;
}

std::vector<tarnel_ustring> VectorOf(JsonCommon& store, const char* category) {
  std::vector<tarnel_ustring> out;
  store.ReadStringVector(category, out);
  return out;
}

// Both files, the merge taken at a save and at a reload. Theirs is saved by a
// store of another computer (the shared file) or of this one (the private
// file, which no other computer writes).
TEST(ThreeWayMerge, JsonStoreTakesEachPairAsTheRulesSay) {
  for (const EShareLevel level : {kSharedForAllComputers, kThisComputerOnly}) {
    for (const bool at_save : {true, false}) {
      SCOPED_TRACE(std::string(level == kThisComputerOnly ? "private" : "shared") +
                   (at_save ? " file, at a save" : " file, at a reload"));
      TempHome home;
      const std::string shared = home.File("synced/shared.json");
      const std::string here = home.File("here/private.json");
      const std::string there = level == kThisComputerOnly ? here : home.File("there/private.json");
      const ShareLevelOverride in(level);
      {
        Store seed(here, shared);
        for (const Row& row : kRows) Put(seed, row.name, row.base);
        seed.WriteStringVector("V1", Vector({"a", "b"}));
        seed.WriteStringVector("V2", Vector({"a", "b"}));
        seed.SavePreferences();
        ASSERT_EQ(seed.LastSaveError().utf8(), "");
      }
      Store ours(here, shared);
      for (const Row& row : kRows) Put(ours, row.name, row.ours);
      ours.WriteStringVector("V1", Vector({"c"}));
      {
        Store theirs(there, shared);
        for (const Row& row : kRows) Put(theirs, row.name, row.theirs);
        theirs.WriteStringVector("V1", Vector({"d", "e", "f"}));
        theirs.WriteStringVector("V2", Vector({"x"}));
        theirs.SavePreferences();
        ASSERT_EQ(theirs.LastSaveError().utf8(), "");
      }
      if (at_save) {
        ours.SavePreferences();
      } else {
        ours.ReloadChangedFiles();
      }
      for (const Row& row : kRows) EXPECT_EQ(Get(ours, row.name), row.want) << row.name;
      // A vector replaced whole on one side merges as one unit.
      EXPECT_EQ(VectorOf(ours, "V1"), Vector({"c"}));
      EXPECT_EQ(VectorOf(ours, "V2"), Vector({"x"}));
      if (!at_save) continue;
      Store reloaded(here, shared);
      for (const Row& row : kRows) EXPECT_EQ(Get(reloaded, row.name), row.want) << row.name;
      EXPECT_EQ(VectorOf(reloaded, "V1"), Vector({"c"}));
    }
  }
}

// A subclass that edits the level maps directly (references held, erase,
// .at()) has made changes of this process: a save by another process in
// between does not lose them.
TEST(ThreeWayMerge, DirectEditsOfTheLevelMapsAreThisProcesssChanges) {
  TempHome home;
  const std::string shared = home.File("shared.json");
  const std::string priv = home.File("private.json");
  {
    Store seed(priv, shared);
    seed.WriteInt("T", "kept", 1);
    seed.WriteInt("T", "erased", 1);
    seed.WriteInt("T", "edited", 1);
    seed.SavePreferences();
  }
  Store ours(priv, shared);
  JsonCommon::NameMap& names = ours.levels()[kThisComputerOnly].at("T");
  Variant& edited = names.at("edited");
  names.erase("erased");
  names.emplace("added", Variant(5));
  {
    Store theirs(priv, shared);
    theirs.WriteInt("T", "theirs", 7);
    theirs.SavePreferences();
  }
  edited = Variant(9);  // through a reference held across the other's save
  ours.SavePreferences();
  Store reloaded(priv, shared);
  EXPECT_EQ(Get(reloaded, "kept"), 1);
  EXPECT_EQ(Get(reloaded, "erased"), kNone);
  EXPECT_EQ(Get(reloaded, "edited"), 9);
  EXPECT_EQ(Get(reloaded, "added"), 5);
  EXPECT_EQ(Get(reloaded, "theirs"), 7);
  EXPECT_EQ(Get(ours, "theirs"), 7);
  EXPECT_EQ(Get(ours, "edited"), 9);
}

// A save writes a file only when memory differs from it: a private-only save
// leaves the shared file, its inode and its times alone, and a save that
// changes nothing writes nothing.
TEST(ThreeWayMerge, ASaveWritesOnlyTheFilesThatChange) {
  TempHome home;
  const std::string shared = home.File("shared.json");
  const std::string priv = home.File("private.json");
  const auto stat_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  Store store(priv, shared);
  {
    const ShareLevelOverride in(kSharedForAllComputers);
    store.WriteInt("T", "s", 1);
  }
  store.WriteInt("T", "p", 1);
  store.SavePreferences();
  const auto shared_before = stat_of(shared);
  const auto private_before = stat_of(priv);
  const std::string shared_text = testing::ReadFile(shared);

  store.WriteInt("T", "p", 2);
  store.SavePreferences();
  EXPECT_EQ(stat_of(shared), shared_before);
  EXPECT_EQ(testing::ReadFile(shared), shared_text);
  EXPECT_NE(stat_of(priv), private_before);

  const auto private_after = stat_of(priv);
  store.WriteInt("T", "p", 2);  // the value it holds
  store.SavePreferences();
  EXPECT_EQ(stat_of(shared), shared_before);
  EXPECT_EQ(stat_of(priv), private_after);
  EXPECT_EQ(store.LastSaveError().utf8(), "");
}

}  // namespace
}  // namespace tarnel::prefs

namespace tarnel::platform {
namespace {

using prefs::Row;

constexpr char kApp[] = "org.example.mergetest";

std::string PlistOf(const std::vector<std::pair<const char*, std::optional<int>>>& names) {
  std::string body = "<dict><key>T</key><dict>";
  for (const auto& [name, value] : names) {
    if (value)
      body +=
          "<key>" + std::string(name) + "</key><integer>" + std::to_string(*value) + "</integer>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</dict></dict></plist>\n";
}

// The same fixtures on a domain: this process changes the category's
// dictionary it read, another process's save lands in the file before this
// one's Synchronize.
TEST(ThreeWayMerge, UserDefaultsTakeEachNameAsTheRulesSay) {
  testing::TempHome home;
  ::mkdir(home.File("Library").c_str(), 0700);
  ::mkdir(home.File("Library/Preferences").c_str(), 0700);
  const std::string domain = home.File(std::string("Library/Preferences/") + kApp + ".plist");
  std::vector<std::pair<const char*, std::optional<int>>> base, theirs;
  for (const Row& row : prefs::kRows) {
    base.emplace_back(row.name, row.base);
    theirs.emplace_back(row.name, row.theirs);
  }
  ASSERT_TRUE(utils::WriteBytesToFile(PlistOf(base), domain.c_str()).ok());
  SetApplicationIdentifier(kApp);
  UserDefaults& defaults = *UserDefaults::StandardUserDefaults();
  Object mine = defaults.ObjectForKey("T").MutableCopy();
  for (const Row& row : prefs::kRows) {
    if (row.ours) {
      mine.SetObjectForKey(Object::NumberWithInt(*row.ours), row.name);
    } else {
      mine.RemoveObjectForKey(row.name);
    }
  }
  defaults.SetObjectForKey(mine, "T");
  ASSERT_TRUE(utils::WriteBytesToFile(PlistOf(theirs), domain.c_str()).ok());
  EXPECT_TRUE(defaults.Synchronize());
  SetApplicationIdentifier("");  // read the file again
  SetApplicationIdentifier(kApp);
  const Object merged = UserDefaults::StandardUserDefaults()->ObjectForKey("T");
  for (const Row& row : prefs::kRows) {
    const Object value = merged.ObjectForKey(row.name);
    EXPECT_EQ(value.IsNil() ? std::nullopt : std::optional<int>(value.IntValue()), row.want)
        << row.name;
  }
  SetApplicationIdentifier("");
}

}  // namespace
}  // namespace tarnel::platform
