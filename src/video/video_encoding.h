// How lfprep encodes a video: the codec, its quality, the frame rate and the
// chroma sampling, and what each codec can take, so that a run can refuse a
// picture size or count the encoder's memory before any work starts.
//
// h264 (x264) and h265 (x265) go into MP4, as players of quilt videos expect;
// ffv1, lossless, into Matroska. x264 and x265 run with the medium preset and
// a thread count of their own, chosen from the codec and the picture size
// alone and never from the run's --threads or the machine's cores, because
// their output changes with their thread count: a video is the same file
// with any --threads and on any number of cores (for the same encoder build
// on the same class of CPU, see EncoderIdentity).
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <optional>
#include <string>

namespace lfprep {

enum class VideoCodec { H264, H265, Ffv1 };

struct VideoEncoding {
    VideoCodec codec = VideoCodec::H264;
    // The constant rate factor of x264 or x265, 0 to 51 (0 is lossless for
    // 4:4:4 h264); ffv1 is lossless and ignores it.
    int quality = 18;
    // Frames per second, a rational as the input's own rate is (30000/1001).
    AVRational fps{25, 1};
    // Chroma at every pixel (yuv444p) for h264 and h265 rather than one
    // sample per 2 x 2 pixels (yuv420p). ffv1 always keeps RGB.
    bool fullChroma = false;

    // "h264", "h265" or "ffv1"; nothing for any other name.
    static std::optional<VideoCodec> codecNamed(const std::string &name);
    static const char *codecName(VideoCodec codec);
    // ".mp4" or ".mkv".
    const char *extension() const;
    // The extension of a video or image file (".mp4", ".MKV", ".png") that
    // name ends in, as written; empty when it ends in none: "v1.2/quilt",
    // "quilt.v2" and "out/.mp4" hold none.
    static std::string knownExtension(const std::string &name);
    // Whether extension is the one this codec is written with, in any case.
    bool isOwnExtension(const std::string &extension) const;
    // name without this codec's extension where it ends in it.
    std::string withoutOwnExtension(const std::string &name) const;
    // "yuv420p", "yuv444p" or "bgr0", as ffprobe names it.
    const char *pixelFormatName() const;

    // Why pictures of width x height cannot be encoded, naming the limit,
    // e.g. "h264 takes at most 16384 pixels a side, and the quilt is
    // 20000 x 300" for the picture called "quilt"; empty if they can.
    std::string sizeProblem(int width, int height, const std::string &picture = "picture") const;
    // Why the quality or the rate cannot be used, in the same form; empty
    // if they can.
    std::string settingsProblem() const;

    // The memory the encoder holds for pictures of width x height (its
    // lookahead and reference pictures, and the writer's own frames), in
    // bytes: a model of measurements, on the high side. In double, as the
    // run's other estimates, which may pass the 64-bit range.
    double memoryEstimate(int width, int height) const;
    // The encoder's parallelism for pictures of width x height: x264's
    // frame or slice threads, x265's frame threads, ffv1's slice threads.
    int encoderThreads(int width, int height) const;
    // Whether x264 codes each frame in encoderThreads() slices at once
    // rather than that many frames at once: for pictures over 1024 pixels
    // high, where a frame in flight per thread would cost more memory than
    // the rest of the run.
    bool slicedThreads(int width, int height) const;
    // The frames of each closed segment that an encoder of its own codes,
    // for pictures of width x height; 0 for one stream from one encoder.
    int segmentFrames(int width, int height) const;
    // The threads the encoder and the writer start for pictures of
    // width x height (stacks that count against an address-space limit).
    int threads(int width, int height) const;
};

} // namespace lfprep
