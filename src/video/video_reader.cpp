#include "video/video_reader.h"

#include "video/ffmpeg_libraries.h"

#include "io/png_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/stat.h>

namespace lfprep {

namespace {

// The demuxers whose files hold their own frames. Their names are FFmpeg's,
// as probing gives them.
const char *const kContainers[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "nut"};
const char kContainerList[] = "mov,matroska,avi,nut";
const char kContainerNames[] = "MP4/MOV, Matroska/WebM, AVI or NUT";

// Why a decoded frame of this pixel format gives no RGB.
std::string unconvertible(int pixelFormat) {
    const char *name = ffmpeg().av_get_pix_fmt_name((AVPixelFormat)pixelFormat);
    return "its pixel format (" + std::string(name ? name : "unknown") + ") cannot be converted";
}

} // namespace

struct VideoReader::Decoder {
    AVCodecContext *context = nullptr;
    // The errors its decoder has logged. Some damage is only ever logged:
    // FFV1 conceals a slice whose checksum fails, even with AV_EF_EXPLODE.
    std::atomic<int> complaints{0};
    ~Decoder() { ffmpeg().avcodec_free_context(&context); }
};

namespace {

// FFmpeg's log goes nowhere (lfprep reports a damaged file itself, on
// standard output), but a decoder's errors count against its frames. A
// decoder's threads work on copies of its context, which keep its opaque
// pointer.
void logLine(void *object, int level, const char *, va_list) {
    if (level > AV_LOG_ERROR || !object || *static_cast<const AVClass **>(object) != ffmpeg().avcodec_get_class())
        return;
    if (void *decoder = static_cast<AVCodecContext *>(object)->opaque)
        ++static_cast<VideoReader::Decoder *>(decoder)->complaints;
}

void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { ffmpeg().av_log_set_callback(logLine); });
}

void requireMemory(int code) {
    if (code == AVERROR(ENOMEM))
        throw std::bad_alloc();
}

// A nested open from within a demuxer (an external data reference, a
// playlist entry): never wanted, whatever the container.
int refuseOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) { return AVERROR(EPERM); }

// Whether one of an MP4 file's top-level boxes ends past the end of the
// file. An MP4 cut short loses its index (the "moov atom") with its end:
// the media data box before it then says it is longer than the file.
bool boxRunsPastEnd(AVIOContext *io) {
    int64_t size = ffmpeg().avio_size(io);
    if (size < 0)
        return false;
    for (int64_t at = 0; at < size;) {
        if (size - at < 8 || ffmpeg().avio_seek(io, at, SEEK_SET) < 0)
            return true;
        uint64_t length = ffmpeg().avio_rb32(io);
        ffmpeg().avio_rb32(io); // the box's type
        if (length == 1) {
            if (size - at < 16)
                return true;
            length = ffmpeg().avio_rb64(io);
        } else if (length == 0) {
            return false; // the box runs to the end of the file
        }
        if (length < 8 || length > (uint64_t)(size - at))
            return length >= 8;
        at += (int64_t)length;
    }
    return false;
}

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// The frames a decoder of this stream may hold: its references and the
// frames it delays for reordering. Intra-only codecs refer to none; others
// may hold as many as H.264 and H.265 allow.
int heldFrames(const AVCodecContext *context) {
    const AVCodecDescriptor *codec = ffmpeg().avcodec_descriptor_get(context->codec_id);
    if (codec && (codec->props & AV_CODEC_PROP_INTRA_ONLY))
        return 1;
    int references = context->refs > 0 ? context->refs : 16;
    return references + std::max(context->has_b_frames, 0) + 1;
}

} // namespace

VideoReader::VideoReader(const std::string &fileName, int threads) : name(fileName) {
    std::string unavailable;
    if (!FfmpegLibraries::load(unavailable)) {
        fail(unavailable);
        return;
    }
    quietLibraries();
    pending = ffmpeg().av_packet_alloc();
    frame = ffmpeg().av_frame_alloc();
    if (!pending || !frame) {
        ffmpeg().av_packet_free(&pending);
        ffmpeg().av_frame_free(&frame);
        throw std::bad_alloc();
    }
    threadCount = std::max(threads, 1);
    if (!open(threadCount)) {
        decoder.reset();
        ffmpeg().avformat_close_input(&container);
        if (io)
            ffmpeg().avio_closep(&io);
        index = PacketIndex();
    }
}

VideoReader::~VideoReader() {
    if (!pending)
        return; // FFmpeg was never loaded
    checker.reset();
    decoder.reset();
    ffmpeg().av_packet_free(&pending);
    ffmpeg().av_frame_free(&frame);
    ffmpeg().avformat_close_input(&container);
    if (io)
        ffmpeg().avio_closep(&io);
}

bool VideoReader::fail(const std::string &why) {
    message = "Could not read video " + name + ": " + why;
    return false;
}

std::string VideoReader::missingFrame(int f) const {
    return "Could not read video " + name + ": frame " + std::to_string(f) + " is missing (it holds " +
           std::to_string(frameCount()) + " frames)";
}

bool VideoReader::open(int threads) {
    struct stat info;
    if (stat(name.c_str(), &info) != 0)
        return fail(errno == ENOENT ? "no such file" : "cannot be opened");
    if (S_ISDIR(info.st_mode))
        return fail("is a folder");
    if (!openContainer() || !buildIndex())
        return false;
    decoder = std::make_unique<Decoder>();
    return openDecoder(*decoder, threads);
}

bool VideoReader::openContainer() {
    // The name is a file's, whatever it looks like: "file:" keeps a name such
    // as "concat:a|b" from choosing a protocol.
    std::string url = "file:" + name;
    AVDictionary *options = nullptr;
    ffmpeg().av_dict_set(&options, "protocol_whitelist", "file", 0);
    int code = ffmpeg().avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    ffmpeg().av_dict_free(&options);
    requireMemory(code);
    if (code < 0)
        return fail("cannot be opened");

    // The container is known from the probe, before any demuxer reads the
    // file: a playlist demuxer would open the files it lists as it starts.
    const AVInputFormat *format = nullptr;
    // By content alone: a name ending in .mp4 makes no file an MP4.
    code = ffmpeg().av_probe_input_buffer2(io, &format, "", nullptr, 0, 0);
    requireMemory(code);
    if (code < 0 || !format)
        return fail("not a video");
    if (std::none_of(std::begin(kContainers), std::end(kContainers),
                     [&](const char *known) { return std::string(format->name) == known; }))
        return fail("its container (" + std::string(format->name) + ") is not " + kContainerNames);

    container = ffmpeg().avformat_alloc_context();
    if (!container)
        throw std::bad_alloc();
    container->pb = io;
    container->io_open = refuseOpen;
    ffmpeg().av_dict_set(&options, "protocol_whitelist", "file", 0);
    ffmpeg().av_dict_set(&options, "format_whitelist", kContainerList, 0);
    code = ffmpeg().avformat_open_input(&container, url.c_str(), format, &options);
    ffmpeg().av_dict_free(&options);
    requireMemory(code);
    if (code < 0)
        return fail(ffmpeg().avio_feof(io) || (std::string(format->name) == kContainers[0] && boxRunsPastEnd(io))
                        ? "truncated"
                        : "corrupt");

    stream = ffmpeg().av_find_best_stream(container, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    requireMemory(stream);
    if (stream < 0)
        return fail("it holds no video stream");
    for (unsigned s = 0; s < container->nb_streams; ++s)
        if ((int)s != stream)
            container->streams[s]->discard = AVDISCARD_ALL;

    const AVStream *video = container->streams[stream];
    const AVCodecParameters *parameters = video->codecpar;
    frameWidth = parameters->width;
    frameHeight = parameters->height;
    if (frameWidth <= 0 || frameHeight <= 0)
        return fail("corrupt (its video stream has no frame size)");
    if ((int64_t)frameWidth * frameHeight > kMaxViewPixels)
        return fail("too large (" + sizeText(frameWidth, frameHeight) + ")");
    streamSpace = parameters->color_space;
    streamRange = parameters->color_range;
    base = VideoRational{video->time_base.num, video->time_base.den};
    return true;
}

bool VideoReader::buildIndex() {
    AVStream *video = container->streams[stream];
    AVRational frameRate = video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0 ? video->avg_frame_rate
                                                                                         : video->r_frame_rate;
    bool rateKnown = frameRate.num > 0 && frameRate.den > 0;
    // A packet without a duration of its own lasts one frame.
    int64_t frameDuration = rateKnown ? ffmpeg().av_rescale_q(1, av_inv_q(frameRate), video->time_base) : 0;
    int code;
    bool damagedPacket = false;
    while ((code = ffmpeg().av_read_frame(container, pending)) >= 0) {
        if (pending->stream_index == stream) {
            int64_t time = pending->pts != AV_NOPTS_VALUE ? pending->pts : pending->dts;
            if (time == AV_NOPTS_VALUE) {
                ffmpeg().av_packet_unref(pending);
                return fail("corrupt (frame " + std::to_string(index.packetCount()) + " has no time)");
            }
            int64_t seekTime = pending->dts != AV_NOPTS_VALUE ? std::min(pending->dts, time) : time;
            damagedPacket = damagedPacket || (pending->flags & AV_PKT_FLAG_CORRUPT);
            index.add(time, seekTime, pending->duration > 0 ? pending->duration : frameDuration,
                      pending->flags & AV_PKT_FLAG_KEY, !(pending->flags & AV_PKT_FLAG_DISCARD));
        }
        ffmpeg().av_packet_unref(pending);
    }
    requireMemory(code);
    if (code != AVERROR_EOF)
        return fail(ffmpeg().avio_feof(io) ? "truncated" : "corrupt");
    if (!index.finish())
        return fail("corrupt (two of its frames have the same time)");
    if (index.frameCount() == 0)
        return fail("it holds no frames");

    if (!rateKnown && index.frameCount() > 1) {
        int64_t span = index.frameTime(index.frameCount() - 1) - index.frameTime(0);
        rateKnown =
            ffmpeg().av_reduce(&frameRate.num, &frameRate.den, (int64_t)(index.frameCount() - 1) * video->time_base.den,
                               span * video->time_base.num, INT32_MAX) >= 0 &&
            frameRate.num > 0 && frameRate.den > 0;
    }
    if (rateKnown)
        rate = VideoRational{frameRate.num, frameRate.den};

    // A file cut short loses the packets its header promises: MP4 and AVI
    // count them, Matroska states the duration they span.
    if (damagedPacket || (video->nb_frames > 0 && index.packetCount() < video->nb_frames))
        return fail("truncated");
    if (std::string(container->iformat->name) == kContainers[1] && container->duration > 0 && frameDuration > 0) {
        int64_t stated = ffmpeg().av_rescale_q(container->duration, AV_TIME_BASE_Q, video->time_base);
        // Half a frame of slack for the rounding of Matroska's millisecond
        // times.
        if (index.endTime() + frameDuration / 2 < stated)
            return fail("truncated");
    }
    return true;
}

bool VideoReader::openDecoder(Decoder &target, int threads) {
    const AVCodecParameters *parameters = container->streams[stream]->codecpar;
    const AVCodec *codec = ffmpeg().avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        if (parameters->codec_id == AV_CODEC_ID_NONE)
            return fail("its codec is unknown");
        return fail("its codec (" + std::string(ffmpeg().avcodec_get_name(parameters->codec_id)) +
                    ") cannot be decoded");
    }
    target.context = ffmpeg().avcodec_alloc_context3(codec);
    if (!target.context)
        throw std::bad_alloc();
    int code = ffmpeg().avcodec_parameters_to_context(target.context, parameters);
    requireMemory(code);
    AVCodecContext *context = target.context;
    context->pkt_timebase = container->streams[stream]->time_base;
    context->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK;
    context->thread_count = threads;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    context->opaque = &target;
    if (code >= 0)
        code = ffmpeg().avcodec_open2(context, codec, nullptr);
    requireMemory(code);
    if (code < 0)
        return fail("its codec (" + std::string(codec->name) + ") cannot be opened");
    return true;
}

bool VideoReader::readPacket(AVPacket *packet, int &at) {
    for (;;) {
        int code = ffmpeg().av_read_frame(container, packet);
        requireMemory(code);
        if (code < 0) {
            at = index.packetCount();
            return code == AVERROR_EOF;
        }
        if (packet->stream_index == stream) {
            at = index.packetAt(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
            return at >= 0;
        }
        ffmpeg().av_packet_unref(packet);
    }
}

bool VideoReader::seekTo(int start) {
    positioned = false;
    drained = false;
    lastFrame = -1;
    ffmpeg().av_packet_unref(pending);
    ++seeks;
    // Where a demuxer lands for a time differs (decode or presentation
    // times, its own index): what it reads first tells, and a landing past
    // the keyframe tries an earlier one.
    for (int key = start;; key = index.keyframeBefore(key)) {
        if (ffmpeg().av_seek_frame(container, stream, index.seekTime(key), AVSEEK_FLAG_BACKWARD) >= 0) {
            int at = -1;
            bool read = readPacket(pending, at);
            while (read && at < start) {
                ffmpeg().av_packet_unref(pending);
                read = readPacket(pending, at);
            }
            if (read && at == start) {
                nextPacket = start;
                positioned = true;
                return true;
            }
            ffmpeg().av_packet_unref(pending);
        }
        if (key == 0)
            return false;
    }
}

// 1: frame f is in the target. 0: the decoder gave up before it. -1: failed, with
// the message set.
int VideoReader::decodeTo(Decoder &target, int f, const FrameTarget &output) {
    AVCodecContext *context = target.context;
    // A complaint is laid on the last packet sent: with one thread, the one
    // being decoded.
    int sent = -1;
    int heard = target.complaints.load();
    auto complained = [&] {
        if (target.complaints.load() == heard)
            return false;
        failedPacket = sent;
        return true;
    };
    for (;;) {
        int code = ffmpeg().avcodec_receive_frame(context, frame);
        requireMemory(code);
        if (complained()) {
            ffmpeg().av_frame_unref(frame);
            return 0;
        }
        if (code == 0) {
            int64_t time = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            int g = index.frameAt(time);
            if (g < 0 && index.packetAt(time) >= 0) {
                // A packet that is decoded but not shown.
                ffmpeg().av_frame_unref(frame);
                continue;
            }
            if (g < f && g >= 0) {
                lastFrame = std::max(lastFrame, g);
                ffmpeg().av_frame_unref(frame);
                continue;
            }
            if (g != f) {
                ffmpeg().av_frame_unref(frame);
                return 0;
            }
            lastFrame = f;
            bool delivered = deliver(frame, f, output);
            ffmpeg().av_frame_unref(frame);
            return delivered ? 1 : -1;
        }
        if (code != AVERROR(EAGAIN))
            return 0;
        if (drained)
            return 0;
        int at = nextPacket;
        if (!pending->data && !pending->side_data_elems) {
            if (!readPacket(pending, at))
                return 0;
        }
        if (at >= index.packetCount()) {
            drained = true;
            code = ffmpeg().avcodec_send_packet(context, nullptr);
        } else {
            nextPacket = at + 1;
            sent = at;
            if (!wanted.empty()) {
                // A frame not asked for need not be decoded unless others
                // are decoded from it; the setting goes with the packet.
                int shows = pending->pts != AV_NOPTS_VALUE ? index.frameAt(pending->pts) : -1;
                context->skip_frame = shows >= 0 && !wanted[(size_t)shows] ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            }
            code = ffmpeg().avcodec_send_packet(context, pending);
            ffmpeg().av_packet_unref(pending);
        }
        requireMemory(code);
        if (complained())
            return 0;
        if (code < 0 && code != AVERROR_EOF) {
            failedPacket = at;
            return 0;
        }
    }
}

bool VideoReader::deliver(AVFrame *decoded, int f, const FrameTarget &target) {
    if (decoded->width != frameWidth || decoded->height != frameHeight) {
        return fail("its frame size changes from " + sizeText(frameWidth, frameHeight) + " to " +
                    sizeText(decoded->width, decoded->height) + " at frame " + std::to_string(f));
    }
    if ((decoded->flags & AV_FRAME_FLAG_CORRUPT) || decoded->decode_error_flags)
        return fail("corrupt: decoding stopped at frame " + std::to_string(f));
    if (target.luma)
        return deliverLuma(decoded, target);
    if (target.held) {
        HeldFrame &held = *target.held;
        ffmpeg().av_frame_unref(held.frame);
        requireMemory(ffmpeg().av_frame_ref(held.frame, decoded));
        held.space = streamSpace;
        held.range = streamRange;
        held.name = name;
        return true;
    }
    bool converted;
    if (target.image) {
        // The frame before's buffer, unless the caller still holds that
        // frame: fresh pages for every frame cost more than converting it.
        *target.image = QImage();
        if (spare.isNull() || !spare.isDetached())
            spare = RgbConverter::newImage(frameWidth, frameHeight);
        converted = converter.convert(*decoded, streamSpace, streamRange, spare);
        if (converted)
            *target.image = spare;
    } else {
        converted = converter.convert(*decoded, streamSpace, streamRange, target.planes);
    }
    if (!converted)
        return fail(unconvertible(decoded->format));
    return true;
}

bool VideoReader::deliverLuma(AVFrame *decoded, const FrameTarget &target) {
    const AVPixFmtDescriptor *descriptor = ffmpeg().av_pix_fmt_desc_get((AVPixelFormat)decoded->format);
    bool planarY = descriptor && !(descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) &&
                   (descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) && descriptor->comp[0].depth == 8 &&
                   descriptor->comp[0].plane == 0 && descriptor->comp[0].step == 1;
    if (planarY) {
        for (int y = 0; y < frameHeight; ++y)
            std::memcpy(target.luma + (size_t)y * (size_t)target.lumaStride,
                        decoded->data[0] + (ptrdiff_t)y * decoded->linesize[0], (size_t)frameWidth);
        return true;
    }
    if (spare.isNull() || !spare.isDetached())
        spare = RgbConverter::newImage(frameWidth, frameHeight);
    if (!converter.convert(*decoded, streamSpace, streamRange, spare))
        return fail(unconvertible(decoded->format));
    for (int y = 0; y < frameHeight; ++y) {
        const uchar *p = spare.constScanLine(y);
        uint8_t *out = target.luma + (size_t)y * (size_t)target.lumaStride;
        for (int x = 0; x < frameWidth; ++x, p += 3)
            out[x] = (uint8_t)((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
    }
    return true;
}

bool VideoReader::readDeterministically(int f, const FrameTarget &target) {
    // Where a threaded decoder reports an error depends on its threads. One
    // thread, fed one packet at a time from the frame's keyframe, fails at
    // the packet that is damaged, and so does every run.
    if (!checker) {
        checker = std::make_unique<Decoder>();
        if (!openDecoder(*checker, 1))
            return false;
    }
    ffmpeg().avcodec_flush_buffers(checker->context);
    int start = index.startFor(f);
    int result = 0;
    if (seekTo(start)) {
        failedPacket = -1;
        result = decodeTo(*checker, f, target);
    }
    // The main decoder's place in the file is gone either way.
    positioned = false;
    if (result == 1)
        return true;
    if (result < 0)
        return false;
    int stopped = f;
    if (failedPacket >= 0 && failedPacket < index.packetCount() && index.frameOfPacket(failedPacket) >= 0)
        stopped = index.frameOfPacket(failedPacket);
    return fail("corrupt: decoding stopped at frame " + std::to_string(std::min(stopped, f)));
}

bool VideoReader::readFrame(int f, QImage &image) {
    FrameTarget target;
    target.image = &image;
    return read(f, target);
}

HeldFrame::HeldFrame() : frame(ffmpeg().av_frame_alloc()) {
    if (!frame)
        throw std::bad_alloc();
}

HeldFrame::~HeldFrame() { ffmpeg().av_frame_free(&frame); }

bool HeldFrame::toImage(QImage &image, std::string &why) {
    if (image.width() != frame->width || image.height() != frame->height || !image.isDetached())
        image = RgbConverter::newImage(frame->width, frame->height);
    if (converter.convert(*frame, space, range, image))
        return true;
    why = "Could not read video " + name + ": " + unconvertible(frame->format);
    return false;
}

bool VideoReader::holdFrame(int f, HeldFrame &held) {
    FrameTarget target;
    target.held = &held;
    return read(f, target);
}

bool VideoReader::readLuma(int f, uint8_t *luma, int stride) {
    FrameTarget target;
    target.luma = luma;
    target.lumaStride = stride;
    return read(f, target);
}

bool VideoReader::readFrame(int f, const RgbPlanes &planes) {
    FrameTarget target;
    target.planes = planes;
    return read(f, target);
}

void VideoReader::readOnly(const std::vector<int> &frames) {
    wanted.clear();
    if (frames.empty()) {
        // Both decoders may have been told to skip the last packet sent.
        for (Decoder *d : {decoder.get(), checker.get()})
            if (d)
                d->context->skip_frame = AVDISCARD_DEFAULT;
        return;
    }
    wanted.assign((size_t)std::max(frameCount(), 0), 0);
    for (int f : frames)
        if (f >= 0 && f < frameCount())
            wanted[(size_t)f] = 1;
}

bool VideoReader::read(int f, const FrameTarget &target) {
    if (!decoder)
        return false;
    if (f < 0 || f >= frameCount()) {
        message = missingFrame(f);
        return false;
    }
    if (!wanted.empty() && !wanted[(size_t)f])
        return fail("frame " + std::to_string(f) + " was not asked for");
    message.clear();
    int start = index.startFor(f);
    // Decoding on from where it stands gives f when f lies ahead of every
    // frame given so far and its keyframe has been sent already.
    bool onward = positioned && f > lastFrame && start <= nextPacket;
    if (!onward) {
        ffmpeg().avcodec_flush_buffers(decoder->context);
        if (!seekTo(start))
            return readDeterministically(f, target);
    }
    int result = decodeTo(*decoder, f, target);
    if (result == 1)
        return true;
    positioned = false;
    if (result < 0)
        return false;
    return readDeterministically(f, target);
}

int64_t VideoReader::memoryEstimate() const {
    if (!decoder)
        return 0;
    const AVCodecContext *context = decoder->context;
    int format = context->pix_fmt != AV_PIX_FMT_NONE ? context->pix_fmt
                                                     : container->streams[stream]->codecpar->format;
    // An unknown format is taken at its largest: 4:4:4 at 16 bits.
    int frameBytes = format != AV_PIX_FMT_NONE
                         ? ffmpeg().av_image_get_buffer_size((AVPixelFormat)format, frameWidth, frameHeight, 64)
                         : -1;
    int64_t pixels = (int64_t)frameWidth * frameHeight;
    int64_t perFrame = frameBytes > 0 ? frameBytes : pixels * 6;
    int64_t frames = heldFrames(context) + context->thread_count;
    // The 16-bit RGB of a deep frame, and the 8-bit image it becomes.
    int64_t conversion = pixels * 6 + pixels * 3;
    return frames * perFrame + conversion + index.memoryBytes();
}

} // namespace lfprep
