// The streaming task's coalescing and endings, with a stand-in provider whose pieces
// arrive exactly when the test says.
#include "services/chat/chat_turn.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <thread>

#include "base/format.h"
#include "services/chat/system_prompt.h"
#include "tests/support/chat_fixture.h"

namespace velmarine::services::testing {
namespace {

using namespace std::chrono_literals;

// One step of a scripted stream: a piece of text, a pause, or a terminal chunk.
struct Step {
  enum class Kind { kText, kPause, kDone, kError } kind;
  std::string text;
  std::chrono::milliseconds pause{0};
};

Step Text(std::string text) {
  return {Step::Kind::kText, std::move(text)};
}
Step Pause(std::chrono::milliseconds pause) {
  return {Step::Kind::kPause, {}, pause};
}
Step Done() {
  return {Step::Kind::kDone};
}

// Plays its script into the stream queue from a thread of its own, then closes the
// queue, as an adapter's task does. Steps before the first pause are queued before
// Stream returns.
class ScriptedProvider : public llm::Provider {
 public:
  explicit ScriptedProvider(std::vector<Step> script, std::optional<Error> start_error = std::nullopt)
      : script_(std::move(script)), start_error_(std::move(start_error)) {}
  ~ScriptedProvider() override {
    if (player_.joinable()) player_.join();
  }

  std::string Name() const override { return "scripted"; }
  Status TestConnection(const ContextPtr& /*ctx*/) override { return Ok(); }

  Result<llm::ChunkQueuePtr> Stream(const ContextPtr& ctx, const std::vector<llm::Message>& /*messages*/) override {
    if (start_error_) return Fail(*start_error_);
    auto queue = std::make_shared<llm::ChunkQueue>(llm::kStreamQueueCapacity);
    size_t next = 0;
    for (; next < script_.size() && script_[next].kind != Step::Kind::kPause; ++next) Play(ctx, *queue, script_[next]);
    player_ = std::thread([this, ctx, queue, next] {
      for (size_t i = next; i < script_.size(); ++i) Play(ctx, *queue, script_[i]);
      queue->Close();
    });
    return queue;
  }

 private:
  static void Play(const ContextPtr& ctx, llm::ChunkQueue& queue, const Step& step) {
    switch (step.kind) {
      case Step::Kind::kText: queue.Send(ctx, llm::StreamChunk::Text(step.text)); break;
      case Step::Kind::kPause: ctx->WaitFor(step.pause); break;
      case Step::Kind::kDone: queue.Send(ctx, llm::StreamChunk::Done()); break;
      case Step::Kind::kError: queue.Send(ctx, llm::StreamChunk::Failed(Error(step.text))); break;
    }
  }

  std::vector<Step> script_;
  std::optional<Error> start_error_;
  std::thread player_;
};

class ChatTurnTest : public ::testing::Test {
 protected:
  ChatTurnTest() { host_->SetWindow(window_); }
  ~ChatTurnTest() override { host_->End(5s); }

  std::vector<RecordedEvent> Run(std::shared_ptr<llm::Provider> provider, TurnTiming timing = {}) {
    provider_ = provider;
    EXPECT_TRUE(StartChatTurn(host_, ChatTurn{"tab-1", {}, std::move(provider)}, timing).has_value());
    return window_->WaitForTurnEnd("tab-1");
  }

  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
  std::shared_ptr<TurnHost> host_ = std::make_shared<TurnHost>(platform::EmitEvent);
  std::shared_ptr<llm::Provider> provider_;
};

TEST_F(ChatTurnTest, PiecesWithinOneTickBecomeOneChunk) {
  auto events = Run(std::make_shared<ScriptedProvider>(std::vector<Step>{Text("a"), Text("b"), Text("c"), Done()}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "llm:chunk");
  EXPECT_EQ(events[0].payload, platform::Json::parse(R"({"seq":0,"text":"abc","done":false,"tabId":"tab-1"})"));
  EXPECT_EQ(events[1].name, "llm:done");
  EXPECT_EQ(events[1].payload, platform::Json::parse(R"({"seq":1,"text":"","done":true,"tabId":"tab-1"})"));
}

TEST_F(ChatTurnTest, PiecesOnDifferentTicksBecomeSeparateChunksAndDoneCountsThem) {
  TurnTiming timing;
  timing.tick = 20ms;
  auto events = Run(std::make_shared<ScriptedProvider>(std::vector<Step>{
                        Text("one "), Text("two "), Pause(250ms), Text("three "), Pause(250ms), Text("four"), Done()}),
                    timing);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].payload["text"], "one two ");
  EXPECT_EQ(events[1].payload["text"], "three ");
  EXPECT_EQ(events[2].payload["text"], "four");  // flushed by the done chunk
  EXPECT_EQ(events[3].name, "llm:done");
  EXPECT_EQ(events[3].payload["seq"], 3);
}

TEST_F(ChatTurnTest, QueueThatClosesWithoutAVerdictEndsWithDone) {
  auto events = Run(std::make_shared<ScriptedProvider>(std::vector<Step>{Text("no verdict"), Pause(50ms)}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["text"], "no verdict");
  EXPECT_EQ(events[1].name, "llm:done");
  EXPECT_EQ(events[1].payload["seq"], 1);
}

TEST_F(ChatTurnTest, ErrorChunkFlushesPendingTextFirst) {
  auto events = Run(std::make_shared<ScriptedProvider>(
      std::vector<Step>{Text("so far"), {Step::Kind::kError, "openai: read stream: connection reset"}}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["text"], "so far");
  EXPECT_EQ(events[1].name, "llm:error");
  EXPECT_EQ(events[1].payload,
            platform::Json::parse(
                R"({"seq":1,"text":"","done":true,"error":"openai: read stream: connection reset","tabId":"tab-1"})"));
}

TEST_F(ChatTurnTest, StreamThatCannotStartGivesOneErrorWithSeqZero) {
  auto events = Run(std::make_shared<ScriptedProvider>(std::vector<Step>{}, Error("openai: encode request: bad")));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "llm:error");
  EXPECT_EQ(events[0].payload["seq"], 0);
  EXPECT_EQ(events[0].payload["error"], "openai: encode request: bad");
}

TEST_F(ChatTurnTest, NoTurnStartsOnAnEndedHost) {
  ASSERT_TRUE(host_->End(1s));
  Status started =
      StartChatTurn(host_, ChatTurn{"tab-1", {}, std::make_shared<ScriptedProvider>(std::vector<Step>{Done()})});
  EXPECT_FALSE(started.has_value());
  EXPECT_TRUE(window_->events().empty());
}

TEST(SystemPrompt, IsTheFixedTextByteForByte) {
  EXPECT_EQ(kSystemPrompt.size(), 2114u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(kSystemPrompt.data()), kSystemPrompt.size(), digest);
  EXPECT_EQ(Sprintf("%x", std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)),
            "1e0b4561778b61c0b9e67aebbe12f57a120e30a5ac546475a65e905f49d45590");
  size_t dashes = 0;
  for (size_t at = kSystemPrompt.find("\u2014"); at != std::string_view::npos;
       at = kSystemPrompt.find("\u2014", at + 1)) {
    ++dashes;
  }
  EXPECT_EQ(dashes, 5u);
  EXPECT_TRUE(kSystemPrompt.starts_with("You are a terminal assistant. "));
  EXPECT_TRUE(kSystemPrompt.ends_with("Keep responses concise."));
}

}  // namespace
}  // namespace velmarine::services::testing
