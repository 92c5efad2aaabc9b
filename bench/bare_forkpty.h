// The reference reader of terminal output: a child on a fresh pseudo-terminal (forkpty,
// 120 x 40), its output read in 4096-byte reads and dropped until the terminal reports the
// end, as a terminal emulator that draws nothing would.
#pragma once

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "bench/ratio_report.h"

namespace velmarine::bench {

// Seconds from starting argv to the end of its output; *bytes is how much it wrote.
inline double BareForkpty(const std::vector<std::string>& argv, size_t* bytes) {
  auto start = Clock::now();
  int master = -1;
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  char buf[4096];
  *bytes = 0;
  while (true) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      *bytes += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(master);
  waitpid(pid, nullptr, 0);
  return SecondsSince(start);
}

}  // namespace velmarine::bench
