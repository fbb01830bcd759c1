#include "common/utils/singleton.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarnel::utils {
namespace {

// A store base, first base as in the library's stores; its teardown records
// what it sees of the singleton pointer.
class StoreBase {
 public:
  virtual ~StoreBase();
};

class Store : public StoreBase, public Singleton<Store> {
 public:
  Store() {
    if (fail_next_) {
      fail_next_ = false;
      throw std::runtime_error("construction failed");
    }
    id_ = ++constructed_;
  }
  ~Store() override { ++destroyed_; }

  int id() const { return id_; }
  int value = 0;

  static int constructed_;
  static int destroyed_;
  static bool fail_next_;
  static bool instance_set_in_teardown_;
  static bool report_teardown_;

 private:
  int id_ = 0;
};

int Store::constructed_ = 0;
int Store::destroyed_ = 0;
bool Store::fail_next_ = false;
bool Store::instance_set_in_teardown_ = false;
bool Store::report_teardown_ = false;

StoreBase::~StoreBase() {
  // Runs after ~Singleton: the pointer is clear, so a teardown cannot reach
  // the dying store through Get.
  Store::instance_set_in_teardown_ = Singleton<Store>::static_instance_ != nullptr;
  if (Store::report_teardown_) std::fprintf(stderr, "teardown\n");
}

// Every case starts with no instance and zeroed counters, so that the cases
// also pass when one process runs them all.
class SingletonTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    Store::report_teardown_ = false;
    Store::Destroy();
    Store::constructed_ = 0;
    Store::destroyed_ = 0;
    Store::fail_next_ = false;
    Store::instance_set_in_teardown_ = false;
  }
};
using SingletonDeathTest = SingletonTest;

TEST_F(SingletonTest, GetCreatesOnceAndReturnsTheSameInstance) {
  EXPECT_EQ(Store::static_instance_, nullptr);
  Store* first = Store::Get();
  ASSERT_NE(first, nullptr);
  first->value = 7;
  EXPECT_EQ(Store::Get(), first);
  EXPECT_EQ(Store::static_instance_, first);
  EXPECT_EQ(Store::Get()->value, 7);
  EXPECT_EQ(Store::constructed_, 1);
  Store::Destroy();
}

TEST_F(SingletonTest, DestroyTwiceThenGetGivesAFreshInstance) {
  Store::Get()->value = 7;
  Store::Destroy();
  EXPECT_EQ(Store::static_instance_, nullptr);
  EXPECT_EQ(Store::destroyed_, 1);
  EXPECT_FALSE(Store::instance_set_in_teardown_);
  Store::Destroy();  // nothing left to destroy
  EXPECT_EQ(Store::destroyed_, 1);

  Store* fresh = Store::Get();
  EXPECT_EQ(fresh->id(), 2);
  EXPECT_EQ(fresh->value, 0);
  Store::Destroy();
  EXPECT_EQ(Store::destroyed_, 2);
}

TEST_F(SingletonTest, FailedConstructionLeavesNoInstanceAndGetTriesAgain) {
  Store::fail_next_ = true;
  EXPECT_THROW(Store::Get(), std::runtime_error);
  EXPECT_EQ(Store::static_instance_, nullptr);
  EXPECT_EQ(Store::destroyed_, 0);

  Store* store = Store::Get();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Store::static_instance_, store);
  EXPECT_EQ(store->id(), 1);
  Store::Destroy();
}

// Ending some other object of the class must not forget the instance.
TEST_F(SingletonTest, AnotherObjectOfTheClassLeavesTheInstanceAlone) {
  Store* instance = Store::Get();
  { Store other; }
  EXPECT_EQ(Store::static_instance_, instance);
  EXPECT_EQ(Store::Get(), instance);
  Store::Destroy();
  EXPECT_EQ(Store::destroyed_, 2);
}

// A static object made before the first Get, like the library's own tables.
struct Table {
  ~Table() { std::fprintf(stderr, "table gone\n"); }
};

TEST_F(SingletonDeathTest, ExitTearsDownTheLiveInstanceOnceBeforeStaticTables) {
  EXPECT_EXIT(
      {
        static Table table;
        Store::report_teardown_ = true;
        Store::Get();
        Store::Destroy();
        std::fprintf(stderr, "destroyed\n");
        Store::Get();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::StrEq("teardown\ndestroyed\nteardown\ntable gone\n"));
}

TEST_F(SingletonDeathTest, ExitAfterDestroyTearsDownNothing) {
  EXPECT_EXIT(
      {
        Store::report_teardown_ = true;
        Store::Get();
        Store::Destroy();
        std::fprintf(stderr, "destroyed\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::StrEq("teardown\ndestroyed\n"));
}

}  // namespace
}  // namespace tarnel::utils
