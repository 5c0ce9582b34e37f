/*
 * Picks well-textured points in a grey image and finds where they lie in another image's pyramid.
 * A template of grey values and gradients is cut around the point at each level, and Gauss-Newton
 * steps shift the window in the other image until the two agree, from the coarsest level down to
 * the finest. The checked variants then track the result back to the first pyramid and accept it
 * only if it returns close to where it started. The single and paired entry points share
 * trackTogether and trackLevels, so a change there reaches both.
 */
#include "rail/point_tracker.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace lfprep {

namespace {

constexpr int kWindow = 2 * kTrackWindowRadius + 1;
constexpr int kWindowPixels = kWindow * kWindow;
constexpr int kIterations = 30;
constexpr double kSettled = 0.01;   // pixels of the level
constexpr double kMinEigen = 1e-3;  // of the window's mean squared gradient, in grey levels

// A window of the image sampled at a fractional offset: the fraction is the
// same for every pixel of the window, so the four weights are computed once.
// False when any sample (with the one-pixel border the gradient needs) lies
// outside the image. Each sample is its own sum, the same in the AVX2 clone
// (which has no fused multiply-add) as in the plain one.
__attribute__((target_clones("avx2", "default"))) bool sampleWindow(const GreyImage &image, double cx, double cy,
                                                                   int border, double *out) {
    double left = cx - kTrackWindowRadius, top = cy - kTrackWindowRadius;
    double fx = std::floor(left), fy = std::floor(top);
    // The last pixel read is at fx + kWindow + border, one past the window for the interpolation,
    // hence the strict comparison. Testing doubles before the casts keeps huge values out of int,
    // and the negated form also turns away NaN.
    if (!(fx - border >= 0.0 && fy - border >= 0.0 && fx + kWindow + border < (double)image.width &&
          fy + kWindow + border < (double)image.height))
        return false;
    int x0 = (int)fx - border, y0 = (int)fy - border;
    double ax = left - fx, ay = top - fy;
    // Bilinear weights that sum to one: ax = 0.25 and ay = 0.5 give 0.375, 0.125, 0.375 and 0.125.
    double w00 = (1.0 - ax) * (1.0 - ay), w10 = ax * (1.0 - ay), w01 = (1.0 - ax) * ay, w11 = ax * ay;
    // n samples a side need m = n + 1 pixels a side. The buffer has room for a border of at most
    // 1.
    int n = kWindow + 2 * border, m = n + 1;
    // The pixels as doubles once (each feeds four samples), then the same
    // sums as from the bytes.
    double pixels[(kWindow + 3) * (kWindow + 3)];
    for (int j = 0; j < m; ++j) {
        const uint8_t *row = image.pixels.data() + (size_t)(y0 + j) * (size_t)image.width + (size_t)x0;
        for (int i = 0; i < m; ++i)
            pixels[j * m + i] = row[i];
    }
    for (int j = 0; j < n; ++j) {
        const double *row = pixels + j * m, *next = row + m;
        for (int i = 0; i < n; ++i)
            out[j * n + i] = w00 * row[i] + w10 * row[i + 1] + w01 * next[i] + w11 * next[i + 1];
    }
    return true;
}

// What one window contributes to the tracking: its grey values, their gradients, and the sums of
// gradient products that form the 2 x 2 matrix of the Gauss-Newton step.
struct Template {
    double value[kWindowPixels];
    double gx[kWindowPixels], gy[kWindowPixels];
    double gxx = 0.0, gxy = 0.0, gyy = 0.0;
};

// Fills t from the window around (cx, cy). False when the window does not fit in the image or has
// too little texture to fix a position in both directions.
bool makeTemplate(const GreyImage &image, double cx, double cy, Template &t) {
    constexpr int n = kWindow + 2;
    double patch[n * n];
    if (!sampleWindow(image, cx, cy, 1, patch))
        return false;
    t.gxx = t.gxy = t.gyy = 0.0;
    for (int j = 0; j < kWindow; ++j)
        for (int i = 0; i < kWindow; ++i) {
            // The patch is one pixel wider on each side than the template, so template pixel (0,
            // 0) sits at patch (1, 1) and the central differences stay inside the patch.
            int p = (j + 1) * n + (i + 1);
            int k = j * kWindow + i;
            t.value[k] = patch[p];
            t.gx[k] = 0.5 * (patch[p + 1] - patch[p - 1]);
            t.gy[k] = 0.5 * (patch[p + n] - patch[p - n]);
            t.gxx += t.gx[k] * t.gx[k];
            t.gxy += t.gx[k] * t.gy[k];
            t.gyy += t.gy[k] * t.gy[k];
        }
    double trace = t.gxx + t.gyy, det = t.gxx * t.gyy - t.gxy * t.gxy;
    // The smaller eigenvalue of the gradient matrix; the max keeps rounding from putting a
    // negative number under the root. A straight vertical edge has gxy = gyy = 0, so the result is
    // 0 and the window is refused: it could slide along the edge unnoticed.
    double minEigen = 0.5 * (trace - std::sqrt(std::max(0.0, trace * trace - 4.0 * det)));
    return minEigen / kWindowPixels > kMinEigen;
}

// One level for up to two templates at once, each where run asks: the
// offset of the template's point in its image, from (x, y), in Gauss-Newton
// steps until one moves less than kSettled. Two templates' sums go side by
// side in one loop, each in its own order, so each gives what it gives
// alone while the CPU adds both at once. tracked is false where a window
// left its image.
void trackLevels(const Template *const t[2], const GreyImage *const image[2], double x[2], double y[2],
                 const bool run[2], bool tracked[2]) {
    // Set only for the templates that run. Those have passed makeTemplate's eigenvalue test, so
    // the determinant they divide by is positive.
    double det[2];
    bool going[2];
    for (int j = 0; j < 2; ++j) {
        tracked[j] = run[j];
        going[j] = run[j];
        if (run[j])
            det[j] = t[j]->gxx * t[j]->gyy - t[j]->gxy * t[j]->gxy;
    }
    double window[2][kWindowPixels];
    // Using up the iterations without settling still leaves tracked true; the caller judges the
    // position by other tests.
    for (int iteration = 0; iteration < kIterations && (going[0] || going[1]); ++iteration) {
        // The window is sampled again at the current estimate in each round, while the template
        // and its matrix stay fixed. One job leaving its image does not stop the other.
        for (int j = 0; j < 2; ++j)
            if (going[j] && !sampleWindow(*image[j], x[j], y[j], 0, window[j])) {
                tracked[j] = false;
                going[j] = false;
            }
        // The right-hand side of the step: the grey differences between template and window,
        // weighted by the template's gradients.
        double bx[2] = {0.0, 0.0}, by[2] = {0.0, 0.0};
        if (going[0] && going[1]) {
            const Template &a = *t[0], &b = *t[1];
            for (int k = 0; k < kWindowPixels; ++k) {
                double da = a.value[k] - window[0][k];
                bx[0] += da * a.gx[k];
                by[0] += da * a.gy[k];
                double db = b.value[k] - window[1][k];
                bx[1] += db * b.gx[k];
                by[1] += db * b.gy[k];
            }
        } else {
            // Reached once one of the two has settled or failed, or when only one was asked for.
            // The sums run in the same order as above, which keeps the results identical.
            for (int j = 0; j < 2; ++j) {
                if (!going[j])
                    continue;
                const Template &a = *t[j];
                for (int k = 0; k < kWindowPixels; ++k) {
                    double difference = a.value[k] - window[j][k];
                    bx[j] += difference * a.gx[k];
                    by[j] += difference * a.gy[k];
                }
            }
        }
        for (int j = 0; j < 2; ++j) {
            if (!going[j])
                continue;
            const Template &a = *t[j];
            // The 2 x 2 system solved by Cramer's rule. With gxx = 4, gyy = 2, gxy = 0, bx = 2 and
            // by = 1, det is 8 and both dx and dy are 0.5.
            double dx = (a.gyy * bx[j] - a.gxy * by[j]) / det[j];
            double dy = (a.gxx * by[j] - a.gxy * bx[j]) / det[j];
            x[j] += dx;
            y[j] += dy;
            // The test follows the update, so the last small step is kept.
            if (dx * dx + dy * dy < kSettled * kSettled)
                going[j] = false;
        }
    }
}

// Whether the window at (x, y) in image looks like the template: their
// normalised correlation.
bool matches(const Template &t, const GreyImage &image, double x, double y) {
    double window[kWindowPixels];
    if (!sampleWindow(image, x, y, 0, window))
        return false;
    double st = 0.0, sw = 0.0;
    for (int k = 0; k < kWindowPixels; ++k) {
        st += t.value[k];
        sw += window[k];
    }
    // Taking the means away makes the comparison ignore a uniform change of brightness, and the
    // normalisation makes it ignore a change of contrast.
    double mt = st / kWindowPixels, mw = sw / kWindowPixels;
    double tw = 0.0, tt = 0.0, ww = 0.0;
    for (int k = 0; k < kWindowPixels; ++k) {
        double a = t.value[k] - mt, b = window[k] - mw;
        tw += a * b;
        tt += a * a;
        ww += b * b;
    }
    // Multiplied out rather than divided, so a flat window, with zero on both sides, fails instead
    // of dividing by zero.
    return tw > kLeastCorrelation * std::sqrt(tt * ww);
}

} // namespace

// Scores each pixel by the smaller eigenvalue of its 3 x 3 gradient matrix, keeps local peaks, and
// accepts them strongest first while they stay minDistance apart. The result is empty for an image
// that is tiny or has no texture.
std::vector<TrackPoint> findCorners(const GreyImage &image, int maxCorners, double minDistance) {
    int w = image.width, h = image.height;
    std::vector<TrackPoint> corners;
    if (w < 8 || h < 8)
        return corners;
    // Central-difference gradients, their products summed over 3 x 3.
    std::vector<double> xx((size_t)w * h, 0.0), xy((size_t)w * h, 0.0), yy((size_t)w * h, 0.0);
    // The outermost pixels have no neighbour on one side and keep their zero products.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            double gx = 0.5 * ((double)image.at(x + 1, y) - (double)image.at(x - 1, y));
            double gy = 0.5 * ((double)image.at(x, y + 1) - (double)image.at(x, y - 1));
            size_t i = (size_t)y * w + x;
            xx[i] = gx * gx;
            xy[i] = gx * gy;
            yy[i] = gy * gy;
        }
    std::vector<double> score((size_t)w * h, 0.0);
    double best = 0.0;
    // Corners near the border could not be tracked with a full window.
    int margin = kTrackWindowRadius + 2;
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x) {
            double a = 0.0, b = 0.0, c = 0.0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    size_t k = (size_t)(y + j) * w + (x + i);
                    a += xx[k];
                    b += xy[k];
                    c += yy[k];
                }
            // The same smaller eigenvalue as in makeTemplate, written with the difference of the
            // diagonal. For a = 10, b = 4 and c = 4 the root is 10 and the score 2.
            double s = 0.5 * (a + c - std::sqrt(std::max(0.0, (a - c) * (a - c) + 4.0 * b * b)));
            score[(size_t)y * w + x] = s;
            best = std::max(best, s);
        }
    // Also the way out when the image is too small for the margins, since the loop above then
    // scores nothing.
    if (best <= 0.0)
        return corners;
    // Relative to the best corner, so the cut adapts to the image's contrast.
    double threshold = 0.01 * best;
    std::vector<int> candidates;
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x) {
            double s = score[(size_t)y * w + x];
            if (s < threshold)
                continue;
            // Only a strictly higher neighbour rules a pixel out. Equal neighbours on a plateau
            // all stay candidates, and the spacing test below thins them.
            bool peak = true;
            for (int j = -1; j <= 1 && peak; ++j)
                for (int i = -1; i <= 1; ++i)
                    if (score[(size_t)(y + j) * w + (x + i)] > s) {
                        peak = false;
                        break;
                    }
            if (peak)
                candidates.push_back(y * w + x);
        }
    // Strongest first, so the spacing test favours the better corner. Equal scores keep their row
    // order, which makes the choice repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return score[(size_t)a] > score[(size_t)b]; });
    // A grid of cells minDistance wide finds the accepted corners nearby.
    int cell = std::max(1, (int)minDistance);
    // Looking one cell around is enough even though the cell width is rounded down: for
    // minDistance 7.9 cells are 7 wide, and whole-pixel positions two cells apart differ by at
    // least 8. The extra cell holds the remainder at the right and bottom.
    int gw = w / cell + 1, gh = h / cell + 1;
    std::vector<std::vector<int>> grid((size_t)gw * gh);
    double d2 = minDistance * minDistance;
    for (int c : candidates) {
        // Undoes the y * w + x packing: with w = 100, candidate 1234 is x = 34, y = 12.
        int x = c % w, y = c / w;
        int cx = x / cell, cy = y / cell;
        bool free = true;
        for (int j = std::max(0, cy - 1); j <= std::min(gh - 1, cy + 1) && free; ++j)
            for (int i = std::max(0, cx - 1); i <= std::min(gw - 1, cx + 1) && free; ++i)
                for (int other : grid[(size_t)j * gw + i]) {
                    double dx = (double)(other % w - x), dy = (double)(other / w - y);
                    // Corners exactly minDistance apart are both allowed.
                    if (dx * dx + dy * dy < d2) {
                        free = false;
                        break;
                    }
                }
        if (!free)
            continue;
        grid[(size_t)cy * gw + cx].push_back(c);
        corners.push_back(TrackPoint{(double)x, (double)y});
        if ((int)corners.size() >= maxCorners)
            break;
    }
    return corners;
}

// One pyramid level's template, and whether makeTemplate accepted it; t must not be used for
// tracking otherwise.
struct ReferenceWindows::Level {
    Template t;
    bool usable = false;
};

// Cuts the templates once so that many trackings of the same point can share them. A level that
// fails is only marked, because tracking can pass over a coarse one.
ReferenceWindows::ReferenceWindows(const GreyPyramid &reference, const TrackPoint &from)
    : levels(new Level[(size_t)reference.levelCount()]) {
    for (int l = 0; l < reference.levelCount(); ++l) {
        // Level l is 2^l times smaller: x = 100 lies at 25 on level 2.
        double s = std::ldexp(1.0, -l);
        levels[(size_t)l].usable = makeTemplate(reference.level(l), from.x * s, from.y * s, levels[(size_t)l].t);
    }
}

// Defined here, where Level is a complete type, as deleting the array requires.
ReferenceWindows::~ReferenceWindows() = default;

namespace {

// One tracking of trackPoint's: where the reference pyramid's point from
// lies in to, its windows made here or, given windows, taken from them (the
// same windows either way).
struct TrackJob {
    const GreyPyramid *reference = nullptr;
    const ReferenceWindows::Level *windows = nullptr;
    const GreyPyramid *to = nullptr;
    TrackPoint from, guess;
    WindowMatch match = WindowMatch::Any;
    TrackPoint found; // where ok
    bool ok = false;
    // Working space for the template of the current level when windows is null; each level
    // overwrites it.
    Template made;
};

// One job, or two level by level side by side: each finds what it finds
// alone. The guess's offset carries down the levels, doubled at each.
void trackTogether(TrackJob *const job[], int n) {
    int levels = std::min(job[0]->reference->levelCount(), job[0]->to->levelCount());
    // Pairs walk the levels in step, so jobs with different depths are run one after the other.
    if (n == 2 && levels != std::min(job[1]->reference->levelCount(), job[1]->to->levelCount())) {
        trackTogether(job, 1);
        trackTogether(job + 1, 1);
        return;
    }
    // The guess is shrunk to the coarsest level. With 4 levels an offset of 16 starts as 2, and
    // three doublings bring it back to 16 if no level corrects it.
    double scale = std::ldexp(1.0, -(levels - 1));
    double dx[2] = {0.0, 0.0}, dy[2] = {0.0, 0.0};
    bool alive[2] = {true, n == 2};
    for (int j = 0; j < n; ++j) {
        dx[j] = (job[j]->guess.x - job[j]->from.x) * scale;
        dy[j] = (job[j]->guess.y - job[j]->from.y) * scale;
    }
    for (int l = levels - 1; l >= 0; --l) {
        double s = std::ldexp(1.0, -l);
        bool finest = l == 0;
        const Template *t[2] = {nullptr, nullptr};
        const GreyImage *image[2] = {nullptr, nullptr};
        double px[2] = {0.0, 0.0}, py[2] = {0.0, 0.0}, x[2] = {0.0, 0.0}, y[2] = {0.0, 0.0};
        bool run[2] = {false, false}, tracked[2];
        for (int j = 0; j < 2; ++j) {
            if (!alive[j])
                continue;
            TrackJob &b = *job[j];
            px[j] = b.from.x * s;
            py[j] = b.from.y * s;
            t[j] = b.windows ? &b.windows[l].t : &b.made;
            image[j] = &b.to->level(l);
            // A coarse level without a usable template is skipped and the offset so far carries
            // on; on the finest level it ends the job, since nothing finer could confirm the
            // position.
            if (!(b.windows ? b.windows[l].usable : makeTemplate(b.reference->level(l), px[j], py[j], b.made))) {
                if (finest)
                    alive[j] = false;
                continue;
            }
            run[j] = true;
            x[j] = px[j] + dx[j];
            y[j] = py[j] + dy[j];
        }
        trackLevels(t, image, x, y, run, tracked);
        for (int j = 0; j < 2; ++j) {
            if (!run[j])
                continue;
            // The look of the window is compared only at full resolution, and only if tracking
            // stayed inside the image, because earlier levels merely supply a starting offset.
            bool correlated = !finest || job[j]->match != WindowMatch::Correlated ||
                              (tracked[j] && matches(*t[j], *image[j], x[j], y[j]));
            if (!tracked[j] || !correlated) {
                if (finest)
                    alive[j] = false;
            } else {
                // Taken over only on success, so a coarse level that went astray leaves the
                // previous offset in place.
                dx[j] = x[j] - px[j];
                dy[j] = y[j] - py[j];
            }
        }
        if (!finest)
            for (int j = 0; j < n; ++j) {
                dx[j] *= 2.0;
                dy[j] *= 2.0;
            }
    }
    for (int j = 0; j < n; ++j) {
        TrackJob &b = *job[j];
        b.ok = false;
        if (!alive[j])
            continue;
        b.found = TrackPoint{b.from.x + dx[j], b.from.y + dy[j]};
        b.ok = std::isfinite(b.found.x) && std::isfinite(b.found.y);
    }
}

bool trackWith(const GreyPyramid &reference, const ReferenceWindows::Level *windows, const GreyPyramid &to,
               const TrackPoint &from, const TrackPoint &guess, TrackPoint &found, WindowMatch match) {
    TrackJob job;
    job.reference = &reference;
    job.windows = windows;
    job.to = &to;
    job.from = from;
    job.guess = guess;
    job.match = match;
    TrackJob *const jobs[1] = {&job};
    trackTogether(jobs, 1);
    // Assigned whatever the outcome, so callers must look at the result before using found.
    found = job.found;
    return job.ok;
}

// Tracks forward, then back from the point reached, with fresh windows cut from the other image.
// found is written only if both directions succeed and the round trip ends less than
// kForwardBackward from the start.
bool checkedWith(const GreyPyramid &reference, const ReferenceWindows::Level *windows, const GreyPyramid &to,
                 const TrackPoint &from, const TrackPoint &guess, TrackPoint &found, WindowMatch match) {
    TrackPoint there, back;
    if (!trackWith(reference, windows, to, from, guess, there, match) ||
        !trackWith(to, nullptr, reference, there, from, back, match))
        return false;
    double dx = back.x - from.x, dy = back.y - from.y;
    if (dx * dx + dy * dy >= kForwardBackward * kForwardBackward)
        return false;
    found = there;
    return true;
}

} // namespace

bool trackPoint(const GreyPyramid &reference, const GreyPyramid &to, const TrackPoint &from,
                const TrackPoint &guess, TrackPoint &found, WindowMatch match) {
    return trackWith(reference, nullptr, to, from, guess, found, match);
}

bool trackChecked(const GreyPyramid &reference, const GreyPyramid &to, const TrackPoint &from,
                  const TrackPoint &guess, TrackPoint &found, WindowMatch match) {
    return checkedWith(reference, nullptr, to, from, guess, found, match);
}

// The windows must have been cut from this reference at this from: the templates come from them,
// while the offsets are measured from the point.
bool trackChecked(const ReferenceWindows &windows, const GreyPyramid &reference, const GreyPyramid &to,
                  const TrackPoint &from, const TrackPoint &guess, TrackPoint &found, WindowMatch match) {
    return checkedWith(reference, windows.levels.get(), to, from, guess, found, match);
}

// Gives each track what trackChecked with the same windows would, but runs the two side by side.
// Both tracks share one set of windows, so both must start at the point these were cut at.
void trackCheckedTogether(const ReferenceWindows &windows, const GreyPyramid &reference, const CheckedTrack track[2],
                          TrackPoint found[2], bool ok[2]) {
    TrackJob forward[2], back[2];
    TrackJob *const jobs[2] = {&forward[0], &forward[1]};
    for (int j = 0; j < 2; ++j) {
        forward[j].reference = &reference;
        forward[j].windows = windows.levels.get();
        forward[j].to = track[j].to;
        forward[j].from = track[j].from;
        forward[j].guess = track[j].guess;
        forward[j].match = track[j].match;
    }
    trackTogether(jobs, 2);
    // Back from where each was found, both at once when both were.
    TrackJob *backs[2];
    int backCount = 0;
    for (int j = 0; j < 2; ++j) {
        // The roles are swapped, and windows stays null so that the templates are cut around the
        // point just found.
        back[j].reference = track[j].to;
        back[j].to = &reference;
        back[j].from = forward[j].found;
        back[j].guess = track[j].from;
        back[j].match = track[j].match;
        // Successful tracks are packed to the front: if only the second was found, backs[0] is
        // &back[1] and the count is 1.
        if (forward[j].ok)
            backs[backCount++] = &back[j];
    }
    if (backCount > 0)
        trackTogether(backs, backCount);
    for (int j = 0; j < 2; ++j) {
        ok[j] = false;
        // A way back that was never run still has ok at its initial false.
        if (!forward[j].ok || !back[j].ok)
            continue;
        double dx = back[j].found.x - track[j].from.x, dy = back[j].found.y - track[j].from.y;
        if (dx * dx + dy * dy >= kForwardBackward * kForwardBackward)
            continue;
        found[j] = forward[j].found;
        ok[j] = true;
    }
}

} // namespace lfprep
