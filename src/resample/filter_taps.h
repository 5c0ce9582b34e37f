// The (sample, weight) taps that the filtered reconstruction visits for every
// ray of a sample set. Every image row of a view uses the same ray positions,
// so the band walk and the table lookups are done once per output column and
// the taps applied to every row, in the reconstruction's own order and with
// its roundings: the results are those of reconstructFiltered to the bit.
#pragma once

#include "filters/gaussian_filter.h"
#include "geometry/ray_sample_set.h"
#include "stack/image_stack.h"

#include <cstdint>
#include <vector>

namespace lfprep {

class FilterTaps {
  public:
    FilterTaps(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &filter);

    // The reconstructed colour of sample j in image row `row`.
    Vec3 reconstruct(int j, int row) const {
        Vec3 c;
        reconstructRows<1>(j, row, &c);
        return c;
    }

    // The same for Rows consecutive rows at once: the rows' sums are
    // independent chains of float roundings, so interleaving them changes
    // no bit and keeps the processor busy.
    template <int Rows>
    void reconstructRows(int j, int row, Vec3 *colours) const {
        if constexpr (Rows == kWideRows) {
            if (wide) {
                reconstructWideRows(j, row, colours);
                return;
            }
        }
        if constexpr (Rows > 4) {
            // More sums than registers: four rows at a time.
            reconstructRows<4>(j, row, colours);
            reconstructRows<Rows - 4>(j, row + 4, colours + 4);
            return;
        }
        float sum[Rows][3] = {};
        int64_t rowStart = (int64_t)row * width;
        // Taps with weight 0 are left out: adding 0 never changes a sum.
        for (uint32_t t = first[j], end = first[j + 1]; t < end; ++t) {
            int64_t at = offsets[t] + rowStart;
            double w = weights[t];
            for (int r = 0; r < Rows; ++r, at += width) {
                sum[r][0] = (float)((double)sum[r][0] + (double)red[at] * w);
                sum[r][1] = (float)((double)sum[r][1] + (double)green[at] * w);
                sum[r][2] = (float)((double)sum[r][2] + (double)blue[at] * w);
            }
        }
        for (int r = 0; r < Rows; ++r)
            colours[r] = Vec3(sum[r][0], sum[r][1], sum[r][2]) / weightSums[j];
    }

    // The pixels of sample j in kWideRows rows from `row` on, where
    // usesWideRows(): qRgb of channelValue of each channel of its colour,
    // as reconstructRows gives it, the division and the conversions done
    // in the rows' lanes too.
    void pixelsWideRows(int j, int row, QRgb *pixels) const;

    size_t tapCount() const { return offsets.size(); }

    // Blocks of this many rows take the vector path where the processor
    // has one (AVX2): the rows sit in the lanes of two registers per
    // channel, each lane rounded to float after every addition as above.
    static constexpr int kWideRows = 8;
    bool usesWideRows() const { return wide; }

  private:
    void reconstructWideRows(int j, int row, Vec3 *colours) const;
    // The sums of the wide path, sums[c][r] for channel c of row row + r,
    // each a float value.
    void wideSums(int j, int row, double sums[3][kWideRows]) const;

    bool wide = false;
    const uint8_t *red, *green, *blue;
    int width;
    std::vector<uint32_t> first;
    std::vector<int64_t> offsets;
    std::vector<float> weights;
    std::vector<float> weightSums;
};

} // namespace lfprep
