#pragma once
// Small statistics shared by the benchmarks that time their own samples.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace avq::bench {

// The sample at fraction p (0..1) of the sorted samples; p = 1 is the largest.
// The samples must not be empty.
inline double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const size_t i = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
    return samples[i];
}

}  // namespace avq::bench
