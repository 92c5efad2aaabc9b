// The chat service end to end: SendMessage through the real OpenAI-compatible adapter
// against the fake server, events on a window context, audit rows on disk.
#include "services/chat/llm_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/process.h"
#include "platform/locked_memory.h"
#include "services/chat/system_prompt.h"
#include "services/config/config_file.h"
#include "tests/support/chat_fixture.h"

namespace velmarine::services::testing {
namespace {

using namespace std::chrono_literals;
using velmarine::testing::StreamEvent;
using velmarine::testing::StreamStyle;

constexpr const char* kAwsKey = "AKIAIOSFODNN7EXAMPLE";

TEST_F(ChatFixture, AnswerStreamsAsChunksInOrderThenOneDoneWithTheAuditRows) {
  FakeReply reply = FakeReply::Stream(Vendor::kOpenAI, {"Run ", "`ls -la`", " to see ", "hidden files."});
  reply.write_size = 40;
  reply.write_gap = 70ms;  // the pieces span several ticks
  server_.Enqueue(Vendor::kOpenAI, reply);
  auto service = NewService();

  const std::string context = std::string("$ cat creds\n\x1b[31m") + kAwsKey + "\x1b[0m\n";
  const std::string question = "why does password=hunter22 not work?";
  ASSERT_TRUE(service->SendMessage("tab-1", question, context).has_value());

  auto events = window_->WaitForTurnEnd("tab-1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(ChunkText(events), "Run `ls -la` to see hidden files.");
  EXPECT_GT(events.size(), 2u) << "pieces that arrive on different ticks are separate chunks";
  EXPECT_EQ(events.back().name, "llm:done");
  EXPECT_FALSE(events.back().payload.contains("error"));

  // The model got the fixed prompt and the redacted excerpt, and the question as typed.
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  auto messages = requests[0].Json()["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["content"], kSystemPrompt);
  EXPECT_EQ(messages[1]["content"], "```terminal\n$ cat creds\n[REDACTED:aws-access-key-id]\n\n```\n\n" + question);

  auto asked = Rows("user_message");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["session_id"], kSession);
  EXPECT_EQ(asked[0]["terminal_id"], "tab-1");
  EXPECT_EQ(asked[0]["content"], "why does[REDACTED:password-assignment] not work?");
  EXPECT_EQ(asked[0]["context_lines"], 3);
  EXPECT_EQ(asked[0]["context_bytes"], context.size());
  // The counts are those of the excerpt, not of the question.
  EXPECT_EQ(asked[0]["redactions"], nlohmann::json({{"aws-access-key-id", 1}}));
  EXPECT_EQ(asked[0]["scope_provider"], "lmstudio");
  EXPECT_EQ(asked[0]["scope_model"], "fake-model");
  EXPECT_EQ(asked[0]["scope_decision"], "allowed");

  auto answered = Rows("ai_response");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["session_id"], kSession);
  EXPECT_EQ(answered[0]["terminal_id"], "tab-1");
  EXPECT_EQ(answered[0]["content"], "Run `ls -la` to see hidden files.");
}

TEST_F(ChatFixture, CredentialInTheAnswerIsRedactedInTheRecordButDeliveredVerbatim) {
  server_.Enqueue(Vendor::kOpenAI, FakeReply::Stream(Vendor::kOpenAI, {"Your key ", kAwsKey, " is exposed."}));
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-1", "what is this?", "").has_value());

  auto events = window_->WaitForTurnEnd("tab-1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(ChunkText(events), std::string("Your key ") + kAwsKey + " is exposed.");
  auto answered = Rows("ai_response");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["content"], "Your key [REDACTED:aws-access-key-id] is exposed.");
}

TEST_F(ChatFixture, AnswerTooLargeToRecordLeavesARowWithItsSizeAndHash) {
  // 17 MiB in pieces of 64 KiB (a stream line holds at most 1 MiB): the answer's row
  // would pass the log's 16 MiB line limit.
  const std::string piece(size_t{64} << 10, 'w');
  server_.Enqueue(Vendor::kOpenAI, FakeReply::Stream(Vendor::kOpenAI, std::vector<std::string>(272, piece)));
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-1", "print a lot", "").has_value());
  auto events = window_->WaitForTurnEnd("tab-1", 120s);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "llm:done") << events.back().payload.dump();

  auto answered = Rows("ai_response");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["terminal_id"], "tab-1");
  EXPECT_EQ(answered[0]["outcome"], "content_too_large");
  std::string answer;
  for (int i = 0; i < 272; ++i) answer += piece;
  const std::string sample = home_.path() + "/answer.txt";
  std::ofstream(sample, std::ios::binary) << answer;
  auto sum = RunProcess(Context::Background(), {"sha256sum", sample});
  ASSERT_TRUE(sum.has_value() && sum->exit_code == 0);
  EXPECT_EQ(answered[0]["content"],
            "not recorded: the content of 17825792 bytes is too large for the audit log; "
            "its SHA-256 is " +
                sum->stdout_text.substr(0, 64));
}

TEST_F(ChatFixture, ScopeFieldsAreRecordedEvenWhenTheModelIsEmpty) {
  env_.Unset("VELMARINE_MODEL");
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-1", "hi", "").has_value());
  ASSERT_FALSE(window_->WaitForTurnEnd("tab-1").empty());
  auto asked = Rows("user_message");
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(asked[0].contains("scope_model"));
  EXPECT_EQ(asked[0]["scope_model"], "");
  EXPECT_EQ(asked[0]["scope_provider"], "lmstudio");
}

TEST_F(ChatFixture, ContextIsCountedInLinesAndBytesBeforeRedaction) {
  struct Case {
    std::string context;
    int64_t lines;
    std::string user_message;  // what the model receives
  };
  const std::vector<Case> cases = {
      {"", 0, "q"},
      {"a\nb\n", 3, "```terminal\na\nb\n\n```\n\nq"},
      {"one line", 1, "```terminal\none line\n```\n\nq"},
  };
  auto service = NewService();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string tab = "tab-" + std::to_string(i);
    ASSERT_TRUE(service->SendMessage(tab, "q", cases[i].context).has_value());
    ASSERT_FALSE(window_->WaitForTurnEnd(tab).empty()) << tab;
  }
  auto asked = Rows("user_message");
  auto requests = server_.Requests();
  ASSERT_EQ(asked.size(), cases.size());
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].context);
    // Rows leave zero counts out.
    EXPECT_EQ(asked[i].value("context_lines", 0), cases[i].lines);
    EXPECT_EQ(asked[i].value("context_bytes", 0u), cases[i].context.size());
    EXPECT_EQ(asked[i]["content"], "q");
    EXPECT_EQ(requests[i].Json()["messages"][1]["content"], cases[i].user_message);
  }
}

TEST_F(ChatFixture, StreamThatFailsAfterSomeTextFlushesItThenReportsTheError) {
  FakeReply reply = FakeReply::Raw(200, StreamEvent(Vendor::kOpenAI, "partial ") + StreamEvent(Vendor::kOpenAI, "text"),
                                   velmarine::testing::StreamContentType(Vendor::kOpenAI));
  reply.end = FakeReply::End::kAbort;
  server_.Enqueue(Vendor::kOpenAI, reply);
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-1", "q", "").has_value());

  auto events = window_->WaitForTurnEnd("tab-1");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(ChunkText(events), "partial text");
  EXPECT_EQ(events.back().name, "llm:error");
  EXPECT_FALSE(events.back().payload.value("error", "").empty());
  EXPECT_TRUE(Rows("ai_response").empty());
}

TEST_F(ChatFixture, StreamThatFailsBeforeAnyTextGivesOneErrorEvent) {
  server_.Enqueue(Vendor::kOpenAI, FakeReply::Failure(Vendor::kOpenAI, 500, "model crashed"));
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-1", "q", "").has_value());

  auto events = window_->WaitForTurnEnd("tab-1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "llm:error");
  EXPECT_EQ(events[0].payload["seq"], 0);
  EXPECT_NE(events[0].payload["error"].get<std::string>().find("model crashed"), std::string::npos);
  EXPECT_EQ(Rows("user_message").size(), 1u);
  EXPECT_TRUE(Rows("ai_response").empty());
}

TEST_F(ChatFixture, StreamThatEndsWithoutItsClosingEventStillCompletes) {
  StreamStyle style;
  style.final_event = false;
  server_.Enqueue(Vendor::kOpenAI, FakeReply::Stream(Vendor::kOpenAI, {"cut ", "short"}, style));
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-1", "q", "").has_value());

  auto events = window_->WaitForTurnEnd("tab-1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(ChunkText(events), "cut short");
  EXPECT_EQ(events.back().name, "llm:done");
  ASSERT_EQ(Rows("ai_response").size(), 1u);
  EXPECT_EQ(Rows("ai_response")[0]["content"], "cut short");
}

TEST_F(ChatFixture, TurnThatRunsOutOfTimeFlushesItsTextAndSaysSo) {
  FakeReply reply = FakeReply::Raw(200, StreamEvent(Vendor::kOpenAI, "still thinking"),
                                   velmarine::testing::StreamContentType(Vendor::kOpenAI));
  reply.end = FakeReply::End::kStall;
  server_.Enqueue(Vendor::kOpenAI, reply);
  LLMServiceOptions options;
  options.timing.deadline = 700ms;
  auto service = NewService(options);
  ASSERT_TRUE(service->SendMessage("tab-1", "q", "").has_value());

  auto events = window_->WaitForTurnEnd("tab-1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(ChunkText(events), "still thinking");
  EXPECT_EQ(events.back().name, "llm:error");
  EXPECT_EQ(events.back().payload["error"], "the assistant did not finish its answer within 300 seconds");
  EXPECT_TRUE(Rows("ai_response").empty());
}

TEST_F(ChatFixture, TurnEndedWithItsServiceEmitsNothingMore) {
  FakeReply reply =
      FakeReply::Raw(200, StreamEvent(Vendor::kOpenAI, "half"), velmarine::testing::StreamContentType(Vendor::kOpenAI));
  reply.end = FakeReply::End::kStall;
  server_.Enqueue(Vendor::kOpenAI, reply);
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-1", "q", "").has_value());
  ASSERT_TRUE(window_->WaitUntil([](const auto& events) { return !events.empty(); }));
  ASSERT_TRUE(server_.WaitForStalls(1, 10s));

  service.reset();  // returns once the turn has left
  auto events = window_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "llm:chunk");
  EXPECT_EQ(events[0].payload["text"], "half");
  EXPECT_TRUE(Rows("ai_response").empty());
}

// Stop ends only that tab's answer: what arrived is kept, the final event says it was
// stopped, and the other tab's answer streams on.
TEST_F(ChatFixture, StopEndsTheTabsAnswerWithWhatArrivedAndLeavesOtherTabsAlone) {
  const std::string type = velmarine::testing::StreamContentType(Vendor::kOpenAI);
  FakeReply stalled = FakeReply::Raw(200, StreamEvent(Vendor::kOpenAI, "half an answer"), type);
  stalled.end = FakeReply::End::kStall;
  server_.Enqueue(Vendor::kOpenAI, stalled);
  server_.Enqueue(Vendor::kOpenAI, stalled);
  auto service = NewService();
  EXPECT_FALSE(service->StopMessage("tab-1"));  // nothing runs yet
  ASSERT_TRUE(service->SendMessage("tab-1", "q", "").has_value());
  ASSERT_TRUE(server_.WaitForStalls(1, 10s));
  ASSERT_TRUE(service->SendMessage("tab-2", "q", "").has_value());
  ASSERT_TRUE(server_.WaitForStalls(2, 10s));
  ASSERT_TRUE(window_->WaitUntil([](const auto& events) { return events.size() >= 2; }));

  EXPECT_TRUE(service->StopMessage("tab-1"));
  auto events = window_->WaitForTurnEnd("tab-1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(ChunkText(events), "half an answer");
  EXPECT_EQ(events.back().name, "llm:done");
  EXPECT_EQ(events.back().payload["stopped"], true);
  EXPECT_TRUE(Rows("ai_response").empty());
  for (const auto& e : window_->events()) {
    if (e.payload["tabId"] == "tab-2") {
      EXPECT_EQ(e.name, "llm:chunk");  // still streaming
    }
  }
  EXPECT_TRUE(service->StopMessage("tab-2"));
  EXPECT_EQ(window_->WaitForTurnEnd("tab-2").back().payload["stopped"], true);
  EXPECT_FALSE(service->StopMessage("tab-1"));  // already over
}

TEST_F(ChatFixture, TheActiveModelIsTheOneTheEnvironmentNames) {
  auto service = NewService();
  EXPECT_EQ(platform::Json(service->GetActiveModel()).dump(), R"({"provider":"lmstudio","model":"fake-model"})");
}

TEST_F(ChatFixture, TurnsInTwoTabsStreamAtOnceEachWithItsOwnSeq) {
  FakeReply slow = FakeReply::Stream(Vendor::kOpenAI, {"first ", "tab ", "answer"});
  slow.write_size = 30;
  slow.write_gap = 60ms;
  server_.Enqueue(Vendor::kOpenAI, slow);
  server_.Enqueue(Vendor::kOpenAI, FakeReply::Stream(Vendor::kOpenAI, {"second"}));
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-a", "q", "").has_value());
  for (int i = 0; i < 100 && server_.Requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(service->SendMessage("tab-b", "q", "").has_value());

  auto a = window_->WaitForTurnEnd("tab-a");
  auto b = window_->WaitForTurnEnd("tab-b");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(ChunkText(a), "first tab answer");
  EXPECT_EQ(ChunkText(b), "second");
  EXPECT_EQ(Rows("ai_response").size(), 2u);
}

TEST_F(ChatFixture, DeniedProviderIsRefusedAndRecordedOnce) {
  config::AppConfig cfg = config::DefaultAppConfig();
  cfg.disabled_providers = std::vector<std::string>{"lmstudio"};
  ASSERT_TRUE(config::SaveAppConfig(cfg).has_value());
  auto service = NewService();

  Status sent = service->SendMessage("tab-1", "q", "some context");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), "provider \"lmstudio\" is not permitted by the active LLM policy");

  auto denied = Rows("llm_policy_denied");
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0]["session_id"], kSession);
  EXPECT_EQ(denied[0]["terminal_id"], "tab-1");
  EXPECT_EQ(denied[0]["content"], sent.error().message());
  EXPECT_EQ(denied[0]["resource"], "lmstudio");
  EXPECT_EQ(denied[0]["bundle_version"], "local");
  EXPECT_EQ(denied[0]["org"], "local");
  EXPECT_TRUE(Rows("user_message").empty());
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(window_->events().empty());
}

// Patterns that cannot be applied, or a config.yaml that cannot be read (which also
// leaves the LLM policy unknown), used to let the turn go out with the built-in filters
// only and the policy allowing everything; now nothing goes out and the refusal says why.
TEST_F(ChatFixture, UnusablePatternsOrAnUnreadableConfigRefuseTheTurnBeforeAnythingIsSent) {
  const std::string path = config::ConfigFilePath();
  const std::string patterns = "custom redaction patterns are not applied: ";
  const std::string policy = "the LLM policy could not be read: ";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string refusal;  // of SendMessage
    std::string preview;  // of FilterText
  };
  const std::vector<Case> cases = {
      {"a pattern that does not compile",
       [&] {
         std::ofstream(path) << "custom_patterns:\n  - name: host\n    regex: 'db\\d+'\n    action: redact\n"
                                "  - name: bad\n    regex: '('\n    action: redact\n";
       },
       patterns + "custom filter \"bad\": invalid regex: missing ): (",
       patterns + "custom filter \"bad\": invalid regex: missing ): ("},
      // A directory cannot be read by anyone, root included.
      {"a directory at the path", [&] { std::filesystem::create_directory(path); },
       policy + path + ": not a regular file", patterns + path + ": not a regular file"},
      {"a FIFO at the path", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       policy + path + ": not a regular file", patterns + path + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    auto service = NewService();
    Status sent = service->SendMessage("tab-1", "why?", "$ ssh db01\npassword=hunter22\n");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), c.refusal);
    auto preview = service->FilterText("ssh db01");
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error().message(), c.preview);
  }
  EXPECT_TRUE(server_.Requests().empty()) << "the model server received a request";
  EXPECT_TRUE(window_->events().empty());
  EXPECT_TRUE(Rows("user_message").empty());

  // Once the file is usable again the turn goes out, with the patterns applied.
  std::filesystem::remove_all(path);
  std::ofstream(path) << "custom_patterns:\n  - name: host\n    regex: 'db\\d+'\n    action: redact\n";
  auto service = NewService();
  ASSERT_TRUE(service->SendMessage("tab-1", "why?", "$ ssh db01").has_value());
  EXPECT_FALSE(window_->WaitForTurnEnd("tab-1").empty());
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Json()["messages"][1]["content"], "```terminal\n$ ssh [REDACTED:host]\n```\n\nwhy?");
}

TEST_F(ChatFixture, WithoutAnAssistantNothingIsSentRecordedOrEmitted) {
  struct Case {
    std::string provider;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"disabled", kAssistantDisabled}, {"", kNoProvider}, {"nope", kNoProvider}}) {
    SCOPED_TRACE(c.provider);
    env_.Set("VELMARINE_PROVIDER", c.provider);
    auto service = NewService();
    Status sent = service->SendMessage("tab-1", "q", "ctx");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), c.message);
  }
  EXPECT_EQ(std::string(kAssistantDisabled), "Velmarine LLM is disabled; re-enable it in Settings \u2192 LLM Config");
  EXPECT_TRUE(velmarine::testing::AuditRows(home_.path()).empty());
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(window_->events().empty());
}

TEST_F(ChatFixture, RebuildPicksUpTheSettingsFileAndTheSealedKey) {
  // Ollama sends its key as a bearer token, which the fake server records.
  env_.Set("VELMARINE_PROVIDER", "ollama");
  env_.Set("OLLAMA_HOST", server_.url());
  env_.Set("OLLAMA_API_KEY", "key-from-environment");
  platform::LockedMemory memory;
  LLMServiceOptions options;
  options.memory = &memory;
  auto service = NewService(options);
  auto bearer_of_next_turn = [&](const std::string& tab) -> std::string {
    EXPECT_TRUE(service->SendMessage(tab, "q", "").has_value());
    EXPECT_FALSE(window_->WaitForTurnEnd(tab).empty());
    return server_.Requests().back().Header("Authorization").value_or("");
  };
  EXPECT_EQ(bearer_of_next_turn("t1"), "Bearer key-from-environment");

  auto sealed = memory.Seal("key-from-the-keychain");
  ASSERT_TRUE(sealed.has_value());
  service->SetAPIKeyEnclave("ollama", *sealed);
  EXPECT_EQ(bearer_of_next_turn("t2"), "Bearer key-from-environment") << "the key counts from the next rebuild";
  service->RebuildProvider();
  EXPECT_EQ(bearer_of_next_turn("t3"), "Bearer key-from-the-keychain");
  EXPECT_EQ(service->getAPIKeyString("ollama"), "key-from-the-keychain");
  EXPECT_EQ(service->getAPIKeyString("openai"), "");
  EXPECT_EQ(memory.open_buffers(), 0u);

  // A wiped seal no longer opens: the key counts as absent.
  memory.WipeAll();
  EXPECT_EQ(service->getAPIKeyString("ollama"), "");
  service->RebuildProvider();
  EXPECT_EQ(bearer_of_next_turn("t4"), "Bearer key-from-environment");

  // config.yaml overrides the environment's provider at the next rebuild.
  config::AppConfig cfg = config::DefaultAppConfig();
  cfg.provider = "disabled";
  ASSERT_TRUE(config::SaveAppConfig(cfg).has_value());
  service->RebuildProvider();
  EXPECT_EQ(service->config().provider, "disabled");
  Status sent = service->SendMessage("t5", "q", "");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), kAssistantDisabled);
}

TEST(LLMService, RetrievalResourcesAreOffWithAnEmptyList) {
  LLMService service({}, platform::EmitEvent, nullptr);
  EXPECT_EQ(platform::Json(service.GetRetrievalResources()).dump(),
            R"({"enabled":false,"claimed":false,"resources":[]})");
}

}  // namespace
}  // namespace velmarine::services::testing
