#include "resample/filter_taps.h"

#include "resample/filtered_reconstruction.h"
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
    constexpr int kGrain = 16;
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
    offsets.resize(total);
    weights.resize(total);
    parallelFor(0, chunks, [&](int k) {
        uint32_t at = first[k * kGrain];
        std::copy(chunkOffsets[k].begin(), chunkOffsets[k].end(), offsets.begin() + at);
        std::copy(chunkWeights[k].begin(), chunkWeights[k].end(), weights.begin() + at);
    });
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
__attribute__((target("avx2"))) void FilterTaps::reconstructWideRows(int j, int row, Vec3 *colours) const {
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
    alignas(16) float rows[3][8];
    for (int c = 0; c < 3; ++c) {
        _mm_store_ps(rows[c], _mm256_cvtpd_ps(sum[c][0]));
        _mm_store_ps(rows[c] + 4, _mm256_cvtpd_ps(sum[c][1]));
    }
    for (int r = 0; r < kWideRows; ++r)
        colours[r] = Vec3(rows[0][r], rows[1][r], rows[2][r]) / weightSums[j];
}
#else
void FilterTaps::reconstructWideRows(int, int, Vec3 *) const {}
#endif

} // namespace lfprep
