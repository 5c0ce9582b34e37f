/*
 * Renders views by asking a callback for pixels and storing them in a QImage, with the rows shared
 * out among workers. The helpers choose the pixel storage once per image, then go row by row or in
 * blocks of eight rows, with single rows for the remainder. In the usual build the renderers first
 * turn the samples and each filter into FilterTaps, which the workers then only read; with
 * LFPREP_BASELINE defined they walk the filter band anew for each pixel. The Stewart renderer
 * combines three reconstructions as floats before it converts them to channels.
 */
#include "resample/view_renderers.h"

#include "resample/filter_taps.h"
#include "resample/filtered_reconstruction.h"
#include "util/numerics.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

#include <algorithm>

namespace lfprep {

namespace {

// An image of count x height pixels in format (RGB32, or RGB888 for a view
// kept packed), filled by fill.template operator()<Packed>(image).
template <typename Fill>
QImage renderInFormat(int count, int height, QImage::Format format, Fill &&fill) {
    QImage image = allocateImage(count, height, format);
    // The format is tested once per image, so the pixel loops get Packed as a compile-time
    // constant. A format other than RGB888 takes the unpacked branch.
    if (format == QImage::Format_RGB888)
        fill.template operator()<true>(image);
    else
        fill.template operator()<false>(image);
    return image;
}

// Rows are computed independently of each other, in chunks on the workers.
template <bool Packed, typename Pixel>
void fillRows(QImage &image, Pixel &pixel) {
    const int count = image.width(), height = image.height();
    // QImage::bits() detaches shared image data, so it is called once here, before the workers
    // start, and they share the plain pointer.
    uchar *bits = image.bits();
    // Rows are found by the stride, since QImage pads its lines to four bytes: five RGB888 pixels
    // fill 15 bytes of a 16-byte line. As int64_t it also makes y * stride a 64-bit product.
    int64_t stride = image.bytesPerLine();
    parallelForChunks(0, height, 4, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int j = 0; j < count; ++j)
                storePixel<Packed>(bits + y * stride, j, pixel(j, y));
    });
}

template <typename Pixel>
QImage renderRows(int count, int height, QImage::Format format, Pixel &&pixel) {
    return renderInFormat(count, height, format,
                          [&]<bool Packed>(QImage &image) { fillRows<Packed>(image, pixel); });
}

// The same, kRowBlock rows at a time: block.template operator()<n>(j, y,
// pixels) fills pixels[0 .. n-1] for sample j in rows y .. y+n-1.
constexpr int kRowBlock = FilterTaps::kWideRows;

template <bool Packed, typename Block>
void fillRowBlocks(QImage &image, Block &block) {
    const int count = image.width(), height = image.height();
    uchar *bits = image.bits();
    int64_t stride = image.bytesPerLine();
    // One block of rows per chunk: a view's rows are few chunks for the
    // workers, and small ones leave fewer idle while the last run.
    parallelForChunks(0, height, kRowBlock, [&](int y0, int y1) {
        QRgb pixels[kRowBlock];
        for (int y = y0; y < y1; y += kRowBlock) {
            int n = std::min(kRowBlock, y1 - y);
            for (int j = 0; j < count; ++j) {
                // The row count is a template argument, and only 8 and 1 are instantiated. With a
                // height of 20 the last block starts at row 16 with n = 4 and is filled by four
                // single-row calls.
                if (n == kRowBlock)
                    block.template operator()<kRowBlock>(j, y, pixels);
                else
                    for (int r = 0; r < n; ++r)
                        block.template operator()<1>(j, y + r, pixels + r);
                for (int r = 0; r < n; ++r)
                    storePixel<Packed>(bits + (y + r) * stride, j, pixels[r]);
            }
        }
    });
}

template <typename Block>
QImage renderRowBlocks(int count, int height, QImage::Format format, Block &&block) {
    return renderInFormat(count, height, format,
                          [&]<bool Packed>(QImage &image) { fillRowBlocks<Packed>(image, block); });
}

} // namespace

// Two reconstructions minus a third can leave the channel range: 200 + 180 - 90 = 290 becomes 255,
// and 10 + 5 - 40 = -25 becomes 0.
int32_t stewartChannel(float value) {
    if (toInt32(value) >= 256)
        value = 255.0f;
    if (toInt32(value) < 0)
        value = 0.0f;
    return toInt32(value);
}

#ifdef LFPREP_BASELINE
// The measuring baseline: one band walk per pixel, as the reconstruction
// is defined, on one thread. The pixels are the same.
QImage renderFiltered(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &filter,
                      QImage::Format format) {
    const Vec2 *p = samples.getPoints();
    return renderRows(samples.getCount(), stack.getHeight(), format, [&](int j, int y) {
        Vec3 c = reconstructFiltered(stack, p[j][0], p[j][1], filter, y);
        return qRgb(channelValue(c[0]), channelValue(c[1]), channelValue(c[2]));
    });
}

QImage renderStewart(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &bFilter,
                     const GaussianFilter &wFilter, const GaussianFilter &wbFilter, QImage::Format format) {
    const Vec2 *p = samples.getPoints();
    return renderRows(samples.getCount(), stack.getHeight(), format, [&](int j, int y) {
        Vec3 bs = reconstructFiltered(stack, p[j][0], p[j][1], bFilter, y);
        Vec3 ws = reconstructFiltered(stack, p[j][0], p[j][1], wFilter, y);
        Vec3 wbs = reconstructFiltered(stack, p[j][0], p[j][1], wbFilter, y);
        // The grouping matters, as float sums depend on their order; the FilterTaps version keeps
        // the same one so that the pixels agree.
        Vec3 s = (bs + ws) - wbs;
        return qRgb(stewartChannel(s[0]), stewartChannel(s[1]), stewartChannel(s[2]));
    });
}
#else
QImage renderFiltered(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &filter,
                      QImage::Format format) {
    FilterTaps taps(stack, samples, filter);
    const bool wide = taps.usesWideRows();
    return renderRowBlocks(samples.getCount(), stack.getHeight(), format, [&]<int Rows>(int j, int y, QRgb *pixels) {
        // pixelsWideRows writes eight pixels, so the call is compiled only into the eight-row
        // instance; the single-row one is asked for just one.
        if constexpr (Rows == FilterTaps::kWideRows) {
            if (wide) {
                taps.pixelsWideRows(j, y, pixels);
                return;
            }
        }
        Vec3 c[Rows];
        taps.reconstructRows<Rows>(j, y, c);
        for (int r = 0; r < Rows; ++r)
            pixels[r] = qRgb(channelValue(c[r][0]), channelValue(c[r][1]), channelValue(c[r][2]));
    });
}

QImage renderStewart(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &bFilter,
                     const GaussianFilter &wFilter, const GaussianFilter &wbFilter, QImage::Format format) {
    FilterTaps bTaps(stack, samples, bFilter), wTaps(stack, samples, wFilter), wbTaps(stack, samples, wbFilter);
    return renderRowBlocks(samples.getCount(), stack.getHeight(), format, [&]<int Rows>(int j, int y, QRgb *pixels) {
        Vec3 bs[Rows], ws[Rows], wbs[Rows];
        // The three colours are needed as floats, so this uses reconstructRows, which picks the
        // wide path itself, and not pixelsWideRows, whose results are already converted to pixels.
        bTaps.reconstructRows<Rows>(j, y, bs);
        wTaps.reconstructRows<Rows>(j, y, ws);
        wbTaps.reconstructRows<Rows>(j, y, wbs);
        for (int r = 0; r < Rows; ++r) {
            Vec3 s = (bs[r] + ws[r]) - wbs[r];
            pixels[r] = qRgb(stewartChannel(s[0]), stewartChannel(s[1]), stewartChannel(s[2]));
        }
    });
}
#endif

} // namespace lfprep
