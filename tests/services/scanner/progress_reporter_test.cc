#include "services/scanner/progress_reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace velmarine::scanner {
namespace {

using namespace std::chrono_literals;

// The reports seen so far and the threads they ran on.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  std::set<std::thread::id> threads;

  void Add() {
    {
      std::lock_guard lock(mu);
      ++count;
      threads.insert(std::this_thread::get_id());
    }
    cv.notify_all();
  }
  int Count() {
    std::lock_guard lock(mu);
    return count;
  }
};

TEST(ProgressReporter, ReportsEveryPeriodOnItsOwnThreadUntilDestroyed) {
  Reports reports;
  auto reporter = ProgressReporter::Start(5ms, [&] { reports.Add(); });
  ASSERT_TRUE(reporter.has_value()) << reporter.error().message();
  {
    std::unique_lock lock(reports.mu);
    ASSERT_TRUE(reports.cv.wait_for(lock, 10s, [&] { return reports.count >= 3; }));
  }
  reporter->reset();
  const int at_stop = reports.Count();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reports.Count(), at_stop) << "no report after the reporter is gone";
  std::lock_guard lock(reports.mu);
  ASSERT_EQ(reports.threads.size(), 1u);
  EXPECT_NE(*reports.threads.begin(), std::this_thread::get_id());
}

TEST(ProgressReporter, DestroyedBeforeItsFirstPeriodNeverReports) {
  Reports reports;
  auto reporter = ProgressReporter::Start(std::chrono::hours(1), [&] { reports.Add(); });
  ASSERT_TRUE(reporter.has_value()) << reporter.error().message();
  reporter->reset();  // returns at once rather than after the period
  EXPECT_EQ(reports.Count(), 0);
}

}  // namespace
}  // namespace velmarine::scanner
