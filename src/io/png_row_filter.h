// PNG's five row filters over rows of 8-bit RGB, and the usual way to choose
// among them: the filter whose output bytes, read as signed, have the
// smallest sum of magnitudes tends to compress best (libpng's heuristic).
// Where the processor has AVX2 the loops run 32 bytes at a time; the bytes
// and the choices are those of the plain loops.
//
// Rows are given with the three bytes before them readable and zero, so that
// the first pixel's missing left neighbour reads as zero without a test.
#pragma once

#include <cstdint>

namespace lfprep {

class PngRowFilter {
  public:
    // The filter types, numbered as in the file.
    enum Type { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

    // The wide loops where the processor has them and wide is true.
    explicit PngRowFilter(bool wide = true);
    bool wide() const { return useWide; }

    // The type of least magnitude sum for row (n bytes) below prior; the
    // first of equal ones in type order.
    int cheapest(const uint8_t *row, const uint8_t *prior, int n) const;
    // Row filtered by type against prior, into out (n bytes).
    void apply(int type, const uint8_t *row, const uint8_t *prior, uint8_t *out, int n) const;
    // Pixels of QImage::Format_RGB32 (or ARGB32) as RGB bytes; out has room
    // for 3 * count + 4 bytes.
    void rgbOf(const uint32_t *pixels, int count, uint8_t *out) const;

  private:
    bool useWide = false;
};

} // namespace lfprep
