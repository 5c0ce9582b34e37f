// Decoded video frames as 8-bit RGB, the way the rest of lfprep sees images.
//
// YUV is converted with the stream's own matrix and range, set explicitly:
// swscale's defaults (BT.601, chroma not interpolated) cost several dB on
// fine texture. Where the stream does not say, frames of 720 lines and more
// are BT.709 and smaller ones BT.601, limited range. Sources deeper than 8
// bits are converted to 16 bits per channel first and then rounded to 8 bits
// exactly as a 16-bit PNG file's samples are.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace lfprep {

// Where a frame's red, green and blue samples go: one 8-bit plane each, its
// rows one after another (a light field's view in place).
struct RgbPlanes {
    uint8_t *red = nullptr;
    uint8_t *green = nullptr;
    uint8_t *blue = nullptr;
};

class RgbConverter {
  public:
    RgbConverter() = default;
    ~RgbConverter();
    RgbConverter(const RgbConverter &) = delete;
    RgbConverter &operator=(const RgbConverter &) = delete;

    // A width x height QImage::Format_RGB888 image to convert into. swscale
    // writes whole blocks of pixels, past the end of the last row: the
    // image's rows lie in a buffer padded for it, which no other QImage may
    // share (so it is never copied on write).
    static QImage newImage(int width, int height);

    // The frame's pixels in image, one made by newImage at frame's size.
    // streamSpace and streamRange (AVColorSpace and AVColorRange values)
    // stand in for a frame that does not tag its own. False when swscale
    // cannot convert the frame's format.
    bool convert(const AVFrame &frame, int streamSpace, int streamRange, QImage &image);
    // The same pixels into planes of the frame's size. Nothing outside them
    // is written; 8-bit YUV goes straight in.
    bool convert(const AVFrame &frame, int streamSpace, int streamRange, const RgbPlanes &planes);

    // What the conversion holds between frames.
    int64_t memoryBytes() const;

    // swscale's flags for converting between YUV and RGB, both ways (the
    // writer converts with them too): bicubic chroma filtering, exact
    // rounding, chroma interpolated at every pixel. swscale's defaults
    // (unfiltered chroma) lose several dB on fine texture.
    static int scaleFlags();

    // A 16-bit sample rounded to 8 bits as a 16-bit PNG's samples are when
    // read: the nearest of v / 257.
    static uint8_t eightBits(uint16_t v) { return (uint8_t)((v + 128u - ((v + 128u) >> 8)) >> 8); }

  private:
    bool prepare(const AVFrame &frame, int streamSpace, int streamRange);
    // swscale's planar GBR output of the prepared frame.
    bool scaleToPlanes(const AVFrame &frame, uint8_t *green, uint8_t *blue, uint8_t *red, int stride);
    // The frame's pixels, converted into the packed image, split into planes.
    bool splitIntoPlanes(const AVFrame &frame, int streamSpace, int streamRange, const RgbPlanes &planes);

    SwsContext *context = nullptr;
    int format = -1, width = 0, height = 0, space = -1, range = -1;
    bool deep = false;
    std::vector<uint16_t> wide;  // the 16-bit RGB of a deep frame, padded
    int wideStride = 0;          // its row length in samples
    bool planar = false;         // 8-bit YUV, converted into planes
    std::vector<uint8_t> planes; // its G, B and R planes, padded, made when first needed
    int planeStride = 0;         // their row length
    size_t planeSize = 0;        // the bytes of one plane
    QImage packed;               // a frame on its way into planes it cannot go straight into
};

} // namespace lfprep
