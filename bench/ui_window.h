// What the benchmarks that drive the real window share: waiting for a condition, the
// processes that make up the window, its first screen (the status bar drawn) and opening
// a local terminal as a user does.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "bench/ratio_report.h"
#include "tests/support/process_tree.h"
#include "tests/support/x11/x11_screen.h"

namespace velmarine::bench {

using namespace std::chrono_literals;

// Polls ready every step until it holds or limit has passed.
inline bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                    std::chrono::milliseconds step = 2ms) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(step);
  }
  return ready();
}

// The programs that make up a window: ours, and what WebKit starts for its view.
inline bool PartOfTheWindow(const std::string& executable, const std::string& program) {
  return executable == program || executable.starts_with("WebKit") || executable == "bwrap" ||
         executable == "xdg-dbus-proxy";
}

// Children of the program that are not part of its window: its terminals' shells.
inline int Shells(pid_t root, const std::string& program) {
  int shells = 0;
  for (pid_t child : testing::ChildrenOf(root)) {
    shells += PartOfTheWindow(testing::ExecutableName(child), program) ? 0 : 1;
  }
  return shells;
}

// The CPU time (user and system) a process has used so far, in seconds; 0 when it is gone.
inline double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces: state is
  // field 3, utime and stime are fields 14 and 15.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The status bar is the window's bottom strip; its left end holds the model's name.
inline bool StatusBarDrawn(testing::X11Screen& screen, unsigned long window) {
  auto strip = screen.Capture(window, 0, -24, 240, 20);
  return strip && strip->DistinctColours() >= 4;
}

// Opens the program's `nth` local terminal (counting from 1) as a user would: the
// new-terminal shortcut opens the connection dialog, whose first choice, Local, has the
// focus. True once the program has that many shells.
inline bool OpenLocalTerminal(testing::X11Screen& screen, unsigned long window, pid_t pid, const std::string& program,
                              int nth) {
  return WaitFor(
      [&] {
        screen.PressChord(window, {"Control_L", "Shift_L", "n"});
        std::this_thread::sleep_for(500ms);
        screen.PressChord(window, {"Return"});
        return WaitFor([&] { return Shells(pid, program) >= nth; }, 3s, 50ms);
      },
      30s, 0ms);
}

}  // namespace velmarine::bench
