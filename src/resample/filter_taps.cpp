#include "resample/filter_taps.h"

#include "resample/filtered_reconstruction.h"
#include "util/numerics.h"
#include "util/parallel.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lfprep {

FilterTaps::FilterTaps(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &filter)
    : red(stack.redPlane()), green(stack.greenPlane()), blue(stack.bluePlane()), width(stack.getWidth()) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    wide = __builtin_cpu_supports("avx2");
#endif
    int count = samples.getCount();
    const Vec2 *points = samples.getPoints();
    int64_t sliceSize = stack.sliceSize();
    weightSums.assign(count, 0.0f);
    first.assign(count + 1, 0);

    // Chunks of samples are walked in parallel into lists of their own, then
    // joined in sample order.
    constexpr int kGrain = 8;
    int chunks = (count + kGrain - 1) / kGrain;
    std::vector<std::vector<int64_t>> chunkOffsets(chunks);
    std::vector<std::vector<float>> chunkWeights(chunks);
    parallelForChunks(0, count, kGrain, [&](int lo, int hi) {
        std::vector<int64_t> &o = chunkOffsets[lo / kGrain];
        std::vector<float> &w = chunkWeights[lo / kGrain];
        for (int j = lo; j < hi; ++j) {
            float wsum = 0.0f;
            walkFilterBand(stack.getNumViews(), width, points[j][0], points[j][1], filter,
                           [&](int s, int column, float weight) {
                               wsum = (float)((double)wsum + (double)weight);
                               if (weight != 0.0f) {
                                   o.push_back(s * sliceSize + column);
                                   w.push_back(weight);
                               }
                           });
            weightSums[j] = wsum;
            first[j + 1] = (uint32_t)o.size(); // within the chunk, fixed below
        }
    });
    size_t total = 0;
    for (int k = 0; k < chunks; ++k) {
        int lo = k * kGrain, hi = std::min(lo + kGrain, count);
        for (int j = lo + 1; j <= hi; ++j)
            first[j] += (uint32_t)total;
        total += chunkOffsets[k].size();
    }
    // A view has a few taps per column: joining them is a short copy, done
    // here rather than by waking the workers for another loop.
    offsets.resize(total);
    weights.resize(total);
    for (int k = 0; k < chunks; ++k) {
        uint32_t at = first[k * kGrain];
        std::copy(chunkOffsets[k].begin(), chunkOffsets[k].end(), offsets.begin() + at);
        std::copy(chunkWeights[k].begin(), chunkWeights[k].end(), weights.begin() + at);
    }
}

#if defined(__x86_64__)
namespace {

// Four bytes of one plane, a row apart, as doubles.
__attribute__((target("avx2"))) inline __m256d fourRows(const uint8_t *p, int64_t stride) {
    return _mm256_cvtepi32_pd(_mm_setr_epi32(p[0], p[stride], p[2 * stride], p[3 * stride]));
}

// sum + value * weight in double, rounded to float, lane by lane.
__attribute__((target("avx2"))) inline __m256d addRounded(__m256d sum, __m256d value, __m256d weight) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(sum, _mm256_mul_pd(value, weight))));
}

} // namespace

// Each lane is one row and goes through the scalar path's operations in its
// order: the byte and the weight widened to double, one double product, one
// double sum, rounded to float. Separate multiply and add instructions, so
// no fused multiply-add can creep in. Six independent chains of roundings
// keep the processor busy.
__attribute__((target("avx2"))) void FilterTaps::wideSums(int j, int row, double sums[3][kWideRows]) const {
    static_assert(kWideRows == 8, "two 256-bit registers of doubles hold eight rows");
    __m256d sum[3][2];
    for (auto &channel : sum)
        channel[0] = channel[1] = _mm256_setzero_pd();
    const uint8_t *planes[3] = {red, green, blue};
    int64_t rowStart = (int64_t)row * width, stride = width, half = 4 * stride;
    for (uint32_t t = first[j], end = first[j + 1]; t < end; ++t) {
        int64_t at = offsets[t] + rowStart;
        __m256d w = _mm256_set1_pd((double)weights[t]);
        for (int c = 0; c < 3; ++c) {
            sum[c][0] = addRounded(sum[c][0], fourRows(planes[c] + at, stride), w);
            sum[c][1] = addRounded(sum[c][1], fourRows(planes[c] + at + half, stride), w);
        }
    }
    for (int c = 0; c < 3; ++c) {
        _mm256_storeu_pd(sums[c], sum[c][0]);
        _mm256_storeu_pd(sums[c] + 4, sum[c][1]);
    }
}

void FilterTaps::reconstructWideRows(int j, int row, Vec3 *colours) const {
    double sums[3][kWideRows];
    wideSums(j, row, sums);
    for (int r = 0; r < kWideRows; ++r)
        colours[r] = Vec3((float)sums[0][r], (float)sums[1][r], (float)sums[2][r]) / weightSums[j];
}

// Vec3's division, lane by lane: each channel times the float reciprocal of
// the weight sum, in double, rounded to float. The truncation to int32 gives
// INT32_MIN for what does not fit, as toInt32 does; channelValue's clamp at
// 255 and qRgb's low 8 bits follow.
__attribute__((target("avx2"))) void FilterTaps::pixelsWideRows(int j, int row, QRgb *pixels) const {
    float s = weightSums[j];
    if (s == 0.0f) {
        int32_t none = channelValue(kNoSupport);
        for (int r = 0; r < kWideRows; ++r)
            pixels[r] = qRgb(none, none, none);
        return;
    }
    double sums[3][kWideRows];
    wideSums(j, row, sums);
    const __m256d q = _mm256_set1_pd((double)(float)(1.0 / (double)s));
    const __m256i top = _mm256_set1_epi32(255), low = _mm256_set1_epi32(0xff);
    __m256i channel[3];
    for (int c = 0; c < 3; ++c) {
        __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(sums[c]), q));
        __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(sums[c] + 4), q));
        __m256i n = _mm256_cvttps_epi32(_mm256_set_m128(hi, lo));
        channel[c] = _mm256_and_si256(_mm256_min_epi32(n, top), low);
    }
    __m256i argb = _mm256_or_si256(_mm256_set1_epi32((int)0xff000000u),
                                   _mm256_or_si256(_mm256_slli_epi32(channel[0], 16),
                                                   _mm256_or_si256(_mm256_slli_epi32(channel[1], 8), channel[2])));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(pixels), argb);
}
#else
void FilterTaps::reconstructWideRows(int, int, Vec3 *) const {}
void FilterTaps::pixelsWideRows(int, int, QRgb *) const {}
#endif

} // namespace lfprep
