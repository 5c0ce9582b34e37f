// Bilinear reconstruction: linear interpolation between the two nearest
// slices and, within each, between the two nearest columns along a line of
// given disparity (columns per slice, against the direction of v).
#pragma once

#include "geometry/ray_sample_set.h"
#include "stack/image_stack.h"

#include <QImage>
#include <cstdint>
#include <vector>

namespace lfprep {

// The four neighbours of one ray and their weights, found once and then read
// in any image row. Neighbour order: (a1, s0), (a0, s0), (b0, s1), (b1, s1).
struct BilinearTap {
    int64_t offset[4]; // slice * width * height + column
    float gv, fv;      // weights of slices s0 and s1
    float weight[4];   // column weights wa1, wa0, wb0, wb1
    bool black;        // a weighted neighbour lies outside the stack

    // wrap lets a column outside [0, width) continue in a neighbouring slice.
    static BilinearTap find(const ImageStack &stack, float v, float x, float disparity, bool wrap);

    float channel(const uint8_t *plane, int64_t rowStart) const {
        return (float)((double)gv * ((double)plane[offset[0] + rowStart] * (double)weight[0] +
                                     (double)plane[offset[1] + rowStart] * (double)weight[1]) +
                       (double)fv * ((double)plane[offset[2] + rowStart] * (double)weight[2] +
                                     (double)plane[offset[3] + rowStart] * (double)weight[3]));
    }
};

Vec3 reconstructBilinear(const ImageStack &stack, float v, float x, float disparity, int row, bool wrap);

// One pixel per sample and one row per stack row, in QImage::Format_RGB32,
// or in Format_RGB888 (format) for a view kept packed.
QImage renderBilinear(const ImageStack &stack, const RaySampleSet &samples, float disparity, bool wrap,
                      QImage::Format format = QImage::Format_RGB32);

// The same in parts, so that several images can share one parallel loop:
// the taps of every sample, then rows [y0, y1) of an RGB32 image of one
// pixel per tap (its bits() and bytesPerLine(), taken before the loop), in
// any order.
std::vector<BilinearTap> bilinearTaps(const ImageStack &stack, const RaySampleSet &samples, float disparity, bool wrap);
void renderBilinearRows(const ImageStack &stack, const std::vector<BilinearTap> &taps, uchar *bits, int64_t stride,
                        int y0, int y1);

} // namespace lfprep
