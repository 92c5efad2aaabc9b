#include "base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velmarine {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ThreadPool> MakePool(int workers) {
  auto pool = ThreadPool::Create(workers);
  EXPECT_TRUE(pool.has_value()) << pool.error().message();
  return pool.has_value() ? std::move(*pool) : nullptr;
}

// Counts finished tasks and lets the test wait for a number of them.
class Finished {
 public:
  void Add() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  // False when fewer than want have finished within ten seconds.
  bool WaitFor(int want) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return count_ >= want; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(ThreadPool, CreateNeedsAtLeastOneWorker) {
  const std::pair<int, const char*> cases[] = {
      {0, "thread pool needs at least one worker, not 0"},
      {-2, "thread pool needs at least one worker, not -2"},
  };
  for (const auto& [workers, message] : cases) {
    auto pool = ThreadPool::Create(workers);
    ASSERT_FALSE(pool.has_value()) << workers;
    EXPECT_EQ(pool.error().message(), message);
  }
}

TEST(ThreadPool, EveryWorkerRunsAtOnceAndNoOtherThreadRunsTasks) {
  constexpr int kWorkers = 3;
  auto pool = MakePool(kWorkers);
  ASSERT_TRUE(pool);

  // kWorkers tasks that each wait for all the others: they can only all meet when every
  // worker runs one at the same time.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::thread::id> meeting;
  std::atomic<int> met{0};
  Finished finished;
  for (int i = 0; i < kWorkers; ++i) {
    ASSERT_TRUE(pool->Submit([&] {
                      std::unique_lock lock(mu);
                      ++arrived;
                      meeting.insert(std::this_thread::get_id());
                      cv.notify_all();
                      if (cv.wait_for(lock, 10s, [&] { return arrived == kWorkers; })) ++met;
                      lock.unlock();
                      finished.Add();
                    })
                    .has_value());
  }
  ASSERT_TRUE(finished.WaitFor(kWorkers));
  EXPECT_EQ(met, kWorkers);
  EXPECT_EQ(meeting.size(), static_cast<size_t>(kWorkers));

  // Many more tasks than workers: all run, and only on the same worker threads.
  constexpr int kTasks = 200;
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool->Submit([&] {
                      {
                        std::lock_guard lock(mu);
                        ran_on.insert(std::this_thread::get_id());
                      }
                      finished.Add();
                    })
                    .has_value());
  }
  ASSERT_TRUE(finished.WaitFor(kWorkers + kTasks));
  std::lock_guard lock(mu);
  EXPECT_FALSE(ran_on.contains(std::this_thread::get_id()));
  for (const std::thread::id& id : ran_on) EXPECT_TRUE(meeting.contains(id));
}

TEST(ThreadPool, ShutdownRunsQueuedTasksInOrderThenRefusesNewOnes) {
  auto pool = MakePool(1);
  ASSERT_TRUE(pool);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(pool->Submit([released] { released.wait(); }).has_value());
  std::vector<int> order;  // written by the one worker only
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool->Submit([&order, i] { order.push_back(i); }).has_value());

  auto shutdown = std::async(std::launch::async, [&] { pool->Shutdown(); });
  EXPECT_EQ(shutdown.wait_for(50ms), std::future_status::timeout) << "Shutdown waits for the running task";
  release.set_value();
  shutdown.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  bool ran = false;
  Status refused = pool->Submit([&] { ran = true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "thread pool is shut down");
  pool->Shutdown();  // idempotent
  pool.reset();
  EXPECT_FALSE(ran);
}

TEST(ThreadPool, DestructorRunsWhatIsQueued) {
  std::atomic<int> count{0};
  auto pool = MakePool(2);
  ASSERT_TRUE(pool);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool->Submit([&] {
                      std::this_thread::sleep_for(1ms);
                      ++count;
                    })
                    .has_value());
  }
  pool.reset();
  EXPECT_EQ(count, 50);
}

TEST(ThreadPool, TaskMaySubmitFollowUpWork) {
  auto pool = MakePool(1);
  ASSERT_TRUE(pool);
  std::promise<std::thread::id> follow_up;
  std::thread::id first;
  ASSERT_TRUE(pool->Submit([&] {
                    first = std::this_thread::get_id();
                    ASSERT_TRUE(pool->Submit([&] { follow_up.set_value(std::this_thread::get_id()); }).has_value());
                  })
                  .has_value());
  auto done = follow_up.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), first);
}

}  // namespace
}  // namespace velmarine
