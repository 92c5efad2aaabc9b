/*
 * Checks Outbox as a bounded queue between producers and a taker. TakeAll returns messages in push
 * order, in pieces that stop once a byte limit is reached but always hold at least one message.
 * Push blocks while the byte budget is full until something is taken. Close wakes a blocked
 * producer with a refusal and makes later pushes fail.
 */
#include "platform/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velmarine::platform {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<std::string>;

TEST(Outbox, TakesInOrderAndInPiecesOfAtLeastOneMessage) {
  Outbox outbox;
  for (const char* m : {"aaaa", "bb", "cccccc", "d"}) ASSERT_TRUE(outbox.Push(m));
  // "aaaa" is 4 bytes, under 5, so "bb" is added to reach 6, and taking stops there.
  EXPECT_EQ(outbox.TakeAll(0ms, 5), (Messages{"aaaa", "bb"}));  // stops once 5 bytes are reached
  EXPECT_EQ(outbox.TakeAll(0ms, 1), (Messages{"cccccc"}));      // one message even when larger
  EXPECT_EQ(outbox.TakeAll(0ms), (Messages{"d"}));
  EXPECT_TRUE(outbox.TakeAll(0ms).empty());
}

TEST(Outbox, AProducerWaitsWhileTheBudgetIsFullAndCloseReleasesIt) {
  Outbox outbox(/*byte_budget=*/8);
  ASSERT_TRUE(outbox.Push("12345678"));
  std::atomic<bool> pushed{false};
  // The 8 bytes already queued fill the 8-byte budget, so this push blocks.
  std::thread producer([&] { pushed = outbox.Push("next"); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed);  // still waiting: the page has not taken anything
  EXPECT_EQ(outbox.TakeAll(0ms), (Messages{"12345678"}));
  producer.join();
  // Taking freed the budget, so the blocked push completed and returned true.
  EXPECT_TRUE(pushed);

  ASSERT_TRUE(outbox.Push("abcdefgh"));
  std::atomic<bool> refused{false};
  std::thread late([&] { refused = !outbox.Push("late"); });
  std::this_thread::sleep_for(50ms);
  outbox.Close();
  late.join();
  EXPECT_TRUE(refused);
  // A push that may not wait is refused as well once the outbox is closed.
  EXPECT_FALSE(outbox.Push("after", /*may_wait=*/false));
}

}  // namespace
}  // namespace velmarine::platform
