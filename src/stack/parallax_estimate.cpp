#include "stack/parallax_estimate.h"

#include "util/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lfprep {

namespace {

// Rows measured per pair of neighbouring slices, and pairs around the middle.
constexpr int kRows = 32;
constexpr int kPairs = 4;
// Shifts are searched up to a quarter of the width, and never beyond this:
// views further apart than that are not a light field this check can judge.
constexpr int kMaxShift = 96;
// A row votes when it matches its neighbour this well at some shift.
constexpr double kRowMatch = 0.3;
// A clear estimate matches at least this well, beats the best match the
// other way by kMargin, moves at least kMinShift columns, and has two thirds
// of at least kMinVotes voting rows on its side. The margin carries the
// weight: a periodic texture, or parallax beyond the search, matches nearly
// as well on the wrong side, and the rows may then agree on it.
constexpr double kMinPeak = 0.2;
constexpr double kMargin = 0.1;
constexpr double kMinShift = 0.5;
constexpr int kMinVotes = 8;

// Products of one row of slice s (a) with the same row of slice s + 1 (b)
// shifted by d, for d = -range .. range: b[i + d] against a[i].
struct ShiftSums {
    std::vector<int64_t> ab, aa, bb;
    explicit ShiftSums(int range) : ab(2 * range + 1), aa(2 * range + 1), bb(2 * range + 1) {}
};

// The horizontal gradient of one row's luma (r + g + b) after a [1 2 1]
// blur. The gradient ignores shading that spans the row; the blur makes a
// match between whole columns nearly as good as one at a whole column, so
// that fine texture does not prefer a whole-column alias of the true shift.
void rowGradient(const ImageStack &stack, int slice, int row, std::vector<int32_t> &luma,
                 std::vector<int32_t> &gradient) {
    int w = stack.getWidth();
    int64_t at = (int64_t)slice * stack.sliceSize() + (int64_t)row * w;
    const uint8_t *r = stack.redPlane() + at, *g = stack.greenPlane() + at, *b = stack.bluePlane() + at;
    for (int i = 0; i < w; ++i)
        luma[i] = (int32_t)r[i] + g[i] + b[i];
    int32_t previous = luma[0] + 2 * luma[0] + luma[1];
    for (int i = 0; i + 1 < w; ++i) {
        int32_t next = luma[i] + 2 * luma[i + 1] + luma[std::min(i + 2, w - 1)];
        gradient[i] = next - previous;
        previous = next;
    }
}

// Adds the products of a and b (n samples each) at every shift to sums;
// squares holds n + 1 entries of scratch for the running sums of squares.
void addShiftSums(const int32_t *a, const int32_t *b, int n, int range, std::vector<int64_t> &squaresA,
                  std::vector<int64_t> &squaresB, ShiftSums &sums) {
    squaresA[0] = squaresB[0] = 0;
    for (int i = 0; i < n; ++i) {
        squaresA[i + 1] = squaresA[i] + (int64_t)a[i] * a[i];
        squaresB[i + 1] = squaresB[i] + (int64_t)b[i] * b[i];
    }
    for (int d = -range; d <= range; ++d) {
        int lo = std::max(0, -d), hi = std::min(n, n - d);
        int64_t ab = 0;
        for (int i = lo; i < hi; ++i)
            ab += (int64_t)a[i] * b[i + d];
        sums.ab[d + range] += ab;
        sums.aa[d + range] += squaresA[hi] - squaresA[lo];
        sums.bb[d + range] += squaresB[hi + d] - squaresB[lo + d];
    }
}

double correlationAt(const ShiftSums &sums, int k) {
    if (sums.aa[k] <= 0 || sums.bb[k] <= 0)
        return 0.0;
    return (double)sums.ab[k] / std::sqrt((double)sums.aa[k] * (double)sums.bb[k]);
}

// The index of the best correlation; the first one on a tie.
int bestIndex(const std::vector<double> &curve) {
    return (int)(std::max_element(curve.begin(), curve.end()) - curve.begin());
}

} // namespace

int ParallaxEstimate::firstSlice(int numViews) { return std::max(0, numViews / 2 - kPairs / 2); }

int ParallaxEstimate::lastSlice(int numViews) {
    return std::min(numViews - 1, firstSlice(numViews) + kPairs);
}

ParallaxEstimate::ParallaxEstimate(const ImageStack &stack) {
    int n = stack.getNumViews(), w = stack.getWidth(), h = stack.getHeight();
    int range = std::min(w / 4, kMaxShift);
    // Two views cannot tell parallax beyond the search from a match the
    // wrong way; three give two pairs whose rows must agree.
    if (n < 3 || h < 1 || range < 3)
        return;
    int first = firstSlice(n), pairs = lastSlice(n) - first;
    int rows = std::min(h, kRows), units = pairs * rows;

    // Each row pair keeps sums of its own, so the result does not depend on
    // which thread measured which row; integer sums add up exactly.
    std::vector<ShiftSums> unitSums(units, ShiftSums(range));
    parallelForChunks(0, units, 8, [&](int lo, int hi) {
        std::vector<int32_t> luma(w), a(w - 1), b(w - 1);
        std::vector<int64_t> squaresA(w), squaresB(w);
        for (int u = lo; u < hi; ++u) {
            int slice = first + u / rows, j = u % rows;
            int row = (int)((2 * (int64_t)j + 1) * h / (2 * rows));
            rowGradient(stack, slice, row, luma, a);
            rowGradient(stack, slice + 1, row, luma, b);
            addShiftSums(a.data(), b.data(), w - 1, range, squaresA, squaresB, unitSums[u]);
        }
    });

    ShiftSums total(range);
    std::vector<double> curve(2 * range + 1);
    int votes[2] = {0, 0}; // rows whose own best shift is negative, positive
    for (const ShiftSums &sums : unitSums) {
        for (int k = 0; k <= 2 * range; ++k) {
            total.ab[k] += sums.ab[k];
            total.aa[k] += sums.aa[k];
            total.bb[k] += sums.bb[k];
            curve[k] = correlationAt(sums, k);
        }
        int best = bestIndex(curve);
        if (curve[best] >= kRowMatch) {
            ++matched;
            if (best != range)
                ++votes[best > range ? 1 : 0];
        }
    }
    for (int k = 0; k <= 2 * range; ++k)
        curve[k] = correlationAt(total, k);

    int best = bestIndex(curve);
    peak = curve[best];
    // Flat views match at no shift at all.
    if (peak <= 0.0) {
        peak = opposite = 0.0;
        return;
    }
    int d = best - range;
    shift = d;
    // A parabola through the peak and its neighbours places it between
    // whole columns.
    if (d > -range && d < range) {
        double left = curve[best - 1], right = curve[best + 1];
        double curvature = left - 2.0 * peak + right;
        if (curvature < 0.0)
            shift += 0.5 * (left - right) / curvature;
    }
    opposite = d == 0 ? peak : -1.0;
    for (int k = 0; k <= 2 * range; ++k)
        if ((d > 0 && k < range) || (d < 0 && k > range))
            opposite = std::max(opposite, curve[k]);
    agreeing = d > 0 ? votes[1] : d < 0 ? votes[0] : 0;

    // A peak at the end of the search may be the slope of a match beyond it.
    bool inside = std::abs(d) <= range - 2;
    if (inside && peak >= kMinPeak && std::abs(shift) >= kMinShift && peak - opposite >= kMargin &&
        matched >= kMinVotes && 3 * agreeing >= 2 * matched)
        result = d > 0 ? Direction::RightWay : Direction::Reversed;
}

} // namespace lfprep
