#include "rail/rail_motion.h"

#include "rail/rank_one_fit.h"
#include "rail/robust_statistics.h"
#include "util/parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lfprep {

namespace {

constexpr int kFrameIterations = 10;
constexpr int kSlantRounds = 4;

// Solves the 3 x 3 system a x = b by Gaussian elimination with pivoting;
// false when it is singular.
bool solve3(double a[3][3], double b[3], double x[3]) {
    int order[3] = {0, 1, 2};
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[order[r]][c]) > std::fabs(a[order[pivot]][c]))
                pivot = r;
        std::swap(order[c], order[pivot]);
        double p = a[order[c]][c];
        if (!(std::fabs(p) > 1e-300))
            return false;
        for (int r = c + 1; r < 3; ++r) {
            double f = a[order[r]][c] / p;
            for (int k = c; k < 3; ++k)
                a[order[r]][k] -= f * a[order[c]][k];
            b[order[r]] -= f * b[order[c]];
        }
    }
    for (int c = 2; c >= 0; --c) {
        double s = b[order[c]];
        for (int k = c + 1; k < 3; ++k)
            s -= a[order[c]][k] * x[k];
        x[c] = s / a[order[c]][c];
    }
    return true;
}

struct FrameFit {
    const RailTracks &tracks;
    int k;
    double focal;
    double slope; // tan of the slant
    std::vector<int> points;

    FrameFit(const RailTracks &tracks, int k, double focal, double slope)
        : tracks(tracks), k(k), focal(focal), slope(slope) {
        for (int i = 0; i < (int)tracks.points.size(); ++i)
            if (tracks.tracked[(size_t)k][(size_t)i])
                points.push_back(i);
    }

    // Each point's vertical residual against the level rail, and its
    // horizontal displacement, under rotation r.
    void residuals(const CameraRotation &r, std::vector<double> &e, std::vector<double> *d = nullptr) const {
        Homography h = r.toAligned(focal);
        e.resize(points.size());
        if (d)
            d->resize(points.size());
        for (size_t j = 0; j < points.size(); ++j) {
            const TrackPoint &p = tracks.found[(size_t)k][(size_t)points[j]];
            const TrackPoint &q = tracks.points[(size_t)points[j]];
            double u, v;
            h.apply(p.x, p.y, u, v);
            e[j] = v - q.y - slope * (u - q.x);
            if (d)
                (*d)[j] = u - q.x;
        }
    }

    // The residuals under r, their Tukey weights (taken about centre) and
    // their derivatives by pitch, roll and scale.
    void linearise(const CameraRotation &r, double centre, std::vector<double> &e, std::vector<double> &weight,
                   std::vector<double> (&je)[3]) const {
        residuals(r, e);
        std::vector<double> shifted = e;
        for (double &x : shifted)
            x -= centre;
        double c = kTukey * robustScale(shifted, 0.05);
        weight.resize(e.size());
        for (size_t j = 0; j < e.size(); ++j)
            weight[j] = tukeyWeight(shifted[j], c);
        const double step = 1e-7;
        for (int p = 0; p < 3; ++p) {
            CameraRotation moved = r;
            (p == 0 ? moved.pitch : p == 1 ? moved.roll : moved.scale) += step;
            residuals(moved, je[p]);
            for (size_t j = 0; j < e.size(); ++j)
                je[p][j] = (je[p][j] - e[j]) / step;
        }
    }

    static void normalEquations(const std::vector<double> &weight, const std::vector<double> (&je)[3],
                                const std::vector<double> &e, double a[3][3], double b[3]) {
        for (int r = 0; r < 3; ++r) {
            b[r] = 0.0;
            for (int s = 0; s < 3; ++s)
                a[r][s] = 0.0;
        }
        for (size_t j = 0; j < e.size(); ++j) {
            if (weight[j] == 0.0)
                continue;
            for (int r = 0; r < 3; ++r) {
                for (int s = 0; s < 3; ++s)
                    a[r][s] += weight[j] * je[r][j] * je[s][j];
                b[r] -= weight[j] * je[r][j] * e[j];
            }
        }
    }

    // Tukey-weighted Gauss-Newton over pitch, roll and scale; the weights
    // of the first round are taken about the median, so that a drift of
    // many pixels does not count every point out.
    FrameMotion fit(const CameraRotation &start) const {
        FrameMotion m;
        m.rotation = start;
        if (points.size() < 4)
            return m;
        std::vector<double> e, weight;
        std::vector<double> je[3];
        for (int iteration = 0; iteration < kFrameIterations; ++iteration) {
            // The first round's weights are taken about the median residual.
            double centre = 0.0;
            if (iteration == 0) {
                residuals(m.rotation, e);
                centre = median(e);
            }
            linearise(m.rotation, centre, e, weight, je);
            double a[3][3], b[3], x[3] = {};
            normalEquations(weight, je, e, a, b);
            if (!solve3(a, b, x))
                break;
            m.rotation.pitch += x[0];
            m.rotation.roll += x[1];
            m.rotation.scale += x[2];
        }
        residuals(m.rotation, e);
        double c = kTukey * robustScale(e, 0.05);
        double sum = 0.0;
        m.inliers = 0;
        for (double r : e)
            if (std::fabs(r) < c) {
                sum += r * r;
                ++m.inliers;
            }
        m.residual = m.inliers > 0 ? std::sqrt(sum / m.inliers) : 0.0;
        return m;
    }
};

} // namespace

Homography RailMotion::outputToFrame(int k, double focal) const {
    return frames[(size_t)k].rotation.toFrame(focal) * planeRotation(-slant);
}

RailMotion fitRailMotion(const RailTracks &tracks, double focal) {
    RailMotion motion;
    int frames = tracks.frameCount();
    motion.frames.resize((size_t)frames);
    double slope = 0.0;
    for (int round = 0; round <= kSlantRounds; ++round) {
        parallelFor(0, frames, [&](int k) {
            if (k == tracks.reference)
                return;
            motion.frames[(size_t)k] = FrameFit(tracks, k, focal, slope).fit(motion.frames[(size_t)k].rotation);
        });
        if (round == kSlantRounds)
            break;
        // The slope's Gauss-Newton step with every frame's own parameters
        // eliminated (the Schur complement): the part of the displacement
        // that a frame's pitch, roll and zoom cannot take up. Summed in
        // frame order.
        double num = 0.0, den = 0.0;
        for (int k = 0; k < frames; ++k) {
            if (k == tracks.reference)
                continue;
            FrameFit fit(tracks, k, focal, slope);
            if (fit.points.size() < 4)
                continue;
            std::vector<double> e, d, weight, je[3];
            fit.linearise(motion.frames[(size_t)k].rotation, 0.0, e, weight, je);
            fit.residuals(motion.frames[(size_t)k].rotation, e, &d);
            // The residual's derivative by the slope is -d.
            double a[3][3], b[3], jt[3] = {}, tt = 0.0, te = 0.0;
            FrameFit::normalEquations(weight, je, e, a, b);
            for (size_t j = 0; j < e.size(); ++j) {
                double q = weight[j];
                tt += q * d[j] * d[j];
                te += q * d[j] * e[j];
                for (int r = 0; r < 3; ++r)
                    jt[r] -= q * je[r][j] * d[j];
            }
            double x[3] = {}, y[3] = {};
            double a1[3][3], a2[3][3], bt[3] = {jt[0], jt[1], jt[2]};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    a1[r][c] = a2[r][c] = a[r][c];
            double nb[3] = {-b[0], -b[1], -b[2]}; // J^T W e
            if (!solve3(a1, bt, x) || !solve3(a2, nb, y))
                continue;
            // S = tt - jt^T A^-1 jt; g = -te - jt^T A^-1 (J^T W e).
            double s_ = tt - (jt[0] * x[0] + jt[1] * x[1] + jt[2] * x[2]);
            double g = -te - (jt[0] * y[0] + jt[1] * y[1] + jt[2] * y[2]);
            num -= g;
            den += s_;
        }
        if (den > 0.0)
            slope += num / den;
    }
    motion.slant = std::atan(slope);

    // Residuals over the rail, and the part of them that follows depth.
    double sum = 0.0;
    int count = 0;
    for (int k = 0; k < frames; ++k) {
        if (k == tracks.reference)
            continue;
        sum += motion.frames[(size_t)k].residual * motion.frames[(size_t)k].residual * motion.frames[(size_t)k].inliers;
        count += motion.frames[(size_t)k].inliers;
    }
    motion.residual = count > 0 ? std::sqrt(sum / count) : 0.0;

    // Aligned horizontal positions along the level rail.
    int n = (int)tracks.points.size();
    std::vector<std::vector<double>> h((size_t)frames, std::vector<double>((size_t)n, 0.0));
    std::vector<std::vector<double>> vertical((size_t)frames, std::vector<double>((size_t)n, 0.0));
    parallelFor(0, frames, [&](int k) {
        Homography toOutput = motion.outputToFrame(k, focal).inverse();
        for (int i = 0; i < n; ++i) {
            if (!tracks.tracked[(size_t)k][(size_t)i])
                continue;
            const TrackPoint &p = tracks.found[(size_t)k][(size_t)i];
            double u, v;
            toOutput.apply(p.x, p.y, u, v);
            h[(size_t)k][(size_t)i] = u;
            vertical[(size_t)k][(size_t)i] = v;
        }
    });
    std::vector<double> w;
    std::vector<double> s = rankOnePositions(h, tracks.tracked, tracks.reference, motion.positionError, w);
    // A pan moves a point at column x by the same angle, 1 + x^2 / f^2
    // times as many columns as at the centre: what is left of w once that
    // is divided out is the parallax.
    std::vector<double> ratios;
    for (int i = 0; i < n; ++i)
        if (std::isfinite(w[(size_t)i])) {
            double x = tracks.points[(size_t)i].x / focal;
            ratios.push_back(w[(size_t)i] / (1.0 + x * x));
        }
    std::sort(ratios.begin(), ratios.end());
    if (ratios.size() >= 2) {
        double mid = ratios[ratios.size() / 2];
        double spread = ratios[ratios.size() * 98 / 100] - ratios[ratios.size() * 2 / 100];
        motion.parallaxSpread = std::fabs(mid) > 0.0 ? spread / std::fabs(mid) : 0.0;
    }
    for (int k = 0; k < frames; ++k)
        motion.frames[(size_t)k].position = s[(size_t)k];

    // Within each frame, the vertical residual's fit against each point's
    // horizontal displacement from the reference, over the spread of those
    // displacements: what one warp leaves between near and far points.
    Homography refToOutput = motion.outputToFrame(tracks.reference, focal).inverse();
    std::vector<double> refU((size_t)n), refV((size_t)n);
    for (int i = 0; i < n; ++i)
        refToOutput.apply(tracks.points[(size_t)i].x, tracks.points[(size_t)i].y, refU[(size_t)i], refV[(size_t)i]);
    for (int k = 0; k < frames; ++k) {
        // A cut's points follow no camera motion, let alone depth; it is
        // reported as a cut.
        if (motion.frames[(size_t)k].residual > kDisagreeingResidual)
            continue;
        std::vector<double> e, d;
        for (int i = 0; i < n; ++i)
            if (tracks.tracked[(size_t)k][(size_t)i]) {
                e.push_back(vertical[(size_t)k][(size_t)i] - refV[(size_t)i]);
                d.push_back(h[(size_t)k][(size_t)i] - refU[(size_t)i]);
            }
        if (e.size() < 20)
            continue;
        double c = kTukey * robustScale(e, 0.05);
        double sw = 0, se = 0, sd = 0, lo = 1e300, hi = -1e300;
        for (size_t j = 0; j < e.size(); ++j) {
            double q = tukeyWeight(e[j], c);
            sw += q;
            se += q * e[j];
            sd += q * d[j];
        }
        if (sw <= 0.0)
            continue;
        double num = 0, den = 0;
        for (size_t j = 0; j < e.size(); ++j) {
            double q = tukeyWeight(e[j], c);
            if (q == 0.0)
                continue;
            double dd = d[j] - sd / sw;
            num += q * (e[j] - se / sw) * dd;
            den += q * dd * dd;
            lo = std::min(lo, d[j]);
            hi = std::max(hi, d[j]);
        }
        if (den <= 0.0)
            continue;
        double spread = std::fabs(num / den) * (hi - lo);
        if (spread > motion.depthResidual) {
            motion.depthResidual = spread;
            motion.depthResidualFrame = k;
        }
    }
    return motion;
}

} // namespace lfprep
