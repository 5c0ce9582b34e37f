/*
 * Computes one pixel's colour directly from the stack: walkFilterBand supplies the clipped samples
 * and their weights, and the lambda accumulates the three channels and the weight sum together.
 */
#include "resample/filtered_reconstruction.h"

namespace lfprep {

Vec3 reconstructFiltered(const ImageStack &stack, float v, float x, const GaussianFilter &filter, int row) {
    const uint8_t *red = stack.redPlane(), *green = stack.greenPlane(), *blue = stack.bluePlane();
    int64_t sliceSize = stack.sliceSize(), rowStart = (int64_t)row * stack.getWidth();
    float r = 0.0f, g = 0.0f, b = 0.0f, wsum = 0.0f;
    walkFilterBand(stack.getNumViews(), stack.getWidth(), v, x, filter, [&](int s, int j, float w) {
        int64_t at = s * sliceSize + rowStart + j;
        // Each sum is rounded to float after every addition.
        r = (float)((double)r + (double)red[at] * (double)w);
        g = (float)((double)g + (double)green[at] * (double)w);
        b = (float)((double)b + (double)blue[at] * (double)w);
        wsum = (float)((double)wsum + (double)w);
    });
    // Dividing by the weights actually visited keeps this a mean where the band is cut off at the
    // stack's edge.
    return Vec3(r, g, b) / wsum;
}

} // namespace lfprep
