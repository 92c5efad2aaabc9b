// The stream contract every adapter's task keeps.
#include "services/llm/providers/stream_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/stream_drain.h"

namespace velmarine::llm {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(StreamTask, SendsPiecesInOrderThenOneTerminalChunkAndCloses) {
  auto queue = StartStreamTask("openai", Context::Background(), [](StreamSink& sink) {
    for (const char* piece : {"a", "", "b", "c"}) sink.SendText(piece);
    sink.SendDone();
  });
  Drained drained = Drain(queue);
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(drained.Done());
}

TEST(StreamTask, QueueHoldsThirtyTwoChunks) {
  std::atomic<bool> release{false};
  auto queue = StartStreamTask("ollama", Context::Background(), [&](StreamSink& sink) {
    for (int i = 0; i < 40; ++i) sink.SendText("x");
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(WaitUntil([&] { return queue->size() == kStreamQueueCapacity; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(queue->size(), 32u);
  release = true;
  EXPECT_EQ(Drain(queue).texts.size(), 40u);
}

TEST(StreamTask, CancelWhileWaitingForRoomClosesWithoutTerminalChunk) {
  ContextPtr ctx = Context::WithCancel(Context::Background());
  std::atomic<bool> stopped{false};
  auto queue = StartStreamTask("gemini", ctx, [&](StreamSink& sink) {
    while (sink.SendText("piece")) {
    }
    stopped = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return queue->size() == kStreamQueueCapacity; }));
  ctx->Cancel();
  ASSERT_TRUE(WaitUntil([&] { return queue->closed(); }, 2s));
  EXPECT_TRUE(stopped);
  Drained drained = Drain(queue);
  EXPECT_EQ(drained.texts.size(), kStreamQueueCapacity);
  EXPECT_EQ(drained.done_chunks, 0);
  EXPECT_TRUE(drained.errors.empty());
}

TEST(StreamTask, UnexpectedFailureIsReportedInTheAdaptersWords) {
  auto queue = StartStreamTask("anthropic", nullptr, [](StreamSink& sink) {
    sink.SendText("partial");
    throw std::runtime_error("boom");
  });
  Drained drained = Drain(queue);
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"partial"}));
  EXPECT_EQ(drained.Error(), "anthropic stream panic: boom");
}

TEST(StreamTask, FailureReportIsDroppedWhenTheQueueIsFull) {
  auto queue = StartStreamTask("ollama", nullptr, [](StreamSink& sink) {
    for (size_t i = 0; i < kStreamQueueCapacity; ++i) sink.SendText("x");
    throw 42;  // not even a std::exception
  });
  ASSERT_TRUE(WaitUntil([&] { return queue->closed(); }));
  Drained drained = Drain(queue);
  EXPECT_EQ(drained.texts.size(), kStreamQueueCapacity);
  EXPECT_TRUE(drained.errors.empty());
}

TEST(StreamTask, ReleasesWhatTheTaskHeldBeforeClosing) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  auto queue = StartStreamTask("openai", nullptr, [held = std::move(held)](StreamSink& sink) { sink.SendDone(); });
  EXPECT_TRUE(Drain(queue).Done());
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace velmarine::llm
