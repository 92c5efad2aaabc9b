// Terminal capture over 20 quiet panes of a real tmux server on a private socket:
//  - one capture pass (discovery, capture, redaction, hashing) against 20 sequential
//    `tmux capture-pane -p -t PANE` runs in the same run: once as polling meets quiet
//    panes (their last captures reused), once after a notification voided every reuse;
//  - 20 captures through the control-mode client alone (nothing reused) against the
//    same 20 runs;
//  - the CPU time Velmarine and tmux spend per minute of polling every 500 ms through the
//    control client, against polling with a tmux process per command: this process and
//    its children (getrusage) plus the tmux server (/proc/PID/stat), over a window of
//    WINDOW seconds scaled to a minute.
// The panes hold a screen of text each.
//
// Usage: capture_pass_bench [PANES] [ROUNDS] [WINDOW]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "bench/ratio_report.h"
#include "services/capture/capture_manager.h"
#include "services/capture/tmux_adapter.h"
#include "services/capture/tmux_control_client.h"

namespace {

using velmarine::Context;
using velmarine::RunProcess;
using velmarine::bench::Clock;
using velmarine::bench::Median;
using velmarine::bench::MillisecondsSince;
using velmarine::capture::CaptureManager;
using velmarine::capture::TmuxAdapter;

std::string Tmux(std::vector<std::string> args) {
  args.insert(args.begin(), "tmux");
  auto ran = RunProcess(Context::Background(), args);
  if (!ran.has_value() || ran->exit_code != 0) {
    std::fprintf(stderr, "tmux %s failed\n", args[1].c_str());
    std::exit(1);
  }
  return ran->stdout_text;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double UsageSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// User and system time of a process from /proc/PID/stat (fields 14 and 15, after the
// command name in parentheses).
double ProcessSeconds(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::function<velmarine::Result<velmarine::config::AppConfig>()> PollEvery(int ms) {
  return [ms]() -> velmarine::Result<velmarine::config::AppConfig> {
    velmarine::config::AppConfig cfg;
    cfg.atspi_polling_ms = ms;
    return cfg;
  };
}

// CPU seconds per minute that polling every 500 ms costs this process, its children and
// the tmux server, measured over window_s seconds after the first passes.
double PollingCpuPerMinute(TmuxAdapter::Transport transport, const std::string& server_pid, double window_s) {
  double self = 0;
  double children = UsageSeconds(RUSAGE_CHILDREN);
  double server = 0;
  {
    auto adapter = std::make_shared<TmuxAdapter>(transport);
    CaptureManager manager({adapter}, nullptr);
    manager.set_load_config(PollEvery(500));
    manager.Startup(nullptr, Context::Background());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    self = UsageSeconds(RUSAGE_SELF);
    children = UsageSeconds(RUSAGE_CHILDREN);
    server = ProcessSeconds(server_pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(window_s));
    self = UsageSeconds(RUSAGE_SELF) - self;
    server = ProcessSeconds(server_pid) - server;
    manager.Shutdown();
  }
  // The control client is reaped when its adapter goes, so its whole life counts here.
  children = UsageSeconds(RUSAGE_CHILDREN) - children;
  return (self + children + server) * 60 / window_s;
}

}  // namespace

int main(int argc, char** argv) {
  int panes = argc > 1 ? std::atoi(argv[1]) : 20;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  double window_s = argc > 3 ? std::atof(argv[3]) : 15;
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

  std::string server_pid = Tmux({"display-message", "-p", "#{pid}"});
  while (!server_pid.empty() && server_pid.back() == '\n') server_pid.pop_back();

  size_t updates = 0;
  auto pass_adapter = std::make_shared<TmuxAdapter>();
  CaptureManager manager({pass_adapter}, [&](const velmarine::platform::WindowContextPtr&, std::string_view name,
                                             const velmarine::platform::Json&) {
    if (name == "terminal:update") ++updates;
  });
  manager.set_load_config(PollEvery(5000));  // the poll loop stays out of the measured passes
  manager.Startup(nullptr, Context::Background());
  manager.ForceCapture();  // warm-up: every pane's first update

  auto client = velmarine::capture::TmuxControlClient::Start(Context::Background(), "bench", nullptr);
  if (!client.has_value()) {
    std::fprintf(stderr, "control client: %s\n", client.error().message().c_str());
    return 1;
  }

  std::vector<double> sequential, pass, fresh_pass, commands;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (const std::string& id : ids) Tmux({"capture-pane", "-p", "-t", id});
    sequential.push_back(MillisecondsSince(start));
    start = Clock::now();
    manager.ForceCapture();
    pass.push_back(MillisecondsSince(start));
    // A window renamed: the notification voids every capture the adapter could reuse.
    Tmux({"rename-window", "-t", ids[0], "bench-" + std::to_string(r)});
    start = Clock::now();
    manager.ForceCapture();
    fresh_pass.push_back(MillisecondsSince(start));
    start = Clock::now();
    for (const std::string& id : ids) (void)(*client)->Run(Context::Background(), {"capture-pane", "-p", "-t", id});
    commands.push_back(MillisecondsSince(start));
  }
  client->reset();
  manager.Shutdown();
  (void)pass_adapter->Close();  // its client stays out of the CPU figures

  double cpu_process = PollingCpuPerMinute(TmuxAdapter::Transport::kProcessPerCommand, server_pid, window_s);
  double cpu_control = PollingCpuPerMinute(TmuxAdapter::Transport::kControlClient, server_pid, window_s);
  (void)RunProcess(Context::Background(), {"tmux", "kill-server"});
  std::filesystem::remove_all(dir);

  std::printf("panes: %zu, first-pass updates: %zu, cores: %u, median of %d rounds\n", ids.size(), updates,
              std::thread::hardware_concurrency(), rounds);
  const std::string runs = std::to_string(ids.size()) + " sequential capture-pane runs";
  velmarine::bench::PrintRatio({.what = "one capture pass",
                                .ours = {Median(pass), "ms"},
                                .reference = runs,
                                .theirs = {Median(sequential), "ms"},
                                .target = velmarine::bench::AtMost(0.1)});
  velmarine::bench::PrintRatio({.what = "one capture pass, every pane captured anew",
                                .ours = {Median(fresh_pass), "ms"},
                                .reference = runs,
                                .theirs = {Median(sequential), "ms"},
                                .target = velmarine::bench::AtMost(0.1)});
  velmarine::bench::PrintRatio({.what = std::to_string(ids.size()) + " capture-pane commands on the control client",
                                .ours = {Median(commands), "ms"},
                                .reference = runs,
                                .theirs = {Median(sequential), "ms"}});
  velmarine::bench::PrintRatio({.what = "CPU per minute polling every 500 ms, control client",
                                .ours = {cpu_control * 1000, "ms"},
                                .reference = "a tmux process per command",
                                .theirs = {cpu_process * 1000, "ms"},
                                .target = velmarine::bench::AtMost(0.1)});
  std::printf("(CPU: this process, its children and the tmux server, over %.0f s scaled to a minute)\n", window_s);
  return updates == ids.size() ? 0 : 1;
}
