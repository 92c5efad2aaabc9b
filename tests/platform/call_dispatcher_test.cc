/*
 * Tests CallDispatcher, which runs bound registry methods and hands each result, or an error, to a
 * completion callback. Calls are free to overlap, so a call that blocks does not delay others.
 * Methods bound with the same order_group run first in, first out among calls that share the same
 * first argument. An unknown method or an operation that throws becomes an error text instead of
 * an exception.
 */
#include "platform/call_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bind_method.h"

namespace velmarine::platform {
namespace {

using namespace std::chrono_literals;

TEST(CallDispatcher, CallsOverlapSoABlockedCallDoesNotHoldUpOthers) {
  BridgeRegistry registry;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The slow method blocks until release is set, holding its call open while the fast one is
  // dispatched.
  ASSERT_TRUE(
      BindFunction(registry, "test.Slow.Wait", std::function<void()>([released] { released.wait(); })).has_value());
  ASSERT_TRUE(BindFunction(registry, "test.Fast.Echo", std::function<int(int)>([](int v) { return v; })).has_value());
  CallDispatcher dispatcher(registry);
  std::promise<void> slow_done;
  dispatcher.Dispatch("test.Slow.Wait", Json::array(), [&](const Result<Json>&) { slow_done.set_value(); });
  std::promise<Json> fast;
  dispatcher.Dispatch("test.Fast.Echo", Json::array({7}), [&](const Result<Json>& r) { fast.set_value(*r); });
  auto fast_future = fast.get_future();
  // The fast call must finish while the slow one is still blocked; the five-second bound turns a
  // dispatcher that queues behind the slow call into a failure instead of a hang.
  ASSERT_EQ(fast_future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fast_future.get(), 7);
  // Releasing the slow call lets it finish before the test ends.
  release.set_value();
  EXPECT_EQ(slow_done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(CallDispatcher, OrderedCallsRunFirstInFirstOutPerFirstArgument) {
  BridgeRegistry registry;
  std::mutex mu;
  std::vector<std::string> seen_a;
  std::vector<std::string> seen_b;
  auto write = std::function<void(std::string, std::string)>([&](const std::string& tab, const std::string& text) {
    // Uneven work, so calls that were free to overlap would finish out of order.
    std::this_thread::sleep_for(std::chrono::microseconds(text.size() % 3 * 200));
    std::lock_guard lock(mu);
    (tab == "a" ? seen_a : seen_b).push_back(text);
  });
  auto resize = std::function<void(std::string, int, int)>([&](const std::string& tab, int cols, int /*rows*/) {
    std::lock_guard lock(mu);
    (tab == "a" ? seen_a : seen_b).push_back("resize " + std::to_string(cols));
  });
  // Both methods share the "input" group, so a resize and the writes on the same tab keep the
  // order in which they were dispatched.
  ASSERT_TRUE(BindFunction(registry, "services.PTYService.WriteInput", write, {.order_group = "input"}).has_value());
  ASSERT_TRUE(
      BindFunction(registry, "services.PTYService.ResizeTerminal", resize, {.order_group = "input"}).has_value());
  CallDispatcher dispatcher(registry);
  constexpr int kCalls = 300;
  // One countdown for each of the 2 * 300 = 600 dispatched calls; done.wait() returns once every
  // callback has run.
  std::latch done(2 * kCalls);
  std::vector<std::string> want_a;
  std::vector<std::string> want_b;
  for (int i = 0; i < kCalls; ++i) {
    // i % 5 x characters followed by i, so that lengths vary; i = 13 gives "xxx13".
    std::string text = std::string(static_cast<size_t>(i % 5), 'x') + std::to_string(i);
    // Every tenth call on tab a is a resize whose cols is i, so the expected order for tab a mixes
    // both methods, while tab b gets writes only.
    if (i % 10 == 0) {
      dispatcher.Dispatch("services.PTYService.ResizeTerminal", Json::array({"a", i, 24}),
                          [&](const Result<Json>&) { done.count_down(); });
      want_a.push_back("resize " + std::to_string(i));
    } else {
      dispatcher.Dispatch("services.PTYService.WriteInput", Json::array({"a", text}),
                          [&](const Result<Json>&) { done.count_down(); });
      want_a.push_back(text);
    }
    dispatcher.Dispatch("services.PTYService.WriteInput", Json::array({"b", text}),
                        [&](const Result<Json>&) { done.count_down(); });
    want_b.push_back(text);
  }
  done.wait();
  // Each tab's sequence must match the dispatch order exactly, while the two tabs may still run
  // side by side.
  EXPECT_EQ(seen_a, want_a);
  EXPECT_EQ(seen_b, want_b);
}

TEST(CallDispatcher, UnknownMethodAndThrowingOperationBecomeErrorTexts) {
  BridgeRegistry registry;
  ASSERT_TRUE(BindFunction(registry, "test.Broken.Throw",
                           std::function<int()>([]() -> int { throw std::runtime_error("boom"); }))
                  .has_value());
  CallDispatcher dispatcher(registry);
  std::promise<std::string> unknown;
  dispatcher.Dispatch("test.Missing.Call", Json::array(),
                      [&](const Result<Json>& r) { unknown.set_value(r.error().message()); });
  EXPECT_EQ(unknown.get_future().get(), "unknown method: test.Missing.Call");
  std::promise<std::string> thrown;
  dispatcher.Dispatch("test.Broken.Throw", Json::array(),
                      [&](const Result<Json>& r) { thrown.set_value(r.error().message()); });
  // A thrown exception's message is prefixed with the method name and "failed:".
  EXPECT_EQ(thrown.get_future().get(), "test.Broken.Throw failed: boom");
}

}  // namespace
}  // namespace velmarine::platform
