#include "services/capture/capture_manager.h"

#include <set>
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
    : adapters_(std::move(adapters)),
      emit_(std::move(emit)),
      load_config_([] { return config::LoadAppConfigStrict(); }) {}

CaptureManager::~CaptureManager() {
  Shutdown();
}

void CaptureManager::Startup(const platform::WindowContextPtr& window, const ContextPtr& parent) {
  ContextPtr ctx = Context::WithCancel(parent ? parent : Context::Background());
  // Start-up runs on the window's thread: an adapter that cannot answer in time counts
  // as unavailable rather than holding the window up.
  constexpr auto kAvailabilityTimeout = std::chrono::seconds(5);
  ContextPtr probe = Context::WithTimeout(ctx, kAvailabilityTimeout);
  std::vector<std::shared_ptr<TerminalAdapter>> active;
  for (const auto& adapter : adapters_) {
    if (adapter->IsAvailable(probe)) active.push_back(adapter);
  }
  auto pool = ThreadPool::Create(kMaxParallelCaptures);
  if (!pool.has_value()) log_.Error("capture pool failed", {{"err", pool.error().message()}});
  {
    std::lock_guard lock(active_mu_);
    window_ = window;
    ctx_ = ctx;
    active_ = std::move(active);
    if (pool.has_value()) pool_ = std::move(*pool);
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
  ThreadPool* pool = nullptr;
  {
    std::lock_guard lock(active_mu_);
    ctx = ctx_;
    pool = pool_.get();
  }
  if (ctx) ctx->Cancel();
  if (ticker_.joinable()) ticker_.join();
  if (poller_.joinable()) poller_.join();
  // After the cancel, queued captures fail at the semaphore at once; the pool waits only
  // for those already running, which end with the context.
  if (pool != nullptr) pool->Shutdown();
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

// One pass: list the panes, note which came and went, capture them and send what changed.
void CaptureManager::RunPass() {
  const PassInputs in = TakePassInputs();
  if (in.active.empty()) return;
  const std::vector<PaneInfo> panes = DiscoverPanes(in);
  if (UpdateBookkeeping(panes)) EmitTabList(panes);
  DeliverResults(CapturePanes(in, panes));
}

// The adapters, context and pool as Startup left them, so the rest of the pass runs unlocked.
CaptureManager::PassInputs CaptureManager::TakePassInputs() const {
  std::lock_guard lock(active_mu_);
  return PassInputs{.active = active_, .ctx = ctx_, .pool = pool_.get()};
}

// Every active adapter's panes, in adapter order. A failed listing is logged and skipped,
// so its panes count as missing this pass rather than ending the pass.
std::vector<PaneInfo> CaptureManager::DiscoverPanes(const PassInputs& in) const {
  std::vector<PaneInfo> panes;
  for (const auto& adapter : in.active) {
    auto found = adapter->Discover(in.ctx);
    if (!found.has_value()) {
      log_.Error("capture discover failed", {{"adapter", adapter->Name()}, {"err", found.error().message()}});
      continue;
    }
    for (PaneInfo& pane : *found) panes.push_back(std::move(pane));
  }
  if (!panes.empty()) {
    std::string ids;
    for (const PaneInfo& pane : panes) {
      if (!ids.empty()) ids += ' ';
      ids += pane.id;
    }
    log_.Debug("capture panes discovered", {{"count", std::to_string(panes.size())}, {"panes", ids}});
  }
  return panes;
}

// Adds new panes and counts misses of known ones, dropping a pane missed three passes in a
// row (a pane can vanish from one listing while tmux is busy); true when a pane was added
// or dropped, so the page needs a new tab list.
bool CaptureManager::UpdateBookkeeping(const std::vector<PaneInfo>& panes) {
  std::set<std::string> seen;
  for (const PaneInfo& pane : panes) seen.insert(pane.id);
  bool tabs_changed = false;
  std::lock_guard lock(mu_);
  for (const std::string& id : seen) {
    if (!panes_.contains(id)) {
      log_.Debug("capture pane discovered", {{"pane", id}});
      panes_[id] = PaneState{};
      tabs_changed = true;
    }
  }
  for (auto it = panes_.begin(); it != panes_.end();) {
    if (seen.contains(it->first)) {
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
  return tabs_changed;
}

// "terminal:tabs" with this pass's panes, degraded ones included, so the page lists what
// it cannot read too.
void CaptureManager::EmitTabList(const std::vector<PaneInfo>& panes) const {
  platform::Json tabs = platform::Json::array();
  for (const PaneInfo& pane : panes) {
    tabs.push_back(TabInfo{
        .id = pane.id, .name = pane.display_name, .degraded = pane.degraded, .degraded_msg = pane.degraded_msg});
  }
  Emit("terminal:tabs", platform::Json{{"tabs", std::move(tabs)}});
}

// The captures one pass waits for: each adds its result as it finishes, and Wait returns
// them in that order once the last is in. Shared with the pool's tasks, so a task that
// finishes last never touches a collector its pass has already left.
class CaptureManager::PendingCaptures {
 public:
  explicit PendingCaptures(size_t count) : remaining_(count) {}

  void Add(CaptureResult result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
      --remaining_;
    }
    cv_.notify_all();
  }
  std::vector<CaptureResult> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return remaining_ == 0; });
    return std::move(results_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t remaining_;                    // guarded by mu_
  std::vector<CaptureResult> results_;  // guarded by mu_
};

// Captures the readable panes on the pool and waits for them; results in the order the
// captures finished. A capture the pool refuses (it is shut down) runs here instead, where
// it fails at the semaphore on the ended context; without a pool, every capture runs here.
std::vector<CaptureManager::CaptureResult> CaptureManager::CapturePanes(const PassInputs& in,
                                                                        const std::vector<PaneInfo>& panes) {
  std::map<std::string, std::shared_ptr<TerminalAdapter>> by_name;
  for (const auto& adapter : in.active) by_name[adapter->Name()] = adapter;
  std::vector<std::pair<PaneInfo, std::shared_ptr<TerminalAdapter>>> jobs;
  for (const PaneInfo& pane : panes) {
    if (pane.degraded) continue;
    auto adapter = by_name.find(pane.adapter_type);
    if (adapter != by_name.end()) jobs.emplace_back(pane, adapter->second);
  }
  auto pending = std::make_shared<PendingCaptures>(jobs.size());
  for (auto& [pane, adapter] : jobs) {
    std::function<void()> job = [this, pending, ctx = in.ctx, pane = std::move(pane), adapter = std::move(adapter)] {
      pending->Add(CaptureOne(ctx, *adapter, pane));
    };
    if (in.pool == nullptr || !in.pool->Submit(job).has_value()) job();
  }
  return pending->Wait();
}

// One pane's capture behind the program-wide semaphore; a context that ends while waiting
// for a slot gives its error as the result.
CaptureManager::CaptureResult CaptureManager::CaptureOne(const ContextPtr& ctx, TerminalAdapter& adapter,
                                                         const PaneInfo& pane) {
  CaptureResult result{.pane = pane, .content = {}, .err = Ok()};
  if (Status acquired = sem_.Acquire(ctx); !acquired.has_value()) {
    result.err = acquired;
    return result;
  }
  log_.Debug("capture starting", {{"pane", pane.id}});
  auto text = adapter.Capture(ctx, pane);
  if (text.has_value()) {
    result.content = std::move(*text);
  } else {
    result.err = Fail(text.error());
  }
  log_.Debug("capture finished", {{"pane", pane.id}, {"err", ErrText(result.err)}});
  sem_.Release();
  return result;
}

// Filters each successful capture of a pane still known and sends "terminal:update" when
// its hash changed, so an unchanged pane costs the page nothing.
void CaptureManager::DeliverResults(std::vector<CaptureResult> results) {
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
  std::string new_failure;
  {
    // Under mu_ throughout, so two rebuilds cannot land in the wrong order.
    std::lock_guard lock(mu_);
    Result<std::shared_ptr<llm::filter::Pipeline>> built = llm::filter::CustomFilterPipeline(load_config_());
    // Captured text goes to the page only, never to a model, so the panes stay live with
    // the adapters' built-in filters; the chat refuses to send on its own.
    pipeline_ = built.value_or(nullptr);
    std::string failure = built.has_value() ? std::string() : built.error().message();
    if (failure != pipeline_failure_) {
      pipeline_failure_ = failure;
      new_failure = std::move(failure);
    }
  }
  // Logged once per change of the failure, not on every rebuild that meets it again.
  if (!new_failure.empty()) log_.Error("capture custom patterns not applied", {{"err", new_failure}});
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
