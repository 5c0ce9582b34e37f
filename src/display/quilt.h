// Display-ready hand-over of a task's views. Every image made here shows the
// scene the right way round, as the input views do, with view 0 seen from
// the leftmost viewing position and the last from the rightmost.
//
// The views a task renders are not in that order. Canonical v grows to the
// left (input file 0, the leftmost camera, lies at v = +1), so:
// - the default task's rec and optimised views are the display's light
//   field mirrored twice: across each view (a view's pixels run along v) and
//   in their order (a view's direction grows with v as well). Display view k
//   is optimised view n-1-k, mirrored left to right.
// - the sheared-perspective views and the FilterViews views walk x across
//   each view and so keep the scene's left and right, but their positions
//   grow with v: display view k is view n-1-k as it is.
#pragma once

#include "stack/quilt_layout.h"

#include <QImage>
#include <string>
#include <vector>

namespace lfprep {

// The task's views (in the order it wrote them) in display order, mirrored
// when `mirrored` says the task's views are. Null images where an image
// could not be made (out of memory).
std::vector<QImage> inDisplayOrder(const std::vector<QImage> &views, bool mirrored);

class Quilt {
  public:
    explicit Quilt(QuiltLayout layout) : layout(layout) {}

    // The quilt of views in display order, at most layout.tiles() of them:
    // tiles of the first view's size, each view unscaled in its tile (over
    // the part that fits), unused tiles black. Null when the image cannot
    // be made.
    QImage compose(const std::vector<QImage> &views) const;

    // stem + layout's suffix + ".png", for tiles of this size.
    std::string fileName(const std::string &stem, int tileWidth, int tileHeight) const {
        return stem + layout.suffix(tileWidth, tileHeight) + ".png";
    }

    const QuiltLayout layout;
};

} // namespace lfprep
