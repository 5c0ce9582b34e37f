/*
 * Decides whether a configuration that has been read can be run, and returns the first problem
 * found as a message, or an empty string when there is none. Missing keys are looked for first and
 * unreadable values next, so the angle tests after them work on values the file gave. The output
 * folder comes last, as the one test that asks the file system.
 */
#include "driver/configuration_check.h"

#include "driver/frame_placeholder.h"
#include "driver/view_generation.h"

#include <cstdio>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace lfprep {

namespace {

std::vector<std::string> requiredKeys(const Configuration &cfg) {
    // The filter design runs on every pass, whatever UseFilter says, so both
    // configured filters are always needed.
    std::vector<std::string> keys = {"ImageStack",     "OutPath",    "fovInput",           "nOptimizedViews",
                                     "fovPhysDisplay", "fovViewing", "WideApertureFilter", "ChaiFilter"};
    // Any RangeSpec other than DepthRange, even a misspelt one, asks for fInput and fViewing.
    if (cfg.RangeSpec == "DepthRange") {
        keys.push_back("DepthRange");
        keys.push_back("fViewing_fInput");
    } else {
        keys.push_back("fInput");
        keys.push_back("fViewing");
    }
    // checkConfiguration leaves out its test of UseFilter's value for the same task; the two
    // conditions must change together.
    if (cfg.Task != "FilterViews")
        keys.push_back("UseFilter");
    return keys;
}

} // namespace

std::string checkConfiguration(const Configuration &cfg, const std::string &path) {
    std::string where = "Configuration file " + path + ": ";
    for (const std::string &key : requiredKeys(cfg))
        if (!cfg.keysRead.count(key))
            return where + "the key \"" + key + "\" is missing";
    for (const std::string &key : cfg.malformedKeys) {
        if (key == "compressDepth")
            return where + "the values of \"compressDepth\" cannot be read (a count of at least 0, then that "
                           "many numbers)";
        return where + "the value of \"" + key + "\" cannot be read as a number";
    }
    // A half angle of 90 degrees or more has no tangent a view can be sized
    // by: 180 makes the views endless, 360 makes them vanish.
    const std::pair<const char *, float> angles[] = {
        {"fovInput", cfg.fovInput}, {"fovViewing", cfg.fovViewing}, {"fovPhysDisplay", cfg.fovPhysDisplay}};
    // Written as a negated range so that NaN, which fails both comparisons, is refused too;
    // testing for <= 0 or >= 180 would let it through.
    for (const auto &[key, degrees] : angles)
        if (!(degrees > 0.0f && degrees < 180.0f)) {
            char value[32];
            std::snprintf(value, sizeof(value), "%.7g", (double)degrees);
            return where + "\"" + key + "\" is " + value + "; it must lie strictly between 0 and 180 degrees";
        }
    if (cfg.stackCount < 2)
        return where + "\"ImageStack\" asks for " + std::to_string(cfg.stackCount) + " views; at least 2 are needed";
    if (cfg.Task != "FilterViews" && !knownReconstruction(cfg.UseFilter))
        return where + "\"UseFilter\" is \"" + cfg.UseFilter + "\"; accepted values are " + kReconstructionNames;
    if (cfg.isDefaultTask() && cfg.RangeSpec != "DepthRange" && cfg.compressDepth.empty())
        return where + "\"compressDepth\" is empty, so the default task would have no views to optimise";
    // A frame's folder is made when the frame starts.
    if (hasFramePlaceholder(cfg.OutPath))
        return std::string();
    // Only tests of the folder belong from here on: with a frame placeholder in OutPath the
    // function has already returned.
    struct stat info;
    if (stat(cfg.OutPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return where + "\"OutPath\" " + cfg.OutPath + " is not an existing folder";
    // Creating a file in a folder takes search permission as well as write permission.
    if (access(cfg.OutPath.c_str(), W_OK | X_OK) != 0)
        return where + "\"OutPath\" " + cfg.OutPath + " is not writable";
    return std::string();
}

} // namespace lfprep
