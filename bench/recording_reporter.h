// A console reporter that also keeps each run's real time and counters, so a benchmark's
// main can print the ratio of a measurement to the reference measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velmarine::bench {

struct RecordedRun {
  double real_seconds = 0;  // per iteration
  std::map<std::string, double> counters;
};

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // Keyed by function and arguments ("BM_Scan/1024"), without the run options.
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      RecordedRun& recorded = runs_[key];
      recorded.real_seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [name, counter] : run.counters) recorded.counters[name] = counter.value;
    }
  }

  // The run of that name, or null when it did not run or failed.
  const RecordedRun* Find(const std::string& key) const {
    auto it = runs_.find(key);
    return it == runs_.end() ? nullptr : &it->second;
  }

  double Counter(const std::string& key, const std::string& counter) const {
    const RecordedRun* run = Find(key);
    if (run == nullptr) return 0;
    auto it = run->counters.find(counter);
    return it == run->counters.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, RecordedRun> runs_;
};

}  // namespace velmarine::bench
