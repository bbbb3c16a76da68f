/*
 * Records the seconds per iteration of finished benchmark runs under their function name, while
 * the console report prints as usual. RecordingReporter writes into the one Timings object that
 * Recorded() returns to all callers, and Median reads from it.
 */
#include "bench_report.h"

#include <algorithm>

namespace kerva::bench {

void Timings::Add(const std::string& name, double secondsPerIteration) {
  seconds_[name].push_back(secondsPerIteration);
}

std::optional<double> Timings::Median(const std::string& name) const {
  const auto found = seconds_.find(name);
  if (found == seconds_.end() || found->second.empty()) return std::nullopt;
  // Sorting a copy leaves the recorded order alone; for 8, 1, 4, 2 the sorted middle pair is 2 and
  // 4, giving 3.
  std::vector<double> sorted = found->second;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

Timings& Recorded() {
  static Timings timings;
  return timings;
}

void RecordingReporter::ReportRuns(const std::vector<Run>& reports) {
  // Each repetition comes here before the aggregates unless only the aggregates are reported;
  // then the median stands for them.
  bool repetitions = false;
  for (const Run& run : reports) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
    Recorded().Add(run.run_name.function_name, run.real_accumulated_time / static_cast<double>(run.iterations));
    repetitions = true;
  }
  // Dividing by the unit's multiplier brings an aggregate back to seconds: 5 ms / 1000 = 0.005.
  if (!repetitions)
    for (const Run& run : reports)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
        Recorded().Add(run.run_name.function_name,
                       run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
  ConsoleReporter::ReportRuns(reports);
}

}  // namespace kerva::bench
