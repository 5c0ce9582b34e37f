// A video written frame by frame: the run hands over one picture per frame
// (a quilt or a panel image) and the writer converts, encodes and muxes it
// on a thread of its own while the run renders the next frame.
//
// Colour: h264 and h265 are converted from RGB with the BT.709 matrix into
// limited range and tagged so (primaries, transfer and matrix all BT.709);
// ffv1 keeps the RGB bytes themselves. Every packet lasts one frame and the
// frames' presentation times count up from 0, so that a video read alone or
// joined with others by stream copy keeps every frame.
//
// The video grows under a temporary name beside its final one and takes
// that name only when finish() succeeds: a failed or interrupted run leaves
// nothing under the final name.
#pragma once

#include "video/video_encoding.h"

#include <QImage>
#include <memory>
#include <string>

namespace lfprep {

class VideoWriter {
  public:
    // Starts fileName for width x height pictures, after checking the size
    // and the settings and opening the encoder: nullptr, with problem set
    // ("Could not write video F: ..."), if any of that fails.
    static std::unique_ptr<VideoWriter> open(const std::string &fileName, const VideoEncoding &encoding, int width,
                                             int height, std::string &problem);
    // Without a successful finish(), the video goes: nothing is left under
    // its name or the temporary one.
    ~VideoWriter();
    VideoWriter(const VideoWriter &) = delete;
    VideoWriter &operator=(const VideoWriter &) = delete;

    // Queues the next frame, a width x height picture in any format (alpha
    // is dropped). Waits while the frame before the previous is still being
    // converted. False once the video has failed (see error()). A shortage
    // of memory on the writer's thread is rethrown here, as an OutOfMemory
    // naming the video.
    bool write(QImage frame);
    // Encodes what is queued, ends the video and gives it its name. False
    // if anything failed.
    bool finish();

    // The first failure, "Could not write video F: ..."; empty if none.
    std::string error() const;
    const std::string &fileName() const;
    // Frames handed over so far.
    int64_t frames() const;

  private:
    struct Encoder;
    explicit VideoWriter(std::unique_ptr<Encoder> encoder);
    std::unique_ptr<Encoder> encoder;
};

} // namespace lfprep
