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

} // namespace lfprep
