// The assistant through the bridge of the real executable in browser mode: settings from
// the environment, a fake OpenAI-compatible server as LM Studio, events on the page's
// event stream and the audit rows the run leaves on disk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/browser_mode_test.h"
#include "tests/support/fake_model_servers.h"

namespace velmarine::testing {
namespace {

using namespace std::chrono_literals;

// Each test starts the real executable with its own environment, pointing it at the fake model
// server where a test needs one.
class ChatOverTheBridge : public BrowserModeTest {
 protected:
  void Start(std::map<std::string, std::string> env) { BrowserModeTest::Start(VELMARINE_BIN, std::move(env)); }

  FakeModelServer server_;
};

TEST_F(ChatOverTheBridge, SendMessageStreamsTheAnswerAsEventsAndRecordsTheTurn) {
  // The fake server streams the answer in these three pieces; the test expects their
  // concatenation, "Try `df -h`.".
  server_.SetDefaultAnswer({"Try ", "`df -h`", "."});
  Start({{"VELMARINE_PROVIDER", "lmstudio"},
         {"VELMARINE_MODEL", "fake-model"},
         {"LMSTUDIO_HOST", server_.BaseURL(Vendor::kOpenAI)}});

  // Arguments are tab id, question and terminal context. The call's result is null at once, and
  // the answer comes only as events afterwards.
  nlohmann::json reply = Call("services.LLMService.SendMessage", {"tab-7", "disk full?", "$ cp a b\nNo space left"});
  EXPECT_EQ(reply, nlohmann::json({{"id", call_id_}, {"result", nullptr}}));
  // Waiting for llm:done first ensures every chunk event is already recorded before the loop reads
  // them.
  ASSERT_TRUE(stream_->WaitFor("\"llm:done\""));

  std::string answer;
  int64_t chunks = 0;
  // Chunk seq numbers count up from 0, and llm:done carries the number of chunks: after chunks 0,
  // 1 and 2 it would carry 3. Every llm: event names the tab asked about.
  for (const auto& event : Events()) {
    const std::string name = event["name"];
    if (!name.starts_with("llm:")) continue;
    EXPECT_EQ(event["payload"]["tabId"], "tab-7");
    if (name == "llm:chunk") {
      EXPECT_EQ(event["payload"]["seq"], chunks++);
      answer += event["payload"]["text"].get<std::string>();
    } else {
      EXPECT_EQ(name, "llm:done");
      EXPECT_EQ(event["payload"]["seq"], chunks);
    }
  }
  EXPECT_EQ(answer, "Try `df -h`.");

  auto asked = Rows("user_message");
  ASSERT_EQ(asked.size(), 1u);
  // The question is tied to the run's session through the session_start row's id.
  EXPECT_EQ(asked[0]["session_id"], Rows("session_start")[0]["session_id"]);
  EXPECT_EQ(asked[0]["terminal_id"], "tab-7");
  EXPECT_EQ(asked[0]["content"], "disk full?");
  // The context "$ cp a b\nNo space left" counts as 2 lines.
  EXPECT_EQ(asked[0]["context_lines"], 2);
  EXPECT_EQ(asked[0]["scope_provider"], "lmstudio");
  // The answer is recorded before "llm:done" goes out.
  auto answered = Rows("ai_response");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["content"], "Try `df -h`.");
}

TEST_F(ChatOverTheBridge, FilterCommandsAndPreviewWorkOverTheBridge) {
  // With the provider disabled, chat is refused but filtering still works.
  Start({{"VELMARINE_PROVIDER", "disabled"}});
  EXPECT_EQ(Call("services.LLMService.SendMessage", {"tab-1", "q", ""})["error"],
            "Velmarine LLM is disabled; re-enable it in Settings \u2192 LLM Config");
  EXPECT_EQ(Call("services.LLMService.FilterCommand", {"/filter add host db-\\d+ redact"})["result"],
            "Added filter pattern \"host\" (/db-\\d+/ redact).");
  EXPECT_EQ(Call("services.LLMService.FilterCommand", {"/filter list"})["result"],
            "Custom filter patterns:\n  - host: /db-\\d+/ (redact)\n");
  // FilterText removes the ANSI bold codes and redacts db-42 with the pattern added above.
  EXPECT_EQ(Call("services.LLMService.FilterText", {"ssh db-42 \x1b[1mnow\x1b[0m"})["result"],
            "ssh [REDACTED:host] now");
  EXPECT_EQ(Call("services.LLMService.FilterCommand", {"/filter remove host"})["result"],
            "Removed filter pattern \"host\".");
  EXPECT_EQ(Call("services.LLMService.GetRetrievalResources", nlohmann::json::array())["result"],
            nlohmann::json::parse(R"({"enabled":false,"claimed":false,"resources":[]})"));
  // The refused message leaves no user_message row.
  EXPECT_TRUE(Rows("user_message").empty());
}

}  // namespace
}  // namespace velmarine::testing
