// The display-ready files of one set of a task's views, when the
// configuration asks for them: the quilt (key Quilt) and the interlaced
// panel image of a slanted lenticular display (key LenticularPanel), both
// the right way round (see display/quilt.h).
#pragma once

#include "config/configuration.h"
#include "pipeline/run_output.h"
#include "pipeline/video_outputs.h"
#include "plan/output_names.h"

#include <QImage>
#include <string>
#include <vector>

namespace lfprep {

// Whether the configuration asks for a quilt or a panel image.
bool wantsDisplayOutputs(const Configuration &cfg);

// Queues the quilt and the panel of views, given in the order the task
// wrote them, `mirrored` when the task's views are (the default task's), as
// files on out and, where videos is given, as the next frame of the videos
// of this scaleTag. False (with the message printed) when an image cannot
// be made or written.
bool writeDisplayOutputs(const Configuration &cfg, const std::vector<QImage> &views, bool mirrored,
                         const std::string &scaleTag, RunOutput &out, VideoOutputs *videos = nullptr);

} // namespace lfprep
