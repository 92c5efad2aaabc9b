#include "services/capture/capture_manager.h"

#include <utility>

#include "base/format.h"
#include "services/config/config_file.h"
#include "services/llm/filter/custom_filter_pipeline.h"

namespace velmarine::capture {
namespace {

constexpr int kMissesBeforeRemoval = 3;
constexpr int64_t kMinPollMs = 100;
constexpr int64_t kMaxPollMs = 5000;
constexpr char kOnboardingMessage[] =
    "Enable accessibility: gsettings set org.gnome.desktop.interface toolkit-accessibility true";

std::string ErrText(const Status& status) {
  return status.has_value() ? std::string() : status.error().message();
}

}  // namespace

void to_json(platform::Json& json, const TabInfo& tab) {
  json = platform::Json::object();
  json["id"] = tab.id;
  json["name"] = tab.name;
  if (tab.degraded) json["degraded"] = true;
  if (!tab.degraded_msg.empty()) json["degradedMsg"] = tab.degraded_msg;
}

void to_json(platform::Json& json, const AdapterStatusInfo& info) {
  json = platform::Json{{"name", info.name}, {"status", info.status}, {"message", info.message}};
}

uint64_t HashContent(std::string_view text) {
  uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

CaptureManager::CaptureManager(std::vector<std::shared_ptr<TerminalAdapter>> adapters, platform::EmitFn emit)
    : adapters_(std::move(adapters)), emit_(std::move(emit)), load_config_([] { return config::LoadAppConfig(); }) {}

CaptureManager::~CaptureManager() {
  Shutdown();
}

void CaptureManager::Startup(const platform::WindowContextPtr& window, const ContextPtr& parent) {
  ContextPtr ctx = Context::WithCancel(parent ? parent : Context::Background());
  std::vector<std::shared_ptr<TerminalAdapter>> active;
  for (const auto& adapter : adapters_) {
    if (adapter->IsAvailable(ctx)) active.push_back(adapter);
  }
  {
    std::lock_guard lock(active_mu_);
    window_ = window;
    ctx_ = ctx;
    active_ = std::move(active);
  }
  RebuildFilterPipeline();
  poll_interval_ = std::chrono::milliseconds(500);
  if (auto cfg = load_config_(); cfg.has_value()) {
    if (cfg->atspi_polling_ms >= kMinPollMs && cfg->atspi_polling_ms <= kMaxPollMs) {
      poll_interval_ = std::chrono::milliseconds(cfg->atspi_polling_ms);
    }
  }
  stop_on_done_ = ctx->OnDone([this] {
    {
      std::lock_guard lock(tick_mu_);
      stopping_ = true;
    }
    tick_cv_.notify_all();
  });
  ticker_ = std::thread([this] { TickerLoop(); });
  poller_ = std::thread([this] { PollLoop(); });
}

void CaptureManager::Shutdown() {
  ContextPtr ctx;
  {
    std::lock_guard lock(active_mu_);
    ctx = ctx_;
  }
  if (ctx) ctx->Cancel();
  if (ticker_.joinable()) ticker_.join();
  if (poller_.joinable()) poller_.join();
  stop_on_done_.reset();
}

void CaptureManager::TickerLoop() {
  ContextPtr ctx;
  {
    std::lock_guard lock(active_mu_);
    ctx = ctx_;
  }
  auto next = std::chrono::steady_clock::now() + poll_interval_;
  while (!ctx->WaitFor(next - std::chrono::steady_clock::now())) {
    {
      std::lock_guard lock(tick_mu_);
      tick_pending_ = true;
    }
    tick_cv_.notify_all();
    next += poll_interval_;
  }
}

void CaptureManager::PollLoop() {
  while (true) {
    {
      std::unique_lock lock(tick_mu_);
      tick_cv_.wait(lock, [&] { return tick_pending_ || stopping_; });
      if (stopping_) return;
      tick_pending_ = false;
    }
    RunPass();
  }
}

std::vector<std::shared_ptr<TerminalAdapter>> CaptureManager::Active() const {
  std::lock_guard lock(active_mu_);
  return active_;
}

void CaptureManager::Emit(std::string_view name, platform::Json payload) const {
  platform::WindowContextPtr window;
  {
    std::lock_guard lock(active_mu_);
    window = window_;
  }
  if (emit_) emit_(window, name, std::move(payload));
}

void CaptureManager::ForceCapture() {
  RunPass();
}

void CaptureManager::RunPass() {
  std::vector<std::shared_ptr<TerminalAdapter>> active;
  ContextPtr ctx;
  {
    std::lock_guard lock(active_mu_);
    active = active_;
    ctx = ctx_;
  }
  if (active.empty()) return;

  // 1. Discovery.
  std::vector<PaneInfo> panes;
  for (const auto& adapter : active) {
    auto found = adapter->Discover(ctx);
    if (!found.has_value()) {
      log_.Error("capture discover failed", {{"adapter", adapter->Name()}, {"err", found.error().message()}});
      continue;
    }
    for (PaneInfo& pane : *found) panes.push_back(std::move(pane));
  }
  std::map<std::string, const PaneInfo*> by_id;
  if (!panes.empty()) {
    std::string ids;
    for (const PaneInfo& pane : panes) {
      if (!ids.empty()) ids += ' ';
      ids += pane.id;
      by_id[pane.id] = &pane;
    }
    log_.Debug("capture panes discovered", {{"count", std::to_string(panes.size())}, {"panes", ids}});
  }

  // 2. Bookkeeping.
  bool tabs_changed = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, pane] : by_id) {
      if (!panes_.contains(id)) {
        log_.Debug("capture pane discovered", {{"pane", id}});
        panes_[id] = PaneState{};
        tabs_changed = true;
      }
    }
    for (auto it = panes_.begin(); it != panes_.end();) {
      if (by_id.contains(it->first)) {
        it->second.miss_count = 0;
        ++it;
        continue;
      }
      if (++it->second.miss_count >= kMissesBeforeRemoval) {
        log_.Debug("capture pane removed", {{"pane", it->first}});
        it = panes_.erase(it);
        tabs_changed = true;
        continue;
      }
      ++it;
    }
  }

  // 3. The tab list.
  if (tabs_changed) {
    platform::Json tabs = platform::Json::array();
    for (const PaneInfo& pane : panes) {
      tabs.push_back(TabInfo{
          .id = pane.id, .name = pane.display_name, .degraded = pane.degraded, .degraded_msg = pane.degraded_msg});
    }
    Emit("terminal:tabs", platform::Json{{"tabs", std::move(tabs)}});
  }

  // 4. and 5. Capture, at most four at once across the program.
  std::map<std::string, std::shared_ptr<TerminalAdapter>> by_name;
  for (const auto& adapter : active) by_name[adapter->Name()] = adapter;
  std::mutex results_mu;
  std::vector<CaptureResult> results;
  std::vector<std::thread> tasks;
  for (const PaneInfo& pane : panes) {
    if (pane.degraded) continue;
    auto adapter = by_name.find(pane.adapter_type);
    if (adapter == by_name.end()) continue;
    tasks.emplace_back([&, pane, adapter = adapter->second] {
      CaptureResult result{.pane = pane, .content = {}, .err = Ok()};
      if (Status acquired = sem_.Acquire(ctx); !acquired.has_value()) {
        result.err = acquired;
      } else {
        log_.Debug("capture starting", {{"pane", pane.id}});
        auto text = adapter->Capture(ctx, pane);
        if (text.has_value()) {
          result.content = std::move(*text);
        } else {
          result.err = Fail(text.error());
        }
        log_.Debug("capture finished", {{"pane", pane.id}, {"err", ErrText(result.err)}});
        sem_.Release();
      }
      std::lock_guard lock(results_mu);
      results.push_back(std::move(result));
    });
  }
  for (std::thread& task : tasks) task.join();

  // 6. Delivery, in the order the captures finished.
  std::lock_guard deliver(deliver_mu_);
  for (CaptureResult& result : results) {
    if (!result.err.has_value()) continue;
    std::shared_ptr<llm::filter::Pipeline> pipeline;
    {
      std::lock_guard lock(mu_);
      if (!panes_.contains(result.pane.id)) continue;
      pipeline = pipeline_;
    }
    std::string content = std::move(result.content);
    if (pipeline) {
      llm::filter::FilterResult filtered = pipeline->Apply(content);
      if (filtered.status.has_value()) content = std::move(filtered.text);
    }
    uint64_t hash = HashContent(content);
    {
      std::lock_guard lock(mu_);
      auto state = panes_.find(result.pane.id);
      if (state == panes_.end() || state->second.last_hash == hash) continue;
      state->second.last_hash = hash;
    }
    Emit("terminal:update", platform::Json{{"paneId", result.pane.id}, {"content", std::move(content)}});
  }
}

void CaptureManager::RebuildFilterPipeline() {
  // Under mu_ throughout, so two rebuilds cannot land in the wrong order.
  std::lock_guard lock(mu_);
  pipeline_.reset();
  if (auto cfg = load_config_(); cfg.has_value()) {
    auto inputs = llm::filter::CustomPatternInputs(*cfg);
    if (!inputs.empty()) pipeline_ = llm::filter::BuildPipelineFromPatterns(inputs);
  }
}

std::vector<AdapterStatusInfo> CaptureManager::GetAdapterStatus() {
  std::vector<std::shared_ptr<TerminalAdapter>> active;
  ContextPtr ctx;
  {
    std::lock_guard lock(active_mu_);
    active = active_;
    ctx = ctx_;
  }
  std::vector<AdapterStatusInfo> out;
  for (const auto& adapter : adapters_) {
    AdapterStatusInfo info{.name = adapter->Name(), .status = "unavailable", .message = {}};
    bool is_active = false;
    for (const auto& a : active) is_active = is_active || a == adapter;
    if (is_active) {
      auto* onboarding = dynamic_cast<OnboardingChecker*>(adapter.get());
      if (onboarding != nullptr && onboarding->OnboardingRequired(ctx ? ctx : Context::Background())) {
        info.status = "onboarding";
        info.message = kOnboardingMessage;
      } else {
        info.status = "active";
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

Status CaptureManager::WriteInput(const std::string& tab_id, const std::string& text) {
  std::string name;
  if (tab_id.starts_with("windows:")) {
    name = "windows";
  } else if (tab_id.starts_with("tmux:")) {
    name = "tmux";
  } else if (tab_id.starts_with("atspi:")) {
    name = "atspi";
  } else {
    return Fail(Sprintf("unknown adapter for tabId: %s", tab_id));
  }
  ContextPtr ctx;
  {
    std::lock_guard lock(active_mu_);
    ctx = ctx_;
  }
  for (const auto& adapter : Active()) {
    if (adapter->Name() == name) {
      return adapter->WriteInput(ctx ? ctx : Context::Background(),
                                 PaneInfo{.id = tab_id, .adapter_type = name, .display_name = {}}, text);
    }
  }
  return Fail(Sprintf("adapter %s is not active", name));
}

Result<std::string> CaptureManager::GetWindowsContent(const std::string& tab_id) {
  for (const auto& adapter : Active()) {
    if (auto* console = dynamic_cast<ConsoleCapability*>(adapter.get())) return console->GetCapturedContent(tab_id);
  }
  return Fail("windowsAdapter not found or not active");
}

void CaptureManager::AddAllowedPid(uint32_t pid) {
  for (const auto& adapter : adapters_) {
    if (auto* console = dynamic_cast<ConsoleCapability*>(adapter.get())) console->AddAllowedPid(pid);
  }
}

void CaptureManager::RemoveAllowedPid(uint32_t pid) {
  for (const auto& adapter : adapters_) {
    if (auto* console = dynamic_cast<ConsoleCapability*>(adapter.get())) console->RemoveAllowedPid(pid);
  }
}

}  // namespace velmarine::capture
