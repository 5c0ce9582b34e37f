// Views resampled to the tiles of a quilt of a display's own size.
//
// Each axis goes through a Lanczos filter of three lobes. Where the axis
// shrinks, the filter is widened by the shrink factor, so that it passes
// what the tile can show and stops what lies above the tile's Nyquist
// frequency (which plain point or area sampling would fold back into it as
// stripes); where it grows, the filter interpolates between the samples.
// The filter is separable: rows first, then columns, each output sample of
// an axis with its taps found once for every row. Sums run in float in a
// fixed order, one output pixel at a time, so the pixels do not depend on
// the thread count.
#pragma once

#include <QImage>
#include <vector>

namespace lfprep {

class TileResampler {
  public:
    TileResampler(int fromWidth, int fromHeight, int toWidth, int toHeight);

    // source, of fromWidth x fromHeight pixels in any format, resampled
    // into the toWidth x toHeight pixels of a QImage::Format_RGB32 image
    // from `tile` on, its top left pixel, with rows bytesPerLine apart; the
    // rest of the image is left as it is. The image's pixels are handed in
    // rather than the image, whose scanLine() is not safe to call from
    // several threads at once. With `mirrored`, the source is read mirrored
    // left to right, as if it were source.mirrored(true, false).
    void resample(const QImage &source, uchar *tile, qsizetype bytesPerLine, bool mirrored = false) const;

    // The taps of one axis: output sample i is the sum over k < count[i] of
    // weight(i, k) times input sample first[i] + k. The weights of each
    // output sum to 1 (within float rounding); taps past the input's ends
    // are left out and the rest scaled up to make up for them.
    struct Axis {
        std::vector<int> first;
        std::vector<int> count;
        std::vector<float> weights; // stride floats per output sample
        int stride = 0;
        float weight(int i, int k) const { return weights[(size_t)i * stride + k]; }
    };
    static Axis axisTaps(int from, int to);

  private:
    int fromWidth, fromHeight, toWidth, toHeight;
    Axis columns, rows;
};

} // namespace lfprep
