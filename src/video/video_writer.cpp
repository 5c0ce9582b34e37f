#include "video/video_writer.h"

#include "video/ffmpeg_libraries.h"
#include "video/rgb_converter.h"

#include "io/file_replace.h"
#include "util/out_of_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <unistd.h>

namespace lfprep {

namespace {

// x265's pool, fixed beside its frame threads: its output depends on them.
constexpr int kX265PoolThreads = 4;

const char *encoderName(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::H264:
        return "libx264";
    case VideoCodec::H265:
        return "libx265";
    case VideoCodec::Ffv1:
        break;
    }
    return "ffv1";
}

// 4:2:0 keeps one chroma sample per 2 x 2 pixels, so a 1920 x 1080 picture has 960 x 540 chroma
// planes; 4:4:4 keeps them at full size. The ffv1 format stays RGB, which is why openEncoder()
// makes no scaler for it.
AVPixelFormat pixelFormat(const VideoEncoding &encoding) {
    if (encoding.codec == VideoCodec::Ffv1)
        return AV_PIX_FMT_0RGB32; // the bytes of a QImage::Format_RGB32 row
    return encoding.fullChroma ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

std::string libraryError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    return text;
}

// The frames the writer's thread holds besides the one it converts: one
// waits, so that handing over a frame seldom waits for the encoder.
constexpr size_t kQueuedFrames = 1;

} // namespace

struct VideoWriter::Encoder {
    std::string fileName;
    VideoEncoding encoding;
    int width = 0, height = 0;
    PendingFile file;
    int createErrno = 0; // why the temporary file could not be created
    // Kept from the first failure because later calls overwrite errno; writeFailure() prefers it
    // to the library's code.
    int writeErrno = 0;  // the first failed write or seek of the file

    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    SwsContext *scale = nullptr;
    // Two pictures in turn: the next frame is converted into one while the
    // encoder takes the other on the coder's thread.
    AVFrame *pictures[2] = {nullptr, nullptr};
    int nextPicture = 0;
    std::future<std::string> coding; // the picture being sent, if any
    AVPacket *packet = nullptr;
    // The number of the next frame to encode, from 0. It serves as its timestamp, since the
    // codec's time base is one frame long.
    int64_t nextPts = 0;

    // Closed segments of segmentFrames frames each (0: one stream), each
    // coded by an encoder of its own, so that a segment's last frames are
    // coded while the next segment's first frames arrive. `codec` is the
    // open segment's encoder; its packets are held until the segments
    // before it are written, which `closing` does for the one before.
    const AVCodec *encoderCodec = nullptr;
    AVRational timeBase{1, 1}; // every segment's encoder's
    int64_t segmentFrames = 0;
    std::vector<AVPacket *> held;
    std::future<std::string> closing;

    // Between the caller and the writer's thread, under mutex.
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QImage> queue;
    // Frames accepted from the caller, whether or not they have been encoded yet.
    int64_t handedOver = 0;
    bool ending = false;    // no frame follows
    bool abandoned = false; // end without completing the video
    // failure holds a complete message and thrown an exception from the thread. Either one ends
    // the thread and makes write() stop accepting frames.
    std::string failure;
    std::exception_ptr thrown;

    // Members are initialized in the order they are declared, not as listed here. createErrno must
    // stay declared right after file, so that errno is read before anything else can change it.
    Encoder(const std::string &fileName, const VideoEncoding &encoding, int width, int height)
        : fileName(fileName), encoding(encoding), width(width), height(height), file(fileName),
          createErrno(errno) {}
    ~Encoder();

    std::string fail(const std::string &why) const { return "Could not write video " + fileName + ": " + why; }
    std::string writeFailure(int code) const {
        return fail(writeErrno != 0 ? std::strerror(writeErrno) : libraryError(code));
    }
    std::string openFile();
    AVCodecContext *newContext(const AVCodec *encoder) const;
    std::string openEncoder();
    std::string openContext(AVCodecContext *&context);
    std::string convert(const QImage &frame, AVFrame *picture);
    std::string send(AVFrame *picture);
    std::string encode(const QImage &frame);
    std::string settle();
    std::string nextSegment();
    std::string closeSegment(AVCodecContext *context, std::vector<AVPacket *> packets);
    std::string settleClosing();
    std::string drain(AVCodecContext *context, AVPacket *received, bool write);
    std::string flush(AVCodecContext *context, AVPacket *received, bool write);
    std::string writeAll(std::vector<AVPacket *> &packets);
    std::string writeOut(AVPacket *coded);
    std::string complete();
    void work();

    static int writePacket(void *opaque, uint8_t *data, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);
};

// ---- The file ----------------------------------------------------------------
//
// The muxer writes through callbacks into the temporary file, so that the
// file is the one the interrupt handler knows and a name is never parsed as
// a URL.

int VideoWriter::Encoder::writePacket(void *opaque, uint8_t *data, int size) {
    auto *self = static_cast<Encoder *>(opaque);
    int left = size;
    // write() may take fewer bytes than asked: of 65536 it might store 40000, and the loop then
    // writes the other 25536. The muxer is told either that the whole block was written or that it
    // failed.
    while (left > 0) {
        ssize_t n = ::write(self->file.fd(), data, (size_t)left);
        if (n < 0) {
            // A signal interrupted the call before any byte was written, so the same bytes are
            // tried again.
            if (errno == EINTR)
                continue;
            if (self->writeErrno == 0)
                self->writeErrno = errno;
            return AVERROR(errno);
        }
        data += n;
        left -= (int)n;
    }
    return size;
}

int64_t VideoWriter::Encoder::seek(void *opaque, int64_t offset, int whence) {
    auto *self = static_cast<Encoder *>(opaque);
    int fd = self->file.fd();
    // FFmpeg asks for the file's size here, not for a move. The size is found by going to the end,
    // and the old position is restored, or the next write would land in the wrong place.
    if (whence == AVSEEK_SIZE) {
        off_t here = ::lseek(fd, 0, SEEK_CUR);
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (here < 0 || end < 0 || ::lseek(fd, here, SEEK_SET) < 0)
            return AVERROR(errno);
        return end;
    }
    // AVSEEK_FORCE is an FFmpeg flag mixed into whence, which lseek() would not understand, so it
    // is masked out.
    off_t at = ::lseek(fd, (off_t)offset, whence & ~AVSEEK_FORCE);
    if (at < 0) {
        if (self->writeErrno == 0)
            self->writeErrno = errno;
        return AVERROR(errno);
    }
    return at;
}

// Sets up the muxer on top of the temporary file, which the constructor has already tried to
// create. Must run before openEncoder(), which reads the container's flags and adds a stream to
// it. Returns an empty string on success.
std::string VideoWriter::Encoder::openFile() {
    if (file.fd() < 0)
        return fail(std::strerror(createErrno));
    // The container follows from the codec alone. No file name is passed to the muxer, so the
    // name's suffix has no influence.
    const char *container = encoding.codec == VideoCodec::Ffv1 ? "matroska" : "mp4";
    if (ffmpeg().avformat_alloc_output_context2(&format, nullptr, container, nullptr) < 0 || !format)
        throw std::bad_alloc();
    constexpr int kBufferSize = 1 << 16;
    auto *buffer = static_cast<unsigned char *>(ffmpeg().av_malloc(kBufferSize));
    if (!buffer)
        throw std::bad_alloc();
    // The arguments make the context writable, with no read callback and this object as opaque. On
    // success the context owns the buffer; until then it has to be freed here.
    io = ffmpeg().avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, writePacket, seek);
    if (!io) {
        ffmpeg().av_free(buffer);
        throw std::bad_alloc();
    }
    format->pb = io;
    // No muxer version, no random identifiers: the same frames make the
    // same file.
    format->flags |= AVFMT_FLAG_BITEXACT;
    return std::string();
}

// ---- The encoder -------------------------------------------------------------

// A context for the encoder with every setting but the ffv1 slices.
AVCodecContext *VideoWriter::Encoder::newContext(const AVCodec *encoder) const {
    AVCodecContext *context = ffmpeg().avcodec_alloc_context3(encoder);
    if (!context)
        throw std::bad_alloc();
    context->width = width;
    context->height = height;
    context->pix_fmt = pixelFormat(encoding);
    context->time_base = av_inv_q(encoding.fps);
    context->framerate = encoding.fps;
    context->sample_aspect_ratio = AVRational{1, 1};
    if (encoding.codec == VideoCodec::Ffv1) {
        context->color_range = AVCOL_RANGE_JPEG;
        context->colorspace = AVCOL_SPC_RGB;
    } else {
        context->color_range = AVCOL_RANGE_MPEG;
        context->colorspace = AVCOL_SPC_BT709;
    }
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The size's thread count, never the run's: the output depends on it.
    context->thread_count = encoding.encoderThreads(width, height);
    // ffv1 codes slices independently; their count fixes the file, the
    // threads that code them do not.
    if (encoding.codec == VideoCodec::Ffv1)
        context->thread_type = FF_THREAD_SLICE;
    return context;
}

// An encoder with the video's settings, open.
std::string VideoWriter::Encoder::openContext(AVCodecContext *&context) {
    const char *name = encoderName(encoding.codec);
    std::string what = std::string("the ") + VideoEncoding::codecName(encoding.codec) + " encoder (" + name + ")";
    std::string crf = std::to_string(encoding.quality);
    std::string x265 = std::string("pools=") + std::to_string(kX265PoolThreads) +
                       ":frame-threads=" + std::to_string(encoding.encoderThreads(width, height)) +
                       ":log-level=none";
    int status = AVERROR(EINVAL);
    // ffv1 version 3 codes slices apart: as many as the picture takes, up
    // to 16, so that the count depends on the size alone; version 1 has
    // none, for pictures too small for 4.
    for (int slices : {16, 4, 0}) {
        context = newContext(encoderCodec);
        AVDictionary *options = nullptr;
        if (encoding.codec == VideoCodec::Ffv1) {
            context->level = slices > 0 ? 3 : 1;
            context->slices = slices;
        } else {
            ffmpeg().av_dict_set(&options, "preset", "medium", 0);
            ffmpeg().av_dict_set(&options, "crf", crf.c_str(), 0);
            if (encoding.codec == VideoCodec::H265)
                ffmpeg().av_dict_set(&options, "x265-params", x265.c_str(), 0);
            if (encoding.slicedThreads(width, height))
                ffmpeg().av_dict_set(&options, "x264-params", "sliced-threads=1", 0);
        }
        status = ffmpeg().avcodec_open2(context, encoderCodec, &options);
        ffmpeg().av_dict_free(&options);
        if (status >= 0 || encoding.codec != VideoCodec::Ffv1)
            break;
        // A context that failed to open is not used again.
        ffmpeg().avcodec_free_context(&context);
    }
    if (status < 0) {
        ffmpeg().avcodec_free_context(&context);
        return fail(what + " could not be opened for " + std::to_string(width) + " x " + std::to_string(height) +
                    " pictures (" + libraryError(status) + ")");
    }
    return std::string();
}

std::string VideoWriter::Encoder::openEncoder() {
    const char *name = encoderName(encoding.codec);
    std::string what = std::string("the ") + VideoEncoding::codecName(encoding.codec) + " encoder (" + name + ")";
    const AVCodec *encoder = ffmpeg().avcodec_find_encoder_by_name(name);
    if (!encoder)
        return fail(what + " is not part of this FFmpeg");
    for (AVFrame *&picture : pictures) {
        picture = ffmpeg().av_frame_alloc();
        if (!picture)
            throw std::bad_alloc();
    }
    packet = ffmpeg().av_packet_alloc();
    if (!packet)
        throw std::bad_alloc();

    encoderCodec = encoder;
    segmentFrames = encoding.segmentFrames(width, height);
    std::string problem = openContext(codec);
    if (!problem.empty())
        return problem;
    timeBase = codec->time_base;

    stream = ffmpeg().avformat_new_stream(format, nullptr);
    if (!stream)
        throw std::bad_alloc();
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = encoding.fps;
    stream->r_frame_rate = encoding.fps;
    if (ffmpeg().avcodec_parameters_from_context(stream->codecpar, codec) < 0)
        throw std::bad_alloc();

    for (AVFrame *picture : pictures) {
        picture->format = codec->pix_fmt;
        picture->width = width;
        picture->height = height;
        if (ffmpeg().av_frame_get_buffer(picture, 0) < 0)
            throw std::bad_alloc();
    }
    if (encoding.codec != VideoCodec::Ffv1) {
        scale = ffmpeg().sws_getContext(width, height, AV_PIX_FMT_0RGB32, width, height, codec->pix_fmt,
                                        RgbConverter::scaleFlags(), nullptr, nullptr, nullptr);
        if (!scale)
            throw std::bad_alloc();
        // RGB in full range to BT.709 limited range, set explicitly.
        const int *bt709 = ffmpeg().sws_getCoefficients(SWS_CS_ITU709);
        ffmpeg().sws_setColorspaceDetails(scale, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }

    int status = ffmpeg().avformat_write_header(format, nullptr);
    if (status < 0)
        return writeFailure(status);
    return std::string();
}

// ---- Frames ------------------------------------------------------------------

std::string VideoWriter::Encoder::convert(const QImage &frame, AVFrame *picture) {
    if (frame.width() != width || frame.height() != height)
        return fail("frame " + std::to_string(nextPts) + " is " + std::to_string(frame.width()) + " x " +
                    std::to_string(frame.height()) + ", not " + std::to_string(width) + " x " +
                    std::to_string(height));
    QImage rgb = frame;
    if (rgb.format() != QImage::Format_RGB32 && rgb.format() != QImage::Format_ARGB32) {
        rgb = frame.convertToFormat(QImage::Format_RGB32);
        if (rgb.isNull())
            throw std::bad_alloc();
    }
    // The encoder may still hold this picture from two frames before.
    if (ffmpeg().av_frame_make_writable(picture) < 0)
        throw std::bad_alloc();
    if (scale) {
        const uint8_t *source[4] = {rgb.constBits(), nullptr, nullptr, nullptr};
        const int stride[4] = {(int)rgb.bytesPerLine(), 0, 0, 0};
        ffmpeg().sws_scale(scale, source, stride, 0, height, picture->data, picture->linesize);
    } else {
        size_t rowBytes = (size_t)width * 4;
        for (int y = 0; y < height; ++y)
            std::memcpy(picture->data[0] + (ptrdiff_t)y * picture->linesize[0], rgb.constScanLine(y), rowBytes);
    }
    picture->pts = nextPts++;
    return std::string();
}

std::string VideoWriter::Encoder::send(AVFrame *picture) {
    if (segmentFrames > 0 && picture->pts > 0 && picture->pts % segmentFrames == 0) {
        std::string problem = nextSegment();
        if (!problem.empty())
            return problem;
    }
    int status = ffmpeg().avcodec_send_frame(codec, picture);
    if (status < 0)
        return fail("the encoder refused frame " + std::to_string(picture->pts) + " (" + libraryError(status) + ")");
    return drain(codec, packet, segmentFrames == 0);
}

// The open segment is complete: its encoder finishes on a thread of its
// own, once the segment before it is written, and a new encoder takes the
// next frames. Its stream headers must be the first encoder's, which the
// file's header holds.
std::string VideoWriter::Encoder::nextSegment() {
    std::string before = settleClosing();
    if (!before.empty())
        return before;
    // The next encoder opens first: until the finished one is handed to its
    // thread, it and its packets stay the writer's, which frees them on any
    // failure.
    AVCodecContext *next = nullptr;
    std::string problem = openContext(next);
    const AVCodecParameters *first = stream->codecpar;
    if (problem.empty() && (next->extradata_size != first->extradata_size ||
                            (first->extradata_size > 0 &&
                             std::memcmp(next->extradata, first->extradata, (size_t)first->extradata_size) != 0)))
        problem = fail("the encoder's stream headers changed from one segment to the next");
    if (!problem.empty()) {
        ffmpeg().avcodec_free_context(&next);
        return problem;
    }
    AVCodecContext *done = codec;
    std::vector<AVPacket *> packets = std::move(held);
    held.clear();
    codec = next;
    try {
        // A copy of the few pointers: if no thread starts, this function
        // still holds them.
        closing = std::async(std::launch::async, [this, done, packets]() mutable {
            return inStage("to write video " + fileName, [&] { return closeSegment(done, std::move(packets)); });
        });
    } catch (...) {
        // No thread took them.
        ffmpeg().avcodec_free_context(&done);
        for (AVPacket *&p : packets)
            ffmpeg().av_packet_free(&p);
        throw;
    }
    return std::string();
}

// Writes a segment's held packets, then codes its last frames and writes
// them, and frees its encoder.
std::string VideoWriter::Encoder::closeSegment(AVCodecContext *context, std::vector<AVPacket *> packets) {
    std::string problem = writeAll(packets);
    AVPacket *received = ffmpeg().av_packet_alloc();
    if (!received) {
        ffmpeg().avcodec_free_context(&context);
        throw std::bad_alloc();
    }
    if (problem.empty())
        problem = flush(context, received, true);
    ffmpeg().av_packet_free(&received);
    ffmpeg().avcodec_free_context(&context);
    return problem;
}

// Waits until the segment before the open one is written.
std::string VideoWriter::Encoder::settleClosing() {
    if (!closing.valid())
        return std::string();
    return closing.get();
}

// Converts the frame, then hands it to the coder's thread once the frame
// before it is sent: frames reach the encoder in order, and a frame's
// conversion overlaps the encoding of the one before.
std::string VideoWriter::Encoder::encode(const QImage &frame) {
    AVFrame *picture = pictures[nextPicture];
    std::string problem = convert(frame, picture);
    std::string sent = settle();
    // The frame before's failure came first.
    if (!problem.empty() || !sent.empty())
        return sent.empty() ? problem : sent;
    nextPicture = 1 - nextPicture;
    coding = std::async(std::launch::async, [this, picture] {
        return inStage("to write video " + fileName, [&] { return send(picture); });
    });
    return std::string();
}

// Waits for the picture being sent: what sending it found, or its
// exception.
std::string VideoWriter::Encoder::settle() {
    if (!coding.valid())
        return std::string();
    return coding.get();
}

// Takes every packet the encoder has ready: written, or held for when the
// segments before are.
std::string VideoWriter::Encoder::drain(AVCodecContext *context, AVPacket *received, bool write) {
    for (;;) {
        int status = ffmpeg().avcodec_receive_packet(context, received);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return std::string();
        if (status < 0)
            return fail("the encoder failed (" + libraryError(status) + ")");
        if (write) {
            std::string problem = writeOut(received);
            if (!problem.empty())
                return problem;
            continue;
        }
        // The slot first: once it holds the packet, the writer frees both.
        held.push_back(ffmpeg().av_packet_alloc());
        if (!held.back()) {
            held.pop_back();
            throw std::bad_alloc();
        }
        ffmpeg().av_packet_move_ref(held.back(), received);
    }
}

// Codes the encoder's last frames: written, or held as drain holds them.
std::string VideoWriter::Encoder::flush(AVCodecContext *context, AVPacket *received, bool write) {
    int status = ffmpeg().avcodec_send_frame(context, nullptr);
    if (status < 0 && status != AVERROR_EOF)
        return fail("the encoder failed (" + libraryError(status) + ")");
    return drain(context, received, write);
}

// Writes the packets in order, up to the first failure, and frees them all.
std::string VideoWriter::Encoder::writeAll(std::vector<AVPacket *> &packets) {
    std::string problem;
    for (AVPacket *&p : packets) {
        if (problem.empty())
            problem = writeOut(p);
        ffmpeg().av_packet_free(&p);
    }
    packets.clear();
    return problem;
}

std::string VideoWriter::Encoder::writeOut(AVPacket *coded) {
    // One frame each: without durations, a segment read alone or after a
    // join by stream copy loses its last frames.
    coded->duration = 1;
    ffmpeg().av_packet_rescale_ts(coded, timeBase, stream->time_base);
    coded->stream_index = stream->index;
    int status = ffmpeg().av_interleaved_write_frame(format, coded);
    if (status < 0)
        return writeFailure(status);
    return std::string();
}

std::string VideoWriter::Encoder::complete() {
    std::string problem = settle();
    if (!problem.empty())
        return problem;
    if (segmentFrames > 0) {
        // The last segment codes its last frames while the one before it
        // may still be coding its own: its packets are held until that one
        // is written, then written in turn.
        problem = flush(codec, packet, false);
        std::string before = settleClosing();
        if (!before.empty())
            return before;
        if (!problem.empty())
            return problem;
        problem = writeAll(held);
        ffmpeg().avcodec_free_context(&codec);
    } else {
        problem = flush(codec, packet, true);
    }
    if (!problem.empty())
        return problem;
    int status = ffmpeg().av_write_trailer(format);
    if (status < 0)
        return writeFailure(status);
    ffmpeg().avio_flush(io);
    if (io->error < 0)
        return writeFailure(io->error);
    if (!file.commit())
        return fail(std::strerror(errno));
    return std::string();
}

void VideoWriter::Encoder::work() {
    // However the thread ends, no picture is still being sent when it does.
    struct Settled {
        Encoder &e;
        ~Settled() {
            for (std::future<std::string> *f : {&e.coding, &e.closing})
                try {
                    if (f->valid())
                        f->get();
                } catch (...) {
                }
        }
    } settled{*this};
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !queue.empty() || ending; });
        if (abandoned || !failure.empty() || thrown)
            return;
        if (queue.empty()) {
            lock.unlock();
            std::string problem;
            try {
                problem = inStage("to write video " + fileName, [&] { return complete(); });
            } catch (...) {
                lock.lock();
                thrown = std::current_exception();
                return;
            }
            lock.lock();
            failure = problem;
            return;
        }
        QImage frame = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        changed.notify_all();
        std::string problem;
        std::exception_ptr error;
        try {
            problem = inStage("to write video " + fileName, [&] { return encode(frame); });
        } catch (...) {
            error = std::current_exception();
        }
        frame = QImage();
        lock.lock();
        if (error)
            thrown = error;
        else if (!problem.empty())
            failure = problem;
        if (thrown || !failure.empty()) {
            queue.clear();
            changed.notify_all();
            return;
        }
        changed.notify_all();
    }
}

VideoWriter::Encoder::~Encoder() {
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            abandoned = true;
            ending = true;
        }
        changed.notify_all();
        thread.join();
    }
    ffmpeg().sws_freeContext(scale);
    for (AVFrame *&picture : pictures)
        ffmpeg().av_frame_free(&picture);
    for (AVPacket *&p : held)
        ffmpeg().av_packet_free(&p);
    ffmpeg().av_packet_free(&packet);
    ffmpeg().avcodec_free_context(&codec);
    if (io) {
        ffmpeg().av_freep(&io->buffer);
        ffmpeg().avio_context_free(&io);
    }
    if (format) {
        format->pb = nullptr;
        ffmpeg().avformat_free_context(format);
    }
    file.discard();
}

// ---- The writer --------------------------------------------------------------

VideoWriter::VideoWriter(std::unique_ptr<Encoder> encoder) : encoder(std::move(encoder)) {}

VideoWriter::~VideoWriter() = default;

// Returns null with the reason in problem when the settings, the libraries, the file or the
// encoder fail. An Encoder built by then is destroyed on the way out, which discards its temporary
// file.
std::unique_ptr<VideoWriter> VideoWriter::open(const std::string &fileName, const VideoEncoding &encoding, int width,
                                               int height, std::string &problem) {
    problem = encoding.settingsProblem();
    if (problem.empty())
        problem = encoding.sizeProblem(width, height);
    if (!problem.empty()) {
        problem = "Could not write video " + fileName + ": " + problem;
        return nullptr;
    }
    if (!FfmpegLibraries::load(problem)) {
        problem = "Could not write video " + fileName + ": " + problem;
        return nullptr;
    }
    // The libraries' own diagnostics would go to standard error; what
    // failed is reported here.
    ffmpeg().av_log_set_level(AV_LOG_QUIET);
    return inStage("to write video " + fileName, [&]() -> std::unique_ptr<VideoWriter> {
        auto encoder = std::make_unique<Encoder>(fileName, encoding, width, height);
        problem = encoder->openFile();
        if (problem.empty())
            problem = encoder->openEncoder();
        if (!problem.empty())
            return nullptr;
        // The thread gets the object's own address, which stays valid when the unique_ptr is moved
        // into the writer. It starts last, so setup needs no locking.
        Encoder *e = encoder.get();
        e->thread = std::thread([e] { e->work(); });
        return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(encoder)));
    });
}

// Blocks while a frame is already waiting: the first call returns at once, and the second waits
// until the thread has taken the first frame. True means accepted, not encoded; a failure shows up
// in a later write() or in finish(). False comes after a failure or after finish().
bool VideoWriter::write(QImage frame) {
    Encoder &e = *encoder;
    std::unique_lock<std::mutex> lock(e.mutex);
    e.changed.wait(lock, [&] { return e.queue.size() < kQueuedFrames || e.thrown || !e.failure.empty(); });
    if (e.thrown)
        std::rethrow_exception(e.thrown);
    if (!e.failure.empty() || e.ending)
        return false;
    e.queue.push_back(std::move(frame));
    ++e.handedOver;
    lock.unlock();
    e.changed.notify_all();
    return true;
}

// Waits until all accepted frames are encoded and the file is committed or has failed. Calling it
// again skips the join and reports the same outcome. After the join no lock is needed, as no other
// thread changes the state.
bool VideoWriter::finish() {
    Encoder &e = *encoder;
    if (e.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(e.mutex);
            e.ending = true;
        }
        e.changed.notify_all();
        e.thread.join();
    }
    if (e.thrown)
        std::rethrow_exception(e.thrown);
    return e.failure.empty();
}

// Returns a copy, because the thread may set the message as soon as the lock is released.
std::string VideoWriter::error() const {
    std::lock_guard<std::mutex> lock(encoder->mutex);
    return encoder->failure;
}

// Needs no lock: the name is set at construction and not changed afterwards.
const std::string &VideoWriter::fileName() const { return encoder->fileName; }

// Counts frames handed over, including one dropped from the queue after a failure, so it equals
// the video's length only once finish() has returned true.
int64_t VideoWriter::frames() const {
    std::lock_guard<std::mutex> lock(encoder->mutex);
    return encoder->handedOver;
}

} // namespace lfprep
