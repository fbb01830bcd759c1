#include "common/utils/fileutils.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "common/utils/filesystem_internal.h"
#include "common/utils/fileutils_internal.h"
#include "tests/support/faultinjection.h"
#include "tests/support/testsupport.h"

namespace tarnel::utils {
namespace {

using tarnel::testing::Exists;
using tarnel::testing::FaultInjection;
using tarnel::testing::ReadFile;
using tarnel::testing::TempHome;
using tarnel::testing::WriteFile;

using namespace std::string_literals;

tarnel_ustring U(const std::string& utf8) { return tarnel_ustring::FromUtf8(utf8); }

// Returns the names in a folder, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool IsSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkText(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

using tarnel::testing::kOtherUser;
using tarnel::testing::kUser;
using tarnel::testing::MakeUserFolder;
using tarnel::testing::RunAs;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// --- reading ------------------------------------------------------------------

TEST(ReadStringFromFile, NothingReadableGivesEmpty) {
  TempHome home;
  WriteFile(home.File("plain"), "x");
  ::symlink("missing", home.File("dangling").c_str());
  for (const std::string& path : {home.File("missing"), home.path(), std::string(),
                                  home.File("plain") + "/below", home.File("dangling")}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ReadStringFromFile(U(path)).empty());
    std::string bytes = "stale";
    EXPECT_FALSE(ReadBytesFromFile(U(path), bytes));
    EXPECT_TRUE(bytes.empty());
  }
}

// A path naming something other than a file gives nothing at once: a named
// pipe without a writer would block the open, a device would never end.
TEST(ReadStringFromFile, SpecialFilesGiveEmptyWithoutWaiting) {
  TempHome home;
  ASSERT_EQ(::mkfifo(home.File("pipe").c_str(), 0600), 0);
  ::symlink("/dev/zero", home.File("zeros").c_str());
  for (const std::string& path :
       {home.File("pipe"), std::string("/dev/zero"), home.File("zeros")}) {
    SCOPED_TRACE(path);
    std::string bytes = "stale";
    EXPECT_FALSE(ReadBytesFromFile(U(path), bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(ReadStringFromFile(U(path)).empty());
  }
}

TEST(ReadStringFromFile, EmptyFileGivesEmpty) {
  TempHome home;
  WriteFile(home.File("empty"), "");
  EXPECT_TRUE(ReadStringFromFile(U(home.File("empty"))).empty());
  std::string bytes = "stale";
  EXPECT_TRUE(ReadBytesFromFile(U(home.File("empty")), bytes));
  EXPECT_TRUE(bytes.empty());
}

// Where the one-step open cannot tell whether a link is on the way (a kernel
// without it, a sandbox that refuses it), the name is walked link by link
// and read all the same.
TEST(ReadStringFromFile, WithoutTheOneStepOpenNamesAreWalked) {
  TempHome home;
  WriteFile(home.File("plain"), "plain bytes");
  ASSERT_EQ(::symlink("plain", home.File("link").c_str()), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain bytes"}, {"link", "plain bytes"}, {"missing", ""}};
  for (const int err : {ENOSYS, EPERM}) {
    for (const auto& [name, expected] : cases) {
      SCOPED_TRACE(std::string(name) + ", " + std::strerror(err));
      FaultInjection faults;
      faults.Fail(FaultInjection::kOpen, 1, err);  // the one-step open
      std::string bytes = "stale";
      EXPECT_EQ(ReadBytesFromFile(U(home.File(name)), bytes), *expected != '\0');
      EXPECT_EQ(bytes, expected);
      EXPECT_EQ(faults.Fired(), 1);
    }
  }
}

// A read of a file's start takes at most the bytes asked for, whatever the
// file's size is next to it.
TEST(ReadFileStart, ReadsAtMostTheBytesAskedFor) {
  TempHome home;
  const std::string text = "0123456789";
  WriteFile(home.File("ten"), text);
  for (const std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{9},
                                std::size_t{10}, std::size_t{11}, std::string::npos}) {
    SCOPED_TRACE(max);
    std::string bytes = "stale";
    EXPECT_TRUE(ReadFileStart(U(home.File("ten")), max, bytes));
    EXPECT_EQ(bytes, text.substr(0, max));
  }
}

TEST(ReadStringFromFile, IllFormedBytesAreReplaced) {
  TempHome home;
  WriteFile(home.File("bad"), "a\xC3(\xFF");
  EXPECT_EQ(ReadStringFromFile(U(home.File("bad"))).units(), u"a\uFFFD(\uFFFD");
}

// --- writing ------------------------------------------------------------------

TEST(WriteStringToFile, RoundTripsNonAsciiAsUtf8) {
  TempHome home;
  const std::string bytes =
      "{\"Gr\xC3\xBC\xC3\x9F"
      "e\": \"\xE2\x82\xAC \xF0\x9F\x98\x80\"}\n\0end"s;
  const std::string path = home.File(
      "Pr\xC3\xA9"
      "f\xC3\xA9rences.json");
  ASSERT_TRUE(WriteStringToFile(U(bytes), U(path)));
  EXPECT_EQ(ReadFile(path), bytes);  // UTF-8, no byte-order mark, nulls kept
  EXPECT_EQ(ReadStringFromFile(U(path)), U(bytes));
}

TEST(WriteStringToFile, ReplacesLongerContentAndLargeFilesRoundTrip) {
  TempHome home;
  const std::string path = home.File("prefs.json");
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + " \xC3\xA9\n";
  ASSERT_TRUE(WriteStringToFile(U(big), U(path)));
  EXPECT_EQ(ReadFile(path), big);
  std::string read;
  ASSERT_TRUE(ReadBytesFromFile(U(path), read));
  EXPECT_EQ(read, big);

  ASSERT_TRUE(WriteStringToFile(U("short"), U(path)));
  EXPECT_EQ(ReadFile(path), "short");
  EXPECT_EQ(Listing(home.path()), std::vector<std::string>{"prefs.json"});
}

TEST(WriteStringToFile, ReplacementKeepsPermissionBits) {
  TempHome home;
  for (const mode_t mode : {0600, 0640, 0604, 0755}) {
    const std::string path = home.File("mode" + std::to_string(mode));
    WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(WriteStringToFile(U("new"), U(path)));
    EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;
    EXPECT_EQ(ReadFile(path), "new");
  }
}

TEST(WriteStringToFile, NewFileFollowsUmask) {
  TempHome home;
  const mode_t old_mask = ::umask(077);
  const bool ok = WriteStringToFile(U("x"), U(home.File("private"))).ok();
  ::umask(022);
  const bool ok2 = WriteStringToFile(U("x"), U(home.File("public"))).ok();
  ::umask(old_mask);
  ASSERT_TRUE(ok && ok2);
  EXPECT_EQ(ModeOf(home.File("private")), 0600u);
  EXPECT_EQ(ModeOf(home.File("public")), 0644u);
}

struct LinkCase {
  const char* what;
  // Makes the links below `dir`; returns the path to write through.
  std::function<std::string(const std::string& dir)> make;
  const char* target;  // the file that must receive the text, below `dir`
};

// Shows the case by its name in test listings, not as object bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class WriteThroughLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(WriteThroughLinkTest, ReplacesTargetAndKeepsLinks) {
  TempHome home;
  const std::string& dir = home.path();
  ASSERT_EQ(::mkdir(home.File("sub").c_str(), 0700), 0);
  WriteFile(home.File("target"), "old");
  WriteFile(home.File("sub/target"), "old");
  const std::string through = GetParam().make(dir);

  // Every link on the way, and what it says, before the write.
  std::vector<std::pair<std::string, std::string>> links;
  for (std::string p = through; IsSymlink(p);) {
    links.emplace_back(p, LinkText(p));
    const std::string text = LinkText(p);
    p = text[0] == '/' ? text : std::filesystem::path(p).parent_path().string() + "/" + text;
  }
  ASSERT_FALSE(links.empty());

  ASSERT_TRUE(WriteStringToFile(U("new text"), U(through)));
  for (const auto& [link, text] : links) {
    EXPECT_TRUE(IsSymlink(link)) << link;
    EXPECT_EQ(LinkText(link), text) << link;
  }
  EXPECT_EQ(ReadFile(home.File(GetParam().target)), "new text");
  EXPECT_EQ(ReadFile(through), "new text");
  std::string read;  // the library's read takes the same way
  EXPECT_TRUE(ReadBytesFromFile(U(through), read));
  EXPECT_EQ(read, "new text");
  // No temporary file stays in either folder.
  for (const std::string& folder : {dir, home.File("sub")}) {
    for (const std::string& name : Listing(folder)) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, WriteThroughLinkTest,
    ::testing::Values(LinkCase{"relative",
                               [](const std::string& d) {
                                 ::symlink("target", (d + "/link").c_str());
                                 return d + "/link";
                               },
                               "target"},
                      LinkCase{"absolute",
                               [](const std::string& d) {
                                 ::symlink((d + "/target").c_str(), (d + "/link").c_str());
                                 return d + "/link";
                               },
                               "target"},
                      LinkCase{"relative_into_subfolder",
                               [](const std::string& d) {
                                 ::symlink("sub/target", (d + "/link").c_str());
                                 return d + "/link";
                               },
                               "sub/target"},
                      LinkCase{"relative_from_subfolder",
                               [](const std::string& d) {
                                 ::symlink("../target", (d + "/sub/link").c_str());
                                 return d + "/sub/link";
                               },
                               "target"},
                      LinkCase{"chain",
                               [](const std::string& d) {
                                 ::symlink("sub/link2", (d + "/link1").c_str());
                                 ::symlink((d + "/sub/link3").c_str(), (d + "/sub/link2").c_str());
                                 ::symlink("../target", (d + "/sub/link3").c_str());
                                 return d + "/link1";
                               },
                               "target"},
                      LinkCase{"dangling",
                               [](const std::string& d) {
                                 ::symlink("sub/created", (d + "/link").c_str());
                                 return d + "/link";
                               },
                               "sub/created"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WriteStringToFile, LinkLoopFailsCleanly) {
  TempHome home;
  ::symlink("b", home.File("a").c_str());
  ::symlink("a", home.File("b").c_str());
  EXPECT_FALSE(WriteStringToFile(U("x"), U(home.File("a"))));
  EXPECT_EQ(Listing(home.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(WriteStringToFile, ImpossibleTargetsFailAndCreateNothing) {
  TempHome home;
  ASSERT_EQ(::mkdir(home.File("folder").c_str(), 0700), 0);
  WriteFile(home.File("plain"), "x");
  for (const std::string& path :
       {std::string(), home.File("missing/file"), home.File("folder"), home.File("plain/below")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(WriteStringToFile(U("text"), U(path)));
    EXPECT_EQ(Listing(home.path()), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_TRUE(Listing(home.File("folder")).empty());
  }
}

// A write that fails part way (the disk fills after a short write) leaves the
// old file with its mode and no temporary file, and says what failed.
TEST(WriteStringToFile, FailedWriteKeepsOldFile) {
  TempHome home;
  const std::string path = home.File("prefs.json");
  WriteFile(path, "old content");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  FaultInjection faults;
  faults.CapWrites(1000);
  faults.Fail(FaultInjection::kWrite, 3, ENOSPC);
  const FileResult result = WriteStringToFile(U(std::string(4096, 'x')), U(path));
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, "cannot write " + path + ": " + std::strerror(ENOSPC));
  EXPECT_EQ(faults.Fired(), 1);
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Listing(home.path()), std::vector<std::string>{"prefs.json"});
}

// Short writes and calls interrupted by a signal are carried on, not failures.
TEST(WriteStringToFile, ShortAndInterruptedCallsAreRetried) {
  TempHome home;
  const std::string path = home.File("prefs.json");
  std::string text;
  for (int i = 0; text.size() < 10000; ++i) text += std::to_string(i) + ",";
  FaultInjection faults;
  faults.CapWrites(777);
  faults.Fail(FaultInjection::kWrite, 2, EINTR, 3);
  faults.Fail(FaultInjection::kFsync, 1, EINTR);
  faults.Fail(FaultInjection::kSyncDir, 1, EINTR);
  faults.Fail(FaultInjection::kOpen, 1, EINTR);
  const FileResult result = WriteStringToFile(U(text), U(path));
  EXPECT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(faults.Fired(), 6);
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_EQ(Listing(home.path()), std::vector<std::string>{"prefs.json"});
}

// A folder the writer may not change (for root: another user writing) fails
// the write, which keeps the old file and says why.
TEST(WriteStringToFile, ReadOnlyFolderFailsAndKeepsOldFile) {
  TempHome home;
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  const std::string folder = home.File("locked");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/prefs.json";
  WriteFile(path, "old content");
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  const auto write = [&] {
    return WriteStringToFile(U("new"), U(path)).error ==
                   "cannot write " + path + ": " + std::strerror(EACCES)
               ? 0
               : 1;
  };
  EXPECT_EQ(root ? RunAs(kUser, write) : write(), 0);
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"prefs.json"});
}

// --- what a replacement keeps, and what it trusts -------------------------------

// Replacing a file keeps its owner, group and mode (here root writes a user's
// files, as `sudo prefs set` does); where the owner cannot be set, the file
// is replaced all the same, as the process's own.
TEST(WriteStringToFile, ReplacementKeepsOwnerGroupAndMode) {
  CP_REQUIRE_ROOT();
  TempHome home;
  for (const mode_t mode : {0600, 0640, 02750}) {
    const std::string path = home.File("mode" + std::to_string(mode));
    WriteFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), kUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(WriteStringToFile(U("new"), U(path)));
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(ReadFile(path), "new");
  }
  const std::string path = home.File("prefs.json");
  WriteFile(path, "old");
  ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
  FaultInjection faults;
  faults.Fail(FaultInjection::kChown, 1, EPERM);
  EXPECT_TRUE(WriteStringToFile(U("new"), U(path)));
  EXPECT_EQ(faults.Fired(), 1);
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(StatOf(path).st_uid, 0u);
}

// A file whose owner took away his own write permission is not replaced,
// whoever writes (root included), also through a link.
TEST(WriteStringToFile, ReadOnlyFileIsNotReplaced) {
  TempHome home;
  for (const mode_t mode : {0444, 0400, 0555}) {
    const std::string path = home.File("ro" + std::to_string(mode));
    WriteFile(path, "kept");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ::symlink(path.c_str(), (path + ".link").c_str());
    for (const std::string& through : {path, path + ".link"}) {
      const FileResult result = WriteStringToFile(U("new"), U(through));
      EXPECT_EQ(result.error, "cannot write " + path + ": " + std::strerror(EACCES)) << through;
    }
    EXPECT_EQ(ReadFile(path), "kept");
    EXPECT_EQ(ModeOf(path), mode);
  }
  EXPECT_EQ(Listing(home.path()).size(), 6u);  // no temporary file
}

// Temporary names cannot be guessed, and are made new without following a
// link: names that another user planted in advance (links to a file of the
// writer's, at every name the process could once predict) neither stop the
// write nor redirect it.
TEST(WriteStringToFile, TemporaryNamesCannotBeGuessedOrPlanted) {
  TempHome home;
  struct Recorder : FileSystem {
    int Open(const char* path, int flags, mode_t mode) override {
      if ((flags & O_CREAT) != 0) created.emplace_back(path, flags);
      return FileSystem::Open(path, flags, mode);
    }
    std::vector<std::pair<std::string, int>> created;
  } recorder;
  FileSystem* previous = FileSystem::Install(&recorder);
  const bool ok = WriteStringToFile(U("1"), U(home.File("prefs.json"))).ok() &&
                  WriteStringToFile(U("2"), U(home.File("prefs.json"))).ok();
  FileSystem::Install(previous);
  ASSERT_TRUE(ok);
  ASSERT_EQ(recorder.created.size(), 2u);
  const std::regex name(home.path() + "/\\.prefs\\.json\\.tmp\\.[A-Za-z0-9]{12}");
  for (const auto& [path, flags] : recorder.created) {
    EXPECT_TRUE(std::regex_match(path, name)) << path;
    EXPECT_EQ(flags & (O_EXCL | O_NOFOLLOW), O_EXCL | O_NOFOLLOW) << path;
  }
  EXPECT_NE(recorder.created[0].first, recorder.created[1].first);

  if (::geteuid() != 0) return;  // the planting below needs another user
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  const std::string dir = home.File("shared");
  ASSERT_EQ(::mkdir(dir.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  WriteFile(home.File("victim"), "root's own");
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(RunAs(kUser,
                  [&] {
                    for (int n = 0; n < 800; ++n) {
                      const std::string planted =
                          dir + "/.prefs.json.tmp." + pid + "." + std::to_string(n);
                      if (::symlink(home.File("victim").c_str(), planted.c_str()) != 0) return 1;
                    }
                    return 0;
                  }),
            0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(WriteStringToFile(U("saved"), U(dir + "/prefs.json")));
  }
  EXPECT_EQ(ReadFile(dir + "/prefs.json"), "saved");
  EXPECT_EQ(ReadFile(home.File("victim")), "root's own");
  EXPECT_EQ(Listing(dir).size(), 801u);  // the planted names are someone else's: left alone
}

// The copy of a file that could not be read gets the original's mode and
// owner, and replaces a link planted at its name instead of following it.
TEST(KeepUnreadableCopy, FollowsNoLinkAndTakesTheOriginalsModeAndOwner) {
  TempHome home;
  const std::string path = home.File("private.json");
  WriteFile(path, "damaged");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  WriteFile(home.File("victim"), "untouched");
  ASSERT_EQ(::symlink(home.File("victim").c_str(), (path + ".unreadable").c_str()), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::lchown((path + ".unreadable").c_str(), kOtherUser, kOtherUser), 0);
  }
  const mode_t old_mask = ::umask(022);
  const FileResult kept = KeepUnreadableCopy("damaged", U(path));
  ::umask(old_mask);
  ASSERT_TRUE(kept.ok()) << kept.error;
  EXPECT_EQ(ReadFile(home.File("victim")), "untouched");
  const struct stat st = StatOf(path + ".unreadable");
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, kUser);
  }
  EXPECT_EQ(ReadFile(path + ".unreadable"), "damaged");
  // A later copy replaces the earlier one whole.
  ASSERT_TRUE(KeepUnreadableCopy("later", U(path)));
  EXPECT_EQ(ReadFile(path + ".unreadable"), "later");
  EXPECT_EQ(Listing(home.path()).size(), 3u);
}

// What a test of the link rule finds under its home: a root-only folder
// (0700) with a 0644 file, a user's folder with his file, another user's
// folder and file that anyone may write, and a folder anyone may put links in.
struct LinkWorld {
  explicit LinkWorld(const TempHome& home) : home(home) {
    EXPECT_EQ(::chmod(home.path().c_str(), 0755), 0);
    EXPECT_TRUE(MakeUserFolder(home, "u", 0755));
    for (const char* folder : {"root", "o", "links"}) {
      EXPECT_EQ(::mkdir(home.File(folder).c_str(), 0700), 0);
    }
    EXPECT_EQ(::chown(home.File("o").c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(::chmod(home.File("o").c_str(), 0777), 0);
    EXPECT_EQ(::chmod(home.File("links").c_str(), 0777), 0);
    for (const auto& [name, owner, mode] :
         {std::tuple{"root/secret", 0u, 0644}, std::tuple{"u/mine", kUser, 0644},
          std::tuple{"o/theirs", kOtherUser, 0666}}) {
      WriteFile(home.File(name), "old");
      EXPECT_EQ(::chown(home.File(name).c_str(), owner, owner), 0);
      EXPECT_EQ(::chmod(home.File(name).c_str(), mode), 0);
    }
  }
  // Makes links/NAME -> `to` (below home when relative to it), owned by `owner`.
  std::string Link(const std::string& name, const std::string& to, uid_t owner) const {
    const std::string link = home.File("links/" + name);
    EXPECT_EQ(::symlink(to[0] == '/' ? to.c_str() : home.File(to).c_str(), link.c_str()), 0);
    EXPECT_EQ(::lchown(link.c_str(), owner, owner), 0);
    return link;
  }
  const TempHome& home;
};

// A link is followed only when it belongs to the writer, to root, or to the
// owner of what it leads to (for a link to nothing: to whom the new file
// would belong), in every folder. A refused link is neither written, read,
// copied as a damaged file, nor created through, and the write says why; the
// allowed ones work as always.
TEST(WriteStringToFile, LinksAreFollowedOnlyWhereTheirOwnerCouldGo) {
  CP_REQUIRE_ROOT();
  struct Case {
    const char* what;
    uid_t link_owner;
    const char* target;  // below home; "links/..." is a link root made there first
    uid_t writer;
    bool followed;
  } cases[] = {
      {"a user's link to root's file in a root-only folder", kUser, "root/secret", 0, false},
      {"another user's link to root's file", kOtherUser, "root/secret", 0, false},
      {"a user's link to root's link to root's file", kUser, "links/rootlink", 0, false},
      {"a user's link to nothing in a root-only folder", kUser, "root/nologin", 0, false},
      {"another user's link to the writer's file", kOtherUser, "u/mine", kUser, false},
      {"another user's link to nothing in the writer's folder", kOtherUser, "u/new", kUser, false},
      {"root's own link to root's file", 0, "root/secret", 0, true},
      {"a user's link to his own file", kUser, "u/mine", 0, true},
      {"a user's link to nothing in his own folder", kUser, "u/new", 0, true},
      {"root's link, for a user", 0, "u/mine", kUser, true},
      {"the writer's own link to another user's file", kUser, "o/theirs", kUser, true},
      {"the writer's own link to nothing in his folder", kUser, "u/new", kUser, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const LinkWorld world(home);
    if (std::string(c.target) == "links/rootlink") world.Link("rootlink", "root/secret", 0);
    const std::string link = world.Link("shared.json", c.target, c.link_owner);
    const std::string target =
        std::string(c.target) == "links/rootlink" ? home.File("root/secret") : home.File(c.target);
    const bool existed = Exists(target);
    const std::string refused = "cannot follow link " + link + ": owned by another user";
    const auto as_writer = [&](const std::function<int()>& body) {
      return c.writer == 0 ? body() : RunAs(c.writer, body);
    };
    // Read: the bytes, or nothing (EACCES) through a refused link.
    EXPECT_EQ(as_writer([&] {
                std::string bytes;
                if (ReadBytesFromFile(U(link), bytes)) return bytes == "old" ? 0 : 3;
                return errno == EACCES ? 1 : 2;
              }),
              c.followed ? (existed ? 0 : 2) : 1);
    // The copy of a damaged file is not made from what the link refuses.
    EXPECT_EQ(as_writer([&] {
                const FileResult kept = KeepUnreadableCopy("old", U(link));
                return kept.ok() ? 0 : (kept.error == refused ? 1 : 2);
              }),
              c.followed ? (existed ? 0 : 2) : 1);
    EXPECT_EQ(Exists(link + ".unreadable"), c.followed && existed);
    std::filesystem::remove(link + ".unreadable");
    EXPECT_EQ(as_writer([&] {
                const FileResult written = WriteStringToFile(U("new"), U(link));
                return written.ok() ? 0 : (written.error == refused ? 1 : 2);
              }),
              c.followed ? 0 : 1);
    EXPECT_EQ(ReadFile(target), c.followed ? "new" : (existed ? "old" : ""));
    EXPECT_EQ(Exists(target), existed || c.followed);
    EXPECT_TRUE(IsSymlink(link));
    if (c.followed && !existed) {
      // Made for the link's owner: his own, or given to him by root.
      EXPECT_EQ(StatOf(target).st_uid, c.link_owner == 0 ? c.writer : c.link_owner);
    }
  }
}

// The rule holds for links in folder names as for those at the name: nothing
// is read, written, made or removed below a folder link that is refused.
TEST(WriteStringToFile, FolderLinksFollowTheSameRule) {
  CP_REQUIRE_ROOT();
  struct Case {
    const char* what;
    uid_t link_owner;
    const char* folder;
    bool followed;
  } cases[] = {
      {"a user's link to a root-only folder", kUser, "root", false},
      {"a user's link to nothing in a root-only folder", kUser, "root/missing", false},
      {"a user's link to his own folder", kUser, "u", true},
      {"root's link to a root-only folder", 0, "root", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const LinkWorld world(home);
    const std::string link = world.Link("config", c.folder, c.link_owner);
    const std::string refused = "cannot follow link " + link + ": owned by another user";
    const std::string folder = home.File(c.folder);
    const bool existed = Exists(folder);
    const FileResult made = CreateFolders(U(link + "/app"));
    EXPECT_EQ(made.ok() ? "" : made.error, c.followed ? "" : refused);
    EXPECT_EQ(Exists(folder + "/app"), c.followed);
    if (c.followed) {
      WriteFile(folder + "/app/old.json", "old");
    } else if (existed) {
      ASSERT_EQ(::mkdir((folder + "/app").c_str(), 0700), 0);
      WriteFile(folder + "/app/old.json", "old");
    }
    const FileResult written = WriteStringToFile(U("new"), U(link + "/app/shared.json"));
    EXPECT_EQ(written.ok() ? "" : written.error, c.followed ? "" : refused);
    std::string bytes;
    EXPECT_EQ(ReadBytesFromFile(U(link + "/app/old.json"), bytes), c.followed);
    EXPECT_EQ(RemoveFileIfExists(U(link + "/app/old.json")), c.followed);
    EXPECT_EQ(Exists(folder + "/app/old.json"), !c.followed && existed);
    EXPECT_EQ(Exists(folder + "/app/shared.json"), c.followed);
  }
}

TEST(CreateFolders, MakesMissingParentsPrivateAndReportsWhatIsInTheWay) {
  TempHome home;
  const mode_t old_mask = ::umask(022);
  const FileResult made = CreateFolders(U(home.File("a/b/c")));
  ::umask(old_mask);
  ASSERT_TRUE(made.ok()) << made.error;
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(home.File(folder)), 0700u);
  EXPECT_TRUE(CreateFolders(U(home.File("a/b/c"))));  // already there
  EXPECT_TRUE(CreateFolders(U(home.path())));
  WriteFile(home.File("a/file"), "x");
  EXPECT_EQ(CreateFolders(U(home.File("a/file/d"))).error,
            "cannot create folder " + home.File("a/file") + ": Not a directory");
  FaultInjection faults;
  faults.Fail(FaultInjection::kMkdir, 1, EACCES);
  EXPECT_EQ(CreateFolders(U(home.File("x/y"))).error,
            "cannot create folder " + home.File("x") + ": " + std::strerror(EACCES));
  EXPECT_FALSE(Exists(home.File("x")));
}

// What root creates in another user's folder (folders, new files) is that
// user's, with the folder's group; in its own folders it stays root's, and a
// user's new files stay the user's wherever they are made.
TEST(CreateFolders, WhatRootMakesInAUsersFolderIsTheUsers) {
  CP_REQUIRE_ROOT();
  TempHome home;
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  const std::string user = home.File("u");
  ASSERT_EQ(::mkdir(user.c_str(), 0700), 0);
  ASSERT_EQ(::chown(user.c_str(), kUser, kUser), 0);
  ASSERT_TRUE(CreateFolders(U(user + "/.config/app")));
  ASSERT_TRUE(WriteStringToFile(U("x"), U(user + "/.config/app/new.json")));
  ASSERT_TRUE(WriteStringToFile(U("x"), U(user + "/top.json")));
  ASSERT_TRUE(KeepUnreadableCopy("old", U(user + "/top.json")));
  for (const char* name :
       {"/.config", "/.config/app", "/.config/app/new.json", "/top.json", "/top.json.unreadable"}) {
    const struct stat st = StatOf(user + name);
    EXPECT_EQ(st.st_uid, kUser) << name;
    EXPECT_EQ(st.st_gid, kUser) << name;
  }
  EXPECT_EQ(ModeOf(user + "/.config/app"), 0700u);
  // The user can now replace and add to all of it.
  EXPECT_EQ(RunAs(kUser,
                  [&] {
                    return WriteStringToFile(U("y"), U(user + "/.config/app/new.json")).ok() &&
                                   CreateFolders(U(user + "/.config/app/more")).ok()
                               ? 0
                               : 1;
                  }),
            0);

  ASSERT_TRUE(CreateFolders(U(home.File("root/sub"))));
  ASSERT_TRUE(WriteStringToFile(U("x"), U(home.File("root/sub/new.json"))));
  for (const char* name : {"root", "root/sub", "root/sub/new.json"}) {
    EXPECT_EQ(StatOf(home.File(name)).st_uid, 0u) << name;
  }
  const std::string shared = home.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chown(shared.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(RunAs(kUser,
                  [&] {
                    return CreateFolders(U(shared + "/d")).ok() &&
                                   WriteStringToFile(U("x"), U(shared + "/f")).ok()
                               ? 0
                               : 1;
                  }),
            0);
  for (const char* name : {"/d", "/f"}) EXPECT_EQ(StatOf(shared + name).st_uid, kUser) << name;
}

// --- removing and testing -----------------------------------------------------

TEST(RemoveFileIfExists, RemovesFilesAndAcceptsWhatIsMissing) {
  TempHome home;
  WriteFile(home.File("plain"), "x");
  WriteFile(home.File("target"), "x");
  ::symlink("target", home.File("link").c_str());
  ASSERT_EQ(::mkdir(home.File("folder").c_str(), 0700), 0);

  EXPECT_TRUE(RemoveFileIfExists(U(home.File("plain"))));
  EXPECT_FALSE(Exists(home.File("plain")));
  for (const std::string& missing :
       {home.File("plain"), home.File("missing/file"), home.File("target/below"), std::string()}) {
    EXPECT_TRUE(RemoveFileIfExists(U(missing))) << missing;
  }
  // A link goes, its target stays.
  EXPECT_TRUE(RemoveFileIfExists(U(home.File("link"))));
  EXPECT_FALSE(IsSymlink(home.File("link")));
  EXPECT_TRUE(Exists(home.File("target")));
  // A folder is not a file: it stays, and that is reported.
  EXPECT_FALSE(RemoveFileIfExists(U(home.File("folder"))));
  EXPECT_TRUE(Exists(home.File("folder")));
}

TEST(FileExists, FollowsLinks) {
  TempHome home;
  WriteFile(home.File("plain"), "");
  ::symlink("plain", home.File("good").c_str());
  ::symlink("missing", home.File("dangling").c_str());
  EXPECT_TRUE(FileExists(U(home.File("plain"))));
  EXPECT_TRUE(FileExists(U(home.File("good"))));
  EXPECT_TRUE(FileExists(U(home.path())));
  EXPECT_FALSE(FileExists(U(home.File("dangling"))));
  EXPECT_FALSE(FileExists(U(home.File("missing"))));
  EXPECT_FALSE(FileExists(U("")));
}

// --- home folder --------------------------------------------------------------

TEST(HomeDirectory, UsesHomeElseThePasswordDatabase) {
  const struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string from_database = pw->pw_dir;

  TempHome home;
  EXPECT_EQ(HomeDirectory().utf8(), home.path());
  ::setenv("HOME", "/elsewhere/\xC3\xA9t\xC3\xA9", 1);  // read at every call
  EXPECT_EQ(HomeDirectory().utf8(), "/elsewhere/\xC3\xA9t\xC3\xA9");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(HomeDirectory().utf8(), from_database);
  ::unsetenv("HOME");
  EXPECT_EQ(HomeDirectory().utf8(), from_database);
}

}  // namespace
}  // namespace tarnel::utils
