// The light fields of a video input, one per frame: the quilt video of
// QuiltStack, or the camera videos of CameraVideos, one video per view.
// Every video has a reader of its own that stays open for the whole run,
// so that frames read in order decode straight on and never seek, and
// memory holds only the frames in flight.
#pragma once

#include "stack/image_stack.h"
#include "stack/quilt_layout.h"
#include "video/video_reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lfprep {

class VideoInput {
  public:
    // Camera videos: files[k] is view k, file 0 the leftmost camera, as
    // the files of ImageStack. Each video decodes on one thread; the views
    // of a frame decode in parallel.
    explicit VideoInput(const std::vector<std::string> &files);
    // A quilt video: every frame's first views tiles are the views, the
    // frame's pixels past the whole tiles left out. It decodes on
    // decoderThreads threads.
    VideoInput(const std::string &file, const QuiltLayout &layout, int views, int decoderThreads);

    VideoInput(const VideoInput &) = delete;
    VideoInput &operator=(const VideoInput &) = delete;

    // Empty when every video opened and they agree in size and frame count;
    // otherwise the one message.
    const std::string &error() const { return message; }

    int frameCount() const { return readers.empty() ? 0 : readers[0]->frameCount(); }
    // A view's size: a camera video's frame, or a quilt's tile.
    int viewWidth() const { return width; }
    int viewHeight() const { return height; }
    // The first video's frame size: a quilt's whole.
    int frameWidth() const { return readers.empty() ? 0 : readers[0]->width(); }
    int frameHeight() const { return readers.empty() ? 0 : readers[0]->height(); }
    // The first video's exact frame rate, and whether every video has it.
    VideoRational frameRate() const { return readers.empty() ? VideoRational() : readers[0]->frameRate(); }
    bool sameFrameRate() const;

    // The message for frame f, which the videos do not hold.
    std::string missingFrame(int f) const;

    // What the decoders hold at most, together.
    int64_t memoryEstimate() const;

    // Frame f of the first video alone, to check before a run that it
    // decodes at the size planned; the message, or empty.
    std::string checkFrame(int f);

    // Frame f's light field, in the normal arrangement with scale 1. When a
    // video cannot give the frame, the stack is empty and its loadError()
    // says why (for camera videos, the lowest-numbered one that failed).
    std::unique_ptr<ImageStack> load(int f);

    // The file of camera video k: prefix + (first + k * step) zero-padded to
    // digits digits + extension.
    static std::string cameraFileName(const std::string &prefix, int number, int digits,
                                      const std::string &extension);

  private:
    bool checkAgreement();

    std::vector<std::unique_ptr<VideoReader>> readers;
    QuiltLayout quilt; // 0 x 0 for camera videos
    int views = 0;
    int width = 0, height = 0;
    std::string message;
};

} // namespace lfprep
