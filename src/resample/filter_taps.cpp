#include "resample/filter_taps.h"

#include "resample/filtered_reconstruction.h"
#include "util/parallel.h"

#include <algorithm>

namespace lfprep {

FilterTaps::FilterTaps(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &filter)
    : red(stack.redPlane()), green(stack.greenPlane()), blue(stack.bluePlane()), width(stack.getWidth()) {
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

} // namespace lfprep
