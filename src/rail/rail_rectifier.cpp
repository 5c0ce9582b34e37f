#include "rail/rail_rectifier.h"

#include "util/numerics.h"
#include "util/parallel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>
#endif

namespace lfprep {

namespace {

// The warp samples the kernel at positions quantised to 1/kSubpixels of a
// pixel, with weights in units of 1/kWeightOne: every sum is then an exact
// integer, the same on every machine and in either code path, and the one
// rounding is the last. The weights of each position sum to kWeightOne
// exactly, so a flat area stays flat. The bounds keep every sum in 32 bits:
// the weights' magnitudes sum to at most 1.25, so a horizontal sum stays
// below 255 * 1.25 * 2^11 and the total below 2^31.
constexpr int kSubpixelBits = 10;
constexpr int kSubpixels = 1 << kSubpixelBits;
constexpr int kWeightBits = 11;
constexpr int32_t kWeightOne = 1 << kWeightBits;

struct KernelTable {
    int16_t w[kSubpixels][4];
    KernelTable() {
        for (int s = 0; s < kSubpixels; ++s) {
            double t = (double)s / kSubpixels, t2 = t * t, t3 = t2 * t;
            double w0 = -0.5 * t3 + t2 - 0.5 * t;
            double w2 = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
            double w3 = 0.5 * t3 - 0.5 * t2;
            w[s][0] = (int16_t)toInt32(std::floor(w0 * kWeightOne + 0.5));
            w[s][2] = (int16_t)toInt32(std::floor(w2 * kWeightOne + 0.5));
            w[s][3] = (int16_t)toInt32(std::floor(w3 * kWeightOne + 0.5));
            w[s][1] = (int16_t)(kWeightOne - w[s][0] - w[s][2] - w[s][3]);
        }
    }
};

const KernelTable &kernel() {
    static const KernelTable table;
    return table;
}

// The one rounding of a weighted sum, in units of 1/kWeightOne^2, to the
// nearest byte.
uchar channel(int32_t sum) {
    int32_t n = (sum + (1 << (2 * kWeightBits - 1))) >> (2 * kWeightBits);
    return (uchar)std::clamp(n, 0, 255);
}

#if defined(__SSE2__)
// A pixel's weights across, for rowSums: each lane pair's two taps.
struct RowWeights {
    __m128i w01, w23;
    explicit RowWeights(const int16_t *wx)
        : w01(_mm_set_epi16(0, 0, wx[1], wx[0], wx[1], wx[0], wx[1], wx[0])),
          w23(_mm_set_epi16(0, 0, wx[3], wx[2], wx[3], wx[2], wx[3], wx[2])) {}
};

// One row's four taps weighted across, the three channels' sums in lanes
// 0 to 2. The row's pixels go into 16-bit lanes, a pixel's channel beside
// the next pixel's, so that one multiply-add sums two taps of each channel.
inline __m128i rowSums(const uchar *p, const RowWeights &w) {
    const __m128i zero = _mm_setzero_si128();
    // Four bytes from each tap: the fourth, the next pixel's first, is
    // inside the frame (the crop leaves a margin) and weighs nothing.
    int32_t a0, a1, a2, a3;
    std::memcpy(&a0, p, 4);
    std::memcpy(&a1, p + 3, 4);
    std::memcpy(&a2, p + 6, 4);
    std::memcpy(&a3, p + 9, 4);
    __m128i q01 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a0), _mm_cvtsi32_si128(a1)), zero);
    __m128i q23 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a2), _mm_cvtsi32_si128(a3)), zero);
    return _mm_add_epi32(_mm_madd_epi16(q01, w.w01), _mm_madd_epi16(q23, w.w23));
}
#endif

// The 4 x 4 taps of three channels from p (the top-left tap), the weights
// wx across and wy down: each row's horizontal sums, then the column.
inline void interpolate(const uchar *p, qsizetype stride, const int16_t *wx, const int16_t *wy, int32_t out[3]) {
#if defined(__SSE2__)
    const RowWeights w(wx);
    int32_t r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k, p += stride) {
        alignas(16) int32_t across[4];
        _mm_store_si128((__m128i *)across, rowSums(p, w));
        r += wy[k] * across[0];
        g += wy[k] * across[1];
        b += wy[k] * across[2];
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
#else
    for (int c = 0; c < 3; ++c) {
        const uchar *q = p + c;
        int32_t sum = 0;
        for (int k = 0; k < 4; ++k, q += stride)
            sum += wy[k] * (wx[0] * q[0] + wx[1] * q[3] + wx[2] * q[6] + wx[3] * q[9]);
        out[c] = sum;
    }
#endif
}

// Where the output pixel at (u, v), measured from the output's centre,
// samples the frame: the one set of sums that both the warp and the crop
// use, so that every pixel the crop keeps has its taps inside the frame.
inline void sourcePosition(const double *m, double u, double v, int width, int height, double &sx, double &sy) {
    double w = m[6] * u + m[7] * v + m[8];
    sx = (m[0] * u + m[1] * v + m[2]) / w + 0.5 * width - 0.5;
    sy = (m[3] * u + m[4] * v + m[5]) / w + 0.5 * height - 0.5;
}

// Output pixel (i, j)'s taps: the top-left one in the frame, and the
// kernel's weights across and down.
struct Taps {
    const uchar *p;
    const int16_t *wx, *wy;
};

struct WarpRows {
    const uchar *bits;
    qsizetype stride;
    int width, height;
    const double *m;
    CropRect crop;
    const KernelTable &table;

    // The crop keeps every tap of every pixel inside the frame (commonCrop
    // makes the same sums), so no tap is clamped.
    Taps taps(int j, int i) const {
        double sx, sy;
        sourcePosition(m, crop.x + i + 0.5 - 0.5 * width, crop.y + j + 0.5 - 0.5 * height, width, height, sx, sy);
        return at(toInt32(sx * kSubpixels + 0.5), toInt32(sy * kSubpixels + 0.5));
    }
    // The taps of the source position (qx, qy), in 1/kSubpixels of a pixel.
    Taps at(int32_t qx, int32_t qy) const {
        // Positive: truncation is the floor.
        int ix = qx >> kSubpixelBits, iy = qy >> kSubpixelBits;
        return Taps{bits + (iy - 1) * stride + (qsizetype)(ix - 1) * 3, table.w[qx & (kSubpixels - 1)],
                    table.w[qy & (kSubpixels - 1)]};
    }
};

#if defined(__SSE2__)
// The same integer sums as interpolate's, the column's too in vector lanes
// where the CPU multiplies 32-bit lanes (SSE4.1): the same bytes either way.
// Each row's 12 bytes of taps come in one load, and two byte shuffles put
// them in rowSums' 16-bit lanes (zero where rowSums has the weightless
// fourth byte): the same products, the same sums.
__attribute__((target("sse4.1"))) inline void pixelSse41(const Taps &t, qsizetype stride, uchar *out) {
    const __m128i half = _mm_set1_epi32(1 << (2 * kWeightBits - 1));
    const __m128i taps01 = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    const __m128i taps23 = _mm_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const RowWeights w(t.wx);
    __m128i sum = _mm_setzero_si128();
    const uchar *p = t.p;
    for (int k = 0; k < 4; ++k, p += stride) {
        // 16 bytes from the first tap: the crop leaves more than 4 bytes of
        // frame after the fourth tap's pixel.
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i across = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(bytes, taps01), w.w01),
                                       _mm_madd_epi16(_mm_shuffle_epi8(bytes, taps23), w.w23));
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(across, _mm_set1_epi32(t.wy[k])));
    }
    // channel()'s rounding, and its clamp by saturation.
    __m128i n = _mm_srai_epi32(_mm_add_epi32(sum, half), 2 * kWeightBits);
    uint32_t bytes = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(n, n), _mm_setzero_si128()));
    std::memcpy(out, &bytes, 3);
}

__attribute__((target("sse4.1"))) void warpRowSse41(const WarpRows &warp, int j, uchar *row) {
    for (int i = 0; i < warp.crop.width; ++i)
        pixelSse41(warp.taps(j, i), warp.stride, row + i * 3);
}

// Each phase's weights as the pair kernel loads them: across, in
// rowSums' lane order; down, one 32-bit lane per tap row.
struct PairTable {
    alignas(16) int16_t across01[kSubpixels][8];
    alignas(16) int16_t across23[kSubpixels][8];
    alignas(16) int32_t down[kSubpixels][4];
    PairTable() {
        const KernelTable &table = kernel();
        for (int s = 0; s < kSubpixels; ++s) {
            const int16_t *w = table.w[s];
            const int16_t a01[8] = {w[0], w[1], w[0], w[1], w[0], w[1], 0, 0};
            const int16_t a23[8] = {w[2], w[3], w[2], w[3], w[2], w[3], 0, 0};
            std::memcpy(across01[s], a01, sizeof a01);
            std::memcpy(across23[s], a23, sizeof a23);
            for (int k = 0; k < 4; ++k)
                down[s][k] = w[k];
        }
    }
};

const PairTable &pairTable() {
    static const PairTable table;
    return table;
}

// One tap row of two pixels, one in each 128-bit lane: pixelSse41's
// products and sums, lane by lane. The lanes' bytes come from a and b, or,
// for a pixel whose taps begin `shift` bytes after its neighbour's (0 or 3,
// as neighbouring pixels' mostly do), from one load of a's 16 bytes into
// both lanes, the second lane's byte shuffles moved on by shift.
template <int K, bool Shared>
__attribute__((target("avx2"))) inline __m256i pairRow(const uchar *a, const uchar *b, qsizetype stride,
                                                       __m256i taps01, __m256i taps23, __m256i across01,
                                                       __m256i across23, __m256i down, __m256i sum) {
    const __m128i *first = reinterpret_cast<const __m128i *>(a + K * stride);
    __m256i bytes = Shared ? _mm256_broadcastsi128_si256(_mm_loadu_si128(first))
                           : _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(b + K * stride), first);
    __m256i across = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(bytes, taps01), across01),
                                      _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, taps23), across23));
    return _mm256_add_epi32(sum, _mm256_mullo_epi32(across, _mm256_shuffle_epi32(down, K * 0x55)));
}

// The byte shuffles of a lane whose taps begin `shift` bytes into its 16.
template <int Shift>
__attribute__((target("avx2"))) inline __m128i lane01() {
    return _mm_setr_epi8(Shift, -1, Shift + 3, -1, Shift + 1, -1, Shift + 4, -1, Shift + 2, -1, Shift + 5, -1, -1,
                         -1, -1, -1);
}
template <int Shift>
__attribute__((target("avx2"))) inline __m128i lane23() {
    return _mm_setr_epi8(Shift + 6, -1, Shift + 9, -1, Shift + 7, -1, Shift + 10, -1, Shift + 8, -1, Shift + 11, -1,
                         -1, -1, -1, -1);
}

// Two pixels' rounded sums, before saturation: the first in the low lane,
// the second in the high one, three channels in each. a and b are their
// top-left taps, fx and fy their phases across and down.
__attribute__((target("avx2"))) inline __m256i pairPixels(const uchar *a, const uchar *b, qsizetype stride,
                                                          const PairTable &table, int fxA, int fyA, int fxB,
                                                          int fyB) {
    const __m256i across01 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(table.across01[fxB]),
                                                 reinterpret_cast<const __m128i *>(table.across01[fxA]));
    const __m256i across23 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(table.across23[fxB]),
                                                 reinterpret_cast<const __m128i *>(table.across23[fxA]));
    const __m256i down = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(table.down[fyB]),
                                             reinterpret_cast<const __m128i *>(table.down[fyA]));
    __m256i sum = _mm256_setzero_si256();
    const ptrdiff_t apart = b - a;
    if (apart == 3 || apart == 0) {
        const __m256i t01 = _mm256_setr_m128i(lane01<0>(), apart == 3 ? lane01<3>() : lane01<0>());
        const __m256i t23 = _mm256_setr_m128i(lane23<0>(), apart == 3 ? lane23<3>() : lane23<0>());
        sum = pairRow<0, true>(a, b, stride, t01, t23, across01, across23, down, sum);
        sum = pairRow<1, true>(a, b, stride, t01, t23, across01, across23, down, sum);
        sum = pairRow<2, true>(a, b, stride, t01, t23, across01, across23, down, sum);
        sum = pairRow<3, true>(a, b, stride, t01, t23, across01, across23, down, sum);
    } else {
        const __m256i t01 = _mm256_setr_m128i(lane01<0>(), lane01<0>());
        const __m256i t23 = _mm256_setr_m128i(lane23<0>(), lane23<0>());
        sum = pairRow<0, false>(a, b, stride, t01, t23, across01, across23, down, sum);
        sum = pairRow<1, false>(a, b, stride, t01, t23, across01, across23, down, sum);
        sum = pairRow<2, false>(a, b, stride, t01, t23, across01, across23, down, sum);
        sum = pairRow<3, false>(a, b, stride, t01, t23, across01, across23, down, sum);
    }
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (2 * kWeightBits - 1))), 2 * kWeightBits);
}

// A row's taps, found first for the whole row: each pixel's top-left tap as
// an offset into the frame and its phases across and down.
struct RowTaps {
    std::vector<int32_t> offset, fx, fy;
};

// The source positions of four pixels at once, in the lanes of doubles
// (AVX2): sourcePosition()'s operations in the same order, each lane
// rounded as the scalar code rounds, so the same positions; the truncation
// gives INT32_MIN where toInt32 does (never inside the crop). Then, in
// 32-bit lanes, at()'s taps. The row's pixels then go through their taps
// two by two, and out four at a time as 12 bytes (channel()'s clamp by
// saturation).
__attribute__((target("avx2"))) void warpRowAvx2(const WarpRows &warp, int j, uchar *row) {
    const PairTable &table = pairTable();
    const double *m = warp.m;
    const int width = warp.crop.width;
    const double v = warp.crop.y + j + 0.5 - 0.5 * warp.height;
    const __m256d half = _mm256_set1_pd(0.5), subpixels = _mm256_set1_pd((double)kSubpixels);
    const __m256d halfWidth = _mm256_set1_pd(0.5 * warp.width), halfHeight = _mm256_set1_pd(0.5 * warp.height);
    const __m256d m0 = _mm256_set1_pd(m[0]), m3 = _mm256_set1_pd(m[3]), m6 = _mm256_set1_pd(m[6]);
    const __m256d m1v = _mm256_set1_pd(m[1] * v), m4v = _mm256_set1_pd(m[4] * v), m7v = _mm256_set1_pd(m[7] * v);
    const __m256d m2 = _mm256_set1_pd(m[2]), m5 = _mm256_set1_pd(m[5]), m8 = _mm256_set1_pd(m[8]);
    const __m128i phase = _mm_set1_epi32(kSubpixels - 1), one = _mm_set1_epi32(1);
    const __m128i stride = _mm_set1_epi32((int32_t)warp.stride), three = _mm_set1_epi32(3);
    static thread_local RowTaps taps;
    const int whole = width / 4 * 4;
    if ((int)taps.offset.size() < whole) {
        taps.offset.resize((size_t)whole);
        taps.fx.resize((size_t)whole);
        taps.fy.resize((size_t)whole);
    }
    int32_t *offsets = taps.offset.data(), *fxs = taps.fx.data(), *fys = taps.fy.data();
    for (int i = 0; i < whole; i += 4) {
        __m128i columns = _mm_add_epi32(_mm_set1_epi32(warp.crop.x + i), _mm_setr_epi32(0, 1, 2, 3));
        __m256d u = _mm256_sub_pd(_mm256_add_pd(_mm256_cvtepi32_pd(columns), half), halfWidth);
        __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m6, u), m7v), m8);
        __m256d nx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m0, u), m1v), m2);
        __m256d ny = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m3, u), m4v), m5);
        __m256d sx = _mm256_sub_pd(_mm256_add_pd(_mm256_div_pd(nx, w), halfWidth), half);
        __m256d sy = _mm256_sub_pd(_mm256_add_pd(_mm256_div_pd(ny, w), halfHeight), half);
        __m128i qx = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(sx, subpixels), half));
        __m128i qy = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(sy, subpixels), half));
        // at(): positive positions, so the shift is the floor.
        __m128i ix = _mm_sub_epi32(_mm_srai_epi32(qx, kSubpixelBits), one);
        __m128i iy = _mm_sub_epi32(_mm_srai_epi32(qy, kSubpixelBits), one);
        __m128i offset = _mm_add_epi32(_mm_mullo_epi32(iy, stride), _mm_mullo_epi32(ix, three));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(offsets + i), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(fxs + i), _mm_and_si128(qx, phase));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(fys + i), _mm_and_si128(qy, phase));
    }
    // Pixel 0, 1, 2, 3's (r, g, b) from their 32-bit lanes, once unpacked.
    const __m128i packed = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const uchar *bits = warp.bits;
    for (int i = 0; i < whole; i += 4) {
        __m256i n01 = pairPixels(bits + offsets[i], bits + offsets[i + 1], warp.stride, table, fxs[i], fys[i],
                                 fxs[i + 1], fys[i + 1]);
        __m256i n23 = pairPixels(bits + offsets[i + 2], bits + offsets[i + 3], warp.stride, table, fxs[i + 2],
                                 fys[i + 2], fxs[i + 3], fys[i + 3]);
        // Low lane: pixels 0 and 2; high lane: 1 and 3, four bytes each.
        __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(n01, n23), _mm256_setzero_si256());
        __m128i four = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        four = _mm_shuffle_epi8(four, packed);
        uchar *out = row + i * 3;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), four);
        uint32_t last = (uint32_t)_mm_extract_epi32(four, 2);
        std::memcpy(out + 8, &last, 4);
    }
    for (int i = whole; i < width; ++i)
        pixelSse41(warp.taps(j, i), warp.stride, row + i * 3);
}
#endif

} // namespace

CropRect commonCrop(const std::vector<Homography> &outputToFrame, int width, int height) {
    // Each row's valid columns form one interval: the views are convex
    // quadrilaterals, and so is what they share.
    std::vector<int> left((size_t)height, 0), right((size_t)height, -1);
    double lo = 1.0 + kCropMargin, hiX = width - 2.0 - kCropMargin, hiY = height - 2.0 - kCropMargin;
    parallelFor(0, height, [&](int r) {
        int a = 0, b = width - 1;
        double v = r + 0.5 - 0.5 * height;
        // The same sums as rectifyFrame's, so that every pixel kept has
        // all its taps inside the frame.
        for (const Homography &h : outputToFrame) {
            auto valid = [&](int c) {
                double sx, sy;
                sourcePosition(h.m, c + 0.5 - 0.5 * width, v, width, height, sx, sy);
                return sx >= lo && sx < hiX && sy >= lo && sy < hiY;
            };
            // One interval: walk in from both ends to its edges.
            while (a <= b && !valid(a))
                ++a;
            while (b >= a && !valid(b))
                --b;
            if (a > b)
                break;
        }
        left[(size_t)r] = a;
        right[(size_t)r] = b;
    });
    CropRect best;
    int64_t bestArea = 0;
    for (int r0 = 0; r0 < height; ++r0) {
        int a = 0, b = width - 1;
        for (int r1 = r0; r1 < height; ++r1) {
            a = std::max(a, left[(size_t)r1]);
            b = std::min(b, right[(size_t)r1]);
            if (a > b)
                break;
            int64_t area = (int64_t)(b - a + 1) * (r1 - r0 + 1);
            if (area > bestArea) {
                bestArea = area;
                best = CropRect{a, r0, b - a + 1, r1 - r0 + 1};
            }
        }
    }
    return best;
}

WarpCode bestWarpCode() {
#if defined(__SSE2__)
    static const WarpCode best = __builtin_cpu_supports("avx2")     ? WarpCode::Avx2
                                 : __builtin_cpu_supports("sse4.1") ? WarpCode::Sse41
                                                                    : WarpCode::Portable;
    return best;
#else
    return WarpCode::Portable;
#endif
}

QImage rectifyFrame(const QImage &frame, const Homography &outputToFrame, const CropRect &crop) {
    return rectifyFrame(frame, outputToFrame, crop, bestWarpCode());
}

QImage rectifyFrame(const QImage &frame, const Homography &outputToFrame, const CropRect &crop, WarpCode code) {
    // From the heap, in small pages, not in a page block: each view is
    // written once, whole, and where the machine backs its memory lazily a
    // fresh huge page can cost several times what its small pages do
    // (docs/rail.md).
    QImage out(crop.width, crop.height, QImage::Format_RGB888);
    if (out.isNull())
        throw std::bad_alloc();
    WarpRows warp{frame.constBits(), frame.bytesPerLine(), frame.width(), frame.height(), outputToFrame.m, crop,
                  kernel()};
#if defined(__SSE2__)
    // The AVX2 path's tap offsets are 32-bit.
    if (code == WarpCode::Avx2 && (int64_t)frame.bytesPerLine() * frame.height() > INT32_MAX)
        code = WarpCode::Sse41;
    if (code == WarpCode::Avx2) {
        parallelFor(0, crop.height, [&](int j) { warpRowAvx2(warp, j, out.scanLine(j)); });
        return out;
    }
    if (code == WarpCode::Sse41) {
        parallelFor(0, crop.height, [&](int j) { warpRowSse41(warp, j, out.scanLine(j)); });
        return out;
    }
#endif
    parallelFor(0, crop.height, [&](int j) {
        uchar *row = out.scanLine(j);
        for (int i = 0; i < crop.width; ++i) {
            Taps t = warp.taps(j, i);
            int32_t sum[3];
            interpolate(t.p, warp.stride, t.wx, t.wy, sum);
            row[i * 3] = channel(sum[0]);
            row[i * 3 + 1] = channel(sum[1]);
            row[i * 3 + 2] = channel(sum[2]);
        }
    });
    return out;
}

} // namespace lfprep
