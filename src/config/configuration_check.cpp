/*
 * Judges a filled configuration record before a run and puts what it finds into words, leaving the
 * record unchanged. The main check returns the first problem as a complete message, or an empty
 * string when nothing is refused. It goes from which keys are present, to whether their values
 * could be read, to whether the values make sense, so later tests need not ask whether a zero
 * means a missing key. Helpers for the quilts, the panel and the videos return the bare problem,
 * and the main check puts the file's name in front. Warnings are gathered separately and stop
 * nothing.
 */
#include "config/configuration_check.h"

#include "config/frame_placeholder.h"
#include "util/formatted.h"
#include "util/suggestion.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <tuple>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace lfprep {

// Quoted in the message that refuses a UseFilter. It must list the same names as
// knownReconstruction, or the message would offer a value that is then refused.
const char *const kReconstructionNames = "\"bilinear\", \"display_prefilter\", \"stewart\", \"chai\", \"wide_aperture\"";

// The comparison is exact, so case matters and an empty text is refused.
bool knownReconstruction(const std::string &u) {
    return u == "bilinear" || u == "display_prefilter" || u == "stewart" || u == "chai" || u == "wide_aperture";
}

namespace {

// Builds the list from the record itself, because the input, the range form, the task and the
// filter each change what a run needs. The caller reports the first absent key, so the order here
// decides which one the user hears of first.
std::vector<std::string> requiredKeys(const Configuration &cfg) {
    // With no input key read, the choice falls through to ImageStack, which is then reported as
    // missing. That is how a file without an input is caught.
    std::vector<std::string> keys = {cfg.hasQuiltStack()     ? "QuiltStack"
                                     : cfg.hasCameraVideos() ? "CameraVideos"
                                     : cfg.hasRailVideo()    ? "RailVideo"
                                                             : "ImageStack",
                                     "fovInput",
                                     "nOptimizedViews",
                                     "fovPhysDisplay",
                                     "fovViewing"};
    // The configured filters are needed where the views are rendered with
    // them; stewart combines both.
    if (cfg.needsConfiguredFilters()) {
        keys.push_back("WideApertureFilter");
        keys.push_back("ChaiFilter");
    }
    // Only the videos are written without the files.
    if (cfg.writesFiles())
        keys.push_back("OutPath");
    // A display's calibration may give the display's field of view.
    if (cfg.fovPhysDisplayFromViewCone)
        std::erase(keys, std::string("fovPhysDisplay"));
    // Another RangeSpec text, the empty one included, takes the second branch and needs fInput and
    // fViewing directly.
    if (cfg.RangeSpec == "DepthRange") {
        keys.push_back("DepthRange");
        keys.push_back("fViewing_fInput");
    } else {
        keys.push_back("fInput");
        keys.push_back("fViewing");
    }
    if (cfg.Task != "FilterViews")
        keys.push_back("UseFilter");
    return keys;
}

// Seven significant digits keep messages short. The longest results, such as -1.234567e-308 with
// its 14 characters, fit the buffer well, and an infinity or a NaN prints as a word.
std::string printedNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.7g", value);
    return text;
}

// The display-ready outputs and the quilt and video inputs, judged without
// the stack.
std::string checkQuiltsAndPanel(const Configuration &cfg) {
    if (cfg.hasCameraVideos()) {
        if (cfg.cameraVideoDigits < 1 || cfg.cameraVideoDigits > 9)
            return "\"CameraVideos\" has " + std::to_string(cfg.cameraVideoDigits) +
                   " digits; the video numbers take 1 to 9";
        if (hasFramePlaceholder(cfg.cameraVideoPrefix) || hasFramePlaceholder(cfg.cameraVideoExtension))
            return "\"CameraVideos\" holds a frame placeholder; every video holds all the frames";
    }
    if (cfg.hasRailVideo()) {
        if (cfg.stackCount > 1024)
            return "\"RailVideo\" asks for " + std::to_string(cfg.stackCount) + " views; at most 1024 are picked";
        if (hasFramePlaceholder(cfg.railVideoFile))
            return "\"RailVideo\" " + cfg.railVideoFile +
                   " holds a frame placeholder, but a rail video is one still light field: its frames are its views";
        // Both at -1 means that no limits were given. One negative value beside a real one, such
        // as 5 and -1, enters the block and is refused as negative. Equal values pass and leave a
        // single frame.
        if (cfg.railFirst != -1 || cfg.railLast != -1) {
            if (cfg.railFirst < 0 || cfg.railLast < 0)
                return "\"RailVideo\" limits its frames to " + std::to_string(cfg.railFirst) + " to " +
                       std::to_string(cfg.railLast) + "; frames count from 0";
            if (cfg.railFirst > cfg.railLast)
                return "\"RailVideo\" limits its frames to " + std::to_string(cfg.railFirst) + " to " +
                       std::to_string(cfg.railLast) + "; the first must not come after the last";
        }
    }
    if (cfg.keysRead.count("RailViews")) {
        if (cfg.railViews != 0 && cfg.railViews != 1)
            return "\"RailViews\" is " + std::to_string(cfg.railViews) + "; it must be 0 or 1";
        if (cfg.railViews == 1 && !cfg.hasRailVideo())
            return "\"RailViews\" 1 writes the views of a \"RailVideo\", and none is given";
    }
    if (cfg.hasQuiltStack()) {
        if (cfg.quiltStackColumns < 1 || cfg.quiltStackRows < 1)
            return "\"QuiltStack\" has a grid of " + std::to_string(cfg.quiltStackColumns) + " x " +
                   std::to_string(cfg.quiltStackRows) + " tiles; both must be at least 1";
        // The cast widens the first factor, so the product is computed in 64 bits: 65536 x 65536
        // would not fit an int. For 8 x 6 tiles, 48 views pass and 49 are refused.
        if ((int64_t)cfg.stackCount > (int64_t)cfg.quiltStackColumns * cfg.quiltStackRows)
            return "\"QuiltStack\" asks for " + std::to_string(cfg.stackCount) + " views of a quilt of " +
                   std::to_string(cfg.quiltStackColumns) + " x " + std::to_string(cfg.quiltStackRows) + " tiles";
    }
    if (cfg.hasQuilt()) {
        // This must come before the size test below, which divides by both counts.
        if (cfg.quiltColumns < 1 || cfg.quiltRows < 1)
            return "\"Quilt\" has " + std::to_string(cfg.quiltColumns) + " x " + std::to_string(cfg.quiltRows) +
                   " tiles; both counts must be at least 1";
        // Whole-number division gives the tile size: 4096 pixels over 5 columns are tiles of 819,
        // while 7 pixels over 8 columns give 0 and are refused. A negative size gives 0 or less
        // and is refused too.
        if (cfg.quiltSized && (cfg.quiltWidth / cfg.quiltColumns < 1 || cfg.quiltHeight / cfg.quiltRows < 1))
            return "\"Quilt\" " + std::to_string(cfg.quiltColumns) + " x " + std::to_string(cfg.quiltRows) +
                   " tiles in " + std::to_string(cfg.quiltWidth) + " x " + std::to_string(cfg.quiltHeight) +
                   " pixels leave tiles of " + std::to_string(cfg.quiltWidth / cfg.quiltColumns) + " x " +
                   std::to_string(cfg.quiltHeight / cfg.quiltRows) + " pixels; each must be at least 1 x 1";
        // Every task hands over nOptimizedViews views.
        if ((int64_t)cfg.quiltColumns * cfg.quiltRows < (int64_t)cfg.nOptimizedViews)
            return "\"Quilt\" " + std::to_string(cfg.quiltColumns) + " x " + std::to_string(cfg.quiltRows) +
                   " has fewer tiles than the " + std::to_string(cfg.nOptimizedViews) + " views (nOptimizedViews)";
    }
    // A display calibration also counts as a panel, so its values must already be in the record at
    // this point. Otherwise the zero defaults would be refused here as a panel of 0 x 0 pixels.
    if (cfg.hasLenticularPanel()) {
        if (cfg.panelWidth < 1 || cfg.panelHeight < 1)
            return "\"LenticularPanel\" is " + std::to_string(cfg.panelWidth) + " x " +
                   std::to_string(cfg.panelHeight) + " pixels; both must be at least 1";
        // An infinite pitch passes the comparison with zero, so finiteness is tested as well. The
        // slope and center below may be zero or negative.
        if (!(std::isfinite(cfg.panelPitch) && cfg.panelPitch > 0.0))
            return "\"LenticularPanel\" has a pitch of " + printedNumber(cfg.panelPitch) +
                   "; it must be a positive number of sub-pixels";
        if (!std::isfinite(cfg.panelSlope) || !std::isfinite(cfg.panelCenter))
            return "\"LenticularPanel\" has a slope of " + printedNumber(cfg.panelSlope) + " and a center of " +
                   printedNumber(cfg.panelCenter) + "; both must be finite";
        // The flags are kept as integers so that a value such as 2 is refused here instead of
        // counting as true.
        auto flag = [](int v) { return v == 0 || v == 1; };
        if (!flag(cfg.panelInvert) || !flag(cfg.panelBgr))
            return "\"LenticularPanel\" has invert " + std::to_string(cfg.panelInvert) + " and bgr " +
                   std::to_string(cfg.panelBgr) + "; each must be 0 or 1";
    }
    return std::string();
}

} // namespace

// Returns the reader's slips first, in their order, then at most one warning about the task.
std::vector<std::string> configurationWarnings(const Configuration &cfg, const std::string &path) {
    std::vector<std::string> warnings = cfg.readerSlips;
    const std::vector<std::string> tasks = {"ShearedPerspectiveViews", "FilterViews"};
    // An unknown Task is legal and runs the default task, so a misspelt name would silently do
    // other work. The warning is given only when the text comes close to a real task name.
    if (cfg.isDefaultTask()) {
        std::vector<std::string> close = suggestions(cfg.Task, tasks);
        if (!close.empty()) {
            // A record made in code may hold a Task without a line number; the message then names
            // the path alone.
            auto line = cfg.keyLines.find("Task");
            std::string where = path + (line != cfg.keyLines.end() ? " line " + std::to_string(line->second) : "");
            warnings.push_back(where + ": Task \"" + cfg.Task + "\" is not a task; running the default task (did you mean \"" +
                               close[0] + "\"?)");
        }
    }
    return warnings;
}

// Returns a phrase that the caller sets after the folder's name, or an empty string when the
// folder will do. A failing stat gives the same phrase as a path that is not a folder, and a
// symbolic link to a folder is accepted because stat follows it.
std::string unwritableFolder(const std::string &folder) {
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "is not an existing folder";
    // Creating a file in a folder takes both write and search permission on it, hence the two
    // flags.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "is not writable";
    return std::string();
}

namespace {

// A key other than QuiltVideo is treated as the panel's video. The codec is settled first, because
// the quality range and the accepted extension both depend on it.
std::string checkVideo(const Configuration &cfg, const char *key, const VideoRequest &video) {
    std::string name = "\"" + std::string(key) + "\"";
    bool quilt = std::string(key) == "QuiltVideo";
    if (quilt && !cfg.hasQuilt())
        return name + " needs \"Quilt columns rows\", the layout of the quilts it holds";
    if (!quilt && !cfg.hasLenticularPanel())
        return name + " needs \"LenticularPanel\" (or \"DisplayCalibration\"), the panel whose images it holds";
    std::optional<VideoCodec> codec = VideoEncoding::codecNamed(video.codec);
    if (!codec)
        return name + " has the codec \"" + video.codec + "\"; accepted codecs are \"h264\", \"h265\", \"ffv1\"";
    // Both ends, 0 and 51, are accepted. The quality is not tested for ffv1.
    if (*codec != VideoCodec::Ffv1 && (video.quality < 0 || video.quality > 51))
        return name + " has the quality " + std::to_string(video.quality) + "; the CRF of " + video.codec +
               " runs from 0 to 51";
    if (video.name.empty())
        return name + " has an empty name";
    // The run adds the codec's own extension after the quilt's or panel's
    // suffix; another would name a file of one format after another.
    VideoEncoding encoding;
    // The codec must be set before the encoding is asked about extensions, since its answers are
    // for that codec.
    encoding.codec = *codec;
    std::string extension = VideoEncoding::knownExtension(video.name);
    if (!extension.empty() && !encoding.isOwnExtension(extension))
        return name + " " + video.name + " ends in \"" + extension + "\", but " + video.codec +
               " videos are written as \"" + encoding.extension() +
               "\" files: give the name without an extension, or with \"" + encoding.extension() + "\"";
    if (hasFramePlaceholder(video.name))
        return name + " " + video.name + " holds a frame placeholder, but one video holds every frame of the run: "
                                          "{first} and {last} name its frames";
    // A trial substitution with frames 0 to 0: the resulting name is thrown away, and only the
    // error text matters.
    std::string ignored, error;
    if (!substituteFrameRange(video.name, 0, 0, ignored, error))
        return name + " " + video.name + ": " + error;
    return std::string();
}

} // namespace

// Expects the display calibration, if one is named, to have been read into the record already.
// Returns at the first problem, so a file with several faults shows them one run at a time.
std::string checkConfiguration(const Configuration &cfg, const std::string &path) {
    std::string where = "Configuration file " + path + ": ";
    std::vector<std::string> inputs;
    // One input key is the normal case. None at all passes here and is caught by the required keys
    // below.
    for (const char *key : {"ImageStack", "QuiltStack", "CameraVideos", "RailVideo"})
        if (cfg.keysRead.count(key))
            inputs.push_back("\"" + std::string(key) + "\"");
    if (inputs.size() == 2)
        return where + "both " + inputs[0] + " and " + inputs[1] + " are given; the input is one of them";
    if (inputs.size() > 2)
        return where + listed(inputs) + " are all given; the input is one of them";
    // Presence is tested before values: an absent fovInput stays at 0 and would otherwise be
    // reported as an angle out of range.
    for (const std::string &key : requiredKeys(cfg))
        if (!cfg.keysRead.count(key))
            return where + "the key \"" + key + "\"" +
                   (key == "ImageStack" ? " (or \"QuiltStack\" or \"CameraVideos\")" : "") + " is missing" +
                   (key == "fovPhysDisplay" && cfg.hasDisplayCalibration()
                        ? ", and the display calibration " + cfg.displayCalibrationFile + " gives no \"viewCone\""
                        : "");
    // The set is sorted and the loop returns on its first entry, so the key named is the first in
    // byte order, capitals before small letters, not the first in the file.
    for (const std::string &key : cfg.malformedKeys) {
        if (key == "compressDepth")
            return where + "the values of \"compressDepth\" cannot be read (a count of at least 0, then that "
                           "many numbers)";
        if (key == "Quilt")
            return where + "the values of \"Quilt\" cannot be read (columns and rows, then optionally the "
                           "quilt's width and height in whole pixels)";
        return where + "the value of \"" + key + "\" cannot be read as a number";
    }
    // A half angle of 90 degrees or more has no tangent a view can be sized
    // by: 180 makes the views endless, 360 makes them vanish.
    const std::pair<const char *, float> angles[] = {
        {"fovInput", cfg.fovInput}, {"fovViewing", cfg.fovViewing}, {"fovPhysDisplay", cfg.fovPhysDisplay}};
    // The condition is written as a negated range so that a NaN, which fails both comparisons, is
    // refused. Angles of exactly 0 or 180 are refused as well. An angle given as auto is passed
    // over, because its value is derived rather than read.
    for (const auto &[key, degrees] : angles)
        if (!(degrees > 0.0f && degrees < 180.0f) && !cfg.isAuto(key)) {
            char value[32];
            std::snprintf(value, sizeof(value), "%.7g", (double)degrees);
            return where + "\"" + key + "\" is " + value + "; it must lie strictly between 0 and 180 degrees";
        }
    // Follows the same order of choice as the required keys, so the message names the input that
    // was actually read.
    const char *stackKey = cfg.hasQuiltStack()     ? "\"QuiltStack\""
                           : cfg.hasCameraVideos() ? "\"CameraVideos\""
                           : cfg.hasRailVideo()    ? "\"RailVideo\""
                                                   : "\"ImageStack\"";
    if (cfg.stackCount < 2)
        return where + stackKey + " asks for " + std::to_string(cfg.stackCount) + " views; at least 2 are needed";
    if (cfg.Task != "FilterViews" && !knownReconstruction(cfg.UseFilter))
        return where + "\"UseFilter\" is \"" + cfg.UseFilter + "\"; accepted values are " + kReconstructionNames;
    // A count of 0 is readable and so not malformed, but it leaves the list empty. An absent key
    // keeps the default list of one value and passes.
    if (cfg.isDefaultTask() && cfg.RangeSpec != "DepthRange" && cfg.compressDepth.empty())
        return where + "\"compressDepth\" is empty, so the default task would have no views to optimise";
    if (cfg.isAuto("fInput") && cfg.RangeSpec == "DepthRange")
        return where + "\"fInput auto\" cannot be used with \"RangeSpec DepthRange\", which derives fInput from the "
                       "depth range (use \"DepthRange auto\")";
    std::string display = checkQuiltsAndPanel(cfg);
    if (!display.empty())
        return where + display;
    // The tuples hold pointers, so the requests are not copied. A video that was not asked for is
    // skipped, as its empty codec would be refused.
    for (const auto &[key, video, wanted] : {std::tuple{"QuiltVideo", &cfg.quiltVideo, cfg.hasQuiltVideo()},
                                             std::tuple{"PanelVideo", &cfg.panelVideo, cfg.hasPanelVideo()}}) {
        std::string problem = wanted ? checkVideo(cfg, key, *video) : std::string();
        if (!problem.empty())
            return where + problem;
    }
    // writesFiles takes a nonzero value as yes, so 2 is refused here before that answer is used.
    if (cfg.writeViews != 0 && cfg.writeViews != 1)
        return where + "\"WriteViews\" is " + std::to_string(cfg.writeViews) + "; it must be 0 or 1";
    if (!cfg.writesFiles()) {
        if (!cfg.hasVideo())
            return where + "\"WriteViews\" 0 writes no file, and no \"QuiltVideo\" or \"PanelVideo\" is asked for: "
                           "the run would write nothing";
        // Nothing goes into OutPath.
        return std::string();
    }
    // A frame's folder is made when the frame starts.
    if (hasFramePlaceholder(cfg.OutPath))
        return std::string();
    // The disk is consulted last, once the settings themselves have passed.
    std::string why = unwritableFolder(cfg.OutPath);
    if (!why.empty())
        return where + "\"OutPath\" " + cfg.OutPath + " " + why;
    return std::string();
}

} // namespace lfprep
