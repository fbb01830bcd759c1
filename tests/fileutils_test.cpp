#include "common/utils/fileutils.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace tarnel::utils {
namespace {

using tarnel::testing::Exists;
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
  const bool ok = WriteStringToFile(U("x"), U(home.File("private")));
  ::umask(022);
  const bool ok2 = WriteStringToFile(U("x"), U(home.File("public")));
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

// A write that runs out of space (here: past the file-size limit, which holds
// for root as well) fails, and leaves the old file and no temporary file.
TEST(WriteStringToFile, FailedWriteKeepsOldFile) {
  TempHome home;
  const std::string path = home.File("prefs.json");
  WriteFile(path, "old content");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = WriteStringToFile(U(std::string(4096, 'x')), U(path));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Listing(home.path()), std::vector<std::string>{"prefs.json"});
}

TEST(WriteStringToFile, ReadOnlyFolderFailsAndKeepsOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempHome home;
  ASSERT_EQ(::mkdir(home.File("locked").c_str(), 0700), 0);
  const std::string path = home.File("locked/prefs.json");
  WriteFile(path, "old content");
  ASSERT_EQ(::chmod(home.File("locked").c_str(), 0500), 0);
  EXPECT_FALSE(WriteStringToFile(U("new"), U(path)));
  ::chmod(home.File("locked").c_str(), 0700);
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(Listing(home.File("locked")), std::vector<std::string>{"prefs.json"});
}

// A temporary file left by an earlier process that crashed mid-write (and had
// the same process id, as happens after a restart) must not block the write.
TEST(WriteStringToFile, StaleTemporaryFilesDoNotBlockTheWrite) {
  TempHome home;
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < 10; ++n) {
    WriteFile(home.File(".prefs.json.tmp." + pid + "." + std::to_string(n)), "stale");
  }
  ASSERT_TRUE(WriteStringToFile(U("new"), U(home.File("prefs.json"))));
  EXPECT_EQ(ReadFile(home.File("prefs.json")), "new");
  // The stale files are someone else's: left as they were.
  EXPECT_EQ(ReadFile(home.File(".prefs.json.tmp." + pid + ".0")), "stale");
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
