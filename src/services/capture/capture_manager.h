// CaptureManager keeps the assistant's view of the terminals the program does not stream
// itself (tmux panes, console fallback tabs): on a fixed interval it asks every available
// adapter for its panes, captures their text through at most four parallel tasks,
// applies the user's custom patterns, and tells the page about changed tab lists
// ("terminal:tabs") and changed pane contents ("terminal:update"). It also routes
// typing and console reads to the right adapter.
//
// A pass (the poll loop's or ForceCapture's) discovers on its own thread, hands its pane
// captures to a pool of four workers that lives from Startup to Shutdown, waits for its
// own results and delivers them. The capture semaphore bounds captures to four across
// every pass; a capture queued after the context ended fails at the semaphore at once,
// so a pass never waits long once the manager is stopping.
//
// Thread safety: every member may be called from any thread. mu_ guards panes_,
// pipeline_ and pipeline_failure_; active_mu_ guards the adapters found available at start-up, the window
// context, the context and the pool. Discovery and capture run without either lock.
// deliver_mu_ serialises the delivery step of concurrent passes (the poll loop and
// ForceCapture), so updates of a pane reach the page in the order their hashes were
// stored; it is the only lock held while emitting, and nothing that emits takes it from
// an event handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_pool.h"
#include "platform/bridge_json.h"
#include "platform/window_context.h"
#include "services/capture/capture_log.h"
#include "services/capture/capture_semaphore.h"
#include "services/capture/terminal_adapter.h"
#include "services/config/app_config.h"
#include "services/llm/filter/pipeline.h"

namespace velmarine::capture {

struct TabInfo {
  std::string id;
  std::string name;
  bool degraded = false;
  std::string degraded_msg;
};
void to_json(platform::Json& json, const TabInfo& tab);

struct AdapterStatusInfo {
  std::string name;
  std::string status;  // "active", "unavailable" or "onboarding"
  std::string message;
  bool operator==(const AdapterStatusInfo&) const = default;
};
void to_json(platform::Json& json, const AdapterStatusInfo& info);

// 64-bit FNV-1a of the text's bytes.
uint64_t HashContent(std::string_view text);

class CaptureManager {
 public:
  using LoadConfigFn = std::function<Result<config::AppConfig>()>;

  // Adapters in the order given (tmux first, then the console adapter). Nothing runs yet.
  CaptureManager(std::vector<std::shared_ptr<TerminalAdapter>> adapters, platform::EmitFn emit);
  ~CaptureManager();
  CaptureManager(const CaptureManager&) = delete;
  CaptureManager& operator=(const CaptureManager&) = delete;

  // Once, when the window is ready: fixes the active adapters, builds the custom
  // pipeline, reads the poll interval, starts the capture pool and the poll loop, which
  // ends with parent (or Shutdown).
  void Startup(const platform::WindowContextPtr& window, const ContextPtr& parent);
  // Cancels the context, waits for the poll loop, then for the captures already handed
  // to the pool. A pass running on another thread finishes with what it captured. Idempotent.
  void Shutdown();

  // One capture pass at once, on the caller's thread (its captures on the pool); returns
  // once it has delivered.
  void ForceCapture();
  // Rebuilds the custom-pattern pipeline from the configuration. When the configuration
  // cannot be read or a pattern does not compile, captures get the built-in filters only
  // and the failure is logged at error level, once for each new failure text.
  void RebuildFilterPipeline();
  std::vector<AdapterStatusInfo> GetAdapterStatus();
  Status WriteInput(const std::string& tab_id, const std::string& text);
  Result<std::string> GetWindowsContent(const std::string& tab_id);
  void AddAllowedPid(uint32_t pid);
  void RemoveAllowedPid(uint32_t pid);

  // Wiring for tests: set before Startup. The default loader is
  // config::LoadAppConfigStrict, so an unreadable config.yaml is reported, not taken for
  // the defaults.
  void set_load_config(LoadConfigFn load) { load_config_ = std::move(load); }
  void set_log(CaptureLog log) { log_ = std::move(log); }
  std::chrono::milliseconds poll_interval() const { return poll_interval_; }

 private:
  struct PaneState {
    uint64_t last_hash = 0;
    int miss_count = 0;
  };
  struct CaptureResult {
    PaneInfo pane;
    std::string content;
    Status err;
  };
  // What a pass works with, taken under active_mu_ at its start.
  struct PassInputs {
    std::vector<std::shared_ptr<TerminalAdapter>> active;
    ContextPtr ctx;
    ThreadPool* pool = nullptr;  // null when it could not start: captures run on the pass's thread
  };
  class PendingCaptures;

  void RunPass();
  PassInputs TakePassInputs() const;
  std::vector<PaneInfo> DiscoverPanes(const PassInputs& in) const;
  bool UpdateBookkeeping(const std::vector<PaneInfo>& panes);
  void EmitTabList(const std::vector<PaneInfo>& panes) const;
  std::vector<CaptureResult> CapturePanes(const PassInputs& in, const std::vector<PaneInfo>& panes);
  CaptureResult CaptureOne(const ContextPtr& ctx, TerminalAdapter& adapter, const PaneInfo& pane);
  void DeliverResults(std::vector<CaptureResult> results);
  void TickerLoop();
  void PollLoop();
  std::vector<std::shared_ptr<TerminalAdapter>> Active() const;
  void Emit(std::string_view name, platform::Json payload) const;

  const std::vector<std::shared_ptr<TerminalAdapter>> adapters_;
  const platform::EmitFn emit_;
  LoadConfigFn load_config_;
  CaptureLog log_;
  std::chrono::milliseconds poll_interval_{500};
  // The bound on captures running at once across the program, and the pool's width.
  static constexpr int kMaxParallelCaptures = 4;
  CaptureSemaphore sem_{kMaxParallelCaptures};

  mutable std::mutex active_mu_;
  std::vector<std::shared_ptr<TerminalAdapter>> active_;  // guarded by active_mu_
  platform::WindowContextPtr window_;                     // guarded by active_mu_
  ContextPtr ctx_;                                        // guarded by active_mu_
  // Set once by Startup and kept until destruction, so a pass may use it unlocked.
  std::unique_ptr<ThreadPool> pool_;  // guarded by active_mu_

  std::mutex mu_;
  std::map<std::string, PaneState> panes_;           // guarded by mu_
  std::shared_ptr<llm::filter::Pipeline> pipeline_;  // guarded by mu_
  std::string pipeline_failure_;                     // guarded by mu_; the last one logged, empty when none

  std::mutex deliver_mu_;

  // The ticker marks one pending tick; ticks falling due while one is pending collapse.
  std::mutex tick_mu_;
  std::condition_variable tick_cv_;
  bool tick_pending_ = false;  // guarded by tick_mu_
  bool stopping_ = false;      // guarded by tick_mu_
  std::unique_ptr<Context::Registration> stop_on_done_;
  std::thread ticker_;
  std::thread poller_;
};

}  // namespace velmarine::capture
