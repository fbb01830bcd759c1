// Runs the public JSON parsing test suite through Document::Load: texts that
// must be accepted (y_), must be rejected (n_) and may go either way (i_).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json/document.h"
#include "tests/support/testsupport.h"

namespace tarnel::json {
namespace {

namespace fs = std::filesystem;

const fs::path kSuiteDir = fs::path(CP_SHARED_DIR) / "testdata/JSONTestSuite/test_parsing";

std::vector<fs::path> SuiteFiles(char kind) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kSuiteDir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 2 && name[0] == kind && name[1] == '_' && name.ends_with(".json")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool LoadFile(const fs::path& path, Document& doc) {
  return doc.Load(utils::tarnel_ustring::FromUtf8(testing::ReadFile(path.string())));
}

// Whether the text's top-level value is an object or an array, judged by its
// first byte after JSON whitespace.
bool TopLevelIsContainer(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && (text[first] == '{' || text[first] == '[');
}

class JsonSuite : public ::testing::Test {
 protected:
  void SetUp() override { CP_SKIP_WITHOUT_TESTDATA(kSuiteDir); }
};

TEST_F(JsonSuite, AcceptedTextsLoadWhenTheirTopLevelIsAContainer) {
  const auto files = SuiteFiles('y');
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    Document doc;
    const bool container = TopLevelIsContainer(testing::ReadFile(path.string()));
    EXPECT_EQ(LoadFile(path, doc), container);
    if (container) {
      // What was loaded is written and loads again to the same text.
      utils::tarnel_ustring text, again_text;
      doc.ToString(text);
      Document again;
      ASSERT_TRUE(again.Load(text));
      again.ToString(again_text);
      EXPECT_EQ(again_text, text);
    }
  }
}

TEST_F(JsonSuite, RejectedTextsFailToLoad) {
  const auto files = SuiteFiles('n');
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    Document doc;
    EXPECT_FALSE(LoadFile(path, doc));
    EXPECT_TRUE(doc.AsValue().IsNull());
  }
}

TEST_F(JsonSuite, OpenTextsLoadOrFailCleanly) {
  const auto files = SuiteFiles('i');
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    Document doc;
    if (LoadFile(path, doc)) {
      // Whatever loads converts and writes without trouble.
      doc.AsValue().ToVariant();
      utils::tarnel_ustring text;
      doc.ToPrettyString(text);
      Document again;
      EXPECT_TRUE(again.Load(text));
    } else {
      EXPECT_TRUE(doc.AsValue().IsNull());
    }
  }
}

}  // namespace
}  // namespace tarnel::json
