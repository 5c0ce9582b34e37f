#include "rail/point_tracker.h"

#include <algorithm>
#include <memory>
#include <cmath>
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
// outside the image.
bool sampleWindow(const GreyImage &image, double cx, double cy, int border, double *out) {
    double left = cx - kTrackWindowRadius, top = cy - kTrackWindowRadius;
    double fx = std::floor(left), fy = std::floor(top);
    if (!(fx - border >= 0.0 && fy - border >= 0.0 && fx + kWindow + border < (double)image.width &&
          fy + kWindow + border < (double)image.height))
        return false;
    int x0 = (int)fx - border, y0 = (int)fy - border;
    double ax = left - fx, ay = top - fy;
    double w00 = (1.0 - ax) * (1.0 - ay), w10 = ax * (1.0 - ay), w01 = (1.0 - ax) * ay, w11 = ax * ay;
    int n = kWindow + 2 * border;
    for (int j = 0; j < n; ++j) {
        const uint8_t *row = image.pixels.data() + (size_t)(y0 + j) * (size_t)image.width + (size_t)x0;
        const uint8_t *next = row + image.width;
        for (int i = 0; i < n; ++i)
            out[j * n + i] = w00 * row[i] + w10 * row[i + 1] + w01 * next[i] + w11 * next[i + 1];
    }
    return true;
}

struct Template {
    double value[kWindowPixels];
    double gx[kWindowPixels], gy[kWindowPixels];
    double gxx = 0.0, gxy = 0.0, gyy = 0.0;
};

bool makeTemplate(const GreyImage &image, double cx, double cy, Template &t) {
    constexpr int n = kWindow + 2;
    double patch[n * n];
    if (!sampleWindow(image, cx, cy, 1, patch))
        return false;
    t.gxx = t.gxy = t.gyy = 0.0;
    for (int j = 0; j < kWindow; ++j)
        for (int i = 0; i < kWindow; ++i) {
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
    double minEigen = 0.5 * (trace - std::sqrt(std::max(0.0, trace * trace - 4.0 * det)));
    return minEigen / kWindowPixels > kMinEigen;
}

// One level: the offset of the template's point in image, from guess.
bool trackLevel(const Template &t, const GreyImage &image, double &x, double &y) {
    double det = t.gxx * t.gyy - t.gxy * t.gxy;
    double window[kWindowPixels];
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        if (!sampleWindow(image, x, y, 0, window))
            return false;
        double bx = 0.0, by = 0.0;
        for (int k = 0; k < kWindowPixels; ++k) {
            double difference = t.value[k] - window[k];
            bx += difference * t.gx[k];
            by += difference * t.gy[k];
        }
        double dx = (t.gyy * bx - t.gxy * by) / det;
        double dy = (t.gxx * by - t.gxy * bx) / det;
        x += dx;
        y += dy;
        if (dx * dx + dy * dy < kSettled * kSettled)
            return true;
    }
    return true;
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
    double mt = st / kWindowPixels, mw = sw / kWindowPixels;
    double tw = 0.0, tt = 0.0, ww = 0.0;
    for (int k = 0; k < kWindowPixels; ++k) {
        double a = t.value[k] - mt, b = window[k] - mw;
        tw += a * b;
        tt += a * a;
        ww += b * b;
    }
    return tw > kLeastCorrelation * std::sqrt(tt * ww);
}

} // namespace

std::vector<TrackPoint> findCorners(const GreyImage &image, int maxCorners, double minDistance) {
    int w = image.width, h = image.height;
    std::vector<TrackPoint> corners;
    if (w < 8 || h < 8)
        return corners;
    // Central-difference gradients, their products summed over 3 x 3.
    std::vector<double> xx((size_t)w * h, 0.0), xy((size_t)w * h, 0.0), yy((size_t)w * h, 0.0);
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
            double s = 0.5 * (a + c - std::sqrt(std::max(0.0, (a - c) * (a - c) + 4.0 * b * b)));
            score[(size_t)y * w + x] = s;
            best = std::max(best, s);
        }
    if (best <= 0.0)
        return corners;
    double threshold = 0.01 * best;
    std::vector<int> candidates;
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x) {
            double s = score[(size_t)y * w + x];
            if (s < threshold)
                continue;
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
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return score[(size_t)a] > score[(size_t)b]; });
    // A grid of cells minDistance wide finds the accepted corners nearby.
    int cell = std::max(1, (int)minDistance);
    int gw = w / cell + 1, gh = h / cell + 1;
    std::vector<std::vector<int>> grid((size_t)gw * gh);
    double d2 = minDistance * minDistance;
    for (int c : candidates) {
        int x = c % w, y = c / w;
        int cx = x / cell, cy = y / cell;
        bool free = true;
        for (int j = std::max(0, cy - 1); j <= std::min(gh - 1, cy + 1) && free; ++j)
            for (int i = std::max(0, cx - 1); i <= std::min(gw - 1, cx + 1) && free; ++i)
                for (int other : grid[(size_t)j * gw + i]) {
                    double dx = (double)(other % w - x), dy = (double)(other / w - y);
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

struct ReferenceWindows::Level {
    Template t;
    bool usable = false;
};

ReferenceWindows::ReferenceWindows(const GreyPyramid &reference, const TrackPoint &from)
    : levels(new Level[(size_t)reference.levelCount()]) {
    for (int l = 0; l < reference.levelCount(); ++l) {
        double s = std::ldexp(1.0, -l);
        levels[(size_t)l].usable = makeTemplate(reference.level(l), from.x * s, from.y * s, levels[(size_t)l].t);
    }
}

ReferenceWindows::~ReferenceWindows() = default;

namespace {

// trackPoint, with the reference's windows made here or, given windows,
// taken from them: the same windows either way.
bool trackWith(const GreyPyramid &reference, const ReferenceWindows::Level *windows, const GreyPyramid &to,
               const TrackPoint &from, const TrackPoint &guess, TrackPoint &found, WindowMatch match) {
    int levels = std::min(reference.levelCount(), to.levelCount());
    // The guess's offset carries down the levels, doubled at each.
    double scale = std::ldexp(1.0, -(levels - 1));
    double dx = (guess.x - from.x) * scale, dy = (guess.y - from.y) * scale;
    Template made;
    for (int l = levels - 1; l >= 0; --l) {
        double s = std::ldexp(1.0, -l);
        double px = from.x * s, py = from.y * s;
        bool finest = l == 0;
        const Template &t = windows ? windows[l].t : made;
        if (!(windows ? windows[l].usable : makeTemplate(reference.level(l), px, py, made))) {
            if (finest)
                return false;
        } else {
            double x = px + dx, y = py + dy;
            if (!trackLevel(t, to.level(l), x, y) || (finest && match == WindowMatch::Correlated && !matches(t, to.level(l), x, y))) {
                if (finest)
                    return false;
            } else {
                dx = x - px;
                dy = y - py;
            }
        }
        if (!finest) {
            dx *= 2.0;
            dy *= 2.0;
        }
    }
    found = TrackPoint{from.x + dx, from.y + dy};
    return std::isfinite(found.x) && std::isfinite(found.y);
}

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

bool trackChecked(const ReferenceWindows &windows, const GreyPyramid &reference, const GreyPyramid &to,
                  const TrackPoint &from, const TrackPoint &guess, TrackPoint &found, WindowMatch match) {
    return checkedWith(reference, windows.levels.get(), to, from, guess, found, match);
}

} // namespace lfprep
