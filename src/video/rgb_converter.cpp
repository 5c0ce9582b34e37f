#include "video/rgb_converter.h"

#include "util/plane_rows.h"
#include "video/ffmpeg_libraries.h"

#include <new>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace lfprep {

namespace {

int matrixFor(int space, int height) {
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        // Untagged: what encoders assume for high-definition and for
        // standard-definition video.
        return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Rows of 64-byte multiples and one row and 64 bytes to spare: room for
// whatever block of pixels swscale writes last.
constexpr int kAlign = 64;

// Rounds up to a multiple of 64: 300 bytes, a row of 100 RGB pixels, become 320, and 320 stays
// 320.
int64_t paddedStride(int64_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// swscale's planar output writes blocks of 8 pixels: up to 7 samples past
// the end of a row, into the next row, which it writes afterwards. Its last
// rows it writes exactly, so that nothing past the last row is touched,
// except in frames a few pixels wide (5 bytes past at a width of 1). Wider
// frames go straight into planes whose rows follow each other; narrower ones
// through the packed image.
constexpr int kStraightWidth = 16;

// The formats whose name says full range.
bool fullRangeFormat(int format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

} // namespace

int RgbConverter::scaleFlags() { return SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT; }

RgbConverter::~RgbConverter() {
    // The test keeps a converter that never made a context from calling ffmpeg(), whose libraries
    // may not have been loaded.
    if (context)
        ffmpeg().sws_freeContext(context);
}

QImage RgbConverter::newImage(int width, int height) {
    int64_t stride = paddedStride((int64_t)width * 3);
    auto *rows = static_cast<uchar *>(ffmpeg().av_malloc((size_t)(stride * (height + 1) + kAlign)));
    if (!rows)
        throw std::bad_alloc();
    // The image does not copy rows: the cleanup function frees them when the last QImage sharing
    // them goes.
    QImage image(
        rows, width, height, (qsizetype)stride, QImage::Format_RGB888, [](void *p) { ffmpeg().av_free(p); }, rows);
    // A null image has not taken over the buffer and will not run the cleanup, so the buffer is
    // freed here.
    if (image.isNull()) {
        ffmpeg().av_free(rows);
        throw std::bad_alloc();
    }
    return image;
}

bool RgbConverter::prepare(const AVFrame &frame, int streamSpace, int streamRange) {
    int frameSpace = frame.colorspace != AVCOL_SPC_UNSPECIFIED ? (int)frame.colorspace : streamSpace;
    int frameRange = frame.color_range != AVCOL_RANGE_UNSPECIFIED ? (int)frame.color_range : streamRange;
    if (context && frame.format == format && frame.width == width && frame.height == height &&
        frameSpace == space && frameRange == range)
        return true;
    ffmpeg().sws_freeContext(context);
    context = nullptr;
    format = frame.format;
    width = frame.width;
    height = frame.height;
    space = frameSpace;
    range = frameRange;

    const AVPixFmtDescriptor *descriptor = ffmpeg().av_pix_fmt_desc_get((AVPixelFormat)format);
    if (!descriptor)
        return false;
    deep = false;
    for (int c = 0; c < descriptor->nb_components; ++c)
        deep = deep || descriptor->comp[c].depth > 8;
    bool colourDifference = !(descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
    // swscale's packed RGB output of interpolated chroma is a plain loop
    // per pixel; its planar GBR output, the same values, is several times
    // as fast, and the planes are then interleaved here. Grey goes the
    // packed way, which it takes without interpolating anything.
    planar = colourDifference && !deep && descriptor->nb_components >= 3;
    AVPixelFormat output = deep ? AV_PIX_FMT_RGB48 : planar ? AV_PIX_FMT_GBRP : AV_PIX_FMT_RGB24;
    context = ffmpeg().sws_getContext(width, height, (AVPixelFormat)format, width, height, output, scaleFlags(),
                                      nullptr, nullptr, nullptr);
    if (!context)
        return false;
    if (colourDifference) {
        int full = range == AVCOL_RANGE_JPEG || (range == AVCOL_RANGE_UNSPECIFIED && fullRangeFormat(format));
        const int *matrix = ffmpeg().sws_getCoefficients(matrixFor(space, height));
        if (ffmpeg().sws_setColorspaceDetails(context, matrix, full, ffmpeg().sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                              1 << 16, 1 << 16) < 0)
            return false;
    }
    wideStride = deep ? (int)(paddedStride((int64_t)width * 6) / 2) : 0;
    wide.assign(deep ? (size_t)wideStride * (size_t)(height + 1) + kAlign : 0, 0);
    planeStride = planar ? (int)paddedStride(width) : 0;
    planeSize = planar ? (size_t)planeStride * (size_t)(height + 1) + kAlign : 0;
    planes.clear();
    return true;
}

bool RgbConverter::scaleToPlanes(const AVFrame &frame, uint8_t *green, uint8_t *blue, uint8_t *red, int stride) {
    uint8_t *rows[4] = {green, blue, red, nullptr};
    int strides[4] = {stride, stride, stride, 0};
    return ffmpeg().sws_scale(context, frame.data, frame.linesize, 0, height, rows, strides) == height;
}

bool RgbConverter::convert(const AVFrame &frame, int streamSpace, int streamRange, QImage &image) {
    if (!prepare(frame, streamSpace, streamRange)) {
        ffmpeg().sws_freeContext(context);
        context = nullptr;
        return false;
    }
    if (planar) {
        if (planes.empty())
            planes.assign(3 * planeSize, 0);
        uint8_t *green = planes.data(), *blue = green + planeSize, *red = blue + planeSize;
        if (!scaleToPlanes(frame, green, blue, red, planeStride))
            return false;
        for (int y = 0; y < height; ++y) {
            size_t row = (size_t)y * (size_t)planeStride;
            joinRow(red + row, green + row, blue + row, width, image.scanLine(y));
        }
        return true;
    }
    if (!deep) {
        // bits() of the image's own buffer: newImage's images share it with
        // no other, so it is not copied.
        uint8_t *rows[4] = {image.bits(), nullptr, nullptr, nullptr};
        int stride[4] = {(int)image.bytesPerLine(), 0, 0, 0};
        return ffmpeg().sws_scale(context, frame.data, frame.linesize, 0, height, rows, stride) == height;
    }
    uint8_t *rows[4] = {reinterpret_cast<uint8_t *>(wide.data()), nullptr, nullptr, nullptr};
    int stride[4] = {wideStride * 2, 0, 0, 0};
    if (ffmpeg().sws_scale(context, frame.data, frame.linesize, 0, height, rows, stride) != height)
        return false;
    int n = width * 3;
    for (int y = 0; y < height; ++y) {
        const uint16_t *in = wide.data() + (size_t)y * (size_t)wideStride;
        uint8_t *out = image.scanLine(y);
        for (int i = 0; i < n; ++i)
            out[i] = eightBits(in[i]);
    }
    return true;
}

bool RgbConverter::convert(const AVFrame &frame, int streamSpace, int streamRange, const RgbPlanes &out) {
    if (!prepare(frame, streamSpace, streamRange)) {
        ffmpeg().sws_freeContext(context);
        context = nullptr;
        return false;
    }
    if (planar && width >= kStraightWidth)
        return scaleToPlanes(frame, out.green, out.blue, out.red, width);
    return splitIntoPlanes(frame, streamSpace, streamRange, out);
}

bool RgbConverter::splitIntoPlanes(const AVFrame &frame, int streamSpace, int streamRange, const RgbPlanes &out) {
    if (packed.isNull() || packed.width() != width || packed.height() != height)
        packed = newImage(width, height);
    if (!convert(frame, streamSpace, streamRange, packed))
        return false;
    for (int y = 0; y < height; ++y) {
        size_t row = (size_t)y * (size_t)width;
        splitRow(packed.constScanLine(y), PixelLayout::Rgb, width, out.red + row, out.green + row, out.blue + row,
                 1.0f);
    }
    return true;
}

int64_t RgbConverter::memoryBytes() const {
    return (int64_t)(wide.capacity() * sizeof(uint16_t) + planes.capacity()) + (int64_t)packed.sizeInBytes();
}

} // namespace lfprep
