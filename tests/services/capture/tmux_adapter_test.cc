#include "services/capture/tmux_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "services/capture/capture_manager.h"
#include "tests/services/capture/long_keys.h"
#include "tests/support/tmux_server.h"

namespace velmarine::capture {
namespace {

using namespace std::chrono_literals;
using testing::TmuxServer;
using Transport = TmuxAdapter::Transport;

// Every test of this suite runs once through the control-mode client and once with a
// tmux process per command: both must give the same results. An adapter that gave up on
// control mode would say so in its log, which fails the test.
class TmuxTransports : public ::testing::TestWithParam<Transport> {
 protected:
  void TearDown() override {
    std::lock_guard lock(mu_);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
  }
  CaptureLog Log() {
    return CaptureLog([this](LogLevel level, std::string_view message, const LogAttrs&) {
      std::lock_guard lock(mu_);
      if (level == LogLevel::kError) errors_.emplace_back(message);
    });
  }

 private:
  std::mutex mu_;
  std::vector<std::string> errors_;
};

INSTANTIATE_TEST_SUITE_P(Both, TmuxTransports,
                         ::testing::Values(Transport::kControlClient, Transport::kProcessPerCommand),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param == Transport::kControlClient ? "ControlClient" : "ProcessPerCommand";
                         });

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The pane's captured text once it contains needle (or after five seconds).
std::string CaptureWhen(TmuxAdapter& tmux, const PaneInfo& pane, std::string_view needle) {
  std::string text;
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    auto got = tmux.Capture(Context::Background(), pane);
    if (got.has_value()) text = *got;
    if (text.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  return text;
}

TEST_P(TmuxTransports, NoServerMeansNoPanes) {
  TmuxServer server;
  TmuxAdapter tmux(GetParam(), Log());
  auto panes = tmux.Discover(Context::Background());
  ASSERT_TRUE(panes.has_value()) << panes.error().message();
  EXPECT_TRUE(panes->empty());
  EXPECT_FALSE(tmux.IsAvailable(Context::Background()));
}

TEST_P(TmuxTransports, DiscoversCapturesRedactsAndTypesIntoRealPanes) {
  TmuxServer server;
  ASSERT_NE(TmuxServer::Tmux({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24", "sh"}), "x");
  TmuxServer::Tmux({"new-window", "-d", "-t", "work:2", "sh"});
  TmuxAdapter tmux(GetParam(), Log());
  ASSERT_TRUE(tmux.IsAvailable(Context::Background()));
  auto panes = tmux.Discover(Context::Background());
  ASSERT_TRUE(panes.has_value()) << panes.error().message();
  ASSERT_EQ(panes->size(), 2u);
  EXPECT_EQ((*panes)[0].display_name, "work:0.0");
  EXPECT_EQ((*panes)[1].display_name, "work:2.0");
  EXPECT_TRUE((*panes)[1].id.starts_with("tmux:%")) << (*panes)[1].id;
  EXPECT_EQ((*panes)[1].adapter_type, "tmux");

  const PaneInfo& pane = (*panes)[1];
  ASSERT_TRUE(tmux.WriteInput(Context::Background(), pane, "printf 'key AKIA%s sum %d\\n' ABCDEFGHIJKLMNOP $((2+3))\n")
                  .has_value());
  std::string text = CaptureWhen(tmux, pane, "sum 5");
  EXPECT_NE(text.find("key [REDACTED:aws-access-key-id] sum 5"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n') << "trailing line feeds are removed";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// A key longer than the pane is wide is printed over several rows; the capture joins them
// into the printed line, so the key is redacted whole and no piece of it is left.
TEST_P(TmuxTransports, KeysWrappedOverRowsOfANarrowPaneAreRedactedWhole) {
  for (int width : {40, 80}) {
    TmuxServer server;
    std::vector<std::string> args = {"new-session", "-d", "-s", "keys", "-x", std::to_string(width), "-y", "40"};
    const auto keys = testing::LongKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
      args.insert(args.end(), {"-e", "KEY" + std::to_string(i) + "=" + keys[i].secret});
    }
    args.emplace_back("sh");
    TmuxServer::Tmux(args);
    TmuxAdapter tmux(GetParam(), Log());
    auto panes = tmux.Discover(Context::Background());
    ASSERT_TRUE(panes.has_value() && panes->size() == 1u);
    const PaneInfo& pane = (*panes)[0];
    ASSERT_TRUE(
        tmux.WriteInput(Context::Background(), pane,
                        "for k in \"$KEY0\" \"$KEY1\" \"$KEY2\"; do echo \"key: $k\"; done; echo done-$((1+1))\n")
            .has_value());
    std::string text = CaptureWhen(tmux, pane, "done-2");
    std::vector<std::string> lines = Lines(text);
    for (const auto& key : keys) {
      EXPECT_EQ(testing::LeakedPiece(text, key.secret), "") << width << " columns, " << key.kind << ":\n" << text;
      EXPECT_NE(std::find(lines.begin(), lines.end(), "key: [REDACTED:" + key.kind + "]"), lines.end())
          << width << " columns, " << key.kind << ":\n"
          << text;
    }
  }
}

// Joined lines are the printed ones: a long line is one line, a line exactly as wide as the
// pane stays apart from the next, and the blanks a line ends in are removed.
TEST_P(TmuxTransports, CapturedLinesAreThePrintedLines) {
  TmuxServer server;
  TmuxServer::Tmux({"new-session", "-d", "-s", "lines", "-x", "40", "-y", "30", "sh"});
  TmuxAdapter tmux(GetParam(), Log());
  auto panes = tmux.Discover(Context::Background());
  ASSERT_TRUE(panes.has_value() && panes->size() == 1u);
  const PaneInfo& pane = (*panes)[0];
  ASSERT_TRUE(tmux.WriteInput(Context::Background(), pane,
                              "clear; printf '%0100d\\n%040d\\nnext\\nblanks   \\n' 7 5; echo end-$((2*3))\n")
                  .has_value());
  std::string text = CaptureWhen(tmux, pane, "end-6");
  std::vector<std::string> lines = Lines(text);
  auto at = std::find(lines.begin(), lines.end(), std::string(99, '0') + "7");
  ASSERT_NE(at, lines.end()) << text;
  std::vector<std::string> want = {std::string(99, '0') + "7", std::string(39, '0') + "5", "next", "blanks", "end-6"};
  ASSERT_GE(lines.end() - at, 5) << text;
  EXPECT_EQ(std::vector<std::string>(at, at + 5), want) << text;
  for (const std::string& line : lines) EXPECT_FALSE(line.ends_with(' ')) << "[" << line << "]";
}

TEST_P(TmuxTransports, SendKeysToAGonePaneNamesThePane) {
  TmuxServer server;
  TmuxServer::Tmux({"new-session", "-d", "-s", "s", "sh"});
  TmuxAdapter tmux(GetParam(), Log());
  Status sent = tmux.WriteInput(Context::Background(), PaneInfo{.id = "tmux:%99"}, "ls");
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().message().starts_with("send-keys failed for pane tmux:%99: exit status 1"))
      << sent.error().message();
}

// Typed text that looks like options of send-keys ("-V" prints tmux's version, "-t"
// names another pane) reaches the pane as text.
TEST_P(TmuxTransports, TypedTextStartingWithADashIsTypedNotParsed) {
  TmuxServer server;
  // Without the terminal's echo only cat writes to the pane, so its lines come in the
  // order they were typed however the typing and the reading interleave.
  ASSERT_NE(TmuxServer::Tmux({"new-session", "-d", "-s", "s", "-x", "80", "-y", "24", "stty -echo; echo ready; cat"}),
            "x");
  TmuxAdapter tmux(GetParam(), Log());
  auto panes = tmux.Discover(Context::Background());
  ASSERT_TRUE(panes.has_value()) << panes.error().message();
  ASSERT_EQ(panes->size(), 1u);
  const PaneInfo& pane = (*panes)[0];
  const std::vector<std::string> texts = {"-V", "-la", "--", "-t %0 x", "-H 41"};
  ASSERT_EQ(CaptureWhen(tmux, pane, "ready"), "ready");
  for (const std::string& text : texts) {
    Status typed = tmux.WriteInput(Context::Background(), pane, text + "\n");
    EXPECT_TRUE(typed.has_value()) << text << ": " << (typed.has_value() ? "" : typed.error().message());
  }
  std::string screen = CaptureWhen(tmux, pane, "-H 41");
  std::string want = "ready\n";
  for (const std::string& text : texts) want += text + "\n";
  EXPECT_EQ(screen, Trim(want)) << screen;
}

TEST(TmuxAdapter, RunsTmuxWithTheseArgumentLists) {
  std::vector<std::vector<std::string>> calls;
  TmuxAdapter tmux([&](const ContextPtr& /*ctx*/, const std::vector<std::string>& argv) -> Result<ProcessResult> {
    calls.push_back(argv);
    // A listing with a short line, an empty one and a line with an extra field.
    return ProcessResult{
        .exit_code = 0, .stdout_text = "%1\twork\t2\t0\n%2\tbad\t1\n\n%3\tx\t0\t1\textra\n\n", .stderr_text = ""};
  });
  auto panes = tmux.Discover(Context::Background());
  ASSERT_TRUE(panes.has_value());
  ASSERT_EQ(panes->size(), 2u);
  EXPECT_EQ((*panes)[0].id, "tmux:%1");
  EXPECT_EQ((*panes)[0].display_name, "work:2.0");
  EXPECT_EQ((*panes)[1].display_name, "x:0.1");
  (void)tmux.Capture(Context::Background(), PaneInfo{.id = "tmux:%5"});
  (void)tmux.WriteInput(Context::Background(), PaneInfo{.id = "%6"}, "");
  std::vector<std::vector<std::string>> want = {
      {"tmux", "list-panes", "-a", "-F", "#{pane_id}\t#{session_name}\t#{window_index}\t#{pane_index}"},
      {"tmux", "capture-pane", "-p", "-J", "-t", "%5"},
      {"tmux", "send-keys", "-l", "-t", "%6", "--", ""},
  };
  EXPECT_EQ(calls, want);
}

TEST_P(TmuxTransports, KilledPaneLeavesTheTabListAfterThreePasses) {
  TmuxServer server;
  TmuxServer::Tmux({"new-session", "-d", "-s", "ops", "sh"});
  std::string doomed = Trim(TmuxServer::Tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", "ops", "sh"}));
  ASSERT_FALSE(doomed.empty());
  std::mutex mu;
  std::vector<platform::Json> tabs;
  CaptureManager manager({std::make_shared<TmuxAdapter>(GetParam(), Log())},
                         [&](const platform::WindowContextPtr&, std::string_view name, platform::Json payload) {
                           std::lock_guard lock(mu);
                           if (name == "terminal:tabs") tabs.push_back(std::move(payload));
                         });
  // The slowest poll the configuration allows, so that on a busy machine the passes
  // counted here are the forced ones.
  manager.set_load_config([]() -> Result<config::AppConfig> {
    config::AppConfig cfg;
    cfg.atspi_polling_ms = 5000;
    return cfg;
  });
  manager.Startup(nullptr, Context::Background());
  manager.ForceCapture();
  TmuxServer::Tmux({"kill-pane", "-t", doomed});
  for (int i = 0; i < 2; ++i) manager.ForceCapture();
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0]["tabs"].size(), 2u);
  }
  manager.ForceCapture();
  manager.Shutdown();
  std::lock_guard lock(mu);
  ASSERT_EQ(tabs.size(), 2u);
  ASSERT_EQ(tabs[1]["tabs"].size(), 1u);
  EXPECT_NE(tabs[1]["tabs"][0]["id"], "tmux:" + doomed);
}

}  // namespace
}  // namespace velmarine::capture
