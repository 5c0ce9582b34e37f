/*
 * Trims the still ends, orders the remaining frames by the direction of travel and picks one frame
 * per view by dynamic programming over squared distances to evenly spaced targets. When a placed
 * mask is given, this runs on a compacted list and the resulting indices are mapped back
 * afterwards. Failures return early with an error text and no picked frames, so the error must be
 * looked at before the frames are used.
 */
#include "rail/view_picks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lfprep {

namespace {

ViewPicks pickPlaced(const std::vector<double> &positions, int views);

} // namespace

ViewPicks pickViews(const std::vector<double> &positions, int views, const std::vector<uint8_t> &placed) {
    if (placed.empty())
        return pickPlaced(positions, views);
    // The frames placed, in order; the picks' indices then go back to the
    // rail's own.
    std::vector<int> index;
    std::vector<double> kept;
    for (size_t k = 0; k < positions.size(); ++k)
        if (placed[k]) {
            index.push_back((int)k);
            kept.push_back(positions[k]);
        }
    ViewPicks picks = pickPlaced(kept, views);
    // With placed = 1, 0, 1, 1, compacted index 1 maps back to frame 2. An index outside the map
    // passes unchanged, which covers the default 0 when no frame was placed.
    auto original = [&](int j) { return j >= 0 && j < (int)index.size() ? index[(size_t)j] : j; };
    picks.firstMoving = original(picks.firstMoving);
    picks.lastMoving = original(picks.lastMoving);
    for (int &k : picks.frames)
        k = original(k);
    for (int &k : picks.wideGaps)
        k = original(k);
    return picks;
}

namespace {

ViewPicks pickPlaced(const std::vector<double> &positions, int views) {
    ViewPicks picks;
    int n = (int)positions.size();
    if (n < 2) {
        picks.error = "too few frames";
        return picks;
    }
    double first = positions.front(), last = positions.back();
    double span = std::fabs(last - first);
    // A span of 30 gives the minimum tolerance of 0.1, a span of 200 gives 0.4.
    double still = std::max(0.1, 0.002 * span);
    picks.reversed = last < first;
    int a = 0, b = n - 1;
    // Each end is tested against both extreme positions, so a leading frame already at the last
    // position is dropped as well. The scan stops at the first frame away from both, so later
    // visits to an end position stay in.
    while (a < n && (std::fabs(positions[(size_t)a] - first) <= still || std::fabs(positions[(size_t)a] - last) <= still))
        ++a;
    while (b >= 0 && (std::fabs(positions[(size_t)b] - last) <= still || std::fabs(positions[(size_t)b] - first) <= still))
        --b;
    if (a > b) {
        picks.firstMoving = picks.lastMoving = 0;
        picks.error = "no moving part";
        return picks;
    }
    picks.firstMoving = a;
    picks.lastMoving = b;
    // Along the rail from its left end: frame order, or the reverse, so
    // that the positions grow.
    std::vector<int> order;
    for (int k = a; k <= b; ++k)
        order.push_back(k);
    if (picks.reversed)
        std::reverse(order.begin(), order.end());
    std::vector<double> p;
    for (int k : order)
        p.push_back(positions[(size_t)k]);
    int m = (int)p.size();
    // Compares with the last position counted, not the previous frame, so slow drift adds up: with
    // a tolerance of 0.1, the positions 0, 0.06, 0.12 count as two.
    double prev = p[0];
    picks.distinctPositions = 1;
    for (int j = 1; j < m; ++j)
        if (std::fabs(p[(size_t)j] - prev) > still) {
            ++picks.distinctPositions;
            prev = p[(size_t)j];
        }
    // Besides rejecting a rail with too few places, this guarantees m >= views, which the table
    // and the walk back through it rely on.
    if (picks.distinctPositions < views) {
        picks.error = "distinct";
        return picks;
    }
    double lo = p.front(), hi = p.back();
    // Needs at least two views. Positions from 0 to 30 and four views give a step of 10 and
    // targets 0, 10, 20 and 30.
    picks.step = (hi - lo) / (views - 1);
    for (int j = 0; j + 1 < m; ++j)
        if (std::fabs(p[(size_t)j + 1] - p[(size_t)j]) > 0.5 * picks.step)
            picks.wideGaps.push_back(std::min(order[(size_t)j], order[(size_t)j + 1]));
    std::sort(picks.wideGaps.begin(), picks.wideGaps.end());
    // cost[v][j]: the least squared error of views 0..v with view v at j.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> cost((size_t)views * m, inf);
    std::vector<int> from((size_t)views * m, -1);
    auto target = [&](int v) { return lo + picks.step * v; };
    for (int j = 0; j < m; ++j) {
        double e = p[(size_t)j] - target(0);
        cost[(size_t)j] = e * e;
    }
    for (int v = 1; v < views; ++v) {
        double best = inf;
        int bestAt = -1;
        // View v needs v earlier picks, so it cannot sit before j = v. Taking predecessors
        // strictly before j keeps a frame from serving two views, and the running minimum avoids
        // rescanning them for each j. For positions 0, 4, 9, 11, 20 and three views, 9 and 11 both
        // miss the target 10 by 1, and 9 is kept.
        for (int j = v; j < m; ++j) {
            // The best predecessor before j; the earliest of equals.
            double c = cost[(size_t)(v - 1) * m + (size_t)(j - 1)];
            if (c < best) {
                best = c;
                bestAt = j - 1;
            }
            if (bestAt < 0)
                continue;
            double e = p[(size_t)j] - target(v);
            cost[(size_t)v * m + (size_t)j] = best + e * e;
            from[(size_t)v * m + (size_t)j] = bestAt;
        }
    }
    int end = -1;
    double best = inf;
    for (int j = views - 1; j < m; ++j)
        if (cost[(size_t)(views - 1) * m + (size_t)j] < best) {
            best = cost[(size_t)(views - 1) * m + (size_t)j];
            end = j;
        }
    std::vector<int> chosen((size_t)views);
    // Follows the stored predecessors from the last view back to view 0, whose entry of -1 is
    // never used as an index.
    for (int v = views - 1; v >= 0; --v) {
        chosen[(size_t)v] = end;
        end = from[(size_t)v * m + (size_t)end];
    }
    for (int v = 0; v < views; ++v) {
        int j = chosen[(size_t)v];
        picks.frames.push_back(order[(size_t)j]);
        // Expressed in steps: a pick at 10.5 for target 10 with a step of 10 is an error of 0.05.
        if (picks.step > 0.0)
            picks.largestError = std::max(picks.largestError, std::fabs(p[(size_t)j] - target(v)) / picks.step);
    }
    return picks;
}

} // namespace

} // namespace lfprep
