// Filtered reconstruction of one ray: the weighted mean of the stack's own
// samples under a Gaussian centred on the ray, visiting for each slice within
// the filter's extent only the sheared band of columns around its centre line.
#pragma once

#include "filters/gaussian_filter.h"
#include "stack/image_stack.h"
#include "util/numerics.h"

#include <cstdint>
#include <type_traits>

namespace lfprep {

// Calls visit(slice, column, weight) for every sample of the band around the
// ray (v, x), slice by slice and column by column, in the order in which the
// reconstruction accumulates them. Both ranges are clipped to the stack
// before they are walked; each reaches one sample past the truncated extent
// on its upper side, which counts only where the table gives it a weight.
// A visit that returns a bool stops the walk by returning false.
template <typename Visit>
inline void walkFilterBand(int numViews, int width, float v, float x, const GaussianFilter &filter,
                           Visit &&visit) {
    int64_t ev = toInt32(filter.halfExtentV), ex = toInt32(filter.halfExtentX);
    double k = filter.bandSlope;
    int64_t s0 = toInt32((double)v - (double)ev), s1 = (int64_t)toInt32((double)v + (double)ev) + 1;
    if (s0 < 0)
        s0 = 0;
    if (s1 >= numViews)
        s1 = numViews - 1;
    for (int64_t s = s0; s <= s1; ++s) {
        double c = ((double)s - (double)v) * k + (double)x;
        int64_t j0 = toInt32(c - (double)ex), j1 = (int64_t)toInt32(c + (double)ex) + 1;
        if (j0 < 0)
            j0 = 0;
        if (j1 >= width)
            j1 = width - 1;
        float dv = (float)((double)s - (double)v);
        for (int64_t j = j0; j <= j1; ++j) {
            float w = filter.lookup(dv, (float)((double)j - (double)x));
            if constexpr (std::is_same_v<decltype(visit(0, 0, 0.0f)), bool>) {
                if (!visit((int)s, (int)j, w))
                    return;
            } else {
                visit((int)s, (int)j, w);
            }
        }
    }
}

// The colour of ray (v, x) (a continuous slice and column) in image row
// `row`, or kNoSupport in every channel where no visited sample has weight.
Vec3 reconstructFiltered(const ImageStack &stack, float v, float x, const GaussianFilter &filter, int row);

} // namespace lfprep
