// PNG encoding of the images lfprep writes: 8-bit RGB (colour type 2), not
// interlaced, each row with the filter type that suits it, one zlib stream
// in a single IDAT chunk. Deflate is libdeflate's, which compresses a whole
// buffer at a time several times faster than zlib's streaming encoder.
//
// A writer keeps its compressor and its row buffer from image to image:
// each thread that encodes has one of its own.
#pragma once

#include "io/png_row_filter.h"
#include "util/page_block.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <span>

struct libdeflate_compressor;

namespace lfprep {

class PngWriter {
  public:
    enum class Compression { Fast, Default, Small };

    // How rows are filtered and how hard they are deflated: a filter type
    // for every row (PngRowFilter::Type), or kEachRow for each row's
    // cheapest, and libdeflate's level, 1 to 12.
    static constexpr int kEachRow = -1;
    struct Tuning {
        int filter;
        int level;
    };
    static Tuning tuningOf(Compression compression);

    explicit PngWriter(Compression compression = Compression::Default);
    explicit PngWriter(Tuning tuning);
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // The whole file for image, whatever its format (alpha is dropped; RGB32,
    // ARGB32 and RGB888 are read as they are, others through a copy),
    // valid until the next encode; empty for a null image. std::bad_alloc
    // when memory runs out.
    std::span<const uint8_t> encode(const QImage &image);

  private:
    // Page blocks: every frame of a sequence has writers of its own, which
    // then find the pages the last frame's writers had faulted in.
    struct Buffer {
        PageBlock bytes;
    };
    static void reserve(Buffer &buffer, size_t size);

    Tuning tuning;
    PngRowFilter filters;
    libdeflate_compressor *compressor = nullptr; // made on the first encode
    Buffer raw;  // filtered rows, each behind its filter type byte
    Buffer rows; // the current and the previous row as RGB bytes, each behind zeros
    Buffer file; // the file being written
};

} // namespace lfprep
