#include "rail/rail_rectifier.h"

#include "util/numerics.h"
#include "util/parallel.h"

#include <algorithm>
#include <cmath>

namespace lfprep {

namespace {

void cubicWeights(double t, double w[4]) {
    double t2 = t * t, t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// The one rounding of an interpolated value, to the nearest byte.
uchar channel(double value) {
    int32_t n = toInt32(value + 0.5);
    // Truncation rounds -0.5 < value < 0 up to 0 as well.
    return (uchar)std::clamp(n, 0, 255);
}

} // namespace

CropRect commonCrop(const std::vector<Homography> &outputToFrame, int width, int height) {
    // Each row's valid columns form one interval: the views are convex
    // quadrilaterals, and so is what they share.
    std::vector<int> left((size_t)height, 0), right((size_t)height, -1);
    double lo = 1.0 + kCropMargin, hiX = width - 2.0 - kCropMargin, hiY = height - 2.0 - kCropMargin;
    parallelFor(0, height, [&](int r) {
        int a = 0, b = width - 1;
        double v = r + 0.5 - 0.5 * height;
        // The same sums as rectifyFrame's, so that every pixel kept has
        // all its taps inside the frame.
        for (const Homography &h : outputToFrame) {
            auto valid = [&](int c) {
                double u = c + 0.5 - 0.5 * width, w = h.m[6] * u + h.m[7] * v + h.m[8];
                double sx = (h.m[0] * u + h.m[1] * v + h.m[2]) / w + 0.5 * width - 0.5;
                double sy = (h.m[3] * u + h.m[4] * v + h.m[5]) / w + 0.5 * height - 0.5;
                return sx >= lo && sx < hiX && sy >= lo && sy < hiY;
            };
            // One interval: walk in from both ends to its edges.
            while (a <= b && !valid(a))
                ++a;
            while (b >= a && !valid(b))
                --b;
            if (a > b)
                break;
        }
        left[(size_t)r] = a;
        right[(size_t)r] = b;
    });
    CropRect best;
    int64_t bestArea = 0;
    for (int r0 = 0; r0 < height; ++r0) {
        int a = 0, b = width - 1;
        for (int r1 = r0; r1 < height; ++r1) {
            a = std::max(a, left[(size_t)r1]);
            b = std::min(b, right[(size_t)r1]);
            if (a > b)
                break;
            int64_t area = (int64_t)(b - a + 1) * (r1 - r0 + 1);
            if (area > bestArea) {
                bestArea = area;
                best = CropRect{a, r0, b - a + 1, r1 - r0 + 1};
            }
        }
    }
    return best;
}

QImage rectifyFrame(const QImage &frame, const Homography &outputToFrame, const CropRect &crop) {
    int width = frame.width(), height = frame.height();
    QImage out(crop.width, crop.height, QImage::Format_RGB888);
    const uchar *bits = frame.constBits();
    qsizetype stride = frame.bytesPerLine();
    const double *m = outputToFrame.m;
    parallelFor(0, crop.height, [&](int j) {
        uchar *row = out.scanLine(j);
        double v = crop.y + j + 0.5 - 0.5 * height;
        // The crop keeps every tap of every pixel inside the frame
        // (commonCrop makes the same sums), so no tap is clamped.
        for (int i = 0; i < crop.width; ++i) {
            double u = crop.x + i + 0.5 - 0.5 * width;
            double w = m[6] * u + m[7] * v + m[8];
            double sx = (m[0] * u + m[1] * v + m[2]) / w + 0.5 * width - 0.5;
            double sy = (m[3] * u + m[4] * v + m[5]) / w + 0.5 * height - 0.5;
            int ix = toInt32(sx), iy = toInt32(sy); // positive: truncation is the floor
            double wx[4], wy[4];
            cubicWeights(sx - ix, wx);
            cubicWeights(sy - iy, wy);
            const uchar *p = bits + (iy - 1) * stride + (qsizetype)(ix - 1) * 3;
            double r = 0.0, g = 0.0, b = 0.0;
            for (int k = 0; k < 4; ++k, p += stride) {
                r += wy[k] * (wx[0] * p[0] + wx[1] * p[3] + wx[2] * p[6] + wx[3] * p[9]);
                g += wy[k] * (wx[0] * p[1] + wx[1] * p[4] + wx[2] * p[7] + wx[3] * p[10]);
                b += wy[k] * (wx[0] * p[2] + wx[1] * p[5] + wx[2] * p[8] + wx[3] * p[11]);
            }
            row[i * 3] = channel(r);
            row[i * 3 + 1] = channel(g);
            row[i * 3 + 2] = channel(b);
        }
    });
    return out;
}

} // namespace lfprep
