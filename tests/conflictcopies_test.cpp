// Finding and moving a sync engine's conflict copies: what is found, and that
// a failed file call is reported and loses no copy.
#include "common/preferences/conflictcopies_internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/preferences/prefs.h"
#include "tests/support/faultinjection.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs::internal {
namespace {

using testing::Exists;
using testing::FaultInjection;
using testing::ReadFile;
using testing::TempHome;
using testing::WriteFile;

constexpr char kCopyName[] = "shared.sync-conflict-20261225-101010-ABCDEFG.json";
constexpr char kCopyBytes[] = "{\"Shared for All Computers\": {\"Mine\": {\"a\": 2}}}";

// The files of the conflict folder, name by name, with their bytes.
std::vector<std::pair<std::string, std::string>> FolderFiles(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    files.emplace_back(it->path().filename().string(), ReadFile(it->path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ConflictCopies, OnlyRegularFilesNamedAsCopiesAreFound) {
  TempHome home;
  WriteFile(home.File("shared.json"), "{}");
  WriteFile(home.File(kCopyName), kCopyBytes);
  WriteFile(home.File("elsewhere.json"), kCopyBytes);
  ASSERT_EQ(::symlink("elsewhere.json",
                      home.File("shared.sync-conflict-20261225-101011-ABCDEFG.json").c_str()),
            0);
  ASSERT_TRUE(
      std::filesystem::create_directory(home.File("shared (conflicted copy 2026-12-25).json")));
  std::vector<std::string> found;
  ASSERT_TRUE(FindConflictCopies(home.File("shared.json"), found).ok());
  EXPECT_EQ(found, std::vector<std::string>{home.File(kCopyName)});

  ASSERT_TRUE(FindConflictCopies(home.File("missing/shared.json"), found).ok());
  EXPECT_TRUE(found.empty());
}

// Where the one-step listing cannot tell whether a link is on the way, the
// folder is found link by link and listed all the same.
TEST(ConflictCopies, WithoutTheOneStepListingTheFolderIsWalked) {
  TempHome home;
  WriteFile(home.File(kCopyName), kCopyBytes);
  for (const int err : {ENOSYS, EPERM}) {
    SCOPED_TRACE(std::strerror(err));
    FaultInjection faults;
    faults.Fail(FaultInjection::kListFolder, 1, err);
    std::vector<std::string> found;
    ASSERT_TRUE(FindConflictCopies(home.File("shared.json"), found).ok());
    EXPECT_EQ(found, std::vector<std::string>{home.File(kCopyName)});
    EXPECT_EQ(faults.Fired(), 1);
  }
}

// A folder that cannot be listed, or a copy whose status cannot be taken, is
// a failure, not a folder without copies.
TEST(ConflictCopies, AFailedListingIsReported) {
  TempHome home;
  WriteFile(home.File(kCopyName), kCopyBytes);
  for (const FaultInjection::Call call : {FaultInjection::kListFolder, FaultInjection::kLstat}) {
    SCOPED_TRACE(FaultInjection::Name(call));
    FaultInjection faults;
    faults.Fail(call, 1, EIO, INT_MAX / 2);
    std::vector<std::string> found{"stale"};
    const utils::FileResult result = FindConflictCopies(home.File("shared.json"), found);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("Input/output error"), std::string::npos) << result.error;
    EXPECT_TRUE(found.empty());
  }
}

// Each call of each kind that a move makes is failed in turn, once alone and
// once with every later one: the move reports exactly when the copy is still
// in place, whole, and a copy moved is in the folder, whole, beside the one
// already there.
TEST(ConflictCopies, AFailedMoveIsReportedAndLosesNothing) {
  for (int c = 0; c < FaultInjection::kCallCount; ++c) {
    const auto call = static_cast<FaultInjection::Call>(c);
    for (const bool persistent : {false, true}) {
      for (int nth = 1;; ++nth) {
        ASSERT_LT(nth, 100) << "the move never stops making calls that fail";
        SCOPED_TRACE(std::string(FaultInjection::Name(call)) + " #" + std::to_string(nth) +
                     (persistent ? " and every later one" : " alone"));
        TempHome home;
        const std::string copy = home.File(kCopyName);
        const std::string folder = home.File("private.json.conflicts");
        WriteFile(copy, kCopyBytes);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        WriteFile(folder + "/" + kCopyName, "earlier");
        utils::FileResult result;
        {
          FaultInjection faults;
          faults.Fail(call, nth, EIO, persistent ? INT_MAX / 2 : 1);
          result = MoveConflictCopy(copy, folder);
          if (faults.Fired() == 0) {
            EXPECT_TRUE(result.ok()) << result.error;
            break;
          }
        }
        const auto files = FolderFiles(folder);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files[0].first, kCopyName);
        EXPECT_EQ(files[0].second, "earlier");
        if (result.ok()) {
          EXPECT_FALSE(Exists(copy));
          ASSERT_EQ(files.size(), 2U);
          EXPECT_EQ(files[1].second, kCopyBytes);
        } else {
          EXPECT_EQ(ReadFile(copy), kCopyBytes) << result.error;
          for (std::size_t i = 1; i < files.size(); ++i) EXPECT_EQ(files[i].second, kCopyBytes);
        }
      }
    }
  }
}

TEST(ConflictCopies, CopiesPastTheirDaysGoOnceOneIsMoved) {
  TempHome home;
  const std::string folder = home.File("private.json.conflicts");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string old_copy = folder + "/old.json";
  const std::string young_copy = folder + "/young.json";
  WriteFile(old_copy, "old");
  WriteFile(young_copy, "young");
  const std::time_t now = std::time(nullptr);
  for (const auto& [path, days] :
       {std::pair{old_copy, kConflictDays + 1}, std::pair{young_copy, kConflictDays - 1}}) {
    const timespec times[2] = {{now, 0}, {now - std::time_t{days} * 24 * 60 * 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  WriteFile(home.File(kCopyName), kCopyBytes);
  ASSERT_TRUE(MoveConflictCopy(home.File(kCopyName), folder).ok());
  EXPECT_FALSE(Exists(old_copy));
  EXPECT_EQ(ReadFile(young_copy), "young");
  EXPECT_EQ(ReadFile(folder + "/" + kCopyName), kCopyBytes);
}

// The store looks at a folder it could not list again at its next save, even
// one with nothing to write: the copy is neither missed nor left to the sync
// engine, which may delete it.
TEST(ConflictCopies, AFolderTheStoreCouldNotListIsListedAtTheNextSave) {
  TempHome home;
  const std::string synced = home.File("synced");
  ASSERT_TRUE(std::filesystem::create_directory(synced));
  const std::string shared = synced + "/shared.json";
  const std::string copy = synced + "/" + kCopyName;
  SetPaths(home.File("private.json").c_str(), shared.c_str(), "");
  Get()->WriteInt("Mine", "a", 1);
  Get()->SavePreferences();
  Destroy();
  WriteFile(copy, ReadFile(shared));
  {
    FaultInjection faults;
    faults.Fail(FaultInjection::kListFolder, 1, EIO, INT_MAX / 2);
    SetPaths(home.File("private.json").c_str(), shared.c_str(), "");
  }
  EXPECT_TRUE(Exists(copy));
  Get()->SavePreferences();
  EXPECT_FALSE(Exists(copy));
  EXPECT_EQ(ReadFile(home.File("private.json.conflicts/") + kCopyName), ReadFile(shared));
  SetSavePrefsFlag(false, false);
  Destroy();
}

}  // namespace
}  // namespace tarnel::prefs::internal
