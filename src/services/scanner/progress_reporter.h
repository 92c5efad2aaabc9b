// Calls a report function every period on a thread of its own until destroyed: how a
// scan sends scan:progress while its probes run.
//
// Thread safety: report runs on the reporter's thread only, never two at once. The
// destructor may run on any other thread; it stops the ticks and joins, so once it
// returns report is not running and will not run again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace velmarine::scanner {

class ProgressReporter {
 public:
  // Starts the thread; the first report comes one period after the start. Fails when no
  // thread can be started.
  static Result<std::unique_ptr<ProgressReporter>> Start(std::chrono::milliseconds period,
                                                         std::function<void()> report);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

 private:
  ProgressReporter(std::chrono::milliseconds period, std::function<void()> report)
      : period_(period), report_(std::move(report)) {}
  void Loop();

  const std::chrono::milliseconds period_;
  const std::function<void()> report_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace velmarine::scanner
