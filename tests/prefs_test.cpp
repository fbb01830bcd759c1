#include "common/preferences/prefs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/platform/userdefaults.h"
#include "common/preferences/levelnames_internal.h"
#include "common/preferences/mac/preferencesplist.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using platform::Object;

static_assert(std::is_same_v<std::underlying_type_t<EShareLevel>, std::int32_t>);
static_assert(sizeof(EShareLevel) == 4);
static_assert(static_cast<int>(static_cast<EPrefsBits>(1 << kMacOnly)) == 8);
static_assert(static_cast<int>(kAllLevels) == (1 << kShareLevelNone) - 1);

TEST(Defaults, StartAsNoLevelAndOverwrite) {
  EXPECT_EQ(GetDefaultShareLevel(), kShareLevelNone);
  EXPECT_TRUE(GetDefaultOverwriteFlag());
}

TEST(ShareLevelOverride, NestedOverridesRestoreInReverseOrder) {
  {
    ShareLevelOverride outer(kSharedForAllComputers);
    EXPECT_EQ(GetDefaultShareLevel(), kSharedForAllComputers);
    {
      ShareLevelOverride inner(kMacOnly);
      EXPECT_EQ(GetDefaultShareLevel(), kMacOnly);
      {
        ShareLevelOverride innermost(kThisComputerOnly);
        EXPECT_EQ(GetDefaultShareLevel(), kThisComputerOnly);
      }
      EXPECT_EQ(GetDefaultShareLevel(), kMacOnly);
    }
    EXPECT_EQ(GetDefaultShareLevel(), kSharedForAllComputers);
  }
  EXPECT_EQ(GetDefaultShareLevel(), kShareLevelNone);
}

TEST(OverwriteOverride, NestedOverridesRestoreInReverseOrder) {
  {
    OverwriteOverride outer(false);
    EXPECT_FALSE(GetDefaultOverwriteFlag());
    {
      OverwriteOverride inner(true);
      EXPECT_TRUE(GetDefaultOverwriteFlag());
    }
    EXPECT_FALSE(GetDefaultOverwriteFlag());
  }
  EXPECT_TRUE(GetDefaultOverwriteFlag());
}

// The two kinds of override are independent of each other.
TEST(Overrides, InterleavedKindsKeepTheirOwnValues) {
  ShareLevelOverride level(kWebOnly);
  {
    OverwriteOverride overwrite(false);
    ShareLevelOverride level2(kIOSOnly);
    EXPECT_EQ(GetDefaultShareLevel(), kIOSOnly);
    EXPECT_FALSE(GetDefaultOverwriteFlag());
  }
  EXPECT_EQ(GetDefaultShareLevel(), kWebOnly);
  EXPECT_TRUE(GetDefaultOverwriteFlag());
}

TEST(LevelNames, SpellTheLevelsInIndexOrder) {
  const char* const expected[] = {"This Computer Only", "Shared for All Computers",
                                  "Windows Only",       "Mac Only",
                                  "Web Only",           "iOS Only",
                                  "Android Only"};
  static_assert(std::size(expected) == kShareLevelNone);
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    EXPECT_EQ(kLevelNames[level].utf8(), expected[level]) << level;
  }
  EXPECT_EQ(kLevelNames[kMacOnly].utf8(), "Mac Only");
}

TEST(Version, SymbolsHoldTheExactBytes) {
  const std::string expected =
      "@(#)PROGRAM:CommonPreferences  PROJECT:common_preferences-22.1.204\n";
  const char* text = reinterpret_cast<const char*>(CommonPreferencesVersionString);
  EXPECT_EQ(std::string(text, std::strlen(text)), expected);
  EXPECT_EQ(CommonPreferencesVersionNumber, 22.1);
}

// The tests link the library's objects statically; these look at the shared
// library that hosts load.
class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(CP_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(SharedLibrary, ExportsTheVersionSymbolsUnderTheirCNames) {
  const auto* text = static_cast<const char*>(::dlsym(handle_, "CommonPreferencesVersionString"));
  const auto* number =
      static_cast<const double*>(::dlsym(handle_, "CommonPreferencesVersionNumber"));
  ASSERT_NE(text, nullptr);
  ASSERT_NE(number, nullptr);
  EXPECT_STREQ(text, reinterpret_cast<const char*>(CommonPreferencesVersionString));
  EXPECT_EQ(*number, 22.1);
}

TEST_F(SharedLibrary, KeepsModulePrivateNamesHidden) {
  EXPECT_NE(::dlsym(handle_, "_ZN6tarnel5prefs3GetEv"), nullptr);  // tarnel::prefs::Get()
  // tarnel::prefs::kLevelNames and tarnel::prefs::GetCategoryNamePrefsData()
  EXPECT_EQ(::dlsym(handle_, "_ZN6tarnel5prefs11kLevelNamesE"), nullptr);
  EXPECT_EQ(::dlsym(handle_, "_ZN6tarnel5prefs24GetCategoryNamePrefsDataEv"), nullptr);
}

// LastSaveError reports the save of the store that is selected: the JSON-file
// store's files, or the user-defaults stand-in's domain file.
TEST(LastSaveError, FollowsTheSelectedStore) {
  testing::TempHome home;
  testing::WriteFile(home.File("jsonblock"), "a file where a folder should be");
  testing::WriteFile(home.File("Library"), "a file where a folder should be");
  platform::SetApplicationIdentifier("org.example.modeller");
  const std::string json_error =
      "cannot create folder " + home.File("jsonblock") + ": Not a directory";
  SetPaths(home.File("jsonblock/private.json").c_str(), home.File("jsonblock/shared.json").c_str(),
           "");
  Get()->WriteInt("Preferences", "AutoSave", 1);
  Get()->SavePreferences();
  EXPECT_EQ(LastSaveError().utf8(), json_error);

  SetPath("");
  Get()->WriteInt("Preferences", "AutoSave", 1);
  Get()->Synchronize();
  EXPECT_EQ(LastSaveError().utf8(),
            "cannot create folder " + home.File("Library") + ": Not a directory");
  EXPECT_EQ(LastSaveError(), platform::LastWriteError());

  SetPaths(home.File("jsonblock/private.json").c_str(), home.File("jsonblock/shared.json").c_str(),
           "");
  EXPECT_EQ(LastSaveError().utf8(), json_error);
  SetSavePrefsFlag(false, false);
  Destroy();
  platform::SetApplicationIdentifier("");  // nothing is written after the home is gone
  PreferencesPlist::Destroy();
}

// A host that forgot SetPaths is told so by the save.
TEST(LastSaveError, WithoutPathsNamesSetPaths) {
  Get()->WriteInt("Preferences", "AutoSave", 1);
  Get()->SavePreferences();
  EXPECT_EQ(LastSaveError().utf8(),
            "cannot write the shared file: no path given (SetPaths gives the store its two files)");
  SetSavePrefsFlag(false, false);
  Destroy();
}

// A category's names and levels, as "Name@level" joined by spaces.
std::string NamesText(const std::vector<StoredName>& names) {
  std::string out;
  for (const StoredName& n : names) {
    out += (out.empty() ? "" : " ") + n.name.utf8() + "@" + std::to_string(n.level);
  }
  return out;
}

std::string CategoriesText(const std::vector<StoredCategory>& categories) {
  std::string out;
  for (const StoredCategory& c : categories) {
    out += (out.empty() ? "" : " ") + c.category.utf8() + "@" + std::to_string(c.levels);
  }
  return out;
}

// A host lists what reads find in the JSON-file store: each name once, from
// the level reads look in, with values in other levels and empty categories
// left out; letter case ignored, spelled as stored.
TEST(Listing, JsonFileStoreListsWhatReadsFind) {
  testing::TempHome home;
  testing::WriteFile(home.File("shared.json"), R"({
    "Shared for All Computers": {"Preferences": {"AutoSave": true, "Stranded": 1},
                                 "MyApp": {"Theme": 3}},
    "Mac Only": {"PrintOptions": {"drawingUnits": 2.5}},
    "timestamp": 1})");
  testing::WriteFile(home.File("private.json"), R"({"This Computer Only": {
    "preferences": {"Stranded": 2, "zLocal": "x"}, "Empty": {}, "MyApp": {"Window": 1}}})");
  SetPaths(home.File("private.json").c_str(), home.File("shared.json").c_str(), "");
  // Preferences/AutoSave is a shared key; the unlisted pairs take level 0, so
  // MyApp/Theme in the shared file is not seen.
  EXPECT_EQ(CategoriesText(ListCategories()), "MyApp@1 preferences@3 PrintOptions@8");
  EXPECT_EQ(NamesText(ListNames("PREFERENCES")), "AutoSave@1 Stranded@0 zLocal@0");
  EXPECT_EQ(NamesText(ListNames("MyApp")), "Window@0");
  EXPECT_EQ(NamesText(ListNames("Empty")), "");
  EXPECT_EQ(NamesText(ListNames("Missing")), "");
  for (const StoredCategory& c : ListCategories()) {
    for (const StoredName& n : ListNames(c.category)) {
      EXPECT_TRUE(Get()->IsPreferenceSet(c.category, n.name)) << n.name.utf8();
      EXPECT_EQ(Get()->GetLevel(c.category, n.name), n.level) << n.name.utf8();
    }
  }
  {
    // Under an override reads look in level 1 for unlisted pairs.
    ShareLevelOverride shared(kSharedForAllComputers);
    EXPECT_EQ(NamesText(ListNames("MyApp")), "Theme@1");
    EXPECT_EQ(NamesText(ListNames("Preferences")), "AutoSave@1 Stranded@1");
  }
  // Unsaved writes and deletions count at once.
  Get()->WriteInt("New", "A", 1);
  Get()->DeletePreference("MyApp", "Window");
  EXPECT_EQ(CategoriesText(ListCategories()), "New@1 preferences@3 PrintOptions@8");
  SetSavePrefsFlag(false, false);
  Destroy();
  EXPECT_EQ(CategoriesText(ListCategories()), "");
}

// The user-defaults store lists the dictionaries where reads come from (the
// running application's, or the override application's) with the values
// written but not yet saved, names case-sensitive.
TEST(Listing, UserDefaultsStoreListsWhatReadsFind) {
  testing::TempHome home;
  platform::SetApplicationIdentifier("org.example.modeller");
  SetWriteImmediately(false);
  SetPath("");
  Object category = Object::Dictionary();
  category.SetObjectForKey(Object::NumberWithInt(1), "b");
  category.SetObjectForKey(Object::StringWithUString("x"), "B");
  category.SetObjectForKey(Object::Dictionary(), "nested");  // no typed read finds it
  platform::UserDefaults::StandardUserDefaults()->SetObjectForKey(category, "Tools");
  platform::UserDefaults::StandardUserDefaults()->SetObjectForKey(Object::StringWithUString("flat"),
                                                                  "Flat.Key");
  Object only_nested = Object::Dictionary();
  only_nested.SetObjectForKey(Object::Dictionary(), "inner");
  platform::UserDefaults::StandardUserDefaults()->SetObjectForKey(only_nested, "Deep");
  Get()->WriteInt("Cached", "a", 1);  // kept in the cache until saved
  Get()->WriteInt("Tools", "a", 2);
  EXPECT_EQ(CategoriesText(ListCategories()), "Cached@1 Tools@1");
  EXPECT_EQ(NamesText(ListNames("Tools")), "B@0 a@0 b@0");
  EXPECT_EQ(NamesText(ListNames("tools")), "");
  ASSERT_TRUE(platform::UserDefaults::StandardUserDefaults()->Synchronize());

  // Another application's file, read through the override.
  platform::SetApplicationIdentifier("org.example.viewer");
  Object viewer = Object::Dictionary();
  viewer.SetObjectForKey(Object::NumberWithBool(true), "On");
  platform::UserDefaults::StandardUserDefaults()->SetObjectForKey(viewer, "Viewer");
  ASSERT_TRUE(platform::UserDefaults::StandardUserDefaults()->Synchronize());
  platform::SetApplicationIdentifier("org.example.modeller");
  SetPath("org.example.viewer");
  EXPECT_EQ(CategoriesText(ListCategories()), "Cached@1 Tools@1 Viewer@1");
  EXPECT_EQ(NamesText(ListNames("Viewer")), "On@0");
  SetPath("org.example.nothing");
  EXPECT_EQ(CategoriesText(ListCategories()), "Cached@1 Tools@1");

  SetWriteImmediately(true);
  PreferencesPlist::SetOverridePlist("");
  PreferencesPlist::Destroy();
  platform::SetApplicationIdentifier("");  // nothing is written after the home is gone
  SetPaths("", "", "");
}

}  // namespace
}  // namespace tarnel::prefs
