#pragma once
// Small statistics shared by the benchmarks that time their own samples.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace avq::bench {

// The sample at fraction p (0..1) of the sorted samples; p = 1 is the largest.
// The samples must not be empty.
inline double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const size_t i = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
    return samples[i];
}

// The line the flight benchmarks print after their runs: simulated seconds per
// wall-clock second. Nothing when either is zero (a skipped run).
inline void printRealTimeFactor(double simulatedSeconds, double wallSeconds) {
    if (simulatedSeconds <= 0 || wallSeconds <= 0) return;
    std::printf("real-time factor: %.1fx (simulated seconds per wall-clock second)\n", simulatedSeconds / wallSeconds);
}

}  // namespace avq::bench
