// The renderers written the plain way, one reconstruction per output pixel
// on one thread: the yardstick that the tap-table renderers are measured
// against. Their pixels are the same.
#pragma once

#include "resample/bilinear_reconstruction.h"
#include "resample/filtered_reconstruction.h"
#include "resample/view_renderers.h"
#include "util/numerics.h"

namespace lfprep::reference {

// Pixel (j, y) is the reconstruction at sample point j in stack row y, so the image is as wide as
// the sample count and each row goes through the same points. The loops carry nothing from one
// pixel to the next.
inline QImage renderFiltered(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &filter) {
    QImage image(samples.getCount(), stack.getHeight(), QImage::Format_RGB32);
    for (int y = 0; y < stack.getHeight(); ++y) {
        // Format_RGB32 stores a pixel as one 32-bit QRgb, which is what makes this cast valid.
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int j = 0; j < samples.getCount(); ++j) {
            const Vec2 &p = samples.getPoints()[j];
            Vec3 c = reconstructFiltered(stack, p[0], p[1], filter, y);
            line[j] = qRgb(channelValue(c[0]), channelValue(c[1]), channelValue(c[2]));
        }
    }
    return image;
}

inline QImage renderStewart(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &b,
                            const GaussianFilter &w, const GaussianFilter &wb) {
    QImage image(samples.getCount(), stack.getHeight(), QImage::Format_RGB32);
    for (int y = 0; y < stack.getHeight(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int j = 0; j < samples.getCount(); ++j) {
            const Vec2 &p = samples.getPoints()[j];
            // The three terms are combined as vectors and turned into channels once: 100, 80 and
            // 60 give 100 + 80 - 60 = 120. Converting each term first would add up their separate
            // roundings.
            Vec3 s = (reconstructFiltered(stack, p[0], p[1], b, y) + reconstructFiltered(stack, p[0], p[1], w, y)) -
                     reconstructFiltered(stack, p[0], p[1], wb, y);
            line[j] = qRgb(stewartChannel(s[0]), stewartChannel(s[1]), stewartChannel(s[2]));
        }
    }
    return image;
}

// One disparity and one wrap choice serve the whole image; the sample point and the row are what
// change between pixels.
inline QImage renderBilinear(const ImageStack &stack, const RaySampleSet &samples, float disparity, bool wrap) {
    QImage image(samples.getCount(), stack.getHeight(), QImage::Format_RGB32);
    for (int y = 0; y < stack.getHeight(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int j = 0; j < samples.getCount(); ++j) {
            const Vec2 &p = samples.getPoints()[j];
            Vec3 c = reconstructBilinear(stack, p[0], p[1], disparity, y, wrap);
            line[j] = qRgb(channelValue(c[0]), channelValue(c[1]), channelValue(c[2]));
        }
    }
    return image;
}

} // namespace lfprep::reference
