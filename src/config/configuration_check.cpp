#include "config/configuration_check.h"

#include "config/frame_placeholder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace lfprep {

const char *const kReconstructionNames = "\"bilinear\", \"display_prefilter\", \"stewart\", \"chai\", \"wide_aperture\"";

bool knownReconstruction(const std::string &u) {
    return u == "bilinear" || u == "display_prefilter" || u == "stewart" || u == "chai" || u == "wide_aperture";
}

namespace {

std::vector<std::string> requiredKeys(const Configuration &cfg) {
    // The filter design runs on every pass, whatever UseFilter says, so both
    // configured filters are always needed.
    std::vector<std::string> keys = {cfg.hasQuiltStack() ? "QuiltStack" : "ImageStack",
                                     "OutPath",
                                     "fovInput",
                                     "nOptimizedViews",
                                     "fovPhysDisplay",
                                     "fovViewing",
                                     "WideApertureFilter",
                                     "ChaiFilter"};
    // A display's calibration may give the display's field of view.
    if (cfg.fovPhysDisplayFromViewCone)
        std::erase(keys, std::string("fovPhysDisplay"));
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

std::string printedNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.7g", value);
    return text;
}

// The display-ready outputs and the quilt input, judged without the stack.
std::string checkQuiltsAndPanel(const Configuration &cfg) {
    if (cfg.hasQuiltStack()) {
        if (cfg.quiltStackColumns < 1 || cfg.quiltStackRows < 1)
            return "\"QuiltStack\" has a grid of " + std::to_string(cfg.quiltStackColumns) + " x " +
                   std::to_string(cfg.quiltStackRows) + " tiles; both must be at least 1";
        if ((int64_t)cfg.stackCount > (int64_t)cfg.quiltStackColumns * cfg.quiltStackRows)
            return "\"QuiltStack\" asks for " + std::to_string(cfg.stackCount) + " views of a quilt of " +
                   std::to_string(cfg.quiltStackColumns) + " x " + std::to_string(cfg.quiltStackRows) + " tiles";
    }
    if (cfg.hasQuilt()) {
        if (cfg.quiltColumns < 1 || cfg.quiltRows < 1)
            return "\"Quilt\" has " + std::to_string(cfg.quiltColumns) + " x " + std::to_string(cfg.quiltRows) +
                   " tiles; both counts must be at least 1";
        // Every task hands over nOptimizedViews views.
        if ((int64_t)cfg.quiltColumns * cfg.quiltRows < (int64_t)cfg.nOptimizedViews)
            return "\"Quilt\" " + std::to_string(cfg.quiltColumns) + " x " + std::to_string(cfg.quiltRows) +
                   " has fewer tiles than the " + std::to_string(cfg.nOptimizedViews) + " views (nOptimizedViews)";
    }
    if (cfg.hasLenticularPanel()) {
        if (cfg.panelWidth < 1 || cfg.panelHeight < 1)
            return "\"LenticularPanel\" is " + std::to_string(cfg.panelWidth) + " x " +
                   std::to_string(cfg.panelHeight) + " pixels; both must be at least 1";
        if (!(std::isfinite(cfg.panelPitch) && cfg.panelPitch > 0.0))
            return "\"LenticularPanel\" has a pitch of " + printedNumber(cfg.panelPitch) +
                   "; it must be a positive number of sub-pixels";
        if (!std::isfinite(cfg.panelSlope) || !std::isfinite(cfg.panelCenter))
            return "\"LenticularPanel\" has a slope of " + printedNumber(cfg.panelSlope) + " and a center of " +
                   printedNumber(cfg.panelCenter) + "; both must be finite";
        auto flag = [](int v) { return v == 0 || v == 1; };
        if (!flag(cfg.panelInvert) || !flag(cfg.panelBgr))
            return "\"LenticularPanel\" has invert " + std::to_string(cfg.panelInvert) + " and bgr " +
                   std::to_string(cfg.panelBgr) + "; each must be 0 or 1";
    }
    return std::string();
}

} // namespace

std::string checkConfiguration(const Configuration &cfg, const std::string &path) {
    std::string where = "Configuration file " + path + ": ";
    if (cfg.hasQuiltStack() && cfg.keysRead.count("ImageStack"))
        return where + "both \"ImageStack\" and \"QuiltStack\" are given; the input is one or the other";
    for (const std::string &key : requiredKeys(cfg))
        if (!cfg.keysRead.count(key))
            return where + "the key \"" + key + "\"" + (key == "ImageStack" ? " (or \"QuiltStack\")" : "") +
                   " is missing" +
                   (key == "fovPhysDisplay" && cfg.hasDisplayCalibration()
                        ? ", and the display calibration " + cfg.displayCalibrationFile + " gives no \"viewCone\""
                        : "");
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
    for (const auto &[key, degrees] : angles)
        if (!(degrees > 0.0f && degrees < 180.0f)) {
            char value[32];
            std::snprintf(value, sizeof(value), "%.7g", (double)degrees);
            return where + "\"" + key + "\" is " + value + "; it must lie strictly between 0 and 180 degrees";
        }
    const char *stackKey = cfg.hasQuiltStack() ? "\"QuiltStack\"" : "\"ImageStack\"";
    if (cfg.stackCount < 2)
        return where + stackKey + " asks for " + std::to_string(cfg.stackCount) + " views; at least 2 are needed";
    if (cfg.Task != "FilterViews" && !knownReconstruction(cfg.UseFilter))
        return where + "\"UseFilter\" is \"" + cfg.UseFilter + "\"; accepted values are " + kReconstructionNames;
    if (cfg.isDefaultTask() && cfg.RangeSpec != "DepthRange" && cfg.compressDepth.empty())
        return where + "\"compressDepth\" is empty, so the default task would have no views to optimise";
    std::string display = checkQuiltsAndPanel(cfg);
    if (!display.empty())
        return where + display;
    // A frame's folder is made when the frame starts.
    if (hasFramePlaceholder(cfg.OutPath))
        return std::string();
    struct stat info;
    if (stat(cfg.OutPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return where + "\"OutPath\" " + cfg.OutPath + " is not an existing folder";
    if (access(cfg.OutPath.c_str(), W_OK | X_OK) != 0)
        return where + "\"OutPath\" " + cfg.OutPath + " is not writable";
    return std::string();
}

} // namespace lfprep
