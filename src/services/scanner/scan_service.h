// scanner.ScanService, the bound service behind the network finder: expands the targets
// of a request, probes every address on every port with a bounded number of probes at a
// time, and streams the outcome as events — one scan:host per probed address and port,
// scan:progress every 150 ms, and exactly one final scan:done, scan:error or
// scan:cancelled after every scan:host of that scan.
//
// Thread safety: Start and Stop may be called from any thread; mu_ guards the table of
// running scans and the window context. Each scan runs on a task of its own with its own
// counters, probe workers (at most its clamped maxProbes, for as long as the scan) and
// progress reporter; events are emitted outside the lock. A scan leaves the table before
// its final event, so a Stop after that event reports the scan unknown. The destructor
// cancels every scan and waits for its task; probes in flight end as soon as their scan
// is cancelled, so neither a Stop nor the end of the window waits for a silent host.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/window_context.h"
#include "services/config/app_config.h"
#include "services/scanner/scan_types.h"

namespace velmarine::scanner {

inline constexpr int kDefaultMaxProbes = 64;
inline constexpr int kMinMaxProbes = 16;
inline constexpr int kMaxMaxProbes = 256;
inline constexpr int kDefaultPort = 22;
inline constexpr std::chrono::milliseconds kProgressPeriod{150};

// The request's ports without repeats, first occurrence kept; {22} when empty.
std::vector<int> NormalizePorts(const std::vector<int>& ports);
// ≤ 0 gives 64; then bounded to 16..256.
int ClampMaxProbes(int max_probes);
// "scan-" and 16 lower-case hex digits of 8 random bytes.
Result<std::string> NewScanID();

class ScanService {
 public:
  using LiveCfgFn = std::function<Result<config::AppConfig>()>;

  // cfg is the snapshot used while no live loader is set or the loader fails.
  ScanService(config::AppConfig cfg, platform::EmitFn emit);
  ~ScanService();
  ScanService(const ScanService&) = delete;
  ScanService& operator=(const ScanService&) = delete;

  // Stores the window context events go to.
  void Startup(platform::WindowContextPtr ctx);
  // The loader that gives the current settings, read at every Start.
  void SetLiveCfgFn(LiveCfgFn fn);

  // Starts a scan in the background and returns its id. Fails only when scanning is
  // disabled or no id can be made; target errors arrive as scan:error.
  Result<std::string> Start(ScanRequest request);
  // Cancels a running scan: "Stop(\"id\"): no running scan with that id" when unknown.
  Status Stop(const std::string& id);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  struct ScanWork;
  struct ScanOutcome;
  class RunningScanScope;

  config::AppConfig GateCfg();
  void Run(const std::string& id, const ContextPtr& ctx, const ScanRequest& request);
  ScanOutcome Scan(const std::string& id, const ContextPtr& ctx, const ScanRequest& request);
  Status RunProbeWorkers(ScanWork& work, int workers);
  void ProbeWorker(ScanWork& work);
  void EmitProgress(const ScanWork& work);
  void EmitFinal(const std::string& id, const ScanOutcome& outcome);
  void Emit(std::string_view name, platform::Json payload);

  const config::AppConfig cfg_;
  const platform::EmitFn emit_;
  const ContextPtr root_;

  std::mutex mu_;
  platform::WindowContextPtr window_;          // guarded by mu_
  LiveCfgFn live_cfg_;                         // guarded by mu_
  std::map<std::string, ContextPtr> cancels_;  // guarded by mu_
  std::vector<Task> tasks_;                    // guarded by mu_
};

}  // namespace velmarine::scanner
