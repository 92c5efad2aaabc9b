#include "services/scanner/scan_service.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <system_error>

#include "base/format.h"
#include "base/system_error.h"
#include "services/scanner/policy.h"
#include "services/scanner/probe_ssh.h"
#include "services/scanner/targets.h"

namespace velmarine::scanner {

namespace {

const Sentinel kScannerDisabled("network scanning is disabled in settings");
const Sentinel kNoRunningScan("no running scan with that id");

// Counters of one scan, shared by its probe tasks and its progress task.
struct ScanCounters {
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> ssh{0};
  std::atomic<int64_t> filtered{0};
  std::atomic<int64_t> closed{0};
  std::atomic<int64_t> active{0};
};

}  // namespace

std::vector<int> NormalizePorts(const std::vector<int>& ports) {
  std::vector<int> out;
  for (int port : ports) {
    if (std::find(out.begin(), out.end(), port) == out.end()) out.push_back(port);
  }
  if (out.empty()) out.push_back(kDefaultPort);
  return out;
}

int ClampMaxProbes(int max_probes) {
  if (max_probes <= 0) max_probes = kDefaultMaxProbes;
  return std::clamp(max_probes, kMinMaxProbes, kMaxMaxProbes);
}

Result<std::string> NewScanID() {
  unsigned char bytes[8];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errorf("generate scan id: %w", Error(ErrnoText(errno))));
    filled += static_cast<size_t>(n);
  }
  std::string id = "scan-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
}

ScanService::ScanService(config::AppConfig cfg, platform::EmitFn emit)
    : cfg_(std::move(cfg)), emit_(std::move(emit)), root_(Context::WithCancel(Context::Background())) {}

ScanService::~ScanService() {
  root_->Cancel();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) task.thread.join();
}

void ScanService::Startup(platform::WindowContextPtr ctx) {
  std::lock_guard lock(mu_);
  window_ = std::move(ctx);
}

void ScanService::SetLiveCfgFn(LiveCfgFn fn) {
  std::lock_guard lock(mu_);
  live_cfg_ = std::move(fn);
}

config::AppConfig ScanService::GateCfg() {
  LiveCfgFn live;
  {
    std::lock_guard lock(mu_);
    live = live_cfg_;
  }
  if (live) {
    auto loaded = live();
    if (loaded.has_value()) return std::move(*loaded);
  }
  return cfg_;
}

void ScanService::Emit(std::string_view name, platform::Json payload) {
  platform::WindowContextPtr window;
  {
    std::lock_guard lock(mu_);
    window = window_;
  }
  if (emit_) emit_(window, name, std::move(payload));
}

Result<std::string> ScanService::Start(ScanRequest request) {
  if (!ScannerEnabled(GateCfg())) return Fail(kScannerDisabled);
  ASSIGN_OR_RETURN(std::string id, NewScanID());
  ContextPtr ctx = Context::WithCancel(root_);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::vector<Task> reaped;
  {
    std::lock_guard lock(mu_);
    // Join the tasks of scans that have ended since the last start.
    auto ended = std::stable_partition(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.finished->load(); });
    std::move(ended, tasks_.end(), std::back_inserter(reaped));
    tasks_.erase(ended, tasks_.end());
    cancels_[id] = ctx;
    try {
      tasks_.push_back({std::thread([this, id, ctx, finished, request = std::move(request)] {
                          Run(id, ctx, request);
                          finished->store(true);
                        }),
                        finished});
    } catch (const std::system_error& e) {
      cancels_.erase(id);
      return Fail(Sprintf("start scan: %s", e.what()));
    }
  }
  for (Task& task : reaped) task.thread.join();
  return id;
}

Status ScanService::Stop(const std::string& id) {
  ContextPtr ctx;
  {
    std::lock_guard lock(mu_);
    auto it = cancels_.find(id);
    if (it != cancels_.end()) ctx = it->second;
  }
  if (!ctx) return Fail(Errorf("Stop(%q): %w", id, kNoRunningScan()));
  ctx->Cancel();
  return Ok();
}

void ScanService::Run(const std::string& id, const ContextPtr& ctx, const ScanRequest& request) {
  struct Cleanup {
    ScanService* service;
    const std::string& id;
    const ContextPtr& ctx;
    ~Cleanup() {
      {
        std::lock_guard lock(service->mu_);
        service->cancels_.erase(id);
      }
      ctx->Cancel();
    }
  } cleanup{this, id, ctx};

  auto targets = BuildTargets(request.targets);
  if (!targets.has_value()) {
    Emit("scan:error", {{"scanID", id}, {"message", targets.error().message()}});
    return;
  }
  const std::vector<int> ports = NormalizePorts(request.ports);
  ScanCounters counters;
  const auto started = std::chrono::steady_clock::now();
  const int workers = ClampMaxProbes(request.max_probes);
  const int64_t total = static_cast<int64_t>(targets->size()) * static_cast<int64_t>(ports.size());

  std::mutex progress_mu;
  std::condition_variable progress_cv;
  bool progress_stop = false;
  std::thread progress([&] {
    std::unique_lock lock(progress_mu);
    while (!progress_cv.wait_for(lock, kProgressPeriod, [&] { return progress_stop; })) {
      lock.unlock();
      Emit(
          "scan:progress",
          {{"scanID", id}, {"done", counters.done.load()}, {"total", total}, {"activeProbes", counters.active.load()}});
      lock.lock();
    }
  });

  // The probe tasks: each free slot takes the next address and port in launch order
  // (every port of one address before the next address) until the list ends or the scan
  // is cancelled. Results of probes that finish after cancellation are dropped.
  std::atomic<int64_t> next{0};
  auto probe_loop = [&] {
    for (;;) {
      if (ctx->Done()) return;
      const int64_t index = next.fetch_add(1);
      if (index >= total) return;
      const std::string ip = IPText((*targets)[static_cast<size_t>(index) / ports.size()]);
      const int port = ports[static_cast<size_t>(index) % ports.size()];
      counters.active.fetch_add(1);
      const ProbeResult probe = ProbeSSH(ip, port, true);
      counters.active.fetch_sub(1);
      if (ctx->Done()) return;
      HostRow row = RowFromProbe(ip, port, probe);
      switch (row.state) {
        case HostState::kSsh: counters.ssh.fetch_add(1); break;
        case HostState::kClosed: counters.closed.fetch_add(1); break;
        case HostState::kFiltered: counters.filtered.fetch_add(1); break;
      }
      Emit("scan:host", {{"scanID", id}, {"row", row}});
      counters.done.fetch_add(1);
    }
  };
  std::vector<std::thread> probes;
  std::optional<std::string> launch_error;
  const int64_t count = std::min<int64_t>(workers, total);
  probes.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    try {
      probes.emplace_back(probe_loop);
    } catch (const std::system_error& e) {
      // Fewer probe tasks than asked for still finish the scan; none at all cannot.
      if (probes.empty()) launch_error = e.what();
      break;
    }
  }
  for (std::thread& t : probes) t.join();
  {
    std::lock_guard lock(progress_mu);
    progress_stop = true;
  }
  progress_cv.notify_all();
  progress.join();

  if (launch_error.has_value()) {
    Emit("scan:error", {{"scanID", id}, {"message", Sprintf("start probe tasks: %s", *launch_error)}});
  } else if (ctx->Done()) {
    Emit("scan:cancelled", {{"scanID", id}});
  } else {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const ScanStats stats{.total = total,
                          .ssh = counters.ssh.load(),
                          .filtered = counters.filtered.load(),
                          .closed = counters.closed.load(),
                          .duration_ms = elapsed.count()};
    Emit("scan:done", {{"scanID", id}, {"stats", stats}});
  }
}

}  // namespace velmarine::scanner
