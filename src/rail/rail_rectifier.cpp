#include "rail/rail_rectifier.h"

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

} // namespace

CropRect commonCrop(const std::vector<Homography> &outputToFrame, int width, int height) {
    // Each row's valid columns form one interval: the views are convex
    // quadrilaterals, and so is what they share.
    std::vector<int> left((size_t)height, 0), right((size_t)height, -1);
    double lo = 1.0 + kCropMargin, hiX = width - 2.0 - kCropMargin, hiY = height - 2.0 - kCropMargin;
    parallelFor(0, height, [&](int r) {
        int a = 0, b = width - 1;
        double v = r + 0.5 - 0.5 * height;
        for (const Homography &h : outputToFrame) {
            int first = width, last = -1;
            for (int c = a; c <= b; ++c) {
                double x, y;
                h.apply(c + 0.5 - 0.5 * width, v, x, y);
                double sx = x + 0.5 * width - 0.5, sy = y + 0.5 * height - 0.5;
                if (sx >= lo && sx < hiX && sy >= lo && sy < hiY) {
                    first = std::min(first, c);
                    last = c;
                }
            }
            a = first;
            b = last;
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
    parallelFor(0, crop.height, [&](int j) {
        uchar *row = out.scanLine(j);
        double v = crop.y + j + 0.5 - 0.5 * height;
        for (int i = 0; i < crop.width; ++i) {
            double x, y;
            outputToFrame.apply(crop.x + i + 0.5 - 0.5 * width, v, x, y);
            double sx = x + 0.5 * width - 0.5, sy = y + 0.5 * height - 0.5;
            double fx = std::floor(sx), fy = std::floor(sy);
            double wx[4], wy[4];
            cubicWeights(sx - fx, wx);
            cubicWeights(sy - fy, wy);
            // The crop keeps every tap inside the frame; the clamp only
            // guards against rounding at its edge.
            int x0 = std::clamp((int)fx - 1, 0, width - 4), y0 = std::clamp((int)fy - 1, 0, height - 4);
            for (int channel = 0; channel < 3; ++channel) {
                double sum = 0.0;
                for (int b = 0; b < 4; ++b) {
                    const uchar *p = bits + (y0 + b) * stride + (qsizetype)x0 * 3 + channel;
                    double line = wx[0] * p[0] + wx[1] * p[3] + wx[2] * p[6] + wx[3] * p[9];
                    sum += wy[b] * line;
                }
                double rounded = std::floor(sum + 0.5);
                row[i * 3 + channel] = (uchar)std::clamp(rounded, 0.0, 255.0);
            }
        }
    });
    return out;
}

} // namespace lfprep
