// How fast the window's terminal draws a flood of output, with each renderer: a local tab
// runs `cat` of 50 MB of busy-terminal text and then prints a line in a colour the text
// never uses; the figure is the time from pressing Return to the first frame showing
// that line, and the CPU time the web process spent meanwhile. The reference is a bare
// forkpty reader of the same command (bench/bare_forkpty.h), in the same run, and the
// two renderers are compared with each other.
//
// The renderers are forced with VELMARINE_TERMINAL_RENDERER and run alternately, so that
// a change in the machine's load touches both alike. The Secret Service of a private
// session bus stands in for the user's, as in ui_footprint_bench.
//
// It starts its own Xvfb: run build/bench/bench/terminal_render_bench [MEGABYTES] [ROUNDS].
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_forkpty.h"
#include "bench/ratio_report.h"
#include "bench/terminal_text.h"
#include "bench/ui_window.h"
#include "tests/support/child_process.h"
#include "tests/support/process_tree.h"
#include "tests/support/secret_service_session.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11/x11_screen.h"
#include "tests/support/x11/xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using velmarine::bench::BareForkpty;
using velmarine::bench::Clock;
using velmarine::bench::CpuSeconds;
using velmarine::bench::Median;
using velmarine::bench::PrintRatio;
using velmarine::bench::SecondsSince;
using velmarine::bench::WaitFor;
using velmarine::testing::ChildProcess;
using velmarine::testing::ExecutableName;
using velmarine::testing::Screenshot;
using velmarine::testing::X11Screen;

constexpr char kProgram[] = "velmarine";
constexpr auto kDrawLimit = 300s;

// The scripts the tab runs: the flood followed by the marker line, and the marker alone
// (to find where the terminal draws it). The marker is a row of cells in #ff00ff.
struct Scripts {
  std::string flood;
  std::string marker;
};

Scripts WriteScripts(const std::filesystem::path& dir, size_t bytes) {
  const std::string text_path = (dir / "flood.txt").string();
  std::ofstream(text_path, std::ios::binary) << velmarine::bench::TerminalText(bytes);
  const std::string marker = "printf '\\033[0m\\n\\033[48;2;255;0;255m%100s\\033[0m\\n' ''\n";
  Scripts scripts{(dir / "flood.sh").string(), (dir / "marker.sh").string()};
  std::ofstream(scripts.flood) << "cat '" << text_path << "'\n" << marker;
  std::ofstream(scripts.marker) << marker;
  return scripts;
}

bool IsMarker(const uint8_t* rgb) {
  return rgb[0] > 240 && rgb[1] < 16 && rgb[2] > 240;
}

// The columns of the window in which the marker shows, or nullopt when it does not.
std::optional<int> MarkerColumn(const Screenshot& shot) {
  for (int x = 0; x < shot.width; ++x) {
    for (int y = 0; y < shot.height; ++y) {
      if (IsMarker(&shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3])) return x;
    }
  }
  return std::nullopt;
}

bool MarkerInStrip(X11Screen& screen, unsigned long window, int x) {
  auto strip = screen.Capture(window, x, 0, 2, 900);
  if (!strip) return false;
  for (size_t i = 0; i + 2 < strip->rgb.size(); i += 3) {
    if (IsMarker(&strip->rgb[i])) return true;
  }
  return false;
}

// CPU time of the window's web processes.
double WebProcessCpu(pid_t app) {
  double seconds = 0;
  for (pid_t pid : velmarine::testing::WithDescendants(app)) {
    if (ExecutableName(pid).starts_with("WebKitWebProcess")) seconds += CpuSeconds(pid);
  }
  return seconds;
}

struct Run {
  double draw_seconds = 0;
  double web_cpu_seconds = 0;
  double app_cpu_seconds = 0;  // the backend's own process
  std::string error;
};

Run DrawFlood(const std::map<std::string, std::string>& env, const std::string& renderer, const Scripts& scripts) {
  X11Screen screen;
  if (!screen.ok()) return {.error = "cannot open the display"};
  velmarine::testing::TempHome home;
  auto run_env = env;
  run_env["HOME"] = home.path();
  run_env["VELMARINE_TERMINAL_RENDERER"] = renderer;
  ChildProcess app({VELMARINE_BINARY}, run_env);
  if (!app.ok()) return {.error = "cannot start " VELMARINE_BINARY};
  std::optional<unsigned long> window;
  bool drawn = WaitFor(
      [&] {
        if (!window) window = screen.FindWindow("Velmarine");
        return window && velmarine::bench::StatusBarDrawn(screen, *window);
      },
      60s, 20ms);
  if (!drawn) return {.error = "no first screen within a minute\n" + app.Stderr()};
  if (!velmarine::bench::OpenLocalTerminal(screen, *window, app.pid(), kProgram, 1)) {
    return {.error = "the terminal did not open"};
  }
  Run run;
  std::this_thread::sleep_for(2s);  // the prompt and the web fonts

  // Where the marker shows, found once with the marker alone; then a clear screen.
  std::optional<int> column;
  screen.TypeText(*window, "sh " + scripts.marker + "\n");
  WaitFor(
      [&] {
        if (auto shot = screen.Capture(*window)) column = MarkerColumn(*shot);
        return column.has_value();
      },
      20s, 100ms);
  if (!column) return {.error = "the marker line never showed"};
  screen.TypeText(*window, "clear\n");
  if (!WaitFor([&] { return !MarkerInStrip(screen, *window, *column); }, 20s, 50ms)) {
    return {.error = "the screen was not cleared"};
  }
  std::this_thread::sleep_for(1s);

  screen.TypeText(*window, "sh " + scripts.flood);
  const double web_before = WebProcessCpu(app.pid());
  const double app_before = CpuSeconds(app.pid());
  auto began = Clock::now();
  screen.PressChord(*window, {"Return"});
  if (!WaitFor([&] { return MarkerInStrip(screen, *window, *column); }, kDrawLimit, 20ms)) {
    return {.error = "the last line was not drawn within " + std::to_string(kDrawLimit.count()) + " s"};
  }
  run.draw_seconds = SecondsSince(began);
  run.web_cpu_seconds = WebProcessCpu(app.pid()) - web_before;
  run.app_cpu_seconds = CpuSeconds(app.pid()) - app_before;
  screen.RequestClose(*window);
  if (!app.Wait(30s)) app.Signal(SIGKILL);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (megabytes <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: terminal_render_bench [MEGABYTES] [ROUNDS]\n");
    return 2;
  }
  if (auto missing = velmarine::testing::SecretServiceSession::MissingTool(); !missing.empty()) {
    std::fprintf(stderr, "terminal_render_bench needs %s\n", missing.c_str());
    return 1;
  }
  velmarine::testing::XvfbDisplay display(1400, 900);
  if (!display.ok()) {
    std::fprintf(stderr, "terminal_render_bench: Xvfb did not start\n");
    return 1;
  }
  velmarine::testing::SecretServiceSession secrets(true);
  if (!secrets.error().empty()) {
    std::fprintf(stderr, "terminal_render_bench: %s\n", secrets.error().c_str());
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("velmarine-render-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const Scripts scripts = WriteScripts(dir, static_cast<size_t>(megabytes) * 1000 * 1000);
  // A plain shell, so the prompt is the same everywhere.
  const std::map<std::string, std::string> env = {{"DISPLAY", display.name()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", secrets.address()},
                                                  {"WAYLAND_DISPLAY", ""},
                                                  {"SHELL", "/bin/sh"}};

  const std::vector<std::string> renderers = {"gpu", "default"};
  std::map<std::string, std::vector<Run>> runs;
  std::vector<double> bare;
  size_t bare_bytes = 0;
  int status = 0;
  for (int round = 0; round < rounds && status == 0; ++round) {
    bare.push_back(BareForkpty({"/bin/sh", scripts.flood}, &bare_bytes));
    for (const std::string& renderer : renderers) {
      Run run = DrawFlood(env, renderer, scripts);
      if (!run.error.empty()) {
        std::fprintf(stderr, "terminal_render_bench: %s renderer: %s\n", renderer.c_str(), run.error.c_str());
        status = 1;
        break;
      }
      std::printf("round %d, %s renderer: drawn in %.2f s, web process CPU %.2f s, backend CPU %.2f s\n", round + 1,
                  renderer.c_str(), run.draw_seconds, run.web_cpu_seconds, run.app_cpu_seconds);
      std::fflush(stdout);
      runs[renderer].push_back(run);
    }
  }
  std::filesystem::remove_all(dir);
  if (status != 0) return status;

  auto median = [&](const std::string& renderer, double Run::*field) {
    std::vector<double> values;
    for (const Run& run : runs[renderer]) values.push_back(run.*field);
    return Median(values);
  };
  std::printf("%d MB of terminal text (%zu bytes through the pty), median of %d rounds\n", megabytes, bare_bytes,
              rounds);
  const velmarine::bench::Figure bare_time{Median(bare), "s"};
  for (const std::string& renderer : renderers) {
    PrintRatio({.what = "last line drawn, " + renderer + " renderer",
                .ours = {median(renderer, &Run::draw_seconds), "s"},
                .reference = "bare forkpty reader of the same output",
                .theirs = bare_time});
  }
  PrintRatio({.what = "last line drawn, default renderer",
              .ours = {median("default", &Run::draw_seconds), "s"},
              .reference = "GPU renderer",
              .theirs = {median("gpu", &Run::draw_seconds), "s"}});
  PrintRatio({.what = "web process CPU, default renderer",
              .ours = {median("default", &Run::web_cpu_seconds), "s"},
              .reference = "GPU renderer",
              .theirs = {median("gpu", &Run::web_cpu_seconds), "s"}});
  return 0;
}
