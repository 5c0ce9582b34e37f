#include "video/video_encoding.h"

#include <algorithm>
#include <cstdint>

namespace lfprep {

namespace {

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// ASCII only: file names compare the same in every locale.
std::string lowerCase(std::string text) {
    for (char &c : text)
        c = c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
    return text;
}

} // namespace

std::optional<VideoCodec> VideoEncoding::codecNamed(const std::string &name) {
    for (VideoCodec codec : {VideoCodec::H264, VideoCodec::H265, VideoCodec::Ffv1})
        if (name == codecName(codec))
            return codec;
    return std::nullopt;
}

const char *VideoEncoding::codecName(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::H264:
        return "h264";
    case VideoCodec::H265:
        return "h265";
    case VideoCodec::Ffv1:
        break;
    }
    return "ffv1";
}

const char *VideoEncoding::extension() const { return codec == VideoCodec::Ffv1 ? ".mkv" : ".mp4"; }

std::string VideoEncoding::knownExtension(const std::string &name) {
    // Only what a video or an image is written as: a name may hold dots of
    // its own ("quilt.v2", a take "scene.3").
    static const char *const known[] = {".mp4", ".m4v", ".mkv", ".webm", ".mov", ".avi",  ".wmv", ".flv",
                                        ".mpg", ".mpeg", ".ts", ".m2ts", ".mts", ".ogv",  ".3gp", ".y4m",
                                        ".h264", ".h265", ".hevc", ".png", ".jpg", ".jpeg", ".bmp", ".gif",
                                        ".tif", ".tiff", ".webp", ".exr"};
    size_t slash = name.rfind('/'), dot = name.rfind('.');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    // A dot in a folder's name, or one that starts the file's name, begins
    // no extension.
    if (dot == std::string::npos || dot <= base)
        return std::string();
    std::string extension = name.substr(dot), lower = lowerCase(extension);
    for (const char *k : known)
        if (lower == k)
            return extension;
    return std::string();
}

bool VideoEncoding::isOwnExtension(const std::string &extension) const {
    return lowerCase(extension) == this->extension();
}

std::string VideoEncoding::withoutOwnExtension(const std::string &name) const {
    std::string extension = knownExtension(name);
    return !extension.empty() && isOwnExtension(extension) ? name.substr(0, name.size() - extension.size()) : name;
}

const char *VideoEncoding::pixelFormatName() const {
    if (codec == VideoCodec::Ffv1)
        return "bgr0";
    return fullChroma ? "yuv444p" : "yuv420p";
}

std::string VideoEncoding::sizeProblem(int width, int height, const std::string &picture) const {
    std::string name = codecName(codec);
    std::string size = sizeText(width, height);
    std::string is = ", and the " + picture + " is " + size;
    if (width < 1 || height < 1)
        return "the " + picture + " is " + size;
    // 4:2:0 keeps one chroma sample per 2 x 2 pixels.
    if (codec != VideoCodec::Ffv1 && !fullChroma && (width % 2 != 0 || height % 2 != 0))
        return name + " in 4:2:0 needs an even width and height" + is;
    if (codec == VideoCodec::H264 && (width > 16384 || height > 16384))
        return "h264 takes at most 16384 pixels a side" + is;
    // x265 refuses a picture smaller than one coding tree unit and aborts
    // on small 4:4:4 ones.
    if (codec == VideoCodec::H265 && (width < 64 || height < 64))
        return "h265 needs at least 64 x 64 pixels" + is;
    // FFmpeg's own check of every picture it allocates, made in 64 bits.
    if (((int64_t)width + 128) * ((int64_t)height + 128) > 268435455)
        return "FFmpeg takes pictures whose (width + 128) x (height + 128) is at most 268435455" + is;
    // MP4 stores a track's size in 16 bits.
    if (codec == VideoCodec::H265 && (width > 65535 || height > 65535))
        return "an MP4 file takes at most 65535 pixels a side" + is;
    return std::string();
}

std::string VideoEncoding::settingsProblem() const {
    if (codec != VideoCodec::Ffv1 && (quality < 0 || quality > 51))
        return std::string("the quality (a CRF of ") + codecName(codec) + ") must be 0 to 51, not " +
               std::to_string(quality);
    if (fps.num <= 0 || fps.den <= 0)
        return "the frame rate must be positive, not " + std::to_string(fps.num) + "/" + std::to_string(fps.den);
    return std::string();
}

double VideoEncoding::memoryEstimate(int width, int height) const {
    // Peak resident memory of encodes of 60 frames at 160 x 120 to
    // 3840 x 2880 pictures (x264 at 4 frame threads, which hold more than
    // its slice threads of taller pictures, even two such encoders of
    // 8-frame segments at once, x265 at the medium preset; ffv1
    // sizes its packet buffer for the worst case),
    // as a fixed part and bytes per pixel: the slope of the largest sizes,
    // the fixed part the largest excess left. For 2560 x 1920: h264 947 MB
    // in 4:2:0, 1588 MB in 4:4:4; h265 903 and 1315 MB; ffv1 885 MB.
    double pixels = (double)width * (double)height;
    double perPixel = 195.0, fixedMB = 7.0;
    if (codec == VideoCodec::H264) {
        perPixel = fullChroma ? 352.0 : 225.0;
        fixedMB = fullChroma ? 43.0 : 18.0;
    } else if (codec == VideoCodec::H265) {
        perPixel = fullChroma ? 281.0 : 194.0;
        fixedMB = fullChroma ? 49.0 : 44.0;
    }
    // The writer's own: a queued picture, the one being converted, and a
    // second picture in the encoder's format (4 bytes a pixel at most), which
    // the next frame is converted into while the encoder takes the first.
    double writer = 12.0 * pixels;
    return fixedMB * 1048576.0 + perPixel * pixels + writer;
}

int VideoEncoding::encoderThreads(int width, int height) const {
    (void)width;
    // x264 codes pictures up to 1024 pixels high with 4 frame threads, as it
    // always has. Taller ones it codes in slices of each frame at once
    // (slicedThreads()), one thread for every 8 macroblock rows, up to 32
    // (from 4096 pixels high): slices keep up with large quilts without
    // holding a frame more per thread. ffv1's slices are coded apart, their
    // count fixed by the size, with one thread for every 16 macroblock
    // rows, 4 to 16. x265 keeps its 2 frame threads (with a pool of 4).
    int rows = (std::max(height, 0) + 15) / 16;
    switch (codec) {
    case VideoCodec::H264:
        return slicedThreads(width, height) ? std::clamp(rows / 8, 4, 32) : 4;
    case VideoCodec::Ffv1:
        return std::clamp(rows / 16, 4, 16);
    case VideoCodec::H265:
        break;
    }
    return 2;
}

bool VideoEncoding::slicedThreads(int width, int height) const {
    (void)width;
    return codec == VideoCodec::H264 && height > 1024;
}

int VideoEncoding::segmentFrames(int width, int height) const {
    // x264 holds 40 frames of lookahead before it codes one, so a short
    // video of large quilts would be coded only after its last frame is
    // rendered. Closed segments of a few frames, each from an encoder of
    // its own, are coded while the next frames render: an IDR frame every
    // kSegmentFrames frames, a file 10 % larger for a 3368 x 2160 quilt.
    // Up to 2048 pixels high, where the encoder's tail is short and the IDR
    // frames weigh more against the rest (40 % for a 2560 x 1080 quilt of
    // little motion), one stream.
    constexpr int kSegmentFrames = 8;
    return slicedThreads(width, height) && height > 2048 ? kSegmentFrames : 0;
}

int VideoEncoding::threads(int width, int height) const {
    // Counted while encoding: x264 starts its threads, as many again at most
    // for its lookahead and one more, twice over while one segment's
    // encoder finishes beside the next one's; x265 its pool of 4 and 2
    // frame threads; ffv1 its slice threads; the writer one of its own and
    // one that hands the encoder its frames (and, with segments, one more
    // that finishes a segment).
    int encoder = encoderThreads(width, height);
    switch (codec) {
    case VideoCodec::H264:
        return segmentFrames(width, height) > 0 ? 2 * (2 * encoder + 1) + 3 : 2 * encoder + 3;
    case VideoCodec::H265:
        return 6 + 2;
    case VideoCodec::Ffv1:
        break;
    }
    return encoder + 2;
}

} // namespace lfprep
