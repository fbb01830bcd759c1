/*
 * Checks that DirName cuts a path at its last slash, giving "." for a path without one and "/"
 * when that slash is the first character.
 */
#include "common/utils/pathname_internal.h"

#include <gtest/gtest.h>

namespace tarnel::utils {
namespace {

TEST(DirName, IsEverythingBeforeTheLastSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.config/app/prefs.json", "/home/u/.config/app"},
      {"rel/prefs.json", "rel"},
      {"prefs.json", "."},
      {"", "."},
      {"/prefs.json", "/"},
      {"/", "/"},
      {"/a/b/", "/a/b"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(DirName(path), folder) << path;
}

}  // namespace
}  // namespace tarnel::utils
