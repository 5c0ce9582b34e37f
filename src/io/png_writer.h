// PNG encoding of the images lfprep writes: 8-bit RGB (colour type 2), not
// interlaced, each row with the filter type that suits it, one zlib stream
// in a single IDAT chunk. Deflate is libdeflate's, which compresses a whole
// buffer at a time several times faster than zlib's streaming encoder.
//
// A writer keeps its compressor and its row buffer from image to image:
// each thread that encodes has one of its own.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace lfprep {

class PngWriter {
  public:
    enum class Compression { Fast, Default, Small };

    explicit PngWriter(Compression compression = Compression::Default);
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // The whole file for image, whatever its format (alpha is dropped), in
    // bytes. False, with bytes empty, for a null image or when memory runs out.
    bool encode(const QImage &image, std::vector<uint8_t> &bytes);

  private:
    Compression compression;
    libdeflate_compressor *compressor = nullptr;
    std::vector<uint8_t> raw; // filtered rows, each behind its filter type byte
    std::vector<uint8_t> rgb; // the current and the previous row as RGB bytes
};

} // namespace lfprep
