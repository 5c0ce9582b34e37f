// Views resampled to quilt tiles: the size asked for, no aliasing when an
// axis shrinks, the detail kept below the tile's Nyquist frequency, and the
// same pixels on any number of threads.
#include "display/tile_resampler.h"

#include "util/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lfprep {
namespace {

// width x height pixels of grey 128 + 100 sin(2 pi f t), t the column
// (alongRows) or the row, in cycles per pixel.
QImage sinusoid(int width, int height, bool alongRows, double f) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double t = alongRows ? x : y;
            int v = (int)std::lround(128.0 + 100.0 * std::sin(2.0 * std::numbers::pi * f * t + 0.3));
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return image;
}

// Half the range of the green channel along the middle line of the axis,
// 8 samples in from either end, where the filter reaches past no edge.
double amplitude(const QImage &image, bool alongRows) {
    int n = alongRows ? image.width() : image.height();
    int lo = 255, hi = 0;
    for (int t = 8; t < n - 8; ++t) {
        int g = qGreen(alongRows ? image.pixel(t, image.height() / 2) : image.pixel(image.width() / 2, t));
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    return (hi - lo) / 2.0;
}

QImage resampled(const QImage &view, int width, int height) {
    QImage tile(width, height, QImage::Format_RGB32);
    tile.fill(Qt::black);
    TileResampler(view.width(), view.height(), width, height).resample(view, tile.bits(), tile.bytesPerLine());
    return tile;
}

// 842 columns (or rows) to 420 puts the tile's Nyquist frequency at 0.249
// cycles per input pixel. Patterns well above it (0.37 and 0.45, which area
// averaging would pass at a third and a tenth of their amplitude, and point
// sampling whole, as stripes of 0.26 and 0.1 cycles per tile pixel) come
// out flat; ones below it (at a fifth and at half of it) keep their
// amplitude, as they do when an axis grows, along either axis.
TEST(TileResampler, StopsWhatTheTileCannotShowAndKeepsWhatItCan) {
    struct Case {
        bool alongRows;
        int from, to; // along the pattern's axis; the other one halves
        double frequency;
        double lowest, highest; // the amplitude out, of 100 in
    } cases[] = {
        {true, 842, 420, 0.37, 0.0, 2.0},   {false, 842, 420, 0.37, 0.0, 2.0},
        {true, 842, 420, 0.45, 0.0, 2.0},   {false, 842, 420, 0.45, 0.0, 2.0},
        {true, 842, 420, 0.05, 98.0, 102.0}, {false, 842, 420, 0.05, 98.0, 102.0},
        {true, 842, 420, 0.12, 98.0, 102.0}, {false, 842, 420, 0.12, 98.0, 102.0},
        {true, 160, 421, 0.13, 98.0, 104.0}, {false, 160, 421, 0.13, 98.0, 104.0},
        {true, 160, 421, 0.31, 98.0, 104.0}, {false, 160, 421, 0.31, 98.0, 104.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.alongRows ? "columns " : "rows ") + std::to_string(c.from) + " to " + std::to_string(c.to) +
                     " at " + std::to_string(c.frequency));
        int across = 40;
        QImage view = c.alongRows ? sinusoid(c.from, across, true, c.frequency)
                                  : sinusoid(across, c.from, false, c.frequency);
        ASSERT_NEAR(amplitude(view, c.alongRows), 100.0, 0.6);
        int w = c.alongRows ? c.to : across / 2, h = c.alongRows ? across / 2 : c.to;
        QImage tile = resampled(view, w, h);
        double a = amplitude(tile, c.alongRows);
        RecordProperty("amplitude", std::to_string(a));
        EXPECT_GE(a, c.lowest);
        EXPECT_LE(a, c.highest);
    }
}

// A uniform view stays uniform through any change of size, and a size that
// does not change copies the view. The pixels are the same on one thread
// and on four.
TEST(TileResampler, KeepsUniformViewsAndSizesAndIsTheSameOnAnyThreads) {
    QImage flat(37, 23, QImage::Format_RGB32);
    flat.fill(qRgb(255, 7, 130));
    for (QSize size : {QSize(11, 5), QSize(80, 61), QSize(37, 9), QSize(1, 1)}) {
        QImage tile = resampled(flat, size.width(), size.height());
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x)
                ASSERT_EQ(tile.pixel(x, y), qRgb(255, 7, 130)) << size.width() << " x " << size.height();
    }
    QImage view = sinusoid(97, 64, true, 0.21);
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            if ((x * 7 + y * 3) % 5 == 0)
                view.setPixel(x, y, qRgb(x, 255 - y, (x * y) & 255));
    EXPECT_EQ(resampled(view, 97, 64), view);
    int threads = threadCount();
    setThreadCount(1);
    QImage one = resampled(view, 41, 150);
    setThreadCount(4);
    QImage four = resampled(view, 41, 150);
    setThreadCount(threads);
    EXPECT_EQ(one, four);
}

} // namespace
} // namespace lfprep
