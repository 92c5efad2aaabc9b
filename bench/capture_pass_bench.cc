// One capture pass (discovery, capture, redaction, hashing) over 20 panes of a real tmux
// server on a private socket, against 20 sequential `tmux capture-pane -p -t PANE` runs
// in the same run. The panes hold a screen of text each.
//
// Usage: capture_pass_bench [PANES] [ROUNDS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "bench/ratio_report.h"
#include "services/capture/capture_manager.h"
#include "services/capture/tmux_adapter.h"

namespace {

using velmarine::Context;
using velmarine::RunProcess;
using velmarine::bench::Clock;
using velmarine::bench::Median;
using velmarine::bench::MillisecondsSince;

std::string Tmux(std::vector<std::string> args) {
  args.insert(args.begin(), "tmux");
  auto ran = RunProcess(Context::Background(), args);
  if (!ran.has_value() || ran->exit_code != 0) {
    std::fprintf(stderr, "tmux %s failed\n", args[1].c_str());
    std::exit(1);
  }
  return ran->stdout_text;
}

}  // namespace

int main(int argc, char** argv) {
  int panes = argc > 1 ? std::atoi(argv[1]) : 20;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  auto dir = std::filesystem::temp_directory_path() / ("velmarine-capture-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("TMUX_TMPDIR", dir.c_str(), 1);
  unsetenv("TMUX");

  // Each pane shows a screen of log lines and stays quiet.
  const std::string fill =
      "i=0; while [ $i -lt 60 ]; do echo \"line $i of pane $$: user=admin status=ok\"; "
      "i=$((i+1)); done; exec sleep 600";
  Tmux({"new-session", "-d", "-s", "bench", "-x", "120", "-y", "40", "sh", "-c", fill});
  for (int i = 1; i < panes; ++i) Tmux({"new-window", "-d", "-t", "bench", "sh", "-c", fill});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<std::string> ids;
  std::string listing = Tmux({"list-panes", "-a", "-F", "#{pane_id}"});
  for (size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    ids.push_back(listing.substr(start, end - start));
  }

  size_t updates = 0;
  velmarine::capture::CaptureManager manager(
      {std::make_shared<velmarine::capture::TmuxAdapter>()},
      [&](const velmarine::platform::WindowContextPtr&, std::string_view name, const velmarine::platform::Json&) {
        if (name == "terminal:update") ++updates;
      });
  manager.set_load_config([]() -> velmarine::Result<velmarine::config::AppConfig> {
    velmarine::config::AppConfig cfg;
    cfg.atspi_polling_ms = 5000;  // the poll loop stays out of the measured passes
    return cfg;
  });
  manager.Startup(nullptr, Context::Background());
  manager.ForceCapture();  // warm-up: every pane's first update

  std::vector<double> sequential, pass;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (const std::string& id : ids) Tmux({"capture-pane", "-p", "-t", id});
    sequential.push_back(MillisecondsSince(start));
    start = Clock::now();
    manager.ForceCapture();
    pass.push_back(MillisecondsSince(start));
  }
  manager.Shutdown();
  (void)RunProcess(Context::Background(), {"tmux", "kill-server"});
  std::filesystem::remove_all(dir);

  std::printf("panes: %zu, first-pass updates: %zu, cores: %u, median of %d rounds\n", ids.size(), updates,
              std::thread::hardware_concurrency(), rounds);
  velmarine::bench::PrintRatio({.what = "one capture pass",
                                .ours = {Median(pass), "ms"},
                                .reference = std::to_string(ids.size()) + " sequential capture-pane runs",
                                .theirs = {Median(sequential), "ms"}});
  return updates == ids.size() ? 0 : 1;
}
