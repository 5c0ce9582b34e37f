/*
 * Holds one open writer for each planned video, found by the pair of panel flag and tag. Calls
 * must come in the order open, add for each frame, finish; the marker files are what tells a
 * completed video from one still being made.
 */
#include "pipeline/video_outputs.h"

#include "io/file_replace.h"

#include <cstdio>
#include <filesystem>

namespace lfprep {

namespace {

bool failed(const std::string &message) {
    std::printf("%s\n", message.c_str());
    // Flushing shows the message at once even when the output is buffered.
    std::fflush(stdout);
    return false;
}

} // namespace

std::string videoDoneFile(const std::string &videoFile) { return videoFile + ".lfprep-done"; }

bool VideoOutputs::open(const std::vector<PlannedVideo> &planned) {
    for (const PlannedVideo &video : planned) {
        std::error_code ignored;
        // The marker goes before the writer opens, so a run broken off midway leaves no marker
        // from an earlier video. Having none to remove is the normal case, hence the ignored
        // error.
        std::filesystem::remove(videoDoneFile(video.fileName), ignored);
        std::string problem;
        auto writer = VideoWriter::open(video.fileName, video.encoding, video.width, video.height, problem);
        if (!writer)
            return failed(problem);
        videos.push_back(Open{video, std::move(writer)});
    }
    return true;
}

const VideoOutputs::Open *VideoOutputs::find(bool panel, const std::string &tag) const {
    for (const Open &video : videos)
        if (video.plan.panel == panel && video.plan.tag == tag)
            return &video;
    return nullptr;
}

bool VideoOutputs::add(bool panel, const std::string &tag, QImage image) {
    const Open *video = find(panel, tag);
    // An image with no planned video is dropped and counts as success.
    if (!video)
        return true;
    if (!video->writer->write(std::move(image)))
        return failed(video->writer->error());
    return true;
}

bool VideoOutputs::finish(const std::string &markerText) {
    // Markers wait until every writer has finished, so a failure in the last video leaves none of
    // them marked done.
    for (Open &video : videos)
        if (!video.writer->finish())
            return failed(video.writer->error());
    for (const Open &video : videos) {
        std::string marker = videoDoneFile(video.plan.fileName);
        if (!replaceFile(marker, markerText.data(), markerText.size()))
            return failed("Could not write " + marker);
    }
    return true;
}

} // namespace lfprep
