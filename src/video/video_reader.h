// The frames of one video file, by number, as 8-bit RGB images.
//
// Frame f is the f-th frame of the file's video stream in presentation
// order, counting from 0. Opening the file indexes the presentation time of
// every packet in one pass, without decoding; a frame is then read by
// decoding from the latest keyframe it decodes from up to the frame with
// its time, so that any frame has the same pixels whichever frame was read
// before it. Reading frames one after another decodes straight on.
//
// Only files are read (FFmpeg's protocol whitelist is "file") and only
// containers that hold their frames themselves: MP4/MOV, Matroska/WebM, AVI
// and NUT. A playlist or a concatenation list could make the demuxer open
// other files, so every other container is refused before it is read.
// Decoding stops at the first error a decoder can detect (checksums
// included); a damaged stream is never concealed. Memory holds the packet
// index and the frames in flight, never the whole video. The input is only
// ever read.
#pragma once

#include "video/packet_index.h"
#include "video/rgb_converter.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace lfprep {

// An exact ratio, as FFmpeg keeps frame rates and time bases.
struct VideoRational {
    int num = 0;
    int den = 1;
};

// A frame decoded but not yet converted to RGB: a reader hands it over so
// that its colour conversion, the costlier half of reading a frame, runs on
// another thread while the reader decodes on. Its own converter is kept
// from one frame to the next.
class HeldFrame {
  public:
    HeldFrame();
    ~HeldFrame();
    HeldFrame(const HeldFrame &) = delete;
    HeldFrame &operator=(const HeldFrame &) = delete;

    // The frame as VideoReader::readFrame gives it, into image; false with
    // the reader's message in why when its format cannot be converted.
    bool toImage(QImage &image, std::string &why);

  private:
    friend class VideoReader;
    AVFrame *frame = nullptr;
    int space = 0, range = 0;
    std::string name;
    RgbConverter converter;
};

class VideoReader {
  public:
    // Opens fileName and indexes its video stream. threads is the decoder's
    // thread count (at least 1); the pixels do not depend on it. When the
    // file cannot be read, error() says why and the reader holds no frames.
    // Running out of memory throws std::bad_alloc.
    VideoReader(const std::string &fileName, int threads);
    ~VideoReader();
    VideoReader(const VideoReader &) = delete;
    VideoReader &operator=(const VideoReader &) = delete;

    // Empty while the reader is fine; otherwise the whole message, "Could
    // not read video F: why".
    const std::string &error() const { return message; }
    const std::string &fileName() const { return name; }

    int frameCount() const { return index.frameCount(); }
    int width() const { return frameWidth; }
    int height() const { return frameHeight; }
    // The stream's exact frame rate and the time base of its timestamps.
    VideoRational frameRate() const { return rate; }
    VideoRational timeBase() const { return base; }

    // Frame f into image, which becomes a width() x height()
    // QImage::Format_RGB888 image. False, with error() set, when f is not
    // in the video, the stream is damaged, or the frame's size is not the
    // stream's.
    bool readFrame(int f, QImage &image);
    // The same frame into planes of width() x height() samples, with no
    // image in between; nothing outside them is written.
    bool readFrame(int f, const RgbPlanes &planes);
    // Frame f decoded into held, to be converted there (HeldFrame::toImage).
    bool holdFrame(int f, HeldFrame &held);
    // The frame's brightness alone, width() x height() bytes from luma on,
    // rows stride bytes apart: an 8-bit Y'CbCr stream's Y' plane as it is
    // decoded, with no colour conversion; otherwise the luma (Rec. 601
    // weights) of its RGB conversion. For tracking, not for views.
    bool readLuma(int f, uint8_t *luma, int stride);

    // Reads from here on ask only for these frames, in any order: frames
    // that are neither among them nor a reference of another frame
    // are then not decoded at all (the others decode to the same pixels).
    // Reading a frame not among them fails. An empty list asks for every
    // frame again.
    void readOnly(const std::vector<int> &frames);

    // The message for frame f, which the video does not hold.
    std::string missingFrame(int f) const;

    // What decoding holds at most: the decoder's reference and delayed
    // frames, one per decoding thread, the conversion's buffers and the
    // packet index. An estimate for the run's memory budget.
    int64_t memoryEstimate() const;

    // How often reading has moved within the file. Reading f, f + 1, ...
    // moves once, before the first of them.
    int seekCount() const { return seeks; }

    // A decoder and what it has logged; its own type, for the log.
    struct Decoder;

  private:
    // Where a decoded frame goes: an image, or planes when image is null.
    struct FrameTarget {
        QImage *image = nullptr;
        RgbPlanes planes;
        uint8_t *luma = nullptr; // readLuma's target, when set
        int lumaStride = 0;
        HeldFrame *held = nullptr; // holdFrame's, when set
    };

    bool open(int threads);
    bool openContainer();
    bool buildIndex();
    bool openDecoder(Decoder &decoder, int threads);
    bool seekTo(int start);
    bool readPacket(AVPacket *packet, int &at);
    bool read(int f, const FrameTarget &target);
    int decodeTo(Decoder &decoder, int f, const FrameTarget &target);
    bool readDeterministically(int f, const FrameTarget &target);
    bool deliver(AVFrame *frame, int f, const FrameTarget &target);
    bool deliverLuma(AVFrame *frame, const FrameTarget &target);
    bool fail(const std::string &why);

    std::string name;
    std::string message;
    AVIOContext *io = nullptr;
    AVFormatContext *container = nullptr;
    int stream = -1;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<Decoder> checker;
    AVPacket *pending = nullptr; // read but not yet sent
    AVFrame *frame = nullptr;
    PacketIndex index;
    RgbConverter converter;
    QImage spare; // the buffer frames are converted into, shared with the caller

    int frameWidth = 0, frameHeight = 0;
    VideoRational rate, base;
    int streamSpace = 0, streamRange = 0;
    int threadCount = 1;

    // Where decoding stands: valid after a seek, until an error.
    bool positioned = false;
    bool drained = false;
    int lastFrame = -1;  // the latest frame the decoder gave
    int nextPacket = 0;  // the decode index of the next packet to send
    int failedPacket = -1; // the packet a decoder refused
    std::vector<uint8_t> wanted; // readOnly's frames; empty for all
    int seeks = 0;
};

} // namespace lfprep
