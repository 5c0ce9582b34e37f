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
    // Tiles of the views' own size.
    explicit Quilt(QuiltLayout layout) : layout(layout) {}
    // A quilt of width x height pixels, the display's own size: every view
    // is resampled to a tile of floor(width / columns) x floor(height /
    // rows), and the pixels left over at the right and the top stay black.
    Quilt(QuiltLayout layout, int width, int height) : layout(layout), width(width), height(height) {}

    bool sized() const { return width > 0; }
    // The tiles and the whole quilt, for views of viewWidth x viewHeight.
    int tileWidth(int viewWidth) const { return sized() ? layout.tileWidth(width) : viewWidth; }
    int tileHeight(int viewHeight) const { return sized() ? layout.tileHeight(height) : viewHeight; }
    int quiltWidth(int viewWidth) const { return sized() ? width : viewWidth * layout.columns; }
    int quiltHeight(int viewHeight) const { return sized() ? height : viewHeight * layout.rows; }

    // The quilt of views in display order, at most layout.tiles() of them,
    // unused tiles black. Without a size, the tiles are the first view's
    // size and each view lies unscaled in its tile (over the part that
    // fits). With `mirrored`, each view is read mirrored left to right, as
    // inDisplayOrder would mirror it. Null when the image cannot be made.
    QImage compose(const std::vector<QImage> &views, bool mirrored = false) const;

    // stem + layout's suffix + ".png". The aspect is the views' own, of
    // viewWidth x viewHeight, whatever the tiles': players show every tile
    // at the aspect the name gives.
    std::string fileName(const std::string &stem, int viewWidth, int viewHeight) const {
        return stem + layout.suffix(viewWidth, viewHeight) + ".png";
    }

    const QuiltLayout layout;
    const int width = 0, height = 0; // 0 x 0 without a size of its own
};

} // namespace lfprep
