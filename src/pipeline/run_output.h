// A run's output folder, with the filter pictures that a run may have to
// skip (a degenerate filter has no finite picture), and the line that sums
// up what the run wrote.
#pragma once

#include "filters/gaussian_filter.h"
#include "io/output_folder.h"

#include <QImage>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lfprep {

// One file a run wrote and its size in bytes.
using WrittenFile = std::pair<std::string, uint64_t>;

class RunOutput : public OutputFolder {
  public:
    using OutputFolder::OutputFolder;

    // A filter picture, as GaussianFilter::picture or bandPicture drew it:
    // queued, or skipped with one line saying why; false only once a write
    // failed.
    bool picture(QImage image, GaussianFilter::PictureResult why, const std::string &fullName);

    // Every file written so far with its size on disk; call after finish().
    std::vector<WrittenFile> writtenWithSizes() const;
    // writtenSummary of those files and of the finished videos, in the time
    // since `started`.
    std::string summary(const std::vector<std::string> &videos = {}) const;
    double secondsSinceStart() const;

    // When the run (or the frame) that writes here began; by default, when
    // this folder was set up.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The files' sizes on disk (0 for one that is not there).
std::vector<WrittenFile> withSizes(const std::vector<std::string> &names);

// "Wrote N files (X MB) to OUTPATH in T s" for the files under outPath;
// files written elsewhere (the default task's display EPIs and log.txt, in
// the working directory) follow by name, and then the videos with their
// sizes. A run that writes videos alone says "Wrote the video V (X MB) in
// T s".
std::string writtenSummary(const std::string &outPath, const std::vector<WrittenFile> &files, double seconds,
                           const std::vector<WrittenFile> &videos = {});

// The same for a sequence's frames, in the folders first ... last, and the
// videos that hold them.
std::string sequenceSummary(const std::string &first, const std::string &last, int frames, int64_t files,
                            uint64_t bytes, double seconds, const std::vector<WrittenFile> &videos = {});

} // namespace lfprep
