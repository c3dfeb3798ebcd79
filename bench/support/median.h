// The median of a benchmark's repeated measurements.
#pragma once

#include <algorithm>
#include <vector>

inline double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}
