// PNG files in and out. Writes go through a temporary file that replaces the
// final name only once the whole image is written, so a failed write never
// leaves a file under the name that was asked for.
#pragma once

#include "io/png_writer.h"

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lfprep {

// The most pixels an input view may hold. The reader's allocation limit is
// set so that a view of this size decodes in any of its formats.
constexpr int64_t kMaxViewPixels = int64_t(1) << 28;

// libpng refuses an image wider or higher than this (its default user limit)
// before it allocates anything, however few pixels the image holds.
constexpr uint32_t kMaxDecoderSide = 1000000u;

// A PNG file's signature and header chunk (length, type, 13 bytes of data,
// CRC): the bytes readPngHeader reads, after which the next chunk begins.
constexpr size_t kPngHeadBytes = 8 + 4 + 4 + 13 + 4;

// Decodes fileName as PNG (the format is forced, not guessed). Transparency
// given by a tRNS chunk (a transparent colour, grey level or palette alpha)
// is dropped; alpha samples are kept. Returns a null image when the file is
// missing, cannot be decoded or holds more than kMaxViewPixels, with error
// set as readPngHeader sets it, or to "truncated" (a chunk past the header
// ends early), "corrupt" (one fails its CRC, or all are whole but do not
// decode) or "out of memory".
QImage loadPng(const std::string &fileName, std::string &error);

// What a PNG file's header says, read without decoding the image.
struct PngHeader {
    int width = 0;
    int height = 0;
};

// Reads fileName's signature and header chunk, without decoding the image.
// On failure returns false with error set to the reason, as it follows
// "Could not read image F: " in a message: "no such file", "cannot be
// opened", "is a folder", "not a PNG", "truncated", "corrupt" (a header chunk
// that fails its CRC or holds no size) or "too large (W x H)".
bool readPngHeader(const std::string &fileName, PngHeader &header, std::string &error);
// The same checks, with the same reasons, on the first size bytes of a file
// held in memory.
bool readPngHeader(const uint8_t *bytes, size_t size, PngHeader &header, std::string &error);

// While one lives, the process's standard error goes nowhere: the PNG
// decoder prints its own complaints about a damaged file there, and lfprep
// reports such a file itself, on standard output.
class QuietStandardError {
  public:
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError &) = delete;
    QuietStandardError &operator=(const QuietStandardError &) = delete;

  private:
    int saved;
};

// Encodes image with writer and writes it under each of fileNames, encoded
// once. Returns the index of the first name that could not be written, or
// -1. Running out of memory throws std::bad_alloc.
int savePng(PngWriter &writer, const QImage &image, const std::vector<std::string> &fileNames);

// The same with a writer of its own at the default compression, for files
// written one at a time; false on failure.
bool savePng(const QImage &image, const std::string &fileName);

} // namespace lfprep
