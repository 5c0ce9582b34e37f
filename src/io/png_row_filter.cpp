/*
 * Turns a row of RGB bytes into its PNG-filtered form, after measuring which of the five filters
 * leaves the smallest residues. A caller unpacks pixels with rgbOf where needed, asks cheapest for
 * a type and passes that type to apply; both take the same unfiltered row and the unfiltered row
 * above it. Each of these methods branches on useWide, set once in the constructor, to either a
 * plain byte loop or an AVX2 one. The AVX2 loops stop at the last whole block and hand the
 * remainder to the plain loops, so the two forms must agree byte for byte.
 */
#include "io/png_row_filter.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lfprep {

namespace {

// Every filter predicts a byte from its left neighbour a (the same channel
// of the previous pixel), the byte above b and the one above a, c.
inline int paethOf(int a, int b, int c) {
    // These are the distances of a + b - c from a, b and c, with that estimate cancelled out. Ties
    // go to a, then b, and a decoder depends on that order. With a = 10, b = 20, c = 12 the
    // distances are 8, 2 and 6, so b is chosen.
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

inline int predicted(int type, int a, int b, int c) {
    switch (type) {
    case PngRowFilter::Sub:
        return a;
    case PngRowFilter::Up:
        return b;
    case PngRowFilter::Average:
        return (a + b) >> 1;
    case PngRowFilter::Paeth:
        return paethOf(a, b, c);
    default:
        return 0;
    }
}

// Reads the wrapped difference as signed, so 0xff counts as 1 and 0x80 as 128, the largest value
// possible.
inline uint32_t magnitude(uint8_t filtered) {
    int v = (int8_t)filtered;
    return (uint32_t)(v < 0 ? -v : v);
}

// The plain loops, from byte `from` on.
void sumsFrom(const uint8_t *x, const uint8_t *prior, int from, int n, uint64_t sum[5]) {
    // 32-bit partial sums (at most 128 a byte) over blocks that cannot overflow.
    for (int start = from; start < n; start += 1 << 22) {
        int end = n - start > (1 << 22) ? start + (1 << 22) : n;
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (int i = start; i < end; ++i) {
            // At i = 0 to 2 this reads the three bytes before each row, which is why they must
            // exist and be zero.
            int a = x[i - 3], b = prior[i], c = prior[i - 3];
            s0 += magnitude(x[i]);
            s1 += magnitude((uint8_t)(x[i] - a));
            s2 += magnitude((uint8_t)(x[i] - b));
            s3 += magnitude((uint8_t)(x[i] - ((a + b) >> 1)));
            s4 += magnitude((uint8_t)(x[i] - paethOf(a, b, c)));
        }
        // Adds rather than assigns: sumsWide calls this for the tail with its own totals already
        // in sum.
        sum[0] += s0;
        sum[1] += s1;
        sum[2] += s2;
        sum[3] += s3;
        sum[4] += s4;
    }
}

// With Type a template argument, the switch in predicted can be settled at compile time instead of
// once per byte. The left neighbour comes from the unfiltered x, so out must not overlap x: an
// earlier write would change a later prediction.
template <int Type> void applyFrom(const uint8_t *x, const uint8_t *prior, uint8_t *out, int from, int n) {
    for (int i = from; i < n; ++i)
        out[i] = (uint8_t)(x[i] - predicted(Type, x[i - 3], prior[i], prior[i - 3]));
}

void applyPlainFrom(int type, const uint8_t *x, const uint8_t *prior, uint8_t *out, int from, int n) {
    switch (type) {
    case PngRowFilter::Sub:
        return applyFrom<PngRowFilter::Sub>(x, prior, out, from, n);
    case PngRowFilter::Up:
        return applyFrom<PngRowFilter::Up>(x, prior, out, from, n);
    case PngRowFilter::Average:
        return applyFrom<PngRowFilter::Average>(x, prior, out, from, n);
    case PngRowFilter::Paeth:
        return applyFrom<PngRowFilter::Paeth>(x, prior, out, from, n);
    default:
        // The tail is empty when the wide loop has consumed the whole row.
        if (n > from)
            std::memcpy(out + from, x + from, (size_t)(n - from));
        return;
    }
}

void rgbPlainFrom(const uint32_t *pixels, int from, int count, uint8_t *out) {
    for (int x = from; x < count; ++x) {
        out[3 * x] = (uint8_t)(pixels[x] >> 16);
        out[3 * x + 1] = (uint8_t)(pixels[x] >> 8);
        out[3 * x + 2] = (uint8_t)pixels[x];
    }
}

#if defined(__x86_64__)

// 32 bytes at a time. The Paeth predictor compares sums of up to nine
// bits, so it runs on 16-bit lanes, each half of the vector on its own.
__attribute__((target("avx2"))) inline __m256i averageWide(__m256i a, __m256i b) {
    // _mm256_avg_epu8 rounds up; the filter rounds down.
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

// The compares are strict "greater than" so that ties fall as in paethOf: c replaces b only where
// pb > pc, and a gives way only where pa exceeds pb or pc.
__attribute__((target("avx2"))) inline __m256i paethHalf(__m256i a, __m256i b, __m256i c) {
    __m256i pa = _mm256_abs_epi16(_mm256_sub_epi16(b, c));
    __m256i pb = _mm256_abs_epi16(_mm256_sub_epi16(a, c));
    __m256i pc = _mm256_abs_epi16(_mm256_sub_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, c)));
    __m256i bOrC = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
    return _mm256_blendv_epi8(a, bOrC, _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc)));
}

// Interleaving with zero widens bytes to 16 bits without sign extension. Each result is one of a,
// b or c, so the saturating pack at the end changes no value.
__attribute__((target("avx2"))) inline __m256i paethWide(__m256i a, __m256i b, __m256i c) {
    __m256i zero = _mm256_setzero_si256();
    __m256i low = paethHalf(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                            _mm256_unpacklo_epi8(c, zero));
    __m256i high = paethHalf(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                             _mm256_unpackhi_epi8(c, zero));
    // Unpacking and packing both work within 128-bit lanes: the bytes come
    // back in their places.
    return _mm256_packus_epi16(low, high);
}

// Four 64-bit sums of the magnitudes of v's bytes read as signed.
__attribute__((target("avx2"))) inline __m256i magnitudes(__m256i v) {
    // The absolute value of -128 stays 0x80, which the sum of absolute differences reads as
    // unsigned 128, matching magnitude.
    return _mm256_sad_epu8(_mm256_abs_epi8(v), _mm256_setzero_si256());
}

__attribute__((target("avx2"))) inline uint64_t total(__m256i v) {
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return (uint64_t)_mm_cvtsi128_si64(s) + (uint64_t)_mm_extract_epi64(s, 1);
}

// Rounds down to a multiple of 32: 100 gives 96, and a row shorter than 32 bytes gives 0 and is
// left to the plain loop.
inline int wideBlocks(int n) { return n & ~31; }

__attribute__((target("avx2"))) void sumsWide(const uint8_t *x, const uint8_t *prior, int n, uint64_t sum[5]) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
    for (int i = 0, end = wideBlocks(n); i < end; i += 32) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(x + i));
        __m256i a = _mm256_loadu_si256((const __m256i *)(x + i - 3));
        __m256i b = _mm256_loadu_si256((const __m256i *)(prior + i));
        __m256i c = _mm256_loadu_si256((const __m256i *)(prior + i - 3));
        s0 = _mm256_add_epi64(s0, magnitudes(v));
        s1 = _mm256_add_epi64(s1, magnitudes(_mm256_sub_epi8(v, a)));
        s2 = _mm256_add_epi64(s2, magnitudes(_mm256_sub_epi8(v, b)));
        s3 = _mm256_add_epi64(s3, magnitudes(_mm256_sub_epi8(v, averageWide(a, b))));
        s4 = _mm256_add_epi64(s4, magnitudes(_mm256_sub_epi8(v, paethWide(a, b, c))));
    }
    // These assignments must precede the call to sumsFrom, which adds the tail on top. The tail
    // may start in mid-pixel, since the left neighbour is three bytes back wherever it begins.
    sum[0] = total(s0);
    sum[1] = total(s1);
    sum[2] = total(s2);
    sum[3] = total(s3);
    sum[4] = total(s4);
    sumsFrom(x, prior, wideBlocks(n), n, sum);
}

__attribute__((target("avx2"))) void applyWide(int type, const uint8_t *x, const uint8_t *prior, uint8_t *out,
                                                int n) {
    int end = wideBlocks(n);
    for (int i = 0; i < end; i += 32) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(x + i));
        __m256i a = _mm256_loadu_si256((const __m256i *)(x + i - 3));
        __m256i b = _mm256_loadu_si256((const __m256i *)(prior + i));
        __m256i p;
        switch (type) {
        case PngRowFilter::Sub:
            p = a;
            break;
        case PngRowFilter::Up:
            p = b;
            break;
        case PngRowFilter::Average:
            p = averageWide(a, b);
            break;
        case PngRowFilter::Paeth:
            // The byte above and to the left is loaded only here, as no other filter uses it.
            p = paethWide(a, b, _mm256_loadu_si256((const __m256i *)(prior + i - 3)));
            break;
        default:
            p = _mm256_setzero_si256();
            break;
        }
        _mm256_storeu_si256((__m256i *)(out + i), _mm256_sub_epi8(v, p));
    }
    applyPlainFrom(type, x, prior, out, end, n);
}

__attribute__((target("avx2"))) void rgbWide(const uint32_t *pixels, int count, uint8_t *out) {
    // Four pixels B, G, R, A in memory become R, G, B three times over;
    // each store writes four bytes past its twelve, which the next one
    // overwrites (the caller leaves room behind the last).
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    // The bound keeps the 16-byte load inside pixels. The last store ends at most at 3 * count +
    // 4: for count = 4 it writes 16 bytes, 12 of them pixels.
    for (; x + 4 <= count; x += 4)
        _mm_storeu_si128((__m128i *)(out + 3 * x),
                         _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(pixels + x)), order));
    // Has to follow the loop, because the up to three remaining pixels overwrite the four zero
    // bytes left by the last store.
    rgbPlainFrom(pixels, x, count, out);
}

#endif

} // namespace

PngRowFilter::PngRowFilter(bool wide) {
#if defined(__x86_64__)
    // Fills in the processor data that __builtin_cpu_supports reads, in case this constructor runs
    // before the runtime has done so.
    __builtin_cpu_init();
    // The wide functions are compiled for AVX2 whatever the build targets, so this flag is what
    // keeps them from running on a processor without those instructions.
    useWide = wide && __builtin_cpu_supports("avx2");
#else
    (void)wide;
#endif
}

int PngRowFilter::cheapest(const uint8_t *row, const uint8_t *prior, int n) const {
    uint64_t sum[5] = {0, 0, 0, 0, 0};
#if defined(__x86_64__)
    if (useWide)
        sumsWide(row, prior, n, sum);
    else
#endif
        sumsFrom(row, prior, 0, n, sum);
    int best = None;
    // The filter type doubles as the index into sum, so the order of the sums must follow the
    // enum. The strict comparison keeps the earlier type on a tie: sums of 90, 40, 40, 55 and 60
    // give Sub, and an empty row gives None.
    for (int type = Sub; type <= Paeth; ++type)
        if (sum[type] < sum[best])
            best = type;
    return best;
}

void PngRowFilter::apply(int type, const uint8_t *row, const uint8_t *prior, uint8_t *out, int n) const {
#if defined(__x86_64__)
    if (useWide)
        return applyWide(type, row, prior, out, n);
#endif
    applyPlainFrom(type, row, prior, out, 0, n);
}

void PngRowFilter::rgbOf(const uint32_t *pixels, int count, uint8_t *out) const {
#if defined(__x86_64__)
    if (useWide)
        return rgbWide(pixels, count, out);
#endif
    rgbPlainFrom(pixels, 0, count, out);
}

} // namespace lfprep
