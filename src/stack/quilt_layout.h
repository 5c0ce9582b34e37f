// Where the views of a quilt lie: one image of columns x rows equal tiles,
// view 0 at the bottom left, the views running left to right and then
// bottom to top. Players of light field displays read this layout from the
// file name's suffix "_qs{columns}x{rows}a{aspect}".
#pragma once

#include <string>

namespace lfprep {

class QuiltLayout {
  public:
    QuiltLayout() = default;
    QuiltLayout(int columns, int rows) : columns(columns), rows(rows) {}

    int tiles() const { return columns * rows; }
    // Tile i's left column and top row (row 0 at the top of the image).
    int tileLeft(int i, int tileWidth) const { return (i % columns) * tileWidth; }
    int tileTop(int i, int tileHeight) const { return (rows - 1 - i / columns) * tileHeight; }

    // "_qs{columns}x{rows}a{aspect}", the aspect (a tile's width over its
    // height) printed with %.4f without trailing zeros or a trailing dot.
    std::string suffix(int tileWidth, int tileHeight) const;

    int columns = 0;
    int rows = 0;
};

} // namespace lfprep
