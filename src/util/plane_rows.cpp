#include "util/plane_rows.h"

#include "util/numerics.h"

#include <QtGlobal>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lfprep {

uint8_t scaledChannel(uint32_t channel, double scale) {
    int32_t n = toInt32((double)channel * scale);
    return (uint8_t)(n < 0 ? 0 : n > 255 ? 255 : n);
}

namespace {

// Byte offsets of the channels in a QRgb as it lies in memory.
constexpr int kQRgbRed = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 2 : 1;
constexpr int kQRgbGreen = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 1 : 2;
constexpr int kQRgbBlue = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 0 : 3;

#if defined(__x86_64__)
bool haveShuffles() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}

// 16 pixels of 3 bytes (red, green, blue) from p, split by channel: pixel
// j's channel c is byte 3j + c of the run, and the first, second and third
// 16 bytes each give some of the 16 output bytes (-1 gives none).
__attribute__((target("ssse3"))) inline void splitRun3(const uint8_t *p, __m128i &r, __m128i &g, __m128i &b) {
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i b0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, r0), _mm_shuffle_epi8(v1, r1)), _mm_shuffle_epi8(v2, r2));
    g = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, g0), _mm_shuffle_epi8(v1, g1)), _mm_shuffle_epi8(v2, g2));
    b = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, b0), _mm_shuffle_epi8(v1, b1)), _mm_shuffle_epi8(v2, b2));
}

// The leading whole runs of 16 pixels of 3 bytes into contiguous planes,
// three 16-byte loads and stores per run; returns the pixels done.
__attribute__((target("ssse3"))) int splitRuns3(const uint8_t *p, int w, uint8_t *red, uint8_t *green, uint8_t *blue) {
    int x = 0;
    for (; x + 16 <= w; x += 16, p += 48) {
        __m128i r, g, b;
        splitRun3(p, r, g, b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(red + x), r);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(green + x), g);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(blue + x), b);
    }
    return x;
}

// A 16 x 16 block of bytes transposed in place: v[k] byte j becomes v[j]
// byte k. Each round interleaves vector k with vector k + 8, which rotates
// the 8 bits (row, column) of every byte's place left by one; four rounds
// swap row and column.
__attribute__((target("ssse3"))) inline void transpose16(__m128i v[16]) {
    for (int round = 0; round < 4; ++round) {
        __m128i t[16];
        for (int k = 0; k < 8; ++k) {
            t[2 * k] = _mm_unpacklo_epi8(v[k], v[k + 8]);
            t[2 * k + 1] = _mm_unpackhi_epi8(v[k], v[k + 8]);
        }
        for (int k = 0; k < 16; ++k)
            v[k] = t[k];
    }
}

// Pixels x .. x+15 of row y of the 16 packed RGB images from images[0]
// on, into 16 slice rows: pixel x + j of image k to element j * columnStep
// + k of each plane.
__attribute__((target("ssse3"))) void splitBlock3(const uint8_t *const *images, const size_t *rowBytes, int x, int y,
                                                  uint8_t *red, uint8_t *green, uint8_t *blue, int64_t columnStep) {
    __m128i r[16], g[16], b[16];
    for (int k = 0; k < 16; ++k)
        splitRun3(images[k] + y * rowBytes[k] + (size_t)3 * x, r[k], g[k], b[k]);
    transpose16(r);
    transpose16(g);
    transpose16(b);
    for (int j = 0; j < 16; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(red + j * columnStep), r[j]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(green + j * columnStep), g[j]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(blue + j * columnStep), b[j]);
    }
}

// The same for pixels of 4 bytes, red at byte R, green at G, blue at B:
// each 16 bytes are sorted by channel, then the four sorted pieces are
// transposed.
template <int R, int G, int B>
__attribute__((target("ssse3"))) int splitRuns4(const uint8_t *p, int w, uint8_t *red, uint8_t *green, uint8_t *blue) {
    const __m128i sort =
        _mm_setr_epi8(R, R + 4, R + 8, R + 12, G, G + 4, G + 8, G + 12, B, B + 4, B + 8, B + 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= w; x += 16, p += 64) {
        __m128i s0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), sort);
        __m128i s1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), sort);
        __m128i s2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)), sort);
        __m128i s3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)), sort);
        __m128i low01 = _mm_unpacklo_epi32(s0, s1), low23 = _mm_unpacklo_epi32(s2, s3);
        __m128i high01 = _mm_unpackhi_epi32(s0, s1), high23 = _mm_unpackhi_epi32(s2, s3);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(red + x), _mm_unpacklo_epi64(low01, low23));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(green + x), _mm_unpackhi_epi64(low01, low23));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(blue + x), _mm_unpacklo_epi64(high01, high23));
    }
    return x;
}
#endif

template <int N, int R, int G, int B>
void split(const uint8_t *pixels, int w, uint8_t *red, uint8_t *green, uint8_t *blue, float scale) {
    int x = 0;
    if (scale != 1.0f) {
        double s = scale;
        for (; x < w; ++x, pixels += N) {
            red[x] = scaledChannel(pixels[R], s);
            green[x] = scaledChannel(pixels[G], s);
            blue[x] = scaledChannel(pixels[B], s);
        }
        return;
    }
#if defined(__x86_64__)
    if (haveShuffles()) {
        if constexpr (N == 3) {
            static_assert(R == 0 && G == 1 && B == 2);
            x = splitRuns3(pixels, w, red, green, blue);
        } else {
            x = splitRuns4<R, G, B>(pixels, w, red, green, blue);
        }
        pixels += (int64_t)N * x;
    }
#endif
    for (; x < w; ++x, pixels += N) {
        red[x] = pixels[R];
        green[x] = pixels[G];
        blue[x] = pixels[B];
    }
}

template <int N, int R, int G, int B>
void splitByColumn(const uint8_t *pixels, int w, int h, size_t rowBytes, uint8_t *red, uint8_t *green, uint8_t *blue,
                   int64_t columnStep, int64_t rowStep, float scale) {
    const double s = scale;
    const bool identity = scale == 1.0f;
    for (int x = 0; x < w; ++x) {
        const uint8_t *column = pixels + (size_t)N * x;
        const int64_t first = x * columnStep;
        if (identity) {
            for (int y = 0; y < h; ++y) {
                const uint8_t *p = column + y * rowBytes;
                int64_t at = first + y * rowStep;
                red[at] = p[R];
                green[at] = p[G];
                blue[at] = p[B];
            }
        } else {
            for (int y = 0; y < h; ++y) {
                const uint8_t *p = column + y * rowBytes;
                int64_t at = first + y * rowStep;
                red[at] = scaledChannel(p[R], s);
                green[at] = scaledChannel(p[G], s);
                blue[at] = scaledChannel(p[B], s);
            }
        }
    }
}

// Up to kRun pixels of one image row into one element of as many slice
// rows, columnStep elements apart.
constexpr int kRun = 16;

template <int N, int R, int G, int B>
void scatterRun(const uint8_t *p, int n, uint8_t *red, uint8_t *green, uint8_t *blue, int64_t columnStep) {
    int64_t at = 0;
    for (int i = 0; i < n; ++i, p += N, at += columnStep) {
        red[at] = p[R];
        green[at] = p[G];
        blue[at] = p[B];
    }
}

int pixelBytes(PixelLayout layout) { return layout == PixelLayout::Rgb ? 3 : 4; }

#if defined(__x86_64__)
// 16 output bytes, each the red, green or blue byte the shuffles pick.
__attribute__((target("ssse3"))) inline __m128i joined(__m128i r, __m128i g, __m128i b, __m128i rs, __m128i gs,
                                                       __m128i bs) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, rs), _mm_shuffle_epi8(g, gs)), _mm_shuffle_epi8(b, bs));
}

// The other way: runs of 16 pixels from the three planes into 48 bytes of
// red, green, blue; returns the pixels done.
__attribute__((target("ssse3"))) int joinRuns3(const uint8_t *red, const uint8_t *green, const uint8_t *blue, int w,
                                               uint8_t *p) {
    // Output byte k of each 16 takes pixel k / 3's channel k % 3, from the
    // run's pixels 0-5, 5-10 and 10-15.
    const __m128i r0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i b2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    int x = 0;
    for (; x + 16 <= w; x += 16, p += 48) {
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(red + x));
        __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(green + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue + x));
        __m128i v0 = joined(r, g, b, r0, g0, b0), v1 = joined(r, g, b, r1, g1, b1);
        __m128i v2 = joined(r, g, b, r2, g2, b2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), v1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 32), v2);
    }
    return x;
}
#endif

} // namespace

void splitColumnsOfImages(const uint8_t *const *images, const size_t *rowBytes, const PixelLayout *layouts,
                          int count, int x0, int x1, int y0, int y1, uint8_t *red, uint8_t *green, uint8_t *blue,
                          int64_t columnStep, int64_t rowStep) {
    // Packed RGB images, the views a run renders, go 16 pixels of 16 images
    // at a time through a transposition in registers.
    bool packed = std::all_of(layouts, layouts + count, [](PixelLayout l) { return l == PixelLayout::Rgb; });
#if defined(__x86_64__)
    int blocked = packed && haveShuffles() ? count / kRun * kRun : 0;
#else
    int blocked = 0;
#endif
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; x += kRun) {
            int n = std::min(kRun, x1 - x);
            int64_t at = x * columnStep + y * rowStep;
            int i = 0;
#if defined(__x86_64__)
            if (n == kRun)
                for (; i < blocked; i += kRun)
                    splitBlock3(images + i, rowBytes + i, x, y, red + at + i, green + at + i, blue + at + i,
                                columnStep);
#endif
            for (; i < count; ++i) {
                const uint8_t *p = images[i] + y * rowBytes[i] + (size_t)pixelBytes(layouts[i]) * x;
                uint8_t *r = red + at + i, *g = green + at + i, *b = blue + at + i;
                switch (layouts[i]) {
                case PixelLayout::Rgb:
                    scatterRun<3, 0, 1, 2>(p, n, r, g, b, columnStep);
                    break;
                case PixelLayout::Rgba:
                    scatterRun<4, 0, 1, 2>(p, n, r, g, b, columnStep);
                    break;
                case PixelLayout::QRgb:
                    scatterRun<4, kQRgbRed, kQRgbGreen, kQRgbBlue>(p, n, r, g, b, columnStep);
                    break;
                }
            }
        }
}

void splitColumns(const uint8_t *pixels, PixelLayout layout, int w, int h, size_t rowBytes, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int64_t columnStep, int64_t rowStep, float scale) {
    switch (layout) {
    case PixelLayout::Rgb:
        splitByColumn<3, 0, 1, 2>(pixels, w, h, rowBytes, red, green, blue, columnStep, rowStep, scale);
        break;
    case PixelLayout::Rgba:
        splitByColumn<4, 0, 1, 2>(pixels, w, h, rowBytes, red, green, blue, columnStep, rowStep, scale);
        break;
    case PixelLayout::QRgb:
        splitByColumn<4, kQRgbRed, kQRgbGreen, kQRgbBlue>(pixels, w, h, rowBytes, red, green, blue, columnStep, rowStep,
                                                          scale);
        break;
    }
}

void splitRow(const uint8_t *pixels, PixelLayout layout, int w, uint8_t *red, uint8_t *green, uint8_t *blue,
              float scale) {
    switch (layout) {
    case PixelLayout::Rgb:
        split<3, 0, 1, 2>(pixels, w, red, green, blue, scale);
        break;
    case PixelLayout::Rgba:
        split<4, 0, 1, 2>(pixels, w, red, green, blue, scale);
        break;
    case PixelLayout::QRgb:
        split<4, kQRgbRed, kQRgbGreen, kQRgbBlue>(pixels, w, red, green, blue, scale);
        break;
    }
}

void joinRow(const uint8_t *red, const uint8_t *green, const uint8_t *blue, int w, uint8_t *pixels) {
    int x = 0;
#if defined(__x86_64__)
    if (haveShuffles())
        x = joinRuns3(red, green, blue, w, pixels);
#endif
    for (; x < w; ++x) {
        pixels[3 * x] = red[x];
        pixels[3 * x + 1] = green[x];
        pixels[3 * x + 2] = blue[x];
    }
}

} // namespace lfprep
