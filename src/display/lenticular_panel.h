// The interlaced image of a slanted lenticular display: every sub-pixel of
// the panel shows one view, chosen by where it lies under its lens.
//
// Sub-pixel c (0, 1, 2 from the left) of panel pixel (x, y), row 0 at the
// top, has index k = 3x + c and phase p = frac((k + 3 y slope) / pitch +
// center), computed in double. Of n views it shows v = min(n - 1,
// floor(p n)), or n - 1 - v when inverted, and takes its own channel (R, G,
// B from the left, or B, G, R) from view v stretched to the panel's size.
#pragma once

#include <QImage>
#include <vector>

namespace lfprep {

class LenticularPanel {
  public:
    LenticularPanel(int width, int height, double pitch, double slope, double center, bool invert, bool bgr)
        : width(width), height(height), pitch(pitch), slope(slope), center(center), invert(invert), bgr(bgr) {}

    // The view sub-pixel c of pixel (x, y) shows, of n.
    int viewOf(int x, int y, int c, int n) const;

    // The panel image of views in display order, each first stretched to
    // width x height with smooth scaling. Null when an image cannot be made.
    QImage compose(const std::vector<QImage> &views) const;

    const int width, height;
    const double pitch;  // a lens's horizontal width, in sub-pixels
    const double slope;  // the lens's horizontal shift per pixel row, in pixels
    const double center; // phase offset, in lens widths
    const bool invert, bgr;
};

} // namespace lfprep
