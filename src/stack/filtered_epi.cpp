/*
 * Renders one row of a stack as an image, evaluating the reconstruction at whole stack positions
 * in parallel, and can save it as PNG.
 */
#include "stack/filtered_epi.h"

#include "resample/filtered_reconstruction.h"
#include "io/png_file.h"
#include "util/numerics.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

namespace lfprep {

QImage filteredEPI(const ImageStack &stack, const GaussianFilter &filter, int row) {
    int numViews = stack.getNumViews(), width = stack.getWidth();
    QImage image = allocateImage(numViews, width);
    // Taken once before the threads start, since non-const access to a QImage may detach it; each
    // x then writes a scan line of its own.
    uchar *bits = image.bits();
    int64_t stride = image.bytesPerLine();
    parallelForChunks(0, width, 4, [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            QRgb *line = reinterpret_cast<QRgb *>(bits + x * stride);
            for (int s = 0; s < numViews; ++s) {
                Vec3 c = reconstructFiltered(stack, (float)s, (float)x, filter, row);
                // Values wrap: 256 becomes 0.
                line[s] = qRgb(lowByte(toInt32(c[0])), lowByte(toInt32(c[1])), lowByte(toInt32(c[2])));
            }
        }
    });
    return image;
}

bool saveFilteredEPI(const ImageStack &stack, const GaussianFilter &filter, const std::string &fileName, int row) {
    return savePng(filteredEPI(stack, filter, row), fileName);
}

} // namespace lfprep
