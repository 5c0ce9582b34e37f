#include "resample/filter_taps.h"

#include "resample/filtered_reconstruction.h"
#include "util/parallel.h"

namespace lfprep {

FilterTaps::FilterTaps(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &filter)
    : red(stack.redPlane()), green(stack.greenPlane()), blue(stack.bluePlane()), width(stack.getWidth()) {
    int count = samples.getCount();
    const Vec2 *points = samples.getPoints();
    int64_t sliceSize = stack.sliceSize();
    // Samples are walked in parallel into lists of their own, then joined in
    // sample order.
    std::vector<std::vector<int64_t>> sampleOffsets(count);
    std::vector<std::vector<float>> sampleWeights(count);
    weightSums.assign(count, 0.0f);
    parallelFor(0, count, [&](int j) {
        float wsum = 0.0f;
        std::vector<int64_t> &o = sampleOffsets[j];
        std::vector<float> &w = sampleWeights[j];
        walkFilterBand(stack.getNumViews(), width, points[j][0], points[j][1], filter,
                       [&](int s, int column, float weight) {
                           wsum = (float)((double)wsum + (double)weight);
                           if (weight != 0.0f) {
                               o.push_back(s * sliceSize + column);
                               w.push_back(weight);
                           }
                       });
        weightSums[j] = wsum;
    });
    first.resize(count + 1);
    size_t total = 0;
    for (int j = 0; j < count; ++j) {
        first[j] = (uint32_t)total;
        total += sampleOffsets[j].size();
    }
    first[count] = (uint32_t)total;
    offsets.resize(total);
    weights.resize(total);
    parallelFor(0, count, [&](int j) {
        std::copy(sampleOffsets[j].begin(), sampleOffsets[j].end(), offsets.begin() + first[j]);
        std::copy(sampleWeights[j].begin(), sampleWeights[j].end(), weights.begin() + first[j]);
    });
}

} // namespace lfprep
