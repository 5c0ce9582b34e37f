// Images into the stack's three colour planes, row by row or column by
// column: the loops every view load ends in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfprep {

// How a row's pixels lie in memory: 3 bytes red, green, blue; 4 bytes red,
// green, blue, alpha; or a QRgb word (alpha, red, green, blue from the most
// significant byte down).
enum class PixelLayout { Rgb, Rgba, QRgb };

// The channel times scale, truncated and clamped: scaling never wraps a
// bright channel round to a dark one.
uint8_t scaledChannel(uint32_t channel, double scale);

// Splits a row of w pixels laid out as layout into the planes' elements
// red[0 .. w-1], green[0 .. w-1] and blue[0 .. w-1], each channel as
// scaledChannel gives it (as it is when scale is 1). Alpha is ignored.
void splitRow(const uint8_t *pixels, PixelLayout layout, int w, uint8_t *red, uint8_t *green, uint8_t *blue,
              float scale);

// The same for a whole image of w x h pixels whose rows lie rowBytes apart,
// column by column: column x goes to the planes from element x * columnStep
// on, its rows rowStep elements apart. For a stack whose slices are image
// columns, where each column's rows are near each other and its pixels
// far apart.
void splitColumns(const uint8_t *pixels, PixelLayout layout, int w, int h, size_t rowBytes, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int64_t columnStep, int64_t rowStep, float scale);

// Many images at once into the transposed arrangement, where one row of
// one slice holds a pixel of every image: for every image column x in
// [x0, x1) and row y in [y0, y1), image i's pixel goes to the planes'
// element x * columnStep + y * rowStep + i, each channel as it is. Image i
// starts at images[i] (its pixel (0, 0)), its rows rowBytes[i] apart and
// laid out as layouts[i]. Writing the planes row by row, each row's bytes
// from every image before the next row, keeps the rows being filled in the
// cache; one image at a time would come back to every row once per image.
void splitColumnsOfImages(const uint8_t *const *images, const size_t *rowBytes, const PixelLayout *layouts,
                          int count, int x0, int x1, int y0, int y1, uint8_t *red, uint8_t *green, uint8_t *blue,
                          int64_t columnStep, int64_t rowStep);

// The other way: w pixels of the three planes' elements into 3 bytes each
// (red, green, blue) from pixels on.
void joinRow(const uint8_t *red, const uint8_t *green, const uint8_t *blue, int w, uint8_t *pixels);

} // namespace lfprep
