// The descriptor of ChangeNotifyFd, used as a host's event loop uses it:
// taken once, polled, and Reload called when it is readable. It must keep
// seeing the files whatever happens to their folders and paths.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/platform/userdefaults.h"
#include "common/preferences/prefs.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

using testing::TempHome;
using testing::WriteFile;
using utils::tarnel_ustring;

// Long enough for any loaded machine; a test fails only when it runs out.
constexpr int kTimeoutMs = 20000;

// Returns whether the descriptor became readable within the timeout; if so,
// Reload has been called, as the host's loop does.
bool Wakes(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kTimeoutMs) <= 0) return false;
  Reload();
  return true;
}

// The host's loop: poll, Reload, until `done` holds. False when the
// descriptor stayed silent for the whole timeout before that.
bool LoopUntil(int fd, const std::function<bool()>& done) {
  for (int wakes = 0; wakes < 1000; ++wakes) {
    if (done()) return true;
    if (!Wakes(fd)) return false;
  }
  return false;
}

class ChangeNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = AddChangeListener([this](const std::vector<ChangedPreference>&) { ++told_; });
  }
  void TearDown() override {
    RemoveChangeListener(listener_);
    platform::SetApplicationIdentifier("");
    SetPaths("", "", "");
    Destroy();
  }

  // Selects the JSON-file store over private.json and shared.json in `folder`.
  static void UseFolder(const std::string& folder) {
    SetPaths(tarnel_ustring::FromUtf8(folder + "/private.json"),
             tarnel_ustring::FromUtf8(folder + "/shared.json"), "");
    SetSavePrefsFlag(false, false);
  }
  // Another program saves Mine/a = value in the private file of `folder`,
  // replacing it in one step.
  static void SaveElsewhere(const std::string& folder, int value) {
    const std::string file = folder + "/private.json";
    WriteFile(file + ".new",
              "{\"This Computer Only\": {\"Mine\": {\"a\": " + std::to_string(value) + "}}}");
    ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
  }
  // Whether the host was told of a change and now reads `value`.
  bool Sees(int value) const { return told_ > 0 && Get()->ReadInt("Mine", "a", 0) == value; }

  TempHome home_;
  int listener_ = 0;
  int told_ = 0;
};

// (a) Another program removes the folder, or moves it or the folder above it
// away, and makes it again.
TEST_F(ChangeNotifyTest, FolderRemovedOrMovedAndMadeAgain) {
  const std::string parent = home_.File("config");
  const std::string folder = parent + "/prefs";
  std::filesystem::create_directories(folder);
  SaveElsewhere(folder, 1);
  UseFolder(folder);
  const int fd = ChangeNotifyFd();
  ASSERT_GE(fd, 0);
  Reload();
  const struct {
    const char* what;
    std::function<void()> end;
  } ends[] = {
      {"removed", [&] { std::filesystem::remove_all(folder); }},
      {"moved", [&] { std::filesystem::rename(folder, home_.File("moved")); }},
      {"folder above moved", [&] { std::filesystem::rename(parent, home_.File("moved-above")); }},
      {"removed again", [&] { std::filesystem::remove_all(folder); }},
  };
  int value = 1;
  for (const auto& e : ends) {
    SCOPED_TRACE(e.what);
    e.end();
    ASSERT_TRUE(Wakes(fd));  // the host sees the files go
    std::filesystem::create_directories(folder);
    told_ = 0;
    SaveElsewhere(folder, ++value);
    EXPECT_TRUE(LoopUntil(fd, [&] { return Sees(value); }));
  }
}

// (b) The descriptor is taken before there are paths.
TEST_F(ChangeNotifyTest, TakenBeforeSetPaths) {
  SetPaths("", "", "");
  const int fd = ChangeNotifyFd();
  ASSERT_GE(fd, 0);
  Reload();
  const std::string folder = home_.File("prefs");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  UseFolder(folder);
  SaveElsewhere(folder, 1);
  EXPECT_TRUE(LoopUntil(fd, [&] { return Sees(1); }));
}

// (c) The folder does not exist yet (a fresh account); it is made one level
// at a time, and in one go.
TEST_F(ChangeNotifyTest, FolderDidNotExistYet) {
  const std::string top = home_.File("config");
  const std::string folder = top + "/app";
  UseFolder(folder);
  const int fd = ChangeNotifyFd();
  ASSERT_GE(fd, 0);
  Reload();
  ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
  ASSERT_TRUE(Wakes(fd));
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(Wakes(fd));
  SaveElsewhere(folder, 1);
  EXPECT_TRUE(LoopUntil(fd, [&] { return Sees(1); }));

  std::filesystem::remove_all(top);
  ASSERT_TRUE(Wakes(fd));
  std::filesystem::create_directories(folder);
  told_ = 0;
  SaveElsewhere(folder, 2);
  EXPECT_TRUE(LoopUntil(fd, [&] { return Sees(2); }));
}

// (c) with the user-defaults store: no Library/Preferences yet.
TEST_F(ChangeNotifyTest, DomainFolderDidNotExistYet) {
  platform::SetApplicationIdentifier("org.example.watch");
  SetPath("");
  const int fd = ChangeNotifyFd();
  ASSERT_GE(fd, 0);
  Reload();
  const std::string folder = home_.File("Library/Preferences");
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/org.example.watch.plist",
            "<plist version=\"1.0\"><dict><key>Cat</key><dict><key>a</key><integer>1</integer>"
            "</dict></dict></plist>");
  EXPECT_TRUE(LoopUntil(fd, [&] { return told_ > 0; }));
  EXPECT_EQ(Get()->ReadInt("Cat", "a", 0), 1);
}

// (d) SetPaths moves the files to another folder.
TEST_F(ChangeNotifyTest, SetPathsMovesToAnotherFolder) {
  const std::string first = home_.File("first");
  const std::string second = home_.File("second");
  ASSERT_EQ(::mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(second.c_str(), 0700), 0);
  UseFolder(first);
  const int fd = ChangeNotifyFd();
  ASSERT_GE(fd, 0);
  Reload();
  UseFolder(second);
  SaveElsewhere(second, 1);
  EXPECT_TRUE(LoopUntil(fd, [&] { return Sees(1); }));
}

}  // namespace
}  // namespace tarnel::prefs
