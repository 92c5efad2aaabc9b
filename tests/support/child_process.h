// A program a test starts and talks to while it runs: its standard output read line by
// line, signals sent to it, its exit awaited with a time limit. Killed if still running
// when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmarine::testing {

class ChildProcess {
 public:
  // Starts argv with env layered over this process's environment (an empty value
  // removes the variable). ok() tells whether it started.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output (without its line break), or nullopt on timeout
  // or end of output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  void Signal(int signal);
  // The exit status (128 + signal when killed), or nullopt when still running after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Everything the program wrote to standard error so far (read once it exited).
  std::string Stderr();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace velmarine::testing
