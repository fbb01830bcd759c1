// Every file call of a save failed in turn, the way SQLite tests its faults:
// for each kind of call of the file-system seam, call 1, 2, 3 ... of that kind
// during one save is made to fail, until a save makes no call that fails;
// once transient (only that call fails) and once persistent (that call and
// every later one of its kind fail). Each time one predicate holds:
//  - every file the save may change is its old bytes whole or the new content
//    whole (never a mix, never gone when it was there), and no temporary file
//    is left;
//  - the store is dirty (has changes to write) exactly when the save failed,
//    that is when the new content is not all on disk, or is there but the
//    folder's flush, which makes it last, failed;
//  - the save's error (LastSaveError, LastWriteError) is set exactly then;
//  - the next save, without faults, succeeds and writes the new content.
// The new content is what the same save writes without faults. Each row is a
// store's save in a set-up (files there or not, replaced by another process
// since the load so that the merge runs, damaged, reached through a link)
// times a kind of call; it prints how many calls it failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/platform/domainfile_internal.h"
#include "common/platform/userdefaults.h"
#include "common/preferences/jsoncommon.h"
#include "tests/support/faultinjection.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel {
namespace {

using testing::Exists;
using testing::FaultInjection;
using testing::ReadFile;
using testing::StoreProbe;
using testing::TempHome;
using testing::WriteFile;

using utils::tarnel_ustring;

constexpr char kApp[] = "org.example.faultsweep";

// The JSON-file stores of the sweep save at teardown, as the library's own does.
const StoreProbe::Setup kSaving{.save_at_teardown = true};

// One scenario's store in a fresh home, ready to save.
struct Rig {
  TempHome home;
  std::unique_ptr<StoreProbe> json;  // null: the user-defaults store
  // The files the save may change, and a link that must stay one.
  std::vector<std::string> files;
  std::string link;
};

// The JSON store's two files in `folder`, a store that loaded them and
// changed a value in each file and added one to each.
void MakeJsonStore(Rig& s, const std::string& folder, const std::string& shared) {
  const std::string priv = folder + "/private.json";
  s.files = {shared, priv};
  s.json = std::make_unique<StoreProbe>(priv, shared, kSaving);
  s.json->WriteInt("C", "n", 2);  // private
  s.json->WriteString("C", "added", "mine");
  s.json->WriteInt("Preferences", "AutoSave", 2);  // shared
  s.json->WriteInt("Preferences", "AutoSaveFreq", 30);
}

// Saves both files of the folder with the values of an older save.
void SeedJsonFiles(const std::string& folder, const std::string& shared) {
  StoreProbe seed(folder + "/private.json", shared, kSaving);
  seed.WriteInt("C", "n", 1);
  seed.WriteString("C", "kept", "old");
  seed.WriteInt("Preferences", "AutoSave", 1);
  seed.WriteBool("Preferences", "Kept", true);
  seed.SavePreferences();
}

void JsonExisting(Rig& s) {
  SeedJsonFiles(s.home.path(), s.home.File("shared.json"));
  MakeJsonStore(s, s.home.path(), s.home.File("shared.json"));
}

// In a folder still to be made, parents included.
void JsonMissing(Rig& s) {
  const std::string folder = s.home.File("new/sub");
  MakeJsonStore(s, folder, folder + "/shared.json");
}

// Another process saves both files after the load: the save merges.
void JsonReplaced(Rig& s) {
  JsonExisting(s);
  StoreProbe other(s.home.File("private.json"), s.home.File("shared.json"), kSaving);
  other.WriteInt("C", "theirs", 7);
  other.WriteInt("C", "n", 5);  // changed here too: this store's value wins
  other.WriteInt("Preferences", "Theirs", 8);
  other.SavePreferences();
}

// The shared file does not parse: the save keeps its bytes beside it first.
void JsonDamaged(Rig& s) {
  SeedJsonFiles(s.home.path(), s.home.File("shared.json"));
  WriteFile(s.home.File("shared.json"), "{\"Shared for All Computers\": {");
  MakeJsonStore(s, s.home.path(), s.home.File("shared.json"));
  s.files.push_back(s.home.File("shared.json.unreadable"));
}

// The shared file is a link into another folder, as a synced file is.
void JsonLinked(Rig& s) {
  std::filesystem::create_directory(s.home.File("synced"));
  std::filesystem::create_symlink("synced/shared.json", s.home.File("shared.json"));
  SeedJsonFiles(s.home.path(), s.home.File("shared.json"));
  MakeJsonStore(s, s.home.path(), s.home.File("shared.json"));
  s.link = s.home.File("shared.json");
}

std::string DomainFile(const Rig& s) {
  return s.home.File("Library/Preferences/") + kApp + ".plist";
}

platform::UserDefaults& Defaults() { return *platform::UserDefaults::StandardUserDefaults(); }

// Changes a value and adds one to the standard domain.
void ChangeDefaults() {
  Defaults().SetObjectForKey(platform::Object::NumberWithInt(2), "n");
  Defaults().SetObjectForKey(platform::Object::StringWithUString("mine"), "added");
}

void SeedDefaults(Rig& s) {
  platform::SetApplicationIdentifier(kApp);
  s.files = {DomainFile(s)};
  Defaults().SetObjectForKey(platform::Object::NumberWithInt(1), "n");
  Defaults().SetObjectForKey(platform::Object::StringWithUString("old"), "kept");
  ASSERT_TRUE(Defaults().Synchronize());
}

void DefaultsExisting(Rig& s) {
  SeedDefaults(s);
  ChangeDefaults();
}

// Library/Preferences is still to be made.
void DefaultsMissing(Rig& s) {
  platform::SetApplicationIdentifier(kApp);
  s.files = {DomainFile(s)};
  ChangeDefaults();
}

// Another process replaces the file after this one's change.
void DefaultsReplaced(Rig& s) {
  DefaultsExisting(s);
  platform::Object theirs = platform::Object::Dictionary();
  theirs.SetObjectForKey(platform::Object::NumberWithInt(5), "n");
  theirs.SetObjectForKey(platform::Object::StringWithUString("old"), "kept");
  theirs.SetObjectForKey(platform::Object::NumberWithInt(7), "theirs");
  ASSERT_TRUE(
      platform::internal::WriteDomainFile(theirs, tarnel_ustring::FromUtf8(DomainFile(s))).ok());
}

void DefaultsDamaged(Rig& s) {
  platform::SetApplicationIdentifier(kApp);
  s.files = {DomainFile(s), DomainFile(s) + ".unreadable"};
  std::filesystem::create_directories(s.home.File("Library/Preferences"));
  WriteFile(DomainFile(s), "<?xml version=\"1.0\"?><plist><dict><key>n</key>");
  ChangeDefaults();
}

struct Scenario {
  const char* name;
  void (*setup)(Rig&);
};
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

const Scenario kScenarios[] = {
    {"JsonExisting", JsonExisting},       {"JsonMissing", JsonMissing},
    {"JsonReplaced", JsonReplaced},       {"JsonDamaged", JsonDamaged},
    {"JsonLinked", JsonLinked},           {"DefaultsExisting", DefaultsExisting},
    {"DefaultsMissing", DefaultsMissing}, {"DefaultsReplaced", DefaultsReplaced},
    {"DefaultsDamaged", DefaultsDamaged},
};

// A file's bytes (kMissing when there is none), with the JSON shared file's
// save time taken out, which differs between two saves.
constexpr char kMissing[] = "\x01missing";
std::string Content(const std::string& path) {
  if (!Exists(path)) return kMissing;
  return std::regex_replace(ReadFile(path), std::regex("\"timestamp\": [0-9]+"),
                            "\"timestamp\": T");
}
std::vector<std::string> Contents(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const std::string& f : files) out.push_back(Content(f));
  return out;
}

// Returns whether a temporary file of an atomic replace is left under `root`.
bool TemporaryLeft(const std::string& root) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().find(".tmp.") != std::string::npos) return true;
  }
  return false;
}

// Saves the scenario's store; returns the save's error ("" when it worked).
std::string Save(Rig& s) {
  if (s.json != nullptr) {
    s.json->SavePreferences();
    return s.json->LastSaveError().utf8();
  }
  const bool ok = Defaults().Synchronize();
  const std::string error = platform::LastWriteError().utf8();
  // Synchronize's result and the error tell one story.
  return ok == error.empty() ? error : "Synchronize returned " + std::to_string(ok) + ": " + error;
}

// Whether the store has changes to write: the JSON store's flag, or for the
// user defaults whether a Synchronize now (without faults) writes the file.
// Either way the store has then saved once more.
bool DirtyThenSave(Rig& s, std::string& error) {
  if (s.json != nullptr) {
    const bool dirty = s.json->dirty();
    error = Save(s);
    if (error.empty() && s.json->dirty()) error = "dirty after a save that worked";
    return dirty;
  }
  FaultInjection counter;  // arms nothing: counts
  error = Save(s);
  return counter.Count(FaultInjection::kRename) > 0;
}

void EndRig(Rig& s) {
  if (s.json != nullptr) {
    s.json->set_teardown(false, false);  // every save of a test is its own
    s.json.reset();
  } else {
    platform::SetApplicationIdentifier("");
  }
}

// How often each part of the predicate held, of the saves in which a fault fired.
struct Tally {
  int failed_calls = 0;  // the saves in which a fault fired
  int reported = 0;      // ... of which reported a failure
  int whole = 0;
  int dirty_exactly = 0;
  int error_exactly = 0;
  int next_save = 0;
  std::string Text() const {
    const std::string of = "/" + std::to_string(failed_calls);
    return std::to_string(failed_calls) + " calls (" + std::to_string(reported) +
           " failed saves): whole " + std::to_string(whole) + of + ", dirty " +
           std::to_string(dirty_exactly) + of + ", error " + std::to_string(error_exactly) + of +
           ", next save " + std::to_string(next_save) + of;
  }
};

class FaultSweep : public ::testing::TestWithParam<std::tuple<Scenario, FaultInjection::Call>> {};

TEST_P(FaultSweep, EachCallFailedInTurn) {
  const auto& [scenario, call] = GetParam();
  // The new content: what the save writes without faults.
  std::vector<std::string> expected;
  {
    Rig s;
    scenario.setup(s);
    ASSERT_EQ(Save(s), "");
    expected = Contents(s.files);
    EndRig(s);
  }

  Tally tallies[2];
  for (const bool persistent : {false, true}) {
    Tally& tally = tallies[persistent];
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 1000) << "the save never stops making calls that fail";
      SCOPED_TRACE(std::string(FaultInjection::Name(call)) + " #" + std::to_string(nth) +
                   (persistent ? " and every later one" : " alone"));
      Rig s;
      scenario.setup(s);
      if (::testing::Test::HasFatalFailure()) return;
      const std::vector<std::string> old = Contents(s.files);
      std::string error;
      {
        FaultInjection faults;
        faults.Fail(call, nth, EIO, persistent ? INT_MAX / 2 : 1);
        error = Save(s);
        if (faults.Fired() == 0) {
          EXPECT_EQ(error, "") << "a save in which nothing failed";
          EndRig(s);
          break;
        }
      }
      ++tally.failed_calls;
      const std::vector<std::string> now = Contents(s.files);
      // A temporary name is left only where the file system refused to
      // remove it: the file swapped out of the way by a save that worked.
      const bool temporary_allowed = call == FaultInjection::kUnlink;
      bool whole = temporary_allowed || !TemporaryLeft(s.home.path());
      if (!s.link.empty()) whole = whole && std::filesystem::is_symlink(s.link);
      bool all_new = true;
      for (std::size_t i = 0; i < now.size(); ++i) {
        const bool is_old = now[i] == old[i];
        EXPECT_TRUE(is_old || now[i] == expected[i])
            << s.files[i] << " is neither its old bytes nor the new content:\n"
            << now[i];
        whole = whole && (is_old || now[i] == expected[i]);
        all_new = all_new && now[i] == expected[i];
      }
      if (!temporary_allowed) {
        EXPECT_FALSE(TemporaryLeft(s.home.path()));
      }
      // Failed: the new content is not all there, or its folder's flush failed.
      const bool failed = !all_new || error.starts_with("cannot sync folder ");
      const bool error_exactly = error.empty() != failed;
      EXPECT_TRUE(error_exactly) << "error \"" << error << "\", new content all there: " << all_new;
      std::string next_error;
      const bool dirty = DirtyThenSave(s, next_error);
      EXPECT_EQ(dirty, failed) << "error \"" << error << "\"";
      EXPECT_EQ(next_error, "") << "the next save";
      const bool next_ok = next_error.empty() && Contents(s.files) == expected;
      EXPECT_TRUE(next_ok) << "the next save does not write the new content";
      tally.reported += !error.empty();
      tally.whole += whole;
      tally.dirty_exactly += dirty == failed;
      tally.error_exactly += error_exactly;
      tally.next_save += next_ok;
      EndRig(s);
    }
  }
  std::printf("[ sweep    ] %-16s %-12s transient: %s | persistent: %s\n", scenario.name,
              FaultInjection::Name(call), tallies[0].Text().c_str(), tallies[1].Text().c_str());
}

std::vector<FaultInjection::Call> AllCalls() {
  std::vector<FaultInjection::Call> calls;
  for (int c = 0; c < FaultInjection::kCallCount; ++c) {
    calls.push_back(static_cast<FaultInjection::Call>(c));
  }
  return calls;
}

INSTANTIATE_TEST_SUITE_P(Saves, FaultSweep,
                         ::testing::Combine(::testing::ValuesIn(kScenarios),
                                            ::testing::ValuesIn(AllCalls())),
                         [](const ::testing::TestParamInfo<FaultSweep::ParamType>& info) {
                           std::string call = FaultInjection::Name(std::get<1>(info.param));
                           return std::string(std::get<0>(info.param).name) + "_" + call;
                         });

}  // namespace
}  // namespace tarnel
