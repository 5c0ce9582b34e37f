/*
 * Produces two one-line strings: one naming the FFmpeg and encoder builds behind a codec, one
 * naming the CPU's instruction sets. For H.264 and H.265 the encoder's build is read from bytes it
 * emits: a tiny picture is encoded and the output is searched for the text between two markers.
 * That result is kept per codec, under a mutex, for the rest of the process, while the CPU string
 * is made anew on each call. Both entry points load FFmpeg's function table before anything else,
 * because each ffmpeg() call goes through its pointers.
 */
#include "video/encoder_identity.h"

#include "video/ffmpeg_libraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace lfprep {

namespace {

// How each encoder names its build in the stream: from the prefix to the
// separator before the codec's name.
struct Statement {
    // Both pointers are null for a codec without a statement; probeStatement checks prefix before
    // anything searches with it.
    const char *prefix;
    const char *end;
};

Statement statementOf(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::H264:
        return {"x264 - core ", " - H.264"};
    case VideoCodec::H265:
        return {"x265 (build ", " - H.265"};
    case VideoCodec::Ffv1:
        break;
    }
    return {nullptr, nullptr};
}

// The result keeps the prefix and drops the separator: "x264 - core 164 r3095 baf180e - H.264/..."
// gives "x264 - core 164 r3095 baf180e". Null or empty data, or a missing marker, gives an empty
// string.
std::string findStatement(const uint8_t *data, int size, Statement statement) {
    if (!data || size <= 0)
        return std::string();
    // The length is passed along because the data is binary: a zero byte ahead of the text must
    // not end the string.
    std::string bytes(reinterpret_cast<const char *>(data), (size_t)size);
    size_t start = bytes.find(statement.prefix);
    if (start == std::string::npos)
        return std::string();
    // Searching from start on skips a separator that stands before the prefix, so end - start
    // cannot go below zero.
    size_t end = bytes.find(statement.end, start);
    if (end == std::string::npos)
        return std::string();
    return bytes.substr(start, end - start);
}

// Encodes one grey 64 x 64 picture (the smallest x265 takes) with one
// thread and returns the encoder's statement of its build, from the global
// header or the first packet; empty if it makes none.
std::string probeStatement(VideoCodec codec) {
    Statement statement = statementOf(codec);
    // Ffv1 gets the x265 name here too, but its null prefix ends the probe below before a context
    // is made.
    const char *name = codec == VideoCodec::H264 ? "libx264" : "libx265";
    const AVCodec *encoder = ffmpeg().avcodec_find_encoder_by_name(name);
    if (!statement.prefix || !encoder)
        return std::string();
    AVCodecContext *context = ffmpeg().avcodec_alloc_context3(encoder);
    AVFrame *picture = ffmpeg().av_frame_alloc();
    AVPacket *packet = ffmpeg().av_packet_alloc();
    std::string found;
    if (context && picture && packet) {
        context->width = 64;
        context->height = 64;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = AVRational{1, 25};
        context->thread_count = 1;
        AVDictionary *options = nullptr;
        ffmpeg().av_dict_set(&options, "preset", "ultrafast", 0);
        if (codec == VideoCodec::H265)
            ffmpeg().av_dict_set(&options, "x265-params", "pools=1:frame-threads=1:log-level=none", 0);
        int status = ffmpeg().avcodec_open2(context, encoder, &options);
        // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed
        // whether or not opening succeeded.
        ffmpeg().av_dict_free(&options);
        if (status >= 0) {
            found = findStatement(context->extradata, context->extradata_size, statement);
            picture->format = AV_PIX_FMT_YUV420P;
            picture->width = 64;
            picture->height = 64;
            // av_frame_get_buffer sizes the planes from the format, width and height, which
            // therefore have to be set first. The picture is skipped when the header already gave
            // the statement.
            if (found.empty() && ffmpeg().av_frame_get_buffer(picture, 0) >= 0) {
                // In 4:2:0 the two chroma planes have half the rows, 32 for 64. Whole lines of
                // linesize bytes are filled, padding included.
                for (int plane = 0; plane < 3; ++plane)
                    std::memset(picture->data[plane], 128, (size_t)picture->linesize[plane] * (plane ? 32 : 64));
                picture->pts = 0;
                // The null frame starts the flush: an encoder may hold the only picture back until
                // it knows that no more will come.
                if (ffmpeg().avcodec_send_frame(context, picture) >= 0 &&
                    ffmpeg().avcodec_send_frame(context, nullptr) >= 0)
                    while (found.empty() && ffmpeg().avcodec_receive_packet(context, packet) >= 0) {
                        found = findStatement(packet->data, packet->size, statement);
                        ffmpeg().av_packet_unref(packet);
                    }
            }
        }
    }
    ffmpeg().av_packet_free(&packet);
    ffmpeg().av_frame_free(&picture);
    ffmpeg().avcodec_free_context(&context);
    return found;
}

} // namespace

std::string EncoderIdentity::build(VideoCodec codec) {
    std::string problem;
    if (!FfmpegLibraries::load(problem))
        return "FFmpeg's libraries could not be loaded";
    static std::mutex mutex;
    static std::map<VideoCodec, std::string> builds;
    // Held through the probe as well, so a second thread asking for the same codec waits for the
    // answer instead of encoding again.
    std::lock_guard<std::mutex> lock(mutex);
    auto known = builds.find(codec);
    if (known != builds.end())
        return known->second;
    unsigned version = ffmpeg().avcodec_version();
    std::string text = std::string("FFmpeg ") + ffmpeg().av_version_info() + ", libavcodec " +
                       std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) +
                       "." + std::to_string(AV_VERSION_MICRO(version));
    if (codec != VideoCodec::Ffv1) {
        // The libraries' diagnostics stay quiet while probing too.
        ffmpeg().av_log_set_level(AV_LOG_QUIET);
        std::string statement = probeStatement(codec);
        text += ", " + (statement.empty() ? std::string(VideoEncoding::codecName(codec)) + " build unknown" : statement);
    }
    // A "build unknown" answer is stored like any other and is not probed for again.
    builds[codec] = text;
    return text;
}

std::string EncoderIdentity::cpuClass() {
    std::string problem;
    if (!FfmpegLibraries::load(problem))
        return "unknown";
    int flags = ffmpeg().av_get_cpu_flags();
    std::string text;
#if defined(__x86_64__) || defined(__i386__)
    text = sizeof(void *) == 8 ? "x86-64" : "x86";
    // From the highest level down: each implies the ones below it.
    static const std::pair<int, const char *> levels[] = {
        {AV_CPU_FLAG_AVX512ICL, "avx512icl"}, {AV_CPU_FLAG_AVX512, "avx512"}, {AV_CPU_FLAG_AVX2, "avx2"},
        {AV_CPU_FLAG_AVX, "avx"},             {AV_CPU_FLAG_SSE42, "sse4.2"},  {AV_CPU_FLAG_SSE4, "sse4.1"},
        {AV_CPU_FLAG_SSSE3, "ssse3"},         {AV_CPU_FLAG_SSE3, "sse3"},     {AV_CPU_FLAG_SSE2, "sse2"}};
    // Stops at the first match: a CPU with AVX2, AVX and SSE4.2 but no AVX-512 adds just " avx2".
    for (const auto &[flag, name] : levels)
        if (flags & flag) {
            text += std::string(" ") + name;
            break;
        }
    // The flags that turn a codec's paths on or off besides the level:
    // those that mark an instruction set slow, and the extensions apart.
    static const std::pair<int, const char *> extra[] = {
        {AV_CPU_FLAG_AVXSLOW, "avx-slow"},     {AV_CPU_FLAG_SSE2SLOW, "sse2-slow"},
        {AV_CPU_FLAG_SSE3SLOW, "sse3-slow"},   {AV_CPU_FLAG_SSSE3SLOW, "ssse3-slow"},
        {AV_CPU_FLAG_ATOM, "atom"},            {AV_CPU_FLAG_SLOW_GATHER, "slow-gather"},
        {AV_CPU_FLAG_FMA3, "fma3"},            {AV_CPU_FLAG_BMI2, "bmi2"}};
    // No break here: each flag that is set adds its name, in table order, so equal flags give
    // equal strings.
    for (const auto &[flag, name] : extra)
        if (flags & flag)
            text += std::string(" ") + name;
#elif defined(__aarch64__)
    text = std::string("aarch64") + ((flags & AV_CPU_FLAG_NEON) ? " neon" : "");
#else
    // Without names for this architecture, the raw flags in decimal still tell CPUs with different
    // flags apart.
    text = "other, flags " + std::to_string(flags);
#endif
    return text;
}

} // namespace lfprep
