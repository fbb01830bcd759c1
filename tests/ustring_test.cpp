#include "common/utils/ustring.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { EXPECT_EQ(tarnel::utils::tarnel_ustring("a").utf8(), "a"); }
