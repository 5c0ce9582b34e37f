#include "display/tile_resampler.h"

#include "util/numerics.h"
#include "util/parallel.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace lfprep {

namespace {

constexpr int kLobes = 3;

// Exactly 1 at 0 and 0 at the other whole numbers, so that an axis whose
// size does not change is copied as it is.
double lanczos(double x) {
    x = std::fabs(x);
    if (x >= kLobes)
        return 0.0;
    if (x == std::floor(x))
        return x == 0.0 ? 1.0 : 0.0;
    double px = kPi * x;
    return (double)kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The nearest byte; the filter's negative lobes can take a sum a little
// past either end of the range.
inline uint8_t roundedByte(float value) {
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return lowByte(toInt32((double)value + 0.5));
}

constexpr int kRowsPerChunk = 8;

} // namespace

TileResampler::Axis TileResampler::axisTaps(int from, int to) {
    Axis axis;
    double scale = (double)from / (double)to;
    // Shrinking widens the filter to the output's sample spacing.
    double stretch = std::max(scale, 1.0);
    double support = kLobes * stretch;
    axis.stride = (int)std::ceil(2.0 * support) + 1;
    axis.first.resize(to);
    axis.count.resize(to);
    axis.weights.assign((size_t)to * axis.stride, 0.0f);
    std::vector<double> w(axis.stride);
    for (int i = 0; i < to; ++i) {
        // Sample centres sit half a sample in from either end of each axis.
        double centre = ((double)i + 0.5) * scale;
        int lo = std::max(0, (int)std::ceil(centre - support - 0.5));
        int hi = std::min(from - 1, (int)std::floor(centre + support - 0.5));
        double sum = 0.0;
        int n = 0, firstNonZero = -1, lastNonZero = -1;
        for (int j = lo; j <= hi && n < axis.stride; ++j, ++n) {
            w[n] = lanczos(((double)j + 0.5 - centre) / stretch);
            sum += w[n];
            if (w[n] != 0.0) {
                if (firstNonZero < 0)
                    firstNonZero = n;
                lastNonZero = n;
            }
        }
        // The centre tap is always within reach and its weight is 1 at the
        // filter's peak, so the sum is positive.
        axis.first[i] = lo + firstNonZero;
        axis.count[i] = lastNonZero - firstNonZero + 1;
        for (int k = 0; k < axis.count[i]; ++k)
            axis.weights[(size_t)i * axis.stride + k] = (float)(w[firstNonZero + k] / sum);
    }
    return axis;
}

TileResampler::TileResampler(int fromWidth, int fromHeight, int toWidth, int toHeight)
    : fromWidth(fromWidth), fromHeight(fromHeight), toWidth(toWidth), toHeight(toHeight),
      columns(axisTaps(fromWidth, toWidth)), rows(axisTaps(fromHeight, toHeight)) {}

void TileResampler::resample(const QImage &source, uchar *tile, qsizetype bytesPerLine, bool mirrored) const {
    // The renderers' two formats are read as they are; others are converted.
    bool packed = source.format() == QImage::Format_RGB888;
    bool direct = packed || source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32;
    QImage image = direct ? source : source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        throw std::bad_alloc();
    // Every input row resampled along the row, one plane per channel.
    // Held by the calling thread from view to view and frame to frame, so
    // that a sequence's quilts fault in no fresh pages.
    const size_t planeSize = (size_t)toWidth * fromHeight;
    thread_local std::vector<float> across;
    if (across.size() < 3 * planeSize)
        across.resize(3 * planeSize);
    float *red = across.data(), *green = red + planeSize, *blue = green + planeSize;
    parallelForChunks(0, fromHeight, kRowsPerChunk, [&](int y0, int y1) {
        // A row's channels, kept by each thread as the planes are.
        thread_local std::vector<float> line;
        if (line.size() < 3 * (size_t)fromWidth)
            line.resize(3 * (size_t)fromWidth);
        float *r = line.data(), *g = r + fromWidth, *b = g + fromWidth;
        // Source pixel x goes to line[x], or to line[fromWidth - 1 - x]
        // mirrored.
        const ptrdiff_t first = mirrored ? fromWidth - 1 : 0, step = mirrored ? -1 : 1;
        for (int y = y0; y < y1; ++y) {
            float *rx = r + first, *gx = g + first, *bx = b + first;
            if (packed) {
                const uchar *in = image.constScanLine(y);
                for (int x = 0; x < fromWidth; ++x, in += 3, rx += step, gx += step, bx += step) {
                    *rx = (float)in[0];
                    *gx = (float)in[1];
                    *bx = (float)in[2];
                }
            } else {
                const QRgb *in = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = 0; x < fromWidth; ++x, rx += step, gx += step, bx += step) {
                    *rx = (float)qRed(in[x]);
                    *gx = (float)qGreen(in[x]);
                    *bx = (float)qBlue(in[x]);
                }
            }
            size_t at = (size_t)y * toWidth;
            for (int i = 0; i < toWidth; ++i) {
                const float *w = &columns.weights[(size_t)i * columns.stride];
                int j = columns.first[i];
                float sr = 0.0f, sg = 0.0f, sb = 0.0f;
                for (int k = 0, n = columns.count[i]; k < n; ++k) {
                    sr += w[k] * r[j + k];
                    sg += w[k] * g[j + k];
                    sb += w[k] * b[j + k];
                }
                red[at + i] = sr;
                green[at + i] = sg;
                blue[at + i] = sb;
            }
        }
    });
    // Then down the columns: each output row adds the rows it takes in
    // order, every pixel of the row side by side.
    parallelForChunks(0, toHeight, kRowsPerChunk, [&](int y0, int y1) {
        thread_local std::vector<float> sums;
        if (sums.size() < 3 * (size_t)toWidth)
            sums.resize(3 * (size_t)toWidth);
        float *r = sums.data(), *g = r + toWidth, *b = g + toWidth;
        for (int y = y0; y < y1; ++y) {
            std::fill_n(sums.begin(), 3 * (size_t)toWidth, 0.0f);
            for (int k = 0, n = rows.count[y]; k < n; ++k) {
                float w = rows.weight(y, k);
                size_t at = (size_t)(rows.first[y] + k) * toWidth;
                const float *ar = red + at, *ag = green + at, *ab = blue + at;
                for (int x = 0; x < toWidth; ++x) {
                    r[x] += w * ar[x];
                    g[x] += w * ag[x];
                    b[x] += w * ab[x];
                }
            }
            QRgb *out = reinterpret_cast<QRgb *>(tile + (qsizetype)y * bytesPerLine);
            for (int x = 0; x < toWidth; ++x)
                out[x] = qRgb(roundedByte(r[x]), roundedByte(g[x]), roundedByte(b[x]));
        }
    });
}

} // namespace lfprep
