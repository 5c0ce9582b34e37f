/*
 * Alternates two weighted linear fits: c and w of each point with the positions s held fixed, then
 * s of each frame with c and w held fixed. Tukey weights are recomputed from the current
 * residuals, so mismatched points lose their influence as the rounds proceed. Each completed round
 * ends by renormalising s and w, because the model alone leaves their offset and scale
 * undetermined.
 */
#include "rail/rank_one_fit.h"

#include "rail/robust_statistics.h"

#include <cmath>
#include <limits>

namespace lfprep {

namespace {

constexpr int kRankIterations = 15;

} // namespace

std::vector<double> rankOnePositions(const std::vector<std::vector<double>> &h,
                                     const std::vector<std::vector<uint8_t>> &ok, int reference, double &rms,
                                     std::vector<double> &pointWeights) {
    int frames = (int)h.size(), n = frames > 0 ? (int)h[0].size() : 0;
    std::vector<double> s((size_t)frames, 0.0), c((size_t)n), w((size_t)n, -1.0);
    std::vector<uint8_t> usable((size_t)n, 0);
    for (int i = 0; i < n; ++i) {
        // The reference row is read without consulting ok, so it must hold a value for each point.
        c[(size_t)i] = h[(size_t)reference][(size_t)i];
        int seen = 0;
        for (int k = 0; k < frames; ++k)
            seen += ok[(size_t)k][(size_t)i];
        // A point has two unknowns, c and w, so two sightings would be fitted exactly and say
        // nothing about their own quality; a third is needed.
        usable[(size_t)i] = seen >= 3;
    }
    for (int k = 0; k < frames; ++k) {
        std::vector<double> moves;
        for (int i = 0; i < n; ++i)
            if (usable[(size_t)i] && ok[(size_t)k][(size_t)i])
                moves.push_back(h[(size_t)k][(size_t)i] - c[(size_t)i]);
        // With w starting at -1 the model reads x = c - s, so points that moved by -12 columns
        // start the frame at s = 12. A frame without usable points starts at 0, the median of an
        // empty list.
        s[(size_t)k] = -median(moves);
    }
    std::vector<double> residual;
    // Sets the cut-off beyond which a residual weighs nothing, and leaves the residuals behind for
    // the final RMS. The floor of 0.02 keeps the cut at 0.0937 columns or more.
    auto weights = [&](double &scale) {
        residual.clear();
        for (int k = 0; k < frames; ++k)
            for (int i = 0; i < n; ++i)
                if (usable[(size_t)i] && ok[(size_t)k][(size_t)i])
                    residual.push_back(h[(size_t)k][(size_t)i] - c[(size_t)i] - w[(size_t)i] * s[(size_t)k]);
        scale = kTukey * robustScale(residual, 0.02);
    };
    for (int iteration = 0; iteration < kRankIterations; ++iteration) {
        double cut;
        weights(cut);
        std::vector<double> sw((size_t)frames, 0.0), sww((size_t)frames, 0.0);
        for (int i = 0; i < n; ++i) {
            if (!usable[(size_t)i])
                continue;
            double a = 0, b = 0, cc = 0, d = 0, e = 0; // sums of q, q s, q s^2, q h, q s h
            for (int k = 0; k < frames; ++k) {
                if (!ok[(size_t)k][(size_t)i])
                    continue;
                double x = h[(size_t)k][(size_t)i], sk = s[(size_t)k];
                double q = tukeyWeight(x - c[(size_t)i] - w[(size_t)i] * sk, cut);
                a += q;
                b += q * sk;
                cc += q * sk * sk;
                d += q * x;
                e += q * sk * x;
            }
            double det = a * cc - b * b;
            // Too little total weight, or sightings that nearly all share one s, cannot determine
            // a line, so the point keeps its previous c and w.
            if (a < 3.0 * 1e-3 || !(std::fabs(det) > 1e-9))
                continue;
            // Cramer's rule on the 2 by 2 normal equations. For s = 0, 10, 20 and x = 5, -5, -15
            // at full weight, det = 3 * 500 - 30 * 30 = 600, which gives c = 5 and w = -1.
            c[(size_t)i] = (cc * d - b * e) / det;
            w[(size_t)i] = (a * e - b * d) / det;
        }
        for (int k = 0; k < frames; ++k)
            for (int i = 0; i < n; ++i) {
                if (!usable[(size_t)i] || !ok[(size_t)k][(size_t)i])
                    continue;
                double x = h[(size_t)k][(size_t)i];
                // The weight is taken afresh from the c and w just fitted, but with the same cut
                // as in the first half of the round.
                double q = tukeyWeight(x - c[(size_t)i] - w[(size_t)i] * s[(size_t)k], cut);
                sw[(size_t)k] += q * w[(size_t)i] * (x - c[(size_t)i]);
                sww[(size_t)k] += q * w[(size_t)i] * w[(size_t)i];
            }
        for (int k = 0; k < frames; ++k)
            if (sww[(size_t)k] > 0.0)
                s[(size_t)k] = sw[(size_t)k] / sww[(size_t)k];
        // The gauge: s 0 at the reference, the median point's w at -1.
        double at = s[(size_t)reference];
        std::vector<double> ws;
        for (int i = 0; i < n; ++i)
            if (usable[(size_t)i]) {
                // Moving the offset into c needs the old w, so it comes before w is rescaled. With
                // at = 2 and m = -0.5, s = 12 becomes 5 and w = -0.5 becomes -1, and w * (s - at)
                // stays -5.
                c[(size_t)i] += w[(size_t)i] * at;
                ws.push_back(w[(size_t)i]);
            }
        double m = median(ws);
        // A median of about 0, which is also what no usable points give, cannot be scaled to -1,
        // so the rounds stop.
        if (!(std::fabs(m) > 1e-12))
            break;
        for (int k = 0; k < frames; ++k)
            s[(size_t)k] = (s[(size_t)k] - at) * -m;
        for (double &x : w)
            x /= -m;
    }
    double cut;
    weights(cut);
    double sum = 0.0;
    int count = 0;
    for (double r : residual)
        if (std::fabs(r) < cut) {
            sum += r * r;
            ++count;
        }
    rms = count > 0 ? std::sqrt(sum / count) : 0.0;
    pointWeights.assign((size_t)n, std::numeric_limits<double>::quiet_NaN());
    for (int i = 0; i < n; ++i)
        if (usable[(size_t)i])
            pointWeights[(size_t)i] = w[(size_t)i];
    return s;
}

} // namespace lfprep
