#include "common/utils/filetarget_internal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/testsupport.h"

namespace tarnel::utils {
namespace {

using testing::TempHome;
using testing::WriteFile;

// What a name leads to, link by link, as the kernel would take it: links in
// folder names too, ".." after a folder link going up from where it led, a
// name without links kept as written, and what is missing after a missing
// folder kept as well.
TEST(FindFileTarget, FollowsEveryLinkOnTheWayAsTheKernelDoes) {
  TempHome home;
  const std::string& d = home.path();
  ASSERT_EQ(::mkdir(home.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(home.File("sub/deep").c_str(), 0700), 0);
  WriteFile(home.File("target"), "x");
  WriteFile(home.File("sub/target"), "x");
  ASSERT_EQ(::symlink("sub", home.File("dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/sub/deep").c_str(), home.File("abslink").c_str()), 0);
  ASSERT_EQ(::symlink("deep/..", home.File("sub/up").c_str()), 0);
  ASSERT_EQ(::symlink("../../dirlink/target", home.File("sub/deep/back").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", home.File("gone").c_str()), 0);
  struct Case {
    std::string path;
    std::string leads_to;
    bool exists;
  } cases[] = {
      {d + "/target", d + "/target", true},
      {d + "//sub/./target", d + "//sub/./target", true},  // no link: as written
      {d + "/dirlink/target", d + "/sub/target", true},
      {d + "/dirlink/../target", d + "/target", true},
      {d + "/abslink/../target", d + "/sub/target", true},
      {d + "/sub/up/target", d + "/sub/target", true},
      {d + "/abslink/back", d + "/sub/target", true},
      {d + "/dirlink/new.json", d + "/sub/new.json", false},
      {d + "/gone", d + "/nowhere", false},
      {d + "/gone/below/file", d + "/nowhere/below/file", false},
      {d + "/missing/../target", d + "/missing/../target", false},
      {d + "/dirlink/target/../target", d + "/sub/target/../target", false},  // a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileTarget target;
    ASSERT_TRUE(FindFileTarget(FileSystem::Current(), c.path, true, "write", target).ok());
    EXPECT_EQ(target.path, c.leads_to);
    EXPECT_EQ(target.exists, c.exists);
  }
  // Not following the name itself still follows its folders.
  FileTarget target;
  ASSERT_TRUE(FindFileTarget(FileSystem::Current(), d + "/dirlink/up", false, "write", target));
  EXPECT_EQ(target.path, d + "/sub/up");
  EXPECT_TRUE(S_ISLNK(target.st.st_mode));
}

TEST(FindFileTarget, LinkLoopsFailWithTheLinkNamed) {
  TempHome home;
  ASSERT_EQ(::symlink("b", home.File("a").c_str()), 0);
  ASSERT_EQ(::symlink("a", home.File("b").c_str()), 0);
  ASSERT_EQ(::symlink("self/x", home.File("self").c_str()), 0);
  for (const std::string& path : {home.File("a"), home.File("self"), home.File("a") + "/file"}) {
    SCOPED_TRACE(path);
    FileTarget target;
    const FileResult found = FindFileTarget(FileSystem::Current(), path, true, "write", target);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(found.error.starts_with("cannot follow link " + home.path() + "/")) << found.error;
    EXPECT_TRUE(found.error.ends_with(": Too many levels of symbolic links")) << found.error;
  }
}

}  // namespace
}  // namespace tarnel::utils
