// The robust statistics of the rail's fits: medians, the robust spread of
// residuals, and Tukey's biweight.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace lfprep {

inline constexpr double kTukey = 4.685;

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + (std::ptrdiff_t)mid, values.end());
    double upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + (std::ptrdiff_t)mid));
}

// The robust spread of residuals (1.4826 times the median absolute value),
// never below floor, so that exact fits keep their points.
inline double robustScale(const std::vector<double> &residuals, double floor) {
    std::vector<double> magnitude;
    magnitude.reserve(residuals.size());
    for (double r : residuals)
        magnitude.push_back(std::fabs(r));
    return std::max(floor, 1.4826 * median(std::move(magnitude)));
}

inline double tukeyWeight(double r, double c) {
    if (!(std::fabs(r) < c))
        return 0.0;
    double u = r / c;
    return (1.0 - u * u) * (1.0 - u * u);
}

} // namespace lfprep
