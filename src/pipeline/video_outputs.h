// The videos of a run, open from its first frame to its last: every quilt
// and panel image the run composes goes into the video planned for its set
// of views, as the next frame, and at the end each video is completed and
// marked done beside itself.
#pragma once

#include "plan/video_plan.h"
#include "video/video_writer.h"

#include <QImage>
#include <memory>
#include <string>
#include <vector>

namespace lfprep {

// The marker beside a finished video: its name + ".lfprep-done".
std::string videoDoneFile(const std::string &videoFile);

class VideoOutputs {
  public:
    // Opens every planned video, after removing its marker: a video being
    // made again is not done until it is finished. False (with the message
    // printed) when one cannot be opened.
    bool open(const std::vector<PlannedVideo> &planned);

    bool wants(bool panel, const std::string &tag) const { return find(panel, tag) != nullptr; }
    // The next frame of the video of these images. False (with the message
    // printed) once that video has failed.
    bool add(bool panel, const std::string &tag, QImage image);

    // Completes every video, then writes each one's marker holding
    // markerText. False (with the message printed) on the first failure;
    // the videos not completed are then removed.
    bool finish(const std::string &markerText);

  private:
    struct Open {
        PlannedVideo plan;
        std::unique_ptr<VideoWriter> writer;
    };
    const Open *find(bool panel, const std::string &tag) const;
    std::vector<Open> videos;
};

} // namespace lfprep
