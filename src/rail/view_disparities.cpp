/*
 * Pools the horizontal motions of corners over neighbouring slice pairs and summarises them by
 * three percentiles. Tracking runs on reduced grey pyramids, and motions are multiplied by the
 * reduction factor before being tested or stored, so limits and results are in full-size pixels.
 */
#include "rail/view_disparities.h"

#include "rail/grey_pyramid.h"
#include "rail/point_tracker.h"
#include "stack/parallax_estimate.h"
#include "util/parallel.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace lfprep {

namespace {

constexpr int kLevels = 3;
// A pair of parallel views moves no point vertically: a larger vertical
// motion is a mismatch.
constexpr double kVerticalLimit = 1.0;

// Planes are addressed in the reverse of slice order: with 45 views, slice 0 asks for the offset
// of 44. The three colour planes are interleaved first because the reduction takes packed RGB with
// rows of w * 3 bytes.
GreyPyramid slicePyramid(const ImageStack &stack, int slice, int factor) {
    int w = stack.getWidth(), h = stack.getHeight();
    int64_t at = stack.fileOffset(stack.getNumViews() - 1 - slice);
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int64_t i = 0; i < (int64_t)w * h; ++i) {
        rgb[(size_t)i * 3] = stack.redPlane()[at + i];
        rgb[(size_t)i * 3 + 1] = stack.greenPlane()[at + i];
        rgb[(size_t)i * 3 + 2] = stack.bluePlane()[at + i];
    }
    return GreyPyramid(GreyPyramid::reduceRgb(rgb.data(), w * 3, w, h, factor), kLevels);
}

// Interpolates between neighbouring ranks and needs a sorted, non-empty list. For five values and
// p = 0.98 the rank is 3.92, so the result is 0.08 of the fourth value plus 0.92 of the fifth.
double percentile(const std::vector<double> &sorted, double p) {
    double at = p * (double)(sorted.size() - 1);
    size_t i = (size_t)at;
    double t = at - (double)i;
    return i + 1 < sorted.size() ? sorted[i] * (1.0 - t) + sorted[i + 1] * t : sorted[i];
}

} // namespace

ViewDisparities measureDisparities(const ImageStack &stack, int firstSlice, int lastSlice) {
    ViewDisparities result;
    int factor = GreyPyramid::reductionFactor(stack.getWidth());
    if (stack.getNumViews() < 2 || lastSlice <= firstSlice)
        return result;
    // The dominant shift seeds every point, so that parallax beyond the
    // tracker's reach still tracks.
    double seed = stack.getNumViews() >= 3 ? ParallaxEstimate(stack).shiftPerSlice() / factor : 0.0;
    std::vector<double> all;
    // Each slice's pyramid serves as the target of one pair and the source
    // of the next.
    GreyPyramid to = slicePyramid(stack, firstSlice, factor);
    for (int s = firstSlice; s < lastSlice; ++s) {
        // The old target is moved out and replaced at once, so each slice's pyramid is built a
        // single time.
        GreyPyramid from = std::move(to);
        to = slicePyramid(stack, s + 1, factor);
        std::vector<TrackPoint> corners = findCorners(from.level(0));
        std::vector<double> found(corners.size(), 0.0);
        std::vector<uint8_t> ok(corners.size(), 0);
        parallelForChunks(0, (int)corners.size(), 16, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) {
                const TrackPoint &p = corners[(size_t)i];
                TrackPoint there;
                // At factor 2, a vertical motion of 0.4 reduced pixels counts as 0.8 rows and
                // passes, while 0.5 counts as 1.0 and is rejected.
                if (trackChecked(from, to, p, TrackPoint{p.x + seed, p.y}, there) &&
                    std::fabs(there.y - p.y) * factor < kVerticalLimit) {
                    found[(size_t)i] = (there.x - p.x) * factor;
                    ok[(size_t)i] = 1;
                }
            }
        });
        // Workers only fill slots of their own; the shared list grows here, after they have
        // finished.
        for (size_t i = 0; i < corners.size(); ++i)
            if (ok[i])
                all.push_back(found[i]);
    }
    result.points = (int)all.size();
    if (all.empty())
        return result;
    std::sort(all.begin(), all.end());
    result.median = percentile(all, 0.5);
    result.low = percentile(all, 0.02);
    result.high = percentile(all, 0.98);
    return result;
}

} // namespace lfprep
