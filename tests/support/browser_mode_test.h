// A test fixture that runs the real executable in browser mode on a private HOME, with
// a page listening on the event stream: calls go over real HTTP, events are read from
// the stream, audit rows from the files the run leaves.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/audit_rows.h"
#include "tests/support/child_process.h"
#include "tests/support/event_stream_client.h"
#include "tests/support/temp_home.h"

namespace velmarine::testing {

class BrowserModeTest : public ::testing::Test {
 protected:
  // Starts binary with --serve and env over this process's environment (HOME is the
  // test's), opens the page's event stream and waits until the session has started.
  void Start(const std::string& binary, std::map<std::string, std::string> env) {
    using namespace std::chrono_literals;
    env["HOME"] = home_.path();
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{binary, "--serve"}, env);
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
    client.Post("/bridge/quit", {{"X-Velmarine-Token", token_}}, "", "application/json");
    EXPECT_EQ(child_->Wait(std::chrono::seconds(20)), 0);
  }

  // The reply to one call as the bridge sent it: {"id", "result"} or {"id", "error"};
  // empty when none came.
  std::string CallText(const std::string& method, const nlohmann::json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    nlohmann::json body = {{"id", ++call_id_}, {"method", method}, {"args", args}};
    auto res = client.Post("/bridge/call", {{"X-Velmarine-Token", token_}}, body.dump(), "application/json");
    return res ? res->body : "";
  }

  // The reply to one call, parsed; null when none came.
  nlohmann::json Call(const std::string& method, const nlohmann::json& args) {
    std::string text = CallText(method, args);
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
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
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<EventStreamClient> stream_;
  int port_ = 0;
  std::string token_;
  int call_id_ = 0;
};

}  // namespace velmarine::testing
