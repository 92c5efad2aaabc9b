#include "services/capture/capture_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "services/config/config_file.h"
#include "tests/support/temp_home.h"

namespace velmarine::capture {
namespace {

using namespace std::chrono_literals;
using platform::Json;

// An adapter whose panes and texts the test sets; it counts what the manager asks.
class ScriptedAdapter : public TerminalAdapter {
 public:
  explicit ScriptedAdapter(std::string name, bool available = true) : name_(std::move(name)), available_(available) {}

  void SetPanes(std::vector<PaneInfo> panes) {
    std::lock_guard lock(mu_);
    panes_ = std::move(panes);
  }
  void SetContent(const std::string& id, std::string text) {
    std::lock_guard lock(mu_);
    content_[id] = std::move(text);
  }
  void FailDiscover(bool fail) { fail_discover_ = fail; }
  void SetCaptureDelay(std::chrono::milliseconds delay) { capture_delay_ = delay; }
  void SetDiscoverDelay(std::chrono::milliseconds delay) { discover_delay_ = delay; }
  // Captures then last until their context ends, as a tmux run does, and then succeed.
  void CaptureUntilContextEnds(bool until) { until_done_ = until; }
  int max_captures() const { return max_captures_; }
  int max_discovers() const { return max_discovers_; }
  int discovers() const { return discovers_; }
  int captures_running() const { return captures_running_; }
  int captures_started() const { return captures_started_; }
  std::set<std::thread::id> capture_threads() {
    std::lock_guard lock(mu_);
    return capture_threads_;
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mu_);
    return written_;
  }

  Result<std::string> Capture(const ContextPtr& ctx, const PaneInfo& pane) override {
    ++captures_started_;
    int now = ++captures_running_;
    max_captures_ = std::max(max_captures_.load(), now);
    {
      std::lock_guard lock(mu_);
      capture_threads_.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(capture_delay_.load());
    if (until_done_) ctx->Wait();
    --captures_running_;
    std::lock_guard lock(mu_);
    auto it = content_.find(pane.id);
    if (it == content_.end()) return Fail("no such pane");
    return it->second;
  }
  Status Close() override { return Ok(); }
  Result<std::vector<PaneInfo>> Discover(const ContextPtr& /*ctx*/) override {
    int now = ++discovers_running_;
    max_discovers_ = std::max(max_discovers_.load(), now);
    ++discovers_;
    std::this_thread::sleep_for(discover_delay_.load());
    --discovers_running_;
    if (fail_discover_) return Fail("listing broke");
    std::lock_guard lock(mu_);
    return panes_;
  }
  bool IsAvailable(const ContextPtr& /*ctx*/) override { return available_; }
  std::string Name() const override { return name_; }
  Status WriteInput(const ContextPtr& /*ctx*/, const PaneInfo& pane, std::string_view text) override {
    std::lock_guard lock(mu_);
    written_.push_back(pane.id + "|" + pane.adapter_type + "|" + std::string(text));
    return Ok();
  }

 private:
  const std::string name_;
  const bool available_;
  std::mutex mu_;
  std::vector<PaneInfo> panes_;
  std::map<std::string, std::string> content_;
  std::vector<std::string> written_;
  std::set<std::thread::id> capture_threads_;
  std::atomic<bool> fail_discover_{false};
  std::atomic<bool> until_done_{false};
  std::atomic<std::chrono::milliseconds> capture_delay_{0ms};
  std::atomic<std::chrono::milliseconds> discover_delay_{0ms};
  std::atomic<int> captures_started_{0};
  std::atomic<int> captures_running_{0};
  std::atomic<int> max_captures_{0};
  std::atomic<int> discovers_running_{0};
  std::atomic<int> max_discovers_{0};
  std::atomic<int> discovers_{0};
};

class OnboardingAdapter : public ScriptedAdapter, public OnboardingChecker {
 public:
  OnboardingAdapter() : ScriptedAdapter("atspi") {}
  bool OnboardingRequired(const ContextPtr& /*ctx*/) override { return true; }
};

struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> list;

  platform::EmitFn Fn() {
    return [this](const platform::WindowContextPtr& /*ctx*/, std::string_view name, Json payload) {
      std::lock_guard lock(mu);
      list.emplace_back(std::string(name), std::move(payload));
    };
  }
  std::vector<Json> Named(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (auto& [n, p] : list) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
};

PaneInfo Pane(const std::string& id, bool degraded = false) {
  return PaneInfo{.id = id,
                  .adapter_type = id.substr(0, id.find(':')),
                  .display_name = "name of " + id,
                  .degraded = degraded,
                  .degraded_msg = degraded ? "cannot read" : ""};
}

config::AppConfig Config(int64_t polling_ms) {
  config::AppConfig cfg;
  cfg.atspi_polling_ms = polling_ms;
  return cfg;
}

// A started manager over the given adapters whose poll loop stays out of the way
// (first tick after five seconds), so passes are the test's ForceCapture calls.
struct Harness {
  Events events;
  std::unique_ptr<CaptureManager> manager;
  config::AppConfig cfg = Config(5000);

  explicit Harness(std::vector<std::shared_ptr<TerminalAdapter>> adapters,
                   const ContextPtr& parent = Context::Background()) {
    manager = std::make_unique<CaptureManager>(std::move(adapters), events.Fn());
    manager->set_load_config([this]() -> Result<config::AppConfig> { return cfg; });
    manager->Startup(nullptr, parent);
  }
};

TEST(CaptureManager, PollIntervalComesFromTheConfigurationWithinItsRange) {
  struct Case {
    std::optional<int64_t> ms;  // nullopt: the configuration does not load
    std::chrono::milliseconds want;
  };
  for (const Case& c :
       {Case{99, 500ms}, Case{5001, 500ms}, Case{100, 100ms}, Case{5000, 5000ms}, Case{std::nullopt, 500ms}}) {
    CaptureManager manager({}, nullptr);
    manager.set_load_config([&]() -> Result<config::AppConfig> {
      if (!c.ms) return Fail("config.yaml: broken");
      return Config(*c.ms);
    });
    manager.Startup(nullptr, Context::Background());
    EXPECT_EQ(manager.poll_interval(), c.want) << (c.ms ? *c.ms : -1);
  }
}

TEST(CaptureManager, FirstPassListsTabsAndSendsEveryPaneOnceUntilItChanges) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux");
  auto console = std::make_shared<ScriptedAdapter>("windows");
  tmux->SetPanes({Pane("tmux:%1"), Pane("tmux:%2", /*degraded=*/true)});
  tmux->SetContent("tmux:%1", "");
  tmux->SetContent("tmux:%2", "never read");
  console->SetPanes({Pane("windows:7")});
  console->SetContent("windows:7", "C:\\>");
  Harness h({tmux, console});

  h.manager->ForceCapture();
  auto tabs = h.events.Named("terminal:tabs");
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].dump(), R"({"tabs":[{"id":"tmux:%1","name":"name of tmux:%1"},)"
                            R"({"id":"tmux:%2","name":"name of tmux:%2","degraded":true,"degradedMsg":"cannot read"},)"
                            R"({"id":"windows:7","name":"name of windows:7"}]})");
  auto updates = h.events.Named("terminal:update");
  ASSERT_EQ(updates.size(), 2u) << "an empty pane is sent once; a degraded one never";
  std::set<std::string> ids;
  for (const Json& u : updates) ids.insert(u["paneId"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"tmux:%1", "windows:7"}));

  h.manager->ForceCapture();
  EXPECT_EQ(h.events.Named("terminal:update").size(), 2u) << "identical content is not sent again";
  EXPECT_EQ(h.events.Named("terminal:tabs").size(), 1u);

  console->SetContent("windows:7", "C:\\> dir");
  h.manager->ForceCapture();
  updates = h.events.Named("terminal:update");
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[2].dump(), R"({"paneId":"windows:7","content":"C:\\> dir"})");
}

TEST(CaptureManager, PaneMissingTwiceKeepsItsStateAndThreeTimesIsRemoved) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux");
  tmux->SetPanes({Pane("tmux:%1"), Pane("tmux:%2")});
  tmux->SetContent("tmux:%1", "one");
  tmux->SetContent("tmux:%2", "two");
  Harness h({tmux});
  h.manager->ForceCapture();
  ASSERT_EQ(h.events.Named("terminal:update").size(), 2u);

  tmux->SetPanes({Pane("tmux:%1")});
  h.manager->ForceCapture();
  h.manager->ForceCapture();
  tmux->SetPanes({Pane("tmux:%1"), Pane("tmux:%2")});
  h.manager->ForceCapture();
  EXPECT_EQ(h.events.Named("terminal:tabs").size(), 1u);
  EXPECT_EQ(h.events.Named("terminal:update").size(), 2u);

  tmux->SetPanes({Pane("tmux:%1")});
  for (int i = 0; i < 3; ++i) h.manager->ForceCapture();
  auto tabs = h.events.Named("terminal:tabs");
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[1].dump(), R"({"tabs":[{"id":"tmux:%1","name":"name of tmux:%1"}]})");

  // Back after removal: a new pane again, its content sent anew.
  tmux->SetPanes({Pane("tmux:%1"), Pane("tmux:%2")});
  h.manager->ForceCapture();
  EXPECT_EQ(h.events.Named("terminal:tabs").size(), 3u);
  EXPECT_EQ(h.events.Named("terminal:update").size(), 3u);
}

TEST(CaptureManager, FailedDiscoveryIsLoggedAndItsPanesStartMissing) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux");
  tmux->SetPanes({Pane("tmux:%1")});
  tmux->SetContent("tmux:%1", "x");
  std::mutex log_mu;
  std::vector<std::string> lines;
  Harness h({tmux});
  h.manager->set_log(CaptureLog([&](LogLevel level, std::string_view message, const LogAttrs& attrs) {
    std::string line = (level == LogLevel::kError ? "ERROR " : "DEBUG ") + std::string(message);
    for (const auto& [k, v] : attrs) line += " " + k + "=" + v;
    std::lock_guard lock(log_mu);
    lines.push_back(line);
  }));
  h.manager->ForceCapture();
  tmux->FailDiscover(true);
  for (int i = 0; i < 3; ++i) h.manager->ForceCapture();
  EXPECT_EQ(h.events.Named("terminal:tabs").size(), 2u);
  std::lock_guard lock(log_mu);
  std::vector<std::string> want = {
      "DEBUG capture panes discovered component=capture count=1 panes=tmux:%1",
      "DEBUG capture pane discovered component=capture pane=tmux:%1",
      "DEBUG capture starting component=capture pane=tmux:%1",
      "DEBUG capture finished component=capture pane=tmux:%1 err=",
      "ERROR capture discover failed component=capture adapter=tmux err=listing broke",
      "ERROR capture discover failed component=capture adapter=tmux err=listing broke",
      "ERROR capture discover failed component=capture adapter=tmux err=listing broke",
      "DEBUG capture pane removed component=capture pane=tmux:%1",
  };
  EXPECT_EQ(lines, want);
}

// An adapter with ten panes whose captures take delay each.
std::shared_ptr<ScriptedAdapter> TenSlowPanes(std::chrono::milliseconds delay) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux");
  std::vector<PaneInfo> panes;
  for (int i = 0; i < 10; ++i) {
    panes.push_back(Pane("tmux:%" + std::to_string(i)));
    tmux->SetContent(panes.back().id, "pane " + std::to_string(i));
  }
  tmux->SetPanes(panes);
  tmux->SetCaptureDelay(delay);
  return tmux;
}

TEST(CaptureManager, AtMostFourCapturesRunAtOnce) {
  auto tmux = TenSlowPanes(50ms);
  Harness h({tmux});
  std::thread other([&] { h.manager->ForceCapture(); });
  h.manager->ForceCapture();
  other.join();
  EXPECT_EQ(tmux->max_captures(), 4);
  EXPECT_EQ(h.events.Named("terminal:update").size(), 10u);
}

TEST(CaptureManager, PassesShareFourThreadsThatOutliveThem) {
  auto tmux = TenSlowPanes(10ms);
  Harness h({tmux});
  for (int i = 0; i < 3; ++i) {
    tmux->SetContent("tmux:%0", "pass " + std::to_string(i));
    std::thread other([&] { h.manager->ForceCapture(); });
    h.manager->ForceCapture();
    other.join();
  }
  // Six passes of ten captures; a thread per capture would have shown ten at once.
  std::set<std::thread::id> threads = tmux->capture_threads();
  EXPECT_LE(threads.size(), 4u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_EQ(h.events.Named("terminal:update").size(), 12u) << "ten first contents, then pane 0 twice more";
}

TEST(CaptureManager, StoppingMidPassDeliversTheRunningCapturesAndStartsNoMore) {
  struct Case {
    const char* name;
    bool shut_down;  // false: the parent context is cancelled instead
  };
  for (const Case& c : {Case{"parent cancelled", false}, Case{"Shutdown", true}}) {
    auto tmux = TenSlowPanes(0ms);
    tmux->CaptureUntilContextEnds(true);
    auto parent = Context::WithCancel(Context::Background());
    Harness h({tmux}, parent);
    auto pass = std::async(std::launch::async, [&] { h.manager->ForceCapture(); });
    for (auto end = std::chrono::steady_clock::now() + 10s;
         tmux->captures_running() < 4 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(tmux->captures_running(), 4) << c.name;
    if (c.shut_down) {
      h.manager->Shutdown();
    } else {
      parent->Cancel();
    }
    ASSERT_EQ(pass.wait_for(10s), std::future_status::ready) << c.name << ": the pass hangs";
    // The four running captures deliver; the six queued behind them never reach the adapter.
    EXPECT_EQ(h.events.Named("terminal:update").size(), 4u) << c.name;
    EXPECT_EQ(tmux->captures_started(), 4) << c.name;

    tmux->SetContent("tmux:%0", "changed");
    auto later = std::async(std::launch::async, [&] { h.manager->ForceCapture(); });
    ASSERT_EQ(later.wait_for(10s), std::future_status::ready) << c.name << ": a later pass hangs";
    EXPECT_EQ(tmux->captures_started(), 4) << c.name << ": nothing is captured once stopped";
    EXPECT_EQ(h.events.Named("terminal:update").size(), 4u) << c.name;
  }
}

TEST(CaptureManager, PollLoopPassesNeverOverlap) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux");
  tmux->SetDiscoverDelay(250ms);
  Events events;
  CaptureManager manager({tmux}, events.Fn());
  manager.set_load_config([]() -> Result<config::AppConfig> { return Config(100); });
  auto parent = Context::WithCancel(Context::Background());
  manager.Startup(nullptr, parent);
  std::this_thread::sleep_for(1200ms);
  parent->Cancel();
  manager.Shutdown();
  EXPECT_GE(tmux->discovers(), 2);
  EXPECT_EQ(tmux->max_discovers(), 1);
}

TEST(CaptureManager, RebuiltPipelineRedactsTheNextPass) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux");
  tmux->SetPanes({Pane("tmux:%1")});
  tmux->SetContent("tmux:%1", "host db-prod-7 up");
  Harness h({tmux});
  h.manager->ForceCapture();
  h.cfg.custom_patterns =
      std::vector<config::CustomPattern>{{.name = "host", .regex = "db-[a-z]+-\\d+", .action = "redact"}};
  h.manager->RebuildFilterPipeline();
  h.manager->ForceCapture();
  auto updates = h.events.Named("terminal:update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["content"], "host db-prod-7 up");
  EXPECT_EQ(updates[1]["content"], "host [REDACTED:host] up");
}

// The error-level lines a manager logs, as "message err=...".
struct ErrorLines {
  std::mutex mu;
  std::vector<std::string> lines;

  CaptureLog Log() {
    return CaptureLog([this](LogLevel level, std::string_view message, const LogAttrs& attrs) {
      if (level != LogLevel::kError) return;
      std::string line(message);
      for (const auto& [k, v] : attrs) {
        if (k == "err") line += " err=" + v;
      }
      std::lock_guard lock(mu);
      lines.push_back(std::move(line));
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
};

TEST(CaptureManager, UnusablePatternsLeaveTheBuiltInFiltersAndAreLoggedOncePerFailure) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux");
  tmux->SetPanes({Pane("tmux:%1")});
  tmux->SetContent("tmux:%1", "host db-prod-7 up");
  Events events;
  ErrorLines log;
  std::mutex cfg_mu;
  Result<config::AppConfig> cfg = Config(5000);
  auto set = [&](Result<config::AppConfig> next) {
    std::lock_guard lock(cfg_mu);
    cfg = std::move(next);
  };
  auto patterns = [](std::string regex) {
    config::AppConfig c = Config(5000);
    c.custom_patterns =
        std::vector<config::CustomPattern>{{.name = "host", .regex = std::move(regex), .action = "redact"}};
    return c;
  };
  set(patterns("("));
  CaptureManager manager({tmux}, events.Fn());
  manager.set_load_config([&] {
    std::lock_guard lock(cfg_mu);
    return cfg;
  });
  manager.set_log(log.Log());
  manager.Startup(nullptr, Context::Background());
  const std::string logged = "capture custom patterns not applied err=custom redaction patterns are not applied: ";
  EXPECT_EQ(log.Take(), std::vector<std::string>{logged + "custom filter \"host\": invalid regex: missing ): ("});

  // Captures go on, without the custom patterns.
  manager.ForceCapture();
  auto updates = events.Named("terminal:update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["content"], "host db-prod-7 up");

  struct Step {
    Result<config::AppConfig> cfg;
    std::vector<std::string> logged;  // by the rebuild
  };
  std::vector<Step> steps;
  steps.push_back({patterns("("), {}});  // the same failure again: nothing new to say
  steps.push_back({patterns("db-[a-z"), {logged + "custom filter \"host\": invalid regex: missing ]: [a-z"}});
  steps.push_back({Fail("config.yaml: not a regular file"), {logged + "config.yaml: not a regular file"}});
  steps.push_back({Fail("config.yaml: not a regular file"), {}});
  steps.push_back({patterns("db-[a-z]+-\\d+"), {}});  // usable again: nothing to report
  steps.push_back({patterns("("), {logged + "custom filter \"host\": invalid regex: missing ): ("}});
  for (size_t i = 0; i < steps.size(); ++i) {
    set(steps[i].cfg);
    manager.RebuildFilterPipeline();
    EXPECT_EQ(log.Take(), steps[i].logged) << "step " << i;
    if (i == 4) {
      manager.ForceCapture();
      updates = events.Named("terminal:update");
      ASSERT_EQ(updates.size(), 2u);
      EXPECT_EQ(updates[1]["content"], "host [REDACTED:host] up") << "the usable patterns apply from the next pass";
    }
  }
  manager.Shutdown();
}

TEST(CaptureManager, ByDefaultAnUnreadableConfigYamlIsReportedNotTakenForNoPatterns) {
  velmarine::testing::TempHome home;
  std::filesystem::create_directories(config::ConfigFilePath());
  auto tmux = std::make_shared<ScriptedAdapter>("tmux");
  tmux->SetPanes({Pane("tmux:%1")});
  tmux->SetContent("tmux:%1", "still captured");
  Events events;
  ErrorLines log;
  CaptureManager manager({tmux}, events.Fn());
  manager.set_log(log.Log());
  manager.Startup(nullptr, Context::Background());
  EXPECT_EQ(log.Take(), std::vector<std::string>{"capture custom patterns not applied err=custom redaction patterns "
                                                 "are not applied: " +
                                                 config::ConfigFilePath() + ": not a regular file"});
  EXPECT_EQ(manager.poll_interval(), 500ms);
  manager.ForceCapture();
  auto updates = events.Named("terminal:update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["content"], "still captured");
  manager.Shutdown();
}

TEST(CaptureManager, StatusAndRoutingFollowTheActiveAdapters) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux", /*available=*/false);
  auto console = std::make_shared<ScriptedAdapter>("windows");
  auto atspi = std::make_shared<OnboardingAdapter>();
  CaptureManager before({tmux, console}, nullptr);
  EXPECT_EQ(before.WriteInput("windows:1", "x").error().message(), "adapter windows is not active");
  EXPECT_EQ(before.GetWindowsContent("windows:1").error().message(), "windowsAdapter not found or not active");

  Harness h({tmux, console, atspi});
  EXPECT_EQ(
      h.manager->GetAdapterStatus(),
      (std::vector<AdapterStatusInfo>{
          {.name = "tmux", .status = "unavailable", .message = ""},
          {.name = "windows", .status = "active", .message = ""},
          {.name = "atspi",
           .status = "onboarding",
           .message = "Enable accessibility: gsettings set org.gnome.desktop.interface toolkit-accessibility true"}}));
  EXPECT_EQ(h.manager->WriteInput("tmux:%1", "ls").error().message(), "adapter tmux is not active");
  EXPECT_EQ(h.manager->WriteInput("ssh:abc", "ls").error().message(), "unknown adapter for tabId: ssh:abc");
  EXPECT_TRUE(h.manager->WriteInput("windows:12", "dir\n").has_value());
  EXPECT_TRUE(h.manager->WriteInput("atspi:3", "x").has_value());
  EXPECT_EQ(console->written(), (std::vector<std::string>{"windows:12|windows|dir\n"}));
  EXPECT_EQ(h.manager->GetWindowsContent("windows:1").error().message(), "windowsAdapter not found or not active")
      << "the scripted adapters have no console capability";
}

TEST(CaptureManager, WithoutAvailableAdaptersPassesDoNothing) {
  auto tmux = std::make_shared<ScriptedAdapter>("tmux", false);
  auto console = std::make_shared<ScriptedAdapter>("windows", false);
  Harness h({tmux, console});
  h.manager->ForceCapture();
  EXPECT_EQ(tmux->discovers() + console->discovers(), 0);
  EXPECT_TRUE(h.events.list.empty());
  for (const AdapterStatusInfo& s : h.manager->GetAdapterStatus()) EXPECT_EQ(s.status, "unavailable");
  EXPECT_EQ(h.manager->WriteInput("atspi:1", "x").error().message(), "adapter atspi is not active");
}

TEST(CaptureManager, HashIsFnv1a) {
  EXPECT_EQ(HashContent(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(HashContent("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(HashContent("foobar"), 0x85944171f73967e8ULL);
}

}  // namespace
}  // namespace velmarine::capture
