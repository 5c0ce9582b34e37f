/*
 * Turns the configured quilt and panel video requests into PlannedVideo entries, the quilts'
 * first, one for each distinct scale tag. For a request, planVideos settles codec, quality, rate
 * and size, then for each tag the file name, and tests the size and the target folder before it
 * adds the entry. The first problem ends the work with a message, and videos may then hold the
 * entries planned so far, so a caller must look at the returned string before the list.
 */
#include "plan/video_plan.h"

#include "config/configuration_check.h"
#include "config/frame_placeholder.h"
#include "plan/output_names.h"
#include "video/ffmpeg_libraries.h"

#include <algorithm>

namespace lfprep {

// Integer division drops the part of a step that does not fit: frames 3 to 12 by 4 give 3 + 9 / 4
// * 4 = 11. The step must not be zero.
int lastFrameRun(const FrameRange &frames) {
    return frames.first + (frames.last - frames.first) / frames.step * frames.step;
}

std::string planVideos(const Configuration &cfg, const RunGeometry &run, const std::optional<FrameRange> &frames,
                       const VideoInput *input, const std::string &configPath, std::vector<PlannedVideo> &videos) {
    videos.clear();
    if (!cfg.hasVideo())
        return std::string();
    std::string where = "Configuration file " + configPath + ": ";
    std::string problem;
    // Names carry the last frame that runs, not the last one asked for; without a range both
    // numbers are 0.
    int first = frames ? frames->first : 0, last = frames ? lastFrameRun(*frames) : 0;

    // The views the task hands over, which the quilts' names take their
    // aspect from.
    int viewWidth = cfg.Task == "FilterViews" ? run.W : run.nViewPixels, viewHeight = run.H;
    std::vector<std::string> tags;
    // Two scales may give the same tag; keeping just the first stops two videos from claiming one
    // file name.
    for (float s : cfg.compressDepth) {
        std::string tag = scaleTag(cfg, s);
        if (std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(tag);
    }
    // The default task hands over its optimised views once, whatever the scales.
    if (cfg.isDefaultTask() || tags.empty())
        tags = {std::string()};

    for (bool panel : {false, true}) {
        if (panel ? !cfg.hasPanelVideo() : !cfg.hasQuiltVideo())
            continue;
        const VideoRequest &request = panel ? cfg.panelVideo : cfg.quiltVideo;
        const char *key = panel ? "\"PanelVideo\"" : "\"QuiltVideo\"";
        PlannedVideo video;
        video.panel = panel;
        video.encoding.codec = *VideoEncoding::codecNamed(request.codec);
        video.encoding.quality = request.quality;
        // Chroma shared by neighbouring pixels would mix sub-pixels of
        // different views.
        video.encoding.fullChroma = panel;
        video.encoding.fps = request.fps;
        // A numerator of 0 asks for the input's rate. Another rate is kept as given, and input may
        // then be null without an error.
        if (request.fps.num == 0) {
            std::string fps0 = where + key + " has fps 0, the input video's own rate, but ";
            if (!input)
                return fps0 + "the input is PNG files, which have none: give the frame rate";
            if (!input->sameFrameRate())
                return fps0 + "the camera videos' rates differ: give the frame rate";
            VideoRational rate = input->frameRate();
            if (rate.num <= 0 || rate.den <= 0)
                return fps0 + "the input video states none: give the frame rate";
            video.encoding.fps = AVRational{rate.num, rate.den};
        }
        Quilt quilt = configuredQuilt(cfg);
        video.width = panel ? cfg.panelWidth : quilt.quiltWidth(viewWidth);
        video.height = panel ? cfg.panelHeight : quilt.quiltHeight(viewHeight);
        std::string name, error;
        substituteFrameRange(request.name, first, last, name, error);
        // The suffix comes before the extension: "video/quilt.mp4" is a name
        // with the extension it would be given anyway.
        name = video.encoding.withoutOwnExtension(name);
        for (const std::string &tag : tags) {
            // One object serves the request's tags: between turns only tag and fileName change,
            // and push_back stores a copy.
            video.tag = tag;
            const char *extension = video.encoding.extension();
            video.fileName = panel ? panelVideoFileName(cfg, name, tag, extension)
                                   : quiltVideoFileName(cfg, name, tag, viewWidth, viewHeight, extension);
            problem = video.encoding.sizeProblem(video.width, video.height, panel ? "panel" : "quilt");
            if (!problem.empty())
                return where + key + " " + video.fileName + ": " + problem;
            size_t slash = video.fileName.rfind('/');
            // The folder of "video/quilt.mp4" is "video", that of "quilt.mp4" is ".", and that of
            // "/quilt.mp4" is "/", where substr would give an empty text.
            std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : video.fileName.substr(0, slash);
            problem = unwritableFolder(folder);
            if (!problem.empty())
                return where + key + " " + video.fileName + ": the folder " + folder + " " + problem;
            videos.push_back(video);
        }
    }
    // The encoders' libraries are loaded before the run measures the
    // address space it has left.
    if (!FfmpegLibraries::load(problem))
        return "Could not write video " + videos.front().fileName + ": " + problem;
    return std::string();
}

std::vector<std::string> videoFileNames(const std::vector<PlannedVideo> &videos) {
    std::vector<std::string> names;
    for (const PlannedVideo &video : videos)
        names.push_back(video.fileName);
    return names;
}

} // namespace lfprep
