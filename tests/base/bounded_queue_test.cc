#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace velmarine {
namespace {

using namespace std::chrono_literals;

// True when the future is still unfinished after a short while: the call blocks.
template <typename F>
bool StillBlocked(F& future) {
  return future.wait_for(50ms) == std::future_status::timeout;
}

TEST(BoundedQueue, ConsumerSeesEveryItemInOrderThenEnd) {
  BoundedQueue<int> queue(4);
  auto bg = Context::Background();
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(queue.Send(bg, i));
    queue.Close();
  });
  std::vector<int> got;
  while (auto item = queue.Receive()) got.push_back(*item);
  producer.join();
  ASSERT_EQ(got.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(got[i], i);
  EXPECT_FALSE(queue.Receive().has_value());
}

TEST(BoundedQueue, FullQueueBlocksSendUntilRoom) {
  BoundedQueue<int> queue(2);
  EXPECT_TRUE(queue.TryOffer(1));
  EXPECT_TRUE(queue.TryOffer(2));
  EXPECT_FALSE(queue.TryOffer(3));
  EXPECT_EQ(queue.size(), 2u);

  auto send = std::async(std::launch::async, [&] { return queue.Send(Context::Background(), 3); });
  EXPECT_TRUE(StillBlocked(send));
  EXPECT_EQ(queue.Receive(), 1);
  EXPECT_TRUE(send.get());
  EXPECT_EQ(queue.Receive(), 2);
  EXPECT_EQ(queue.Receive(), 3);
}

TEST(BoundedQueue, CancelWakesABlockedSend) {
  BoundedQueue<int> queue(1);
  ASSERT_TRUE(queue.TryOffer(1));
  auto ctx = Context::WithCancel(Context::Background());
  auto send = std::async(std::launch::async, [&] { return queue.Send(ctx, 2); });
  EXPECT_TRUE(StillBlocked(send));
  ctx->Cancel();
  EXPECT_FALSE(send.get());
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_FALSE(queue.Send(ctx, 3));  // an ended context fails at once
}

TEST(BoundedQueue, DeadlineWakesABlockedReceive) {
  BoundedQueue<int> queue(1);
  auto ctx = Context::WithTimeout(Context::Background(), 30ms);
  auto receive = std::async(std::launch::async, [&] { return queue.Receive(ctx); });
  EXPECT_EQ(receive.get(), std::nullopt);
  EXPECT_TRUE(ctx->Done());
}

TEST(BoundedQueue, ReceiveWithLiveContextGetsItems) {
  BoundedQueue<int> queue(1);
  auto ctx = Context::WithCancel(Context::Background());
  auto receive = std::async(std::launch::async, [&] { return queue.Receive(ctx); });
  EXPECT_TRUE(StillBlocked(receive));
  ASSERT_TRUE(queue.Send(ctx, 7));
  EXPECT_EQ(receive.get(), 7);
}

TEST(BoundedQueue, CloseWakesWaitersAndQueuedItemsDrain) {
  BoundedQueue<std::unique_ptr<int>> queue(2);
  auto receive = std::async(std::launch::async, [&] { return queue.Receive(); });
  EXPECT_TRUE(StillBlocked(receive));
  queue.Close();
  EXPECT_FALSE(receive.get().has_value());

  BoundedQueue<std::unique_ptr<int>> full(1);
  ASSERT_TRUE(full.TryOffer(std::make_unique<int>(5)));
  auto send =
      std::async(std::launch::async, [&] { return full.Send(Context::Background(), std::make_unique<int>(6)); });
  EXPECT_TRUE(StillBlocked(send));
  full.Close();
  full.Close();  // idempotent
  EXPECT_FALSE(send.get());
  EXPECT_TRUE(full.closed());
  EXPECT_FALSE(full.TryOffer(std::make_unique<int>(7)));
  auto last = full.Receive();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(**last, 5);
  EXPECT_FALSE(full.Receive().has_value());
}

TEST(BoundedQueue, StressSendersAndReceiversWithCancellation) {
  for (int round = 0; round < 100; ++round) {
    BoundedQueue<int> queue(3);
    auto ctx = Context::WithCancel(Context::Background());
    std::atomic<int> sent{0};
    std::atomic<int> received{0};
    std::thread producer([&] {
      for (int i = 0; i < 200 && queue.Send(ctx, i); ++i) sent.fetch_add(1);
      queue.Close();
    });
    std::thread consumer([&] {
      while (queue.Receive(ctx)) received.fetch_add(1);
    });
    if (round % 2 == 0) ctx->Cancel();
    producer.join();
    consumer.join();
    EXPECT_LE(received.load(), sent.load());
    EXPECT_LE(sent.load() - received.load(), 3) << round;  // at most a queue's worth left
    if (round % 2 == 1) {
      EXPECT_EQ(received.load(), 200) << round;
    }
  }
}

TEST(BoundedQueue, BlockedSenderWakesOnceHalfDrained) {
  BoundedQueue<int> queue(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.TryOffer(i));
  auto send = std::async(std::launch::async, [&] { return queue.Send(Context::Background(), 4); });
  EXPECT_TRUE(StillBlocked(send));
  EXPECT_EQ(queue.Receive(), 0);
  EXPECT_TRUE(StillBlocked(send));  // three of four slots still taken
  EXPECT_EQ(queue.Receive(), 1);
  EXPECT_TRUE(send.get());
  for (int want = 2; want <= 4; ++want) EXPECT_EQ(queue.Receive(), want);
}

TEST(BoundedQueue, SendAllDeliversEverythingInOrderThroughASmallQueue) {
  BoundedQueue<int> queue(3);
  std::vector<int> items(100);
  std::iota(items.begin(), items.end(), 0);
  auto send = std::async(std::launch::async, [&] {
    bool sent = queue.SendAll(Context::Background(), items);
    queue.Close();
    return sent;
  });
  std::vector<int> received;
  while (auto item = queue.Receive()) received.push_back(*item);
  EXPECT_TRUE(send.get());
  EXPECT_TRUE(items.empty());
  std::vector<int> want(100);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(received, want);
}

TEST(BoundedQueue, SendAllGivesUpWhenTheContextEnds) {
  BoundedQueue<int> queue(2);
  auto ctx = Context::WithCancel(Context::Background());
  std::vector<int> items = {1, 2, 3, 4};
  auto send = std::async(std::launch::async, [&] { return queue.SendAll(ctx, items); });
  EXPECT_TRUE(StillBlocked(send));
  ctx->Cancel();
  EXPECT_FALSE(send.get());
  EXPECT_EQ(queue.size(), 2u);  // what fitted before the cancel stays queued
}

}  // namespace
}  // namespace velmarine
