#include "services/scanner/scan_service.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "base/system_error.h"
#include "services/scanner/policy.h"
#include "services/scanner/probe_ssh.h"
#include "services/scanner/progress_reporter.h"
#include "services/scanner/targets.h"

namespace velmarine::scanner {

namespace {

const Sentinel kScannerDisabled("network scanning is disabled in settings");
const Sentinel kNoRunningScan("no running scan with that id");

}  // namespace

// One scan's probe list and counters, shared by its probe workers and its progress
// reporter. The list is every port of one address before the next address; next is the
// index of the next probe to hand out.
struct ScanService::ScanWork {
  std::string id;
  ContextPtr ctx;
  std::vector<IPv4Address> targets;
  std::vector<int> ports;
  int64_t total = 0;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> ssh{0};
  std::atomic<int64_t> filtered{0};
  std::atomic<int64_t> closed{0};
  std::atomic<int64_t> active{0};
};

// How a scan ended, decided before it leaves the running table and sent after.
struct ScanService::ScanOutcome {
  enum class Kind { kDone, kCancelled, kError };
  Kind kind = Kind::kDone;
  std::string error;  // kError: the scan:error message
  ScanStats stats;    // kDone
};

// Removes a scan from the running table and cancels its context on every way out of the
// scan, so Stop no longer finds it and the context's link to root_ is released.
class ScanService::RunningScanScope {
 public:
  RunningScanScope(ScanService& service, const std::string& id, ContextPtr ctx)
      : service_(service), id_(id), ctx_(std::move(ctx)) {}
  ~RunningScanScope() {
    {
      std::lock_guard lock(service_.mu_);
      service_.cancels_.erase(id_);
    }
    ctx_->Cancel();
  }
  RunningScanScope(const RunningScanScope&) = delete;
  RunningScanScope& operator=(const RunningScanScope&) = delete;

 private:
  ScanService& service_;
  const std::string id_;
  const ContextPtr ctx_;
};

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

// One scan, on its own task: the scan inside its running scope, then its final event, so
// that a Stop after the final event finds the scan gone.
void ScanService::Run(const std::string& id, const ContextPtr& ctx, const ScanRequest& request) {
  ScanOutcome outcome;
  {
    const RunningScanScope running(*this, id, ctx);
    outcome = Scan(id, ctx, request);
  }
  EmitFinal(id, outcome);
}

// Expands the targets, runs the probe workers with progress reports beside them, and says
// how the scan ended.
ScanService::ScanOutcome ScanService::Scan(const std::string& id, const ContextPtr& ctx, const ScanRequest& request) {
  using Kind = ScanOutcome::Kind;
  auto targets = BuildTargets(request.targets);
  if (!targets.has_value()) return ScanOutcome{.kind = Kind::kError, .error = targets.error().message(), .stats = {}};
  ScanWork work{.id = id, .ctx = ctx, .targets = std::move(*targets), .ports = NormalizePorts(request.ports)};
  work.total = static_cast<int64_t>(work.targets.size()) * static_cast<int64_t>(work.ports.size());
  const auto started = std::chrono::steady_clock::now();
  Status probed;
  {
    auto progress = ProgressReporter::Start(kProgressPeriod, [&] { EmitProgress(work); });
    if (!progress.has_value())
      return ScanOutcome{.kind = Kind::kError, .error = progress.error().message(), .stats = {}};
    probed = RunProbeWorkers(work, ClampMaxProbes(request.max_probes));
    // The reporter stops here, so no scan:progress follows the final event.
  }
  if (!probed.has_value()) return ScanOutcome{.kind = Kind::kError, .error = probed.error().message(), .stats = {}};
  if (ctx->Done()) return ScanOutcome{.kind = Kind::kCancelled, .error = {}, .stats = {}};
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return ScanOutcome{.kind = Kind::kDone,
                     .error = {},
                     .stats = ScanStats{.total = work.total,
                                        .ssh = work.ssh.load(),
                                        .filtered = work.filtered.load(),
                                        .closed = work.closed.load(),
                                        .duration_ms = elapsed.count()}};
}

// Starts up to workers probe workers (no more than there are probes) and waits for them.
// Fewer than asked for still finish the scan; failing to start any fails it.
Status ScanService::RunProbeWorkers(ScanWork& work, int workers) {
  std::vector<std::thread> threads;
  const int64_t count = std::min<int64_t>(workers, work.total);
  threads.reserve(static_cast<size_t>(count));
  std::optional<std::string> launch_error;
  for (int64_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([this, &work] { ProbeWorker(work); });
    } catch (const std::system_error& e) {
      if (threads.empty()) launch_error = e.what();
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (launch_error.has_value()) return Fail(Sprintf("start probe tasks: %s", *launch_error));
  return Ok();
}

// One probe worker: takes the next address and port in launch order and probes it, until
// the list ends or the scan is cancelled. A probe in flight watches the scan's context
// and ends as soon as it is cancelled; its result is dropped.
void ScanService::ProbeWorker(ScanWork& work) {
  const size_t ports = work.ports.size();
  for (;;) {
    if (work.ctx->Done()) return;
    const int64_t index = work.next.fetch_add(1);
    if (index >= work.total) return;
    const std::string ip = IPText(work.targets[static_cast<size_t>(index) / ports]);
    const int port = work.ports[static_cast<size_t>(index) % ports];
    work.active.fetch_add(1);
    const ProbeResult probe = ProbeSSH(ip, port, true, work.ctx);
    work.active.fetch_sub(1);
    if (work.ctx->Done()) return;
    const HostRow row = RowFromProbe(ip, port, probe);
    switch (row.state) {
      case HostState::kSsh: work.ssh.fetch_add(1); break;
      case HostState::kClosed: work.closed.fetch_add(1); break;
      case HostState::kFiltered: work.filtered.fetch_add(1); break;
    }
    Emit("scan:host", {{"scanID", work.id}, {"row", row}});
    work.done.fetch_add(1);
  }
}

// scan:progress with the probes finished so far, the total and the probes in flight.
void ScanService::EmitProgress(const ScanWork& work) {
  Emit("scan:progress",
       {{"scanID", work.id}, {"done", work.done.load()}, {"total", work.total}, {"activeProbes", work.active.load()}});
}

// The one final event of a scan: scan:error, scan:cancelled or scan:done.
void ScanService::EmitFinal(const std::string& id, const ScanOutcome& outcome) {
  switch (outcome.kind) {
    case ScanOutcome::Kind::kError: Emit("scan:error", {{"scanID", id}, {"message", outcome.error}}); break;
    case ScanOutcome::Kind::kCancelled: Emit("scan:cancelled", {{"scanID", id}}); break;
    case ScanOutcome::Kind::kDone: Emit("scan:done", {{"scanID", id}, {"stats", outcome.stats}}); break;
  }
}

}  // namespace velmarine::scanner
