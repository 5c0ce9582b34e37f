#include "rail/grey_pyramid.h"

#include <algorithm>
#include <utility>

namespace lfprep {

namespace {

// Integer weights throughout, so that a level has the same bytes on every
// machine: Rec. 601 luma in 1/256ths, box averages, and the binomial
// 1 4 6 4 1 kernel.
template <int Channels>
GreyImage reduce(const uint8_t *pixels, int stride, int width, int height, int factor) {
    GreyImage grey;
    grey.width = width / factor;
    grey.height = height / factor;
    grey.pixels.resize((size_t)grey.width * (size_t)grey.height);
    uint32_t divisor = (Channels == 3 ? 256u : 1u) * (uint32_t)factor * (uint32_t)factor;
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x) {
            uint32_t sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                const uint8_t *p = pixels + (size_t)(y * factor + dy) * (size_t)stride + (size_t)x * factor * Channels;
                for (int dx = 0; dx < factor; ++dx, p += Channels)
                    sum += Channels == 3 ? 77u * p[0] + 150u * p[1] + 29u * p[2] : p[0];
            }
            grey.pixels[(size_t)y * grey.width + x] = (uint8_t)((sum + divisor / 2) / divisor);
        }
    return grey;
}

GreyImage halve(const GreyImage &in) {
    static const int kernel[5] = {1, 4, 6, 4, 1};
    GreyImage out;
    out.width = std::max(1, in.width / 2);
    out.height = std::max(1, in.height / 2);
    out.pixels.resize((size_t)out.width * (size_t)out.height);
    auto clampX = [&](int x) { return std::clamp(x, 0, in.width - 1); };
    auto clampY = [&](int y) { return std::clamp(y, 0, in.height - 1); };
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sum = 0;
            for (int j = 0; j < 5; ++j) {
                int row = clampY(2 * y + j - 2);
                int line = 0;
                for (int i = 0; i < 5; ++i)
                    line += kernel[i] * in.at(clampX(2 * x + i - 2), row);
                sum += kernel[j] * line;
            }
            out.pixels[(size_t)y * out.width + x] = (uint8_t)((sum + 128) >> 8);
        }
    return out;
}

} // namespace

GreyImage GreyPyramid::reduceRgb(const uint8_t *rgb, int stride, int width, int height, int factor) {
    return reduce<3>(rgb, stride, width, height, factor);
}

GreyImage GreyPyramid::reduceLuma(const uint8_t *luma, int stride, int width, int height, int factor) {
    return reduce<1>(luma, stride, width, height, factor);
}

GreyPyramid::GreyPyramid(GreyImage base, int levels) {
    images.push_back(std::move(base));
    for (int l = 1; l <= levels; ++l)
        images.push_back(halve(images.back()));
}

int64_t GreyPyramid::bytes() const {
    int64_t total = 0;
    for (const GreyImage &image : images)
        total += (int64_t)image.pixels.size();
    return total;
}

} // namespace lfprep
