#include "base/function_slot.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace velmarine {
namespace {

using IntFn = std::function<int()>;

TEST(FunctionSlot, GivesTheInstalledFunctionElseTheFallback) {
  FunctionSlot<IntFn> slot{[] { return 1; }};
  EXPECT_EQ(slot.Get()(), 1);
  EXPECT_FALSE(slot.Exchange([] { return 2; }));  // nothing was installed
  EXPECT_EQ(slot.Get()(), 2);
  IntFn previous = slot.Exchange(nullptr);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous(), 2);
  EXPECT_EQ(slot.Get()(), 1);

  FunctionSlot<IntFn> empty;
  EXPECT_FALSE(empty.Get());
}

TEST(FunctionSlot, ReadAndReplacedFromManyThreads) {
  FunctionSlot<IntFn> slot{[] { return 0; }};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&slot, t] {
      for (int i = 0; i < 1000; ++i) {
        if (t % 2 == 0) {
          slot.Exchange([t] { return t; });
        } else {
          EXPECT_GE(slot.Get()(), 0);
        }
      }
    });
  }
}

}  // namespace
}  // namespace velmarine
