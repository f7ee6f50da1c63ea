// Shared by the file benchmarks: keeps the median real time of every
// benchmark run with repetitions (by name, and its arguments after a "/"),
// and prints one of them against its peer.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vekbench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name +
                (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
            run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // numerator / denominator of the two medians; nothing when one is missing.
  void PrintRatio(const char* label, const char* numerator,
                  const char* denominator, const char* target) {
    if (medians.count(numerator) && medians.count(denominator) &&
        medians[denominator] > 0)
      std::printf("%-34s %.3f  (%s)\n", label,
                  medians[numerator] / medians[denominator], target);
  }
  std::map<std::string, double> medians;
};

}  // namespace vekbench
