#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace velmarine {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

TEST(Context, BackgroundNeverEnds) {
  auto bg = Context::Background();
  bg->Cancel();
  EXPECT_FALSE(bg->Done());
  EXPECT_FALSE(bg->Err().has_value());
  EXPECT_FALSE(bg->Deadline().has_value());
  EXPECT_FALSE(bg->WaitFor(10ms));
  bool ran = false;
  auto reg = bg->OnDone([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Context, CancelEndsContextAndDescendantsButNotParent) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  auto grandchild = Context::WithCancel(child);
  auto sibling = Context::WithCancel(parent);

  child->Cancel();
  child->Cancel();  // idempotent
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(sibling->Done());
  ASSERT_TRUE(grandchild->Err().has_value());
  EXPECT_TRUE(grandchild->Err()->Is(kContextCanceled));
  EXPECT_EQ(grandchild->Err()->message(), "context canceled");

  parent->Cancel();
  EXPECT_TRUE(sibling->Done());
}

TEST(Context, ChildOfEndedParentIsEndedAtOnce) {
  auto parent = Context::WithCancel(Context::Background());
  parent->Cancel();
  auto child = Context::WithTimeout(parent, 1h);
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(child->Err()->Is(kContextCanceled));
}

TEST(Context, DeadlineEndsContextWithoutAnyoneWaiting) {
  auto ctx = Context::WithTimeout(Context::Background(), 30ms);
  EXPECT_FALSE(ctx->Done());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(ctx->Done());
  ASSERT_TRUE(ctx->Err().has_value());
  EXPECT_TRUE(ctx->Err()->Is(kDeadlineExceeded));
  EXPECT_EQ(ctx->Err()->message(), "context deadline exceeded");
}

TEST(Context, DeadlineReachesChildrenOfATemporaryParent) {
  auto child = Context::WithCancel(Context::WithTimeout(Context::Background(), 20ms));
  ASSERT_TRUE(child->WaitFor(10s));
  EXPECT_TRUE(child->Err()->Is(kDeadlineExceeded));
}

TEST(Context, PastDeadlineIsEndedAtOnce) {
  auto ctx = Context::WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_TRUE(ctx->Done());
  EXPECT_TRUE(ctx->Err()->Is(kDeadlineExceeded));
  EXPECT_TRUE(Context::WithTimeout(Context::Background(), 0s)->Done());
}

TEST(Context, DeadlineIsTheEarlierOfOwnAndParents) {
  auto soon = Clock::now() + 1h;
  auto late = soon + 1h;
  auto parent = Context::WithDeadline(Context::Background(), soon);
  EXPECT_EQ(Context::WithDeadline(parent, late)->Deadline(), soon);
  EXPECT_EQ(Context::WithCancel(parent)->Deadline(), soon);
  auto earlier = soon - 30min;
  EXPECT_EQ(Context::WithDeadline(parent, earlier)->Deadline(), earlier);
  EXPECT_FALSE(Context::WithCancel(Context::Background())->Deadline().has_value());
}

TEST(Context, HugeTimeoutIsNoDeadline) {
  auto ctx = Context::WithTimeout(Context::Background(), Clock::duration::max());
  EXPECT_FALSE(ctx->Done());
  EXPECT_FALSE(ctx->WaitFor(10ms));
}

TEST(Context, WaitWakesWhenAnotherThreadCancels) {
  auto ctx = Context::WithCancel(Context::Background());
  EXPECT_FALSE(ctx->WaitFor(20ms));
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx->Cancel();
  });
  ctx->Wait();
  EXPECT_TRUE(ctx->Done());
  EXPECT_TRUE(ctx->WaitFor(0s));
  canceller.join();
}

TEST(Context, OnDoneRunsOnceOnTheCancellingThread) {
  auto ctx = Context::WithCancel(Context::Background());
  std::atomic<int> runs{0};
  std::thread::id ran_on;
  auto reg = ctx->OnDone([&] {
    runs.fetch_add(1);
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(runs.load(), 0);
  std::thread canceller([ctx] { ctx->Cancel(); });
  std::thread::id canceller_id = canceller.get_id();
  canceller.join();
  ctx->Cancel();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ran_on, canceller_id);
}

TEST(Context, OnDoneOfEndedContextRunsAtOnce) {
  auto ctx = Context::WithCancel(Context::Background());
  ctx->Cancel();
  std::thread::id ran_on;
  auto reg = ctx->OnDone([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Context, RemovedCallbackNeverRuns) {
  auto ctx = Context::WithCancel(Context::Background());
  bool ran = false;
  bool other_ran = false;
  auto reg = ctx->OnDone([&] { ran = true; });
  auto other = ctx->OnDone([&] { other_ran = true; });
  reg.reset();
  ctx->Cancel();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(other_ran);
}

TEST(Context, RegistrationDestructorWaitsForARunningCallback) {
  auto ctx = Context::WithCancel(Context::Background());
  std::latch started(1);
  std::atomic<bool> finished{false};
  auto reg = ctx->OnDone([&] {
    started.count_down();
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  std::thread canceller([ctx] { ctx->Cancel(); });
  started.wait();
  reg.reset();
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(Context, CallbackMayDestroyItsOwnRegistration) {
  auto ctx = Context::WithCancel(Context::Background());
  std::unique_ptr<Context::Registration> reg;
  bool ran = false;
  reg = ctx->OnDone([&] {
    ran = true;
    reg.reset();
  });
  ctx->Cancel();
  EXPECT_TRUE(ran);
  EXPECT_EQ(reg, nullptr);
}

TEST(Context, ParentDoesNotKeepChildrenAlive) {
  auto parent = Context::WithTimeout(Context::Background(), 1h);
  std::weak_ptr<Context> weak_child;
  std::weak_ptr<Context> weak_timed;
  {
    auto child = Context::WithCancel(parent);
    auto timed = Context::WithTimeout(parent, 30min);
    weak_child = child;
    weak_timed = timed;
  }
  EXPECT_TRUE(weak_child.expired());
  EXPECT_TRUE(weak_timed.expired());
  parent->Cancel();  // with the children gone there is nothing to reach
  EXPECT_TRUE(parent->Done());
}

// Cancellation, timers, registration and teardown racing each other. Run under the
// sanitizers, this catches use-after-free and lost or doubled callbacks.
TEST(Context, StressCancelRegisterAndTeardownRace) {
  for (int round = 0; round < 300; ++round) {
    auto root = Context::WithCancel(Context::Background());
    auto timed = Context::WithTimeout(root, std::chrono::microseconds(round % 7 * 100));
    std::atomic<int> kept_runs{0};
    auto kept = timed->OnDone([&] {
      kept_runs.fetch_add(1);
      kept_runs.notify_all();
    });

    std::thread registrar([&] {
      for (int i = 0; i < 20; ++i) {
        auto child = Context::WithCancel(timed);
        auto counter = std::make_unique<std::atomic<int>>(0);
        auto reg = child->OnDone([p = counter.get()] { p->fetch_add(1); });
        reg.reset();
        // A callback running after reset() returned would touch freed memory.
        counter.reset();
      }
    });
    std::thread canceller([&] {
      if (round % 2 == 0) root->Cancel();
    });
    canceller.join();
    registrar.join();
    kept_runs.wait(0);
    kept.reset();
    EXPECT_EQ(kept_runs.load(), 1) << round;
    ASSERT_TRUE(timed->Err().has_value());
  }
}

}  // namespace
}  // namespace velmarine
