// The desktop window's bridge, measured in its page: terminal-output events of 4096
// bytes pushed as fast as the page takes them (MB/s of payload text the page received)
// and the round trip of a call to an operation that does nothing, the page making each
// call as soon as the one before settled. The page's clock ticks in whole milliseconds,
// so the page reports the mean per call, and the median and 99th percentile come from
// the time between one call reaching the backend and the next (one full round trip
// each, on a microsecond clock). The references, in the same page and run: the same
// event records fetched in one response from the window's own asset scheme and parsed
// one by one (WebKit's loader instead of the bridge), and fetches of a tiny asset (one
// round trip to the UI process through WebKit's own IPC).
//
// Needs an X display: run it under `xvfb-run -a`.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "platform/bind_method.h"
#include "platform/gtk_window_shell.h"
#include "platform/web_view_environment.h"

namespace {

using velmarine::Status;
using velmarine::bench::AtLeast;
using velmarine::bench::AtMost;
using velmarine::bench::PrintMeasurement;
using velmarine::bench::PrintRatio;
using velmarine::platform::Json;

constexpr int kEvents = 4096;
constexpr int kEventBytes = 4096;
constexpr int kRounds = 3;
constexpr int kCalls = 2000;

constexpr const char kPage[] = R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.velmarine.postMessage(JSON.stringify(m));
let nextId = 0;
const pending = new Map();
let onEvent = null;
window.__velmarineReceive = (batch) => {
  for (const m of batch) {
    if ('id' in m) { const settle = pending.get(m.id); pending.delete(m.id); settle(m); }
    else if (onEvent) onEvent(m);
  }
};
const call = (method, ...args) => new Promise((resolve) => { const id = ++nextId; pending.set(id, resolve); post({id, method, args}); });
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);

async function flood(count, size) {
  let bytes = 0, seen = 0, done;
  const finished = new Promise((resolve) => { done = resolve; });
  onEvent = (m) => { if (m.name === 'pty:output') { bytes += m.payload.data.length; if (++seen === count) done(); } };
  const start = performance.now();
  await call('bench.Probe.Flood', 'tab', count, size);
  await finished;
  onEvent = null;
  return mbps(bytes, performance.now() - start);
}

async function loaderReference() {
  const start = performance.now();
  const text = await (await fetch('events.jsonl', {cache: 'no-store'})).text();
  let bytes = 0;
  for (const line of text.split('\n')) if (line) bytes += JSON.parse(line).payload.data.length;
  return mbps(bytes, performance.now() - start);
}

async function meanRoundTrip(count, once) {
  const start = performance.now();
  for (let i = 0; i < count; i++) await once();
  return (performance.now() - start) / count;
}

(async () => {
  await call('runtime.Window.Ready');
  const best = async (fn) => { let top = 0; for (let i = 0; i < ROUNDS; i++) top = Math.max(top, await fn()); return top; };
  const results = {};
  results.bridge = await best(() => flood(EVENTS, EVENT_BYTES));
  results.loader = await best(loaderReference);
  await meanRoundTrip(100, () => call('bench.Probe.Noop'));  // warm-up
  await call('bench.Probe.Stamp', true);
  results.call = await meanRoundTrip(CALLS, () => call('bench.Probe.Noop'));
  await call('bench.Probe.Stamp', false);
  results.fetch = await meanRoundTrip(CALLS, () => fetch('tiny.txt', {cache: 'no-store'}).then((r) => r.text()));
  await call('bench.Probe.Report', results);
  await call('runtime.Window.Quit');
})();
</script></body></html>)";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

int main() {
  using namespace velmarine::platform;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bridge_window_bench needs an X display: run it under xvfb-run -a\n");
    return 2;
  }
  SetWebViewEnvironment();

  std::string page = Replace(
      Replace(Replace(Replace(kPage, "ROUNDS", std::to_string(kRounds)), "EVENT_BYTES", std::to_string(kEventBytes)),
              "EVENTS", std::to_string(kEvents)),
      "CALLS", std::to_string(kCalls));
  // The same records the bridge delivers, one a line, for the loader reference.
  std::string record = DumpJson(
      Json{{"name", "pty:output"}, {"payload", Json{{"tabId", "tab"}, {"data", std::string(kEventBytes, 'x')}}}});
  std::string records;
  for (int i = 0; i < kEvents; ++i) records += record + "\n";
  std::vector<Asset> assets_list{{"index.html", page}, {"events.jsonl", records}, {"tiny.txt", "ok"}};
  AssetBundle assets(assets_list);

  std::mutex mu;
  WindowContextPtr ctx;
  Json results;
  BridgeRegistry registry;
  // While stamping, when each no-op call arrived.
  bool stamping = false;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  auto noop = std::function<void()>([&] {
    std::lock_guard lock(mu);
    if (stamping) arrivals.push_back(std::chrono::steady_clock::now());
  });
  auto stamp = std::function<void(bool)>([&](bool on) {
    std::lock_guard lock(mu);
    stamping = on;
  });
  auto flood =
      std::function<void(std::string, int64_t, int64_t)>([&](const std::string& tab, int64_t count, int64_t size) {
        WindowContextPtr target;
        {
          std::lock_guard lock(mu);
          target = ctx;
        }
        std::string data(static_cast<size_t>(size), 'x');
        for (int64_t i = 0; i < count; ++i) EmitEvent(target, "pty:output", Json{{"tabId", tab}, {"data", data}});
      });
  auto report = std::function<void(Json)>([&](const Json& values) {
    std::lock_guard lock(mu);
    results = values;
  });
  for (Status bound :
       {BindFunction(registry, "bench.Probe.Noop", noop), BindFunction(registry, "bench.Probe.Stamp", stamp),
        BindFunction(registry, "bench.Probe.Flood", flood), BindFunction(registry, "bench.Probe.Report", report)}) {
    if (!bound.has_value()) {
      std::fprintf(stderr, "bind: %s\n", bound.error().message().c_str());
      return 1;
    }
  }

  ShellOptions options;
  options.title = "Velmarine bench";
  options.assets = &assets;
  options.registry = &registry;
  options.on_ready = [&](const WindowContextPtr& ready) {
    std::lock_guard lock(mu);
    ctx = ready;
  };
  GtkWindowShell shell;
  Status run = shell.Run(options);
  if (!run.has_value()) {
    std::fprintf(stderr, "window: %s\n", run.error().message().c_str());
    return 1;
  }
  std::lock_guard lock(mu);
  if (!results.is_object()) {
    std::fprintf(stderr, "the page did not report\n");
    return 1;
  }
  double bridge = results["bridge"].get<double>();
  double loader = results["loader"].get<double>();
  double call_mean = results["call"].get<double>();
  double fetch_mean = results["fetch"].get<double>();
  std::vector<double> trips;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    trips.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  std::sort(trips.begin(), trips.end());
  if (trips.size() < 100) {
    std::fprintf(stderr, "too few round trips recorded\n");
    return 1;
  }
  std::printf("window events: %d x %d-byte pty:output, best of %d, measured in the page\n", kEvents, kEventBytes,
              kRounds);
  PrintMeasurement("bridge events", {bridge, "MB/s"}, AtLeast(25, "MB/s"));
  PrintRatio({.what = "bridge events",
              .ours = {bridge, "MB/s"},
              .reference = "the same records through WebKit's loader",
              .theirs = {loader, "MB/s"}});
  std::printf("window no-op call round trip, %d calls one after another; p99 %.3f ms\n", kCalls,
              trips[trips.size() * 99 / 100]);
  PrintMeasurement("bridge call, median", {velmarine::bench::Median(trips), "ms"}, AtMost(2, "ms"));
  PrintRatio({.what = "bridge call, mean in the page",
              .ours = {call_mean, "ms"},
              .reference = "fetch of a tiny asset, mean in the page",
              .theirs = {fetch_mean, "ms"}});
  return 0;
}
