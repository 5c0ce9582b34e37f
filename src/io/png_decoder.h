// Decoding of the PNG files cameras and renderers write: 8-bit RGB or RGBA,
// not interlaced. The whole file is read at once, every chunk's CRC is
// checked, the image data of all IDAT chunks is inflated by libdeflate in one
// call into a buffer of exactly the image's size, and the rows are unfiltered
// one after the other as they are asked for.
//
// The decoder takes only files it is sure of: every chunk whole and sound,
// the zlib stream ending exactly where the image data does, every row's
// filter type valid, and nothing in the file that would make the general
// decoder (loadPng) judge it differently. Any other file, of another kind or
// damaged in any way, it declines, and the caller decodes that one with
// loadPng, which gives the same pixels for every file this decoder takes and
// says why a file cannot be read.
//
// A decoder keeps its buffers from file to file: each thread that decodes
// has one of its own.
#pragma once

#include "util/page_block.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct libdeflate_decompressor;

namespace lfprep {

class PngDecoder {
  public:
    PngDecoder();
    ~PngDecoder();
    PngDecoder(const PngDecoder &) = delete;
    PngDecoder &operator=(const PngDecoder &) = delete;

    // Reads fileName and inflates its image data. False when the decoder
    // declines the file; the image is then to be read with loadPng.
    // std::bad_alloc when memory runs out, or has run short before.
    bool read(const std::string &fileName);

    // The image that read() took.
    int width() const { return imageWidth; }
    int height() const { return imageHeight; }
    // Bytes per pixel: 3 (red, green, blue) or 4 (and alpha).
    int channels() const { return pixelBytes; }

    // Decodes rows y = 0 .. rows-1 (at most height()) in order and calls
    // sink(y, pixels) with each as it is decoded, pixels being width()
    // pixels of channels() bytes each, red first. Once per image read, or
    // pixels() instead.
    // The rows pass through two buffers of one row each, so that a decoder
    // holds the file and its inflated rows but not a second whole image.
    template <typename Sink>
    void forEachRow(int rows, Sink &&sink) {
        const uint8_t *prior = nullptr;
        for (int y = 0; y < rows; ++y) {
            uint8_t *row = twoRows.bytes.get() + (size_t)(y & 1) * rowPitch;
            unfilterRow(y, prior, row);
            sink(y, (const uint8_t *)row);
            prior = row;
        }
    }
    // Decodes rows 0 .. rows-1 and returns them, one after the other, for
    // a caller that reads the image by columns.
    const uint8_t *pixels(int rows);

  private:
    // Page blocks: every load has decoders of its own, which then find the
    // pages the last load's decoders (or images) had faulted in.
    struct Buffer {
        PageBlock bytes;
        size_t capacity = 0;
    };
    static void reserve(Buffer &buffer, size_t size);

    bool take(const std::string &fileName);
    // Reads the open file whole when its header names a kind this decoder
    // takes; false to decline.
    bool readFile(int fd);
    // Walks the chunks after the header, checks them and gathers the image
    // data into one stream in the file buffer; false to decline.
    bool gatherImageData(size_t &dataStart, size_t &dataSize);
    // Row y into out, from the row above as decoded (prior; none above the
    // first row).
    void unfilterRow(int y, const uint8_t *prior, uint8_t *out);

    libdeflate_decompressor *inflater = nullptr; // made on the first read
    Buffer file;    // the whole file; the image data gathered in place
    size_t fileSize = 0;
    Buffer raw;     // the inflated rows, each behind its filter type byte
    Buffer zeros;   // the row above the first
    Buffer decoded; // the rows decoded, for pixels()
    Buffer twoRows; // the last two rows decoded, for forEachRow()
    size_t rowPitch = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    int pixelBytes = 0;
};

} // namespace lfprep
