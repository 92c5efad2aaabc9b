// The assistant through the bridge of the real executable in browser mode: settings from
// the environment, a fake OpenAI-compatible server as LM Studio, events on the page's
// event stream and the audit rows the run leaves on disk.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/event_stream_client.h"
#include "support/fake_model_servers.h"
#include "support/temp_home.h"
#include "tests/main/audit_rows.h"

namespace velmarine::testing {
namespace {

using namespace std::chrono_literals;

class ChatOverTheBridge : public ::testing::Test {
 protected:
  void Start(std::map<std::string, std::string> env) {
    env["HOME"] = home_.path();
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{VELMARINE_BIN, "--serve"}, env);
    ASSERT_TRUE(child_->ok());
    auto line = child_->ReadLine(30s);
    ASSERT_TRUE(line.has_value()) << child_->Stderr();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*line, match, std::regex(R"(.* http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")));
    port_ = std::stoi(match[1]);
    token_ = match[2];
    stream_ = std::make_unique<EventStreamClient>(port_, token_, "page");
    ASSERT_TRUE(stream_->WaitFor("200 OK"));
    for (int i = 0; i < 200 && Rows("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Rows("session_start").size(), 1u);
  }

  void TearDown() override {
    if (!child_) return;
    httplib::Client client("127.0.0.1", port_);
    client.Post("/bridge/quit", {{"X-Velmarine-Token", token_}}, "", "text/plain");
    EXPECT_EQ(child_->Wait(20s), 0);
  }

  nlohmann::json Call(const std::string& method, const nlohmann::json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    nlohmann::json body = {{"id", ++call_id_}, {"method", method}, {"args", args}};
    auto res = client.Post("/bridge/call", {{"X-Velmarine-Token", token_}}, body.dump(), "application/json");
    if (!res) return nullptr;
    return nlohmann::json::parse(res->body);
  }

  // The records of the event stream so far, {"name", "payload"} each.
  std::vector<nlohmann::json> Events() {
    std::vector<nlohmann::json> events;
    std::istringstream in(stream_->received());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("data: ")) events.push_back(nlohmann::json::parse(line.substr(6)));
    }
    return events;
  }

  std::vector<nlohmann::json> Rows(const std::string& event) { return AuditRowsOf(home_.path(), event); }

  TempHome home_;
  FakeModelServer server_;
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<EventStreamClient> stream_;
  int port_ = 0;
  std::string token_;
  int call_id_ = 0;
};

TEST_F(ChatOverTheBridge, SendMessageStreamsTheAnswerAsEventsAndRecordsTheTurn) {
  server_.SetDefaultAnswer({"Try ", "`df -h`", "."});
  Start({{"VELMARINE_PROVIDER", "lmstudio"},
         {"VELMARINE_MODEL", "fake-model"},
         {"LMSTUDIO_HOST", server_.BaseURL(Vendor::kOpenAI)}});

  nlohmann::json reply = Call("services.LLMService.SendMessage", {"tab-7", "disk full?", "$ cp a b\nNo space left"});
  EXPECT_EQ(reply, nlohmann::json({{"id", call_id_}, {"result", nullptr}}));
  ASSERT_TRUE(stream_->WaitFor("\"llm:done\""));

  std::string answer;
  int64_t chunks = 0;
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
  EXPECT_EQ(asked[0]["session_id"], Rows("session_start")[0]["session_id"]);
  EXPECT_EQ(asked[0]["terminal_id"], "tab-7");
  EXPECT_EQ(asked[0]["content"], "disk full?");
  EXPECT_EQ(asked[0]["context_lines"], 2);
  EXPECT_EQ(asked[0]["scope_provider"], "lmstudio");
  // The answer is recorded before "llm:done" goes out.
  auto answered = Rows("ai_response");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["content"], "Try `df -h`.");
}

TEST_F(ChatOverTheBridge, FilterCommandsAndPreviewWorkOverTheBridge) {
  Start({{"VELMARINE_PROVIDER", "disabled"}});
  EXPECT_EQ(Call("services.LLMService.SendMessage", {"tab-1", "q", ""})["error"],
            "Velmarine LLM is disabled; re-enable it in Settings \u2192 LLM Config");
  EXPECT_EQ(Call("services.LLMService.FilterCommand", {"/filter add host db-\\d+ redact"})["result"],
            "Added filter pattern \"host\" (/db-\\d+/ redact).");
  EXPECT_EQ(Call("services.LLMService.FilterCommand", {"/filter list"})["result"],
            "Custom filter patterns:\n  - host: /db-\\d+/ (redact)\n");
  EXPECT_EQ(Call("services.LLMService.FilterText", {"ssh db-42 \x1b[1mnow\x1b[0m"})["result"],
            "ssh [REDACTED:host] now");
  EXPECT_EQ(Call("services.LLMService.FilterCommand", {"/filter remove host"})["result"],
            "Removed filter pattern \"host\".");
  EXPECT_EQ(Call("services.LLMService.GetRetrievalResources", nlohmann::json::array())["result"],
            nlohmann::json::parse(R"({"enabled":false,"claimed":false,"resources":[]})"));
  EXPECT_TRUE(Rows("user_message").empty());
}

}  // namespace
}  // namespace velmarine::testing
