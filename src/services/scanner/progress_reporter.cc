#include "services/scanner/progress_reporter.h"

#include <system_error>

#include "base/format.h"

namespace velmarine::scanner {

Result<std::unique_ptr<ProgressReporter>> ProgressReporter::Start(std::chrono::milliseconds period,
                                                                  std::function<void()> report) {
  std::unique_ptr<ProgressReporter> reporter(new ProgressReporter(period, std::move(report)));
  try {
    reporter->thread_ = std::thread([raw = reporter.get()] { raw->Loop(); });
  } catch (const std::system_error& e) {
    return Fail(Sprintf("start progress task: %s", e.what()));
  }
  return reporter;
}

ProgressReporter::~ProgressReporter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressReporter::Loop() {
  std::unique_lock lock(mu_);
  while (!cv_.wait_for(lock, period_, [&] { return stop_; })) {
    // The report emits an event: never with our lock held.
    lock.unlock();
    report_();
    lock.lock();
  }
}

}  // namespace velmarine::scanner
