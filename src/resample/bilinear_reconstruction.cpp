/*
 * Splits resampling into a part that depends on the ray and a part that depends on the image row.
 * The first computes four sample offsets and weights per ray; the second adds a row offset and
 * blends, so one set of taps serves the whole image height. Single rays, whole images and row
 * ranges all go through the same taps and the same blend.
 */
#include "resample/bilinear_reconstruction.h"

#include "util/numerics.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

#include <cmath>
#include <vector>

namespace lfprep {

BilinearTap BilinearTap::find(const ImageStack &stack, float v, float x, float disparity, bool wrap) {
    int64_t numViews = stack.getNumViews(), width = stack.getWidth();
    // For v = 3.25, x = 100 and disparity 2, the slices are 3 and 4 with weights 0.75 and 0.25.
    // The line meets slice 3 at column 100.5 and slice 4 at 98.5. Results are rounded to float
    // after each double expression, so regrouping the arithmetic can change the low bits.
    int64_t s0 = toInt32(std::floor((double)v)), s1 = s0 + 1;
    float fv = (float)((double)v - (double)s0);
    float gv = (float)(1.0 - (double)fv);
    float xa = (float)((double)fv * disparity + x);
    float xb = (float)((double)x - (double)gv * disparity);
    int64_t a0 = toInt32(std::floor((double)xa)), a1 = a0 + 1;
    float wa1 = (float)(1.0 - ((double)a1 - (double)xa));
    float wa0 = (float)(1.0 - (double)wa1);
    int64_t b0 = toInt32(std::floor((double)xb)), b1 = b0 + 1;
    float wb0 = (float)(1.0 - ((double)xb - (double)b0));
    float wb1 = (float)(1.0 - (double)wb0);

    BilinearTap tap;
    tap.gv = gv;
    tap.fv = fv;
    tap.black = false;
    int64_t column[4] = {a1, a0, b0, b1};
    int64_t slice[4] = {s0, s0, s1, s1};
    float sliceWeight[4] = {gv, gv, fv, fv};
    float columnWeight[4] = {wa1, wa0, wb0, wb1};
    for (int n = 0; n < 4; ++n) {
        tap.weight[n] = columnWeight[n];
        int64_t c = column[n], s = slice[n];
        if (wrap) {
            // The display's viewing zones repeat: the slices of a row form
            // one long row, so column c of slice s is column c - W floor(c/W)
            // of slice s - floor(c/W), however far c lies to either side.
            int64_t turns = c >= 0 ? c / width : -((width - 1 - c) / width);
            c -= turns * width;
            s -= turns;
        }
        // A neighbour whose weight is exactly 0 is neither tested nor read: it
        // points at a harmless sample and contributes 0 through its weight.
        if (sliceWeight[n] == 0.0f || columnWeight[n] == 0.0f) {
            tap.offset[n] = 0;
            continue;
        }
        // One weighted neighbour outside blackens the whole ray; the remaining weights are not
        // rescaled to make up for it.
        if (c < 0 || c >= width || s < 0 || s >= numViews) {
            tap.black = true;
            tap.offset[n] = 0;
            continue;
        }
        // The offset points into row 0 of the slice, and adding row * width later reaches the same
        // column in another row.
        tap.offset[n] = s * stack.sliceSize() + c;
    }
    return tap;
}

Vec3 reconstructBilinear(const ImageStack &stack, float v, float x, float disparity, int row, bool wrap) {
    BilinearTap tap = BilinearTap::find(stack, v, x, disparity, wrap);
    if (tap.black)
        return Vec3(0.0f, 0.0f, 0.0f);
    int64_t rowStart = (int64_t)row * stack.getWidth();
    return Vec3(tap.channel(stack.redPlane(), rowStart), tap.channel(stack.greenPlane(), rowStart),
                tap.channel(stack.bluePlane(), rowStart));
}

std::vector<BilinearTap> bilinearTaps(const ImageStack &stack, const RaySampleSet &samples, float disparity,
                                      bool wrap) {
    int count = samples.getCount();
    const Vec2 *points = samples.getPoints();
    std::vector<BilinearTap> taps(count);
    // Component 0 of a sample is the slice coordinate v, component 1 the column x.
    for (int j = 0; j < count; ++j)
        taps[j] = BilinearTap::find(stack, points[j][0], points[j][1], disparity, wrap);
    return taps;
}

namespace {

// The pixel layout is a template parameter, so it is settled once per call and not tested for each
// pixel.
template <bool Packed>
void fillBilinearRows(const ImageStack &stack, const std::vector<BilinearTap> &taps, uchar *bits, int64_t stride,
                      int y0, int y1) {
    const uint8_t *red = stack.redPlane(), *green = stack.greenPlane(), *blue = stack.bluePlane();
    const BilinearTap *tapsBegin = taps.data();
    const int count = (int)taps.size();
    for (int y = y0; y < y1; ++y) {
        uchar *line = bits + y * stride;
        int64_t rowStart = (int64_t)y * stack.getWidth();
        for (int j = 0; j < count; ++j) {
            const BilinearTap &tap = tapsBegin[j];
            // Black is decided before any plane is read, since the offsets of such a tap do not
            // describe the ray.
            QRgb c = tap.black ? qRgb(0, 0, 0)
                               : qRgb(channelValue(tap.channel(red, rowStart)),
                                      channelValue(tap.channel(green, rowStart)),
                                      channelValue(tap.channel(blue, rowStart)));
            storePixel<Packed>(line, j, c);
        }
    }
}

} // namespace

void renderBilinearRows(const ImageStack &stack, const std::vector<BilinearTap> &taps, uchar *bits, int64_t stride,
                        int y0, int y1) {
    fillBilinearRows<false>(stack, taps, bits, stride, y0, y1);
}

QImage renderBilinear(const ImageStack &stack, const RaySampleSet &samples, float disparity, bool wrap,
                      QImage::Format format) {
    std::vector<BilinearTap> taps = bilinearTaps(stack, samples, disparity, wrap);
    QImage image = allocateImage((int)taps.size(), stack.getHeight(), format);
    // The non-const bits() may detach a shared image, so the pointer is fetched once here, before
    // the workers share it.
    uchar *bits = image.bits();
    int64_t stride = image.bytesPerLine();
    bool packed = format == QImage::Format_RGB888;
    // Each chunk writes rows of its own and only reads the taps and planes, so the chunks can run
    // in any order.
    parallelForChunks(0, stack.getHeight(), 8, [&](int y0, int y1) {
        if (packed)
            fillBilinearRows<true>(stack, taps, bits, stride, y0, y1);
        else
            fillBilinearRows<false>(stack, taps, bits, stride, y0, y1);
    });
    return image;
}

} // namespace lfprep
