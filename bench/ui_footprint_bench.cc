// Memory and start of the full UI in its window, against a bare WebKitGTK window showing
// a blank page (blank_web_window), both on a private Xvfb in the same run:
//
// - first screen: from starting the program to the first frame in which its page is
//   drawn. For Velmarine that is the frame with its status bar (text in the bar's strip
//   at the bottom of the window); for the reference, the blank page's colour. The
//   screen is polled every two milliseconds; the median of several starts is reported.
// - memory: the total proportional set size (PSS) of the program and every process it
//   started for its web view (WebKit's web and network processes, the sandbox's
//   helpers), Velmarine with three local terminals open, opened as a user would with
//   the new-terminal shortcut. The shells themselves are not counted.
//
// The Secret Service of a private session bus with gnome-keyring stands in for the
// user's, so no master password is asked for at start.
//
// The terminals draw with the renderer the page chooses; `ui_footprint_bench gpu` or
// `ui_footprint_bench default` forces one (VELMARINE_TERMINAL_RENDERER).
//
// It starts its own Xvfb: run build/bench/bench/ui_footprint_bench [gpu|default].
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/ui_window.h"
#include "tests/support/child_process.h"
#include "tests/support/process_tree.h"
#include "tests/support/secret_service_session.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11/x11_screen.h"
#include "tests/support/x11/xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using velmarine::bench::Clock;
using velmarine::bench::Median;
using velmarine::bench::MillisecondsSince;
using velmarine::bench::OpenLocalTerminal;
using velmarine::bench::PartOfTheWindow;
using velmarine::bench::StatusBarDrawn;
using velmarine::bench::WaitFor;
using velmarine::testing::ChildProcess;
using velmarine::testing::ExecutableName;
using velmarine::testing::Screenshot;
using velmarine::testing::WithDescendants;
using velmarine::testing::X11Screen;

constexpr int kStarts = 5;
constexpr int kTerminals = 3;
// Time for start-up work that follows the first frame (the first capture pass, the
// terminals' first output) before memory is read.
constexpr auto kSettle = 5s;

double PssKiB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double value = 0;
  while (rollup >> key) {
    if (key == "Pss:" && rollup >> value) return value;
    rollup.ignore(1 << 16, '\n');
  }
  return 0;
}

struct Footprint {
  double pss_mib = 0;
  std::map<std::string, std::pair<int, double>> by_program;  // count, MiB
};

Footprint Measure(pid_t root, const std::string& program) {
  Footprint footprint;
  for (pid_t pid : WithDescendants(root)) {
    std::string executable = ExecutableName(pid);
    if (!PartOfTheWindow(executable, program)) continue;
    double mib = PssKiB(pid) / 1024.0;
    footprint.pss_mib += mib;
    auto& [count, total] = footprint.by_program[executable];
    ++count;
    total += mib;
  }
  return footprint;
}

struct Target {
  std::string title;
  std::vector<std::string> argv;
  std::function<bool(X11Screen&, unsigned long)> first_screen;
};

bool BlankPageDrawn(X11Screen& screen, unsigned long window) {
  auto middle = screen.Capture(window, 668, 418, 64, 64);
  if (!middle) return false;
  for (size_t i = 0; i + 2 < middle->rgb.size(); i += 3) {
    if (middle->rgb[i] != 0x2a || middle->rgb[i + 1] != 0x6f || middle->rgb[i + 2] != 0x97) return false;
  }
  return true;
}

struct Start {
  double window_ms = 0;  // when its window first appeared
  double first_screen_ms = 0;
  std::optional<Footprint> footprint;
  std::optional<Footprint> footprint_before_terminals;
  std::string error;
};

// Starts the target, waits for its first screen, opens `terminals` local terminals and
// measures its memory once it settled (when asked), then closes its window.
Start RunOnce(const Target& target, const std::map<std::string, std::string>& env, int terminals, bool measure) {
  Start start;
  X11Screen screen;
  if (!screen.ok()) return {.error = "cannot open the display"};
  velmarine::testing::TempHome home;
  auto run_env = env;
  run_env["HOME"] = home.path();
  auto began = Clock::now();
  ChildProcess app(target.argv, run_env);
  if (!app.ok()) return {.error = "cannot start " + target.argv[0]};
  auto since_start = [&] { return MillisecondsSince(began); };
  std::optional<unsigned long> window;
  bool drawn = WaitFor(
      [&] {
        if (!window) {
          window = screen.FindWindow(target.title);
          if (window) start.window_ms = since_start();
        }
        return window && target.first_screen(screen, *window);
      },
      60s);
  if (!drawn) return {.error = target.title + ": no first screen within a minute\n" + app.Stderr()};
  start.first_screen_ms = since_start();

  const std::string program = std::filesystem::path(target.argv[0]).filename();
  if (measure && terminals > 0) {
    std::this_thread::sleep_for(kSettle);
    start.footprint_before_terminals = Measure(app.pid(), program);
  }
  for (int i = 1; i <= terminals; ++i) {
    if (!OpenLocalTerminal(screen, *window, app.pid(), program, i)) {
      return {.error = target.title + ": terminal " + std::to_string(i) + " did not open"};
    }
  }
  if (measure) {
    std::this_thread::sleep_for(kSettle);
    start.footprint = Measure(app.pid(), program);
    // What was measured, to look at: ui_footprint_<program>.png in the working directory.
    if (auto shot = screen.Capture(*window)) shot->SavePng("ui_footprint_" + program + ".png");
  }
  screen.RequestClose(*window);
  if (!app.Wait(30s)) app.Signal(SIGKILL);
  return start;
}

void PrintFootprint(const char* name, const Footprint& footprint) {
  std::printf("  %s: %.1f MiB PSS\n", name, footprint.pss_mib);
  for (const auto& [program, share] : footprint.by_program) {
    std::printf("    %-24s x%d  %.1f MiB\n", program.c_str(), share.first, share.second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string renderer = argc > 1 ? argv[1] : "";
  if (argc > 2 || (!renderer.empty() && renderer != "gpu" && renderer != "default")) {
    std::fprintf(stderr, "usage: ui_footprint_bench [gpu|default]\n");
    return 2;
  }
  const std::string renderer_said = renderer.empty() ? "renderer chosen by the page" : renderer + " renderer forced";
  if (auto missing = velmarine::testing::SecretServiceSession::MissingTool(); !missing.empty()) {
    std::fprintf(stderr, "ui_footprint_bench needs %s\n", missing.c_str());
    return 1;
  }
  velmarine::testing::XvfbDisplay display(1400, 900);
  if (!display.ok()) {
    std::fprintf(stderr, "ui_footprint_bench: Xvfb did not start\n");
    return 1;
  }
  velmarine::testing::SecretServiceSession secrets(true);
  if (!secrets.error().empty()) {
    std::fprintf(stderr, "ui_footprint_bench: %s\n", secrets.error().c_str());
    return 1;
  }
  const std::map<std::string, std::string> env = {
      {"DISPLAY", display.name()}, {"DBUS_SESSION_BUS_ADDRESS", secrets.address()}, {"WAYLAND_DISPLAY", ""}};
  auto app_env = env;
  app_env["VELMARINE_TERMINAL_RENDERER"] = renderer;  // empty: not set
  const Target app = {"Velmarine", {VELMARINE_BINARY}, StatusBarDrawn};
  const Target blank = {"Blank", {BLANK_WEB_WINDOW_BINARY}, BlankPageDrawn};

  std::vector<double> app_ms;
  std::vector<double> blank_ms;
  std::vector<double> app_window_ms;
  std::vector<double> blank_window_ms;
  std::optional<Footprint> app_footprint;
  std::optional<Footprint> app_footprint_before_terminals;
  std::optional<Footprint> blank_footprint;
  // Alternate the two, so that a change in the machine's load touches both alike. The
  // first start of each warms the disk cache and is not counted.
  for (int round = 0; round <= kStarts; ++round) {
    const bool last = round == kStarts;
    Start a = RunOnce(app, app_env, last ? kTerminals : 0, last);
    Start b = RunOnce(blank, env, 0, last);
    for (const Start* s : {&a, &b}) {
      if (!s->error.empty()) {
        std::fprintf(stderr, "ui_footprint_bench: %s\n", s->error.c_str());
        return 1;
      }
    }
    if (round == 0) continue;
    app_ms.push_back(a.first_screen_ms);
    blank_ms.push_back(b.first_screen_ms);
    app_window_ms.push_back(a.window_ms);
    blank_window_ms.push_back(b.window_ms);
    if (last) {
      app_footprint = a.footprint;
      app_footprint_before_terminals = a.footprint_before_terminals;
      blank_footprint = b.footprint;
    }
  }

  std::printf(
      "first screen, median of %d starts under Xvfb; windows appeared at %.0f ms (Velmarine), %.0f ms (blank)\n",
      kStarts, Median(app_window_ms), Median(blank_window_ms));
  velmarine::bench::PrintRatio({.what = "Velmarine first screen (frame with its status bar)",
                                .ours = {Median(app_ms), "ms"},
                                .reference = "bare WebKitGTK window, blank page",
                                .theirs = {Median(blank_ms), "ms"},
                                .target = velmarine::bench::AtMost(1.5)});
  std::printf("memory, total PSS of the window's processes (the shells not counted); terminals: %s\n",
              renderer_said.c_str());
  PrintFootprint("Velmarine before any terminal", *app_footprint_before_terminals);
  PrintFootprint("Velmarine with three local terminals", *app_footprint);
  PrintFootprint("bare WebKitGTK window, blank page", *blank_footprint);
  velmarine::bench::PrintRatio({.what = "Velmarine with three local terminals (" + renderer_said + ")",
                                .ours = {app_footprint->pss_mib, "MiB PSS"},
                                .reference = "bare WebKitGTK window, blank page",
                                .theirs = {blank_footprint->pss_mib, "MiB PSS"},
                                .target = velmarine::bench::AtMost(1.5)});
  return 0;
}
