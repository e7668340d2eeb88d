#pragma once
// Timing helpers shared by the throughput benchmarks: a steady clock, the
// seconds between two of its points, the median of a set of run times, the
// best of a set of per-phase runs, and the process's peak resident size.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

inline double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The smallest value of one phase over the runs; phase bests need not come
// from the same run.
template <class Run>
double best_of(const std::vector<Run>& runs, double Run::*phase) {
  double best = 1e300;
  for (const Run& run : runs) best = std::min(best, run.*phase);
  return best;
}

// The smallest whole-run time (`Run::total()`) over the runs.
template <class Run>
double best_total(const std::vector<Run>& runs) {
  double best = 1e300;
  for (const Run& run : runs) best = std::min(best, run.total());
  return best;
}

// The process's peak resident size so far, in MB.
inline double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace bench
