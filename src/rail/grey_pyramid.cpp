#include "rail/grey_pyramid.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lfprep {

namespace {

// Integer weights throughout, so that a level has the same bytes on every
// machine: Rec. 601 luma in 1/256ths, box averages, and the binomial
// 1 4 6 4 1 kernel.
template <int Channels, int Factor>
void reduceRows(const uint8_t *pixels, int stride, int factor, GreyImage &grey, uint32_t divisor, int shift) {
    const int f = Factor > 0 ? Factor : factor;
    for (int y = 0; y < grey.height; ++y) {
        uint8_t *out = grey.pixels.data() + (size_t)y * grey.width;
        for (int x = 0; x < grey.width; ++x) {
            uint32_t sum = 0;
            for (int dy = 0; dy < f; ++dy) {
                const uint8_t *p = pixels + (size_t)(y * f + dy) * (size_t)stride + (size_t)x * f * Channels;
                for (int dx = 0; dx < f; ++dx, p += Channels)
                    sum += Channels == 3 ? 77u * p[0] + 150u * p[1] + 29u * p[2] : p[0];
            }
            // A power-of-two divisor divides by a shift: the same quotient.
            out[x] = (uint8_t)(shift >= 0 ? (sum + divisor / 2) >> shift : (sum + divisor / 2) / divisor);
        }
    }
}

// Brightness rows averaged 2 x 2, rounded: reduceRows' sums and quotient,
// in a loop the compiler runs in vector lanes.
void halveLuma(const uint8_t *luma, int stride, GreyImage &grey) {
    for (int y = 0; y < grey.height; ++y) {
        const uint8_t *a = luma + (size_t)(2 * y) * (size_t)stride, *b = a + stride;
        uint8_t *out = grey.pixels.data() + (size_t)y * grey.width;
        for (int x = 0; x < grey.width; ++x)
            out[x] = (uint8_t)(((unsigned)a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2u) >> 2);
    }
}

template <int Channels>
GreyImage reduce(const uint8_t *pixels, int stride, int width, int height, int factor) {
    GreyImage grey;
    grey.width = width / factor;
    grey.height = height / factor;
    grey.pixels.resize((size_t)grey.width * (size_t)grey.height);
    uint32_t divisor = (Channels == 3 ? 256u : 1u) * (uint32_t)factor * (uint32_t)factor;
    int shift = -1;
    for (int b = 0; b < 32; ++b)
        if (divisor == (1u << b))
            shift = b;
    if (Channels == 1 && factor == 2)
        halveLuma(pixels, stride, grey);
    else if (factor == 1)
        reduceRows<Channels, 1>(pixels, stride, factor, grey, divisor, shift);
    else if (factor == 2)
        reduceRows<Channels, 2>(pixels, stride, factor, grey, divisor, shift);
    else
        reduceRows<Channels, 0>(pixels, stride, factor, grey, divisor, shift);
    return grey;
}

// The 1 4 6 4 1 kernel across then down, with the edges clamped: the rows'
// sums at the output columns first, then the columns' sums of those. The
// integer sums are those of the 5 x 5 kernel taken at once.
GreyImage halve(const GreyImage &in) {
    static const int kernel[5] = {1, 4, 6, 4, 1};
    GreyImage out;
    out.width = std::max(1, in.width / 2);
    out.height = std::max(1, in.height / 2);
    out.pixels.resize((size_t)out.width * (size_t)out.height);
    auto clampX = [&](int x) { return std::clamp(x, 0, in.width - 1); };
    auto clampY = [&](int y) { return std::clamp(y, 0, in.height - 1); };
    // Every input row's sums across, at the output columns.
    std::vector<int> across((size_t)in.height * (size_t)out.width);
    // Columns 1 to inner - 1 have all five taps inside the row.
    const int inner = std::max(1, std::min(out.width, (in.width - 1) / 2));
    auto clamped = [&](const uint8_t *row, int x) {
        int sum = 0;
        for (int i = 0; i < 5; ++i)
            sum += kernel[i] * row[clampX(2 * x + i - 2)];
        return sum;
    };
    for (int r = 0; r < in.height; ++r) {
        const uint8_t *row = in.pixels.data() + (size_t)r * in.width;
        int *line = across.data() + (size_t)r * out.width;
        line[0] = clamped(row, 0);
        for (int x = 1; x < inner; ++x) {
            const uint8_t *p = row + 2 * x - 2;
            line[x] = p[0] + 4 * p[1] + 6 * p[2] + 4 * p[3] + p[4];
        }
        for (int x = inner; x < out.width; ++x)
            line[x] = clamped(row, x);
    }
    for (int y = 0; y < out.height; ++y) {
        const int *rows[5];
        for (int j = 0; j < 5; ++j)
            rows[j] = across.data() + (size_t)clampY(2 * y + j - 2) * out.width;
        uint8_t *o = out.pixels.data() + (size_t)y * out.width;
        for (int x = 0; x < out.width; ++x) {
            int sum = rows[0][x] + 4 * rows[1][x] + 6 * rows[2][x] + 4 * rows[3][x] + rows[4][x];
            o[x] = (uint8_t)((sum + 128) >> 8);
        }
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
