// Terminal output throughput: a child writing about 200 MB of text lines through
// OpenNewTerminal to the emitted pty:output events, against a bare forkpty reader that
// reads the same child in 4096-byte reads, in the same run. A second figure also turns
// every event into its JSON text, as the window and browser transports do.
//
// Usage: pty_throughput_bench [MEGABYTES] [ROUNDS]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bare_forkpty.h"
#include "bench/ratio_report.h"
#include "platform/bridge_json.h"
#include "services/terminal/pty_service.h"

namespace {

using velmarine::bench::BareForkpty;
using velmarine::bench::Clock;
using velmarine::bench::Median;
using velmarine::bench::PrintRatio;
using velmarine::bench::SecondsSince;

// The child: cat of a 1 MiB file of log-like lines, the given number of times.
std::vector<std::string> ChildArgv(const std::string& file, int megabytes) {
  std::string script =
      "i=0; while [ $i -lt " + std::to_string(megabytes) + " ]; do cat '" + file + "'; i=$((i+1)); done";
  return {"/bin/sh", "-c", script};
}

std::string WriteSample(const std::filesystem::path& dir) {
  std::string line;
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    line = "2026-12-15T10:00:" + std::to_string(10 + i % 50) + " host" + std::to_string(i % 7) +
           " sshd[1234]: Accepted publickey for admin from 127.0.0.1 port " + std::to_string(40000 + i) +
           " ssh2: ED25519 SHA256:q1w2e3r4t5 caf\xc3\xa9 \xe2\x86\x92 ok\n";
    text += line;
  }
  text.resize(1u << 20);
  text.back() = '\n';
  std::string path = (dir / "sample.txt").string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// OpenNewTerminal with the same child, until its pty:closed event.
double ThroughService(const std::vector<std::string>& argv, bool serialise, size_t* bytes) {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::atomic<size_t> received{0};
  std::atomic<size_t> json_text_bytes{0};
  auto emit = [&](const velmarine::platform::WindowContextPtr& /*ctx*/, std::string_view name,
                  velmarine::platform::Json payload) {
    if (name == "pty:output") {
      received += payload["data"].get_ref<const std::string&>().size();
      if (serialise) json_text_bytes += velmarine::platform::DumpJson(payload).size();
      return;
    }
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  };
  auto start = Clock::now();
  {
    velmarine::services::PTYService service(emit);
    service.set_shell(argv);
    auto tab = service.OpenNewTerminal("bench");
    if (!tab.has_value()) {
      std::fprintf(stderr, "OpenNewTerminal: %s\n", tab.error().message().c_str());
      std::exit(1);
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed; });
  }
  *bytes = received;
  if (serialise) std::printf("  (JSON text of the events: %zu bytes)\n", json_text_bytes.load());
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  int megabytes = argc > 1 ? std::atoi(argv[1]) : 200;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto dir = std::filesystem::temp_directory_path() / ("velmarine-pty-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> child = ChildArgv(WriteSample(dir), megabytes);

  std::vector<double> bare, service, service_json;
  size_t bare_bytes = 0, service_bytes = 0, json_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    bare.push_back(BareForkpty(child, &bare_bytes));
    service.push_back(ThroughService(child, false, &service_bytes));
    service_json.push_back(ThroughService(child, true, &json_bytes));
  }
  std::filesystem::remove_all(dir);
  auto mbps = [](size_t bytes, double s) { return static_cast<double>(bytes) / 1e6 / s; };
  const velmarine::bench::Figure bare_rate{mbps(bare_bytes, Median(bare)), "MB/s"};
  std::printf("bytes read: bare %zu, through the service %zu; median of %d rounds\n", bare_bytes, service_bytes,
              rounds);
  PrintRatio({.what = "OpenNewTerminal to events",
              .ours = {mbps(service_bytes, Median(service)), "MB/s"},
              .reference = "bare forkpty reader",
              .theirs = bare_rate});
  // The same data bytes, each event also turned into its JSON text.
  PrintRatio({.what = "events as JSON text",
              .ours = {mbps(json_bytes, Median(service_json)), "MB/s"},
              .reference = "bare forkpty reader",
              .theirs = bare_rate});
  return service_bytes == bare_bytes && json_bytes == bare_bytes ? 0 : 1;
}
