// Where the views of a quilt lie: one image of columns x rows equal tiles,
// view 0 at the bottom left, the views running left to right and then
// bottom to top. Players of light field displays read this layout from the
// file name's suffix "_qs{columns}x{rows}a{aspect}".
//
// A quilt of a display's own size need not be a whole number of tiles: its
// tiles are floor(width / columns) x floor(height / rows), and the pixels
// left over lie at the right and at the top, outside every tile, as the
// display's own tools leave them.
#pragma once

#include <string>

namespace lfprep {

class QuiltLayout {
  public:
    QuiltLayout() = default;
    QuiltLayout(int columns, int rows) : columns(columns), rows(rows) {}

    int tiles() const { return columns * rows; }
    // A tile's size in a quilt of quiltWidth x quiltHeight pixels.
    int tileWidth(int quiltWidth) const { return quiltWidth / columns; }
    int tileHeight(int quiltHeight) const { return quiltHeight / rows; }
    // Tile i's left column and top row (row 0 at the top of the image), in
    // a quilt that is a whole number of tiles high or, given its height,
    // one whose leftover rows lie above the tiles.
    int tileLeft(int i, int tileWidth) const { return (i % columns) * tileWidth; }
    int tileTop(int i, int tileHeight) const { return (rows - 1 - i / columns) * tileHeight; }
    int tileTop(int i, int tileHeight, int quiltHeight) const {
        return quiltHeight - rows * tileHeight + tileTop(i, tileHeight);
    }

    // "_qs{columns}x{rows}a{aspect}", the aspect (a view's width over its
    // height, at which players show every tile, whatever the tile's own)
    // printed with %.4f without trailing zeros or a trailing dot.
    std::string suffix(int viewWidth, int viewHeight) const;

    int columns = 0;
    int rows = 0;
};

} // namespace lfprep
