// A small grey copy of a video frame and its image pyramid, what the point
// tracker reads. Frames wider than kMaxTrackingColumns are box-averaged by a
// whole factor first: tracking is as good at that size, and a rail's frames
// are all held at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lfprep {

inline constexpr int kMaxTrackingColumns = 1000;

struct GreyImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
};

class GreyPyramid {
  public:
    GreyPyramid() = default;
    // levels + 1 images, level 0 the base.
    GreyPyramid(GreyImage base, int levels);

    // A frame reduced by factor, from 8-bit RGB rows (rgb + y * stride) or
    // from 8-bit brightness rows, width x height pixels.
    static GreyImage reduceRgb(const uint8_t *rgb, int stride, int width, int height, int factor);
    static GreyImage reduceLuma(const uint8_t *luma, int stride, int width, int height, int factor);

    // The whole factor that brings width to at most kMaxTrackingColumns.
    static int reductionFactor(int width) { return (width + kMaxTrackingColumns - 1) / kMaxTrackingColumns; }

    int levelCount() const { return (int)images.size(); }
    const GreyImage &level(int l) const { return images[(size_t)l]; }
    int64_t bytes() const;

  private:
    std::vector<GreyImage> images;
};

} // namespace lfprep
