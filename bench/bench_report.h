// What a benchmark run measured, kept by name so that peers can be compared after (and during) the
// run: the seconds per iteration of each repetition, and the median of them.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kerva::bench {

class Timings {
 public:
  void Add(const std::string& name, double secondsPerIteration);
  // The median seconds per iteration of a benchmark that has finished; nullopt before.
  [[nodiscard]] std::optional<double> Median(const std::string& name) const;

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

Timings& Recorded();

// The console report, and every finished repetition recorded in Recorded().
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override;
};

}  // namespace kerva::bench
