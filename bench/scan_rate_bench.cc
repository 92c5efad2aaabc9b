// Scan rate of the network finder: 127.0.0.0/20 (4096 loopback addresses), one port with
// nothing listening, 256 probes at a time, from Start to scan:done — against
// nmap -sT -Pn -n --max-retries 0 --min-parallelism 256 on the same range and port in
// the same run. Loopback only: no packet leaves the machine.
//
// Usage: scan_rate_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "bench/ratio_report.h"
#include "services/scanner/scan_service.h"
#include "tests/support/sshd_server.h"

namespace {

using velmarine::bench::Clock;
using velmarine::bench::Median;
using velmarine::bench::SecondsSince;
// A /20 prefix leaves 12 host bits: 2^12 = 4096 addresses, the count kAddresses must equal.
constexpr const char* kRange = "127.0.0.0/20";
constexpr int kAddresses = 4096;

// Seconds from Start to scan:done; -1 when the scan did not complete as expected.
double TimeOurScan(int port) {
  // Shared by the emit callback and the thread waiting below; every read and write of the counters
  // and the flag happens under mu.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  long hosts = 0;
  // Starts at -1 so a scan that ends by scan:error or scan:cancelled, without scan:done, fails the
  // check below.
  long closed = -1;
  velmarine::config::AppConfig cfg;
  cfg.scanner_enabled = true;
  velmarine::scanner::ScanService service(
      cfg, [&](const velmarine::platform::WindowContextPtr&, std::string_view name, velmarine::platform::Json payload) {
        std::lock_guard lock(mu);
        if (name == "scan:host") ++hosts;
        if (name == "scan:done") closed = payload["stats"]["closed"].get<long>();
        // Any of the three final events wakes the waiter, so a failed or cancelled scan cannot
        // leave it blocked.
        if (name == "scan:done" || name == "scan:error" || name == "scan:cancelled") {
          finished = true;
          cv.notify_all();
        }
      });
  // The clock starts before Start, so setting up the scan is part of the measured time.
  const auto start = Clock::now();
  auto id = service.Start({.targets = {kRange}, .max_probes = 256, .ports = {port}});
  // Without an id no final event will come, so this returns before waiting.
  if (!id.has_value()) return -1;
  std::unique_lock lock(mu);
  // The predicate covers a final event that arrives before the wait begins.
  cv.wait(lock, [&] { return finished; });
  const double seconds = SecondsSince(start);
  // Each address must yield one host row and be counted closed.
  if (hosts != kAddresses || closed != kAddresses) {
    std::fprintf(stderr, "scan: %ld rows, %ld closed\n", hosts, closed);
    return -1;
  }
  return seconds;
}

// The time covers the whole nmap process, its start-up included; -oG - sends the grepable output
// to stdout, where it is checked.
double TimeNmap(int port) {
  const auto start = Clock::now();
  auto result = velmarine::RunProcess(velmarine::Context::Background(),
                                      {"nmap", "-sT", "-Pn", "-n", "--max-retries", "0", "--min-parallelism", "256",
                                       "-p", std::to_string(port), "-oG", "-", kRange});
  const double seconds = SecondsSince(start);
  if (!result.has_value() || result->exit_code != 0) {
    std::fprintf(stderr, "nmap: %s\n",
                 result.has_value() ? result->stderr_text.c_str() : result.error().message().c_str());
    return -1;
  }
  // Unexpected output is only reported; the time is still returned and used.
  if (result->stdout_text.find("256 IP addresses") == std::string::npos &&
      result->stdout_text.find("4096 IP addresses") == std::string::npos) {
    std::fprintf(stderr, "nmap: unexpected output\n");
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing, zero or non-numeric argument gives 5 or at least 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int port = velmarine::testing::SshdServer::FreePort();
  std::vector<double> ours;
  std::vector<double> nmap;
  // Each round times our scan and then nmap on the same port, so a change in load touches both.
  for (int i = 0; i < rounds; ++i) {
    const double a = TimeOurScan(port);
    const double b = TimeNmap(port);
    // One failed measurement ends the program with status 1 and no report.
    if (a <= 0 || b <= 0) return 1;
    ours.push_back(a);
    nmap.push_back(b);
  }
  std::printf("scan %s port %d, maxProbes 256, median of %d rounds: velmarine %.3f s, nmap %.3f s\n", kRange, port,
              rounds, Median(ours), Median(nmap));
  // Median seconds become addresses per second: 4096 / 0.5 s = 8192 against 4096 / 1.0 s = 4096
  // gives ratio 2.00, meeting the target of 1.
  velmarine::bench::PrintRatio({.what = "velmarine scan",
                                .ours = {kAddresses / Median(ours), "addresses/s"},
                                .reference = "nmap -sT",
                                .theirs = {kAddresses / Median(nmap), "addresses/s"},
                                .target = velmarine::bench::AtLeast(1.0)});
  return 0;
}
