// A display's calibration file in a run: it stands for the LenticularPanel
// entry it converts to and, where the configuration does not set
// fovPhysDisplay, for that entry too; what it gives is said once, before
// anything is loaded, and a file that cannot be used stops the run first.
#include "images_fixture.h"

#include "display/display_calibration.h"

#include <cstdio>
#include <string>

namespace lftest::images {
namespace {

std::string printed(const char *format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

struct CalibrationCase {
    const char *name;
    std::string json;      // the calibration file
    bool configuredFov;    // whether the configuration sets fovPhysDisplay (8 degrees)
    double fovPhysDisplay; // what the run takes
};

void PrintTo(const CalibrationCase &c, std::ostream *out) { *out << c.name; }

class DisplayCalibrationRun : public testing::TestWithParam<CalibrationCase> {};

// A run with the calibration writes, file for file and byte for byte, what
// a run with the converted LenticularPanel entry (at %.17g, every bit of
// the panel's doubles) and the fovPhysDisplay it takes writes; its output
// is the same but for the one line that says what the file gave.
TEST_P(DisplayCalibrationRun, EqualsTheRunWithTheConvertedPanelEntry) {
    const CalibrationCase &c = GetParam();
    auto scene = makeScene(std::string("calibration-") + c.name, "--views 17 --width 64 --height 48 --depths 12,4");
    ASSERT_FALSE(scene->files.empty());
    TempDir withFile(std::string("calibration-file-") + c.name), withEntry(std::string("calibration-entry-") + c.name);
    writeFile(withFile / "display.json", c.json);

    lfprep::DisplayCalibration calibration;
    std::string error;
    ASSERT_TRUE(lfprep::DisplayCalibration::read((withFile / "display.json").string(), calibration, error)) << error;

    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = scene->views();
    settings.fovPhysDisplay = c.fovPhysDisplay;
    ASSERT_TRUE(settings.coversEveryRay());
    settings.writeFovPhysDisplay = c.configuredFov;
    settings.extra = "DisplayCalibration display.json\n";
    CommandResult fromFile = runLfprep(withFile, settings);
    ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.output;

    settings.writeFovPhysDisplay = false;
    settings.extra = printed("LenticularPanel %d %d %.17g %.17g %.17g %d %d\nfovPhysDisplay %.17g\n",
                             calibration.width, calibration.height, calibration.pitch, calibration.slope,
                             calibration.center, calibration.invert ? 1 : 0, calibration.bgr ? 1 : 0,
                             c.fovPhysDisplay);
    CommandResult fromEntry = runLfprep(withEntry, settings);
    ASSERT_EQ(fromEntry.exitStatus, 0) << fromEntry.output;

    std::string line = printed("Display calibration display.json: panel %d x %d, pitch %.6g, slope %.6g, "
                               "center %.6g, invert %d, bgr %d; fovPhysDisplay %.6g %s\n",
                               calibration.width, calibration.height, calibration.pitch, calibration.slope,
                               calibration.center, calibration.invert ? 1 : 0, calibration.bgr ? 1 : 0,
                               c.fovPhysDisplay, c.configuredFov ? "from the configuration" : "from viewCone");
    // A panel typed in that stretches the views more than twice is warned
    // of; the panel a display's calibration gives is the display's own.
    std::string entryOutput = fromEntry.output;
    size_t stretch = entryOutput.find("Warning: \"LenticularPanel\"");
    if (stretch != std::string::npos)
        entryOutput.erase(stretch, entryOutput.find('\n', stretch) + 1 - stretch);
    EXPECT_EQ(fromFile.output, line + entryOutput);

    std::map<std::string, std::string> a = filesUnder(withFile.path()), b = filesUnder(withEntry.path());
    EXPECT_TRUE(a.count(printed("out/panel_%dx%d.png", calibration.width, calibration.height)));
    a.erase("display.json");
    for (const auto &[name, bytes] : b) {
        auto other = a.find(name);
        ASSERT_NE(other, a.end()) << name << " is missing from the run with the calibration";
        EXPECT_TRUE(other->second == bytes) << name << " differs";
    }
    EXPECT_EQ(a.size(), b.size());
}

INSTANTIATE_TEST_SUITE_P(
    Calibrations, DisplayCalibrationRun,
    testing::Values(
        CalibrationCase{"portrait_view_cone",
                        R"({"pitch": {"value": 52.6}, "slope": {"value": -7.0}, "center": {"value": 0.5},
                            "DPI": {"value": 324}, "screenW": {"value": 96}, "screenH": {"value": 128},
                            "viewCone": {"value": 6.5}, "invView": {"value": 1}})",
                        false, 6.5},
        // The configuration's fovPhysDisplay wins over a view cone that
        // would leave display rays without a camera.
        CalibrationCase{"landscape_flipped_configured",
                        R"({"pitch": 49.83, "slope": 5.21, "center": -0.23, "DPI": 338, "screenW": 160,
                            "screenH": 90, "viewCone": 40, "invView": 0, "flipImageX": 1})",
                        true, 8.0}),
    [](const testing::TestParamInfo<CalibrationCase> &info) { return std::string(info.param.name); });

struct CalibrationErrorCase {
    const char *name;
    std::string json;  // display.json; empty: no file
    std::string extra; // further configuration entries
    bool configuredFov;
    std::string message;
};

void PrintTo(const CalibrationErrorCase &c, std::ostream *out) { *out << c.name; }

class DisplayCalibrationErrors : public testing::TestWithParam<CalibrationErrorCase> {};

const char *const kPortrait = R"({"pitch": 52.6, "slope": -7.0, "center": 0.5, "DPI": 324, "screenW": 96,
                                 "screenH": 128)";

// The one message, alone on standard output before anything is loaded,
// status 1, and nothing written.
TEST_P(DisplayCalibrationErrors, StopTheRunBeforeItLoadsAnything) {
    const CalibrationErrorCase &c = GetParam();
    auto scene = makeScene(std::string("calibration-error-") + c.name, "--views 6 --width 32 --height 16 --depths 12,4");
    ASSERT_FALSE(scene->files.empty());
    TempDir work(std::string("calibration-error-run-") + c.name);
    if (!c.json.empty())
        writeFile(work / "display.json", c.json);
    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = scene->views();
    settings.writeFovPhysDisplay = c.configuredFov;
    settings.extra = "DisplayCalibration display.json\n" + c.extra;
    CommandResult run = runLfprep(work, settings);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_EQ(run.output, c.message + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(work / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayCalibrationErrors,
    testing::Values(
        CalibrationErrorCase{"no_file", "", "", true, "Display calibration display.json: no such file"},
        CalibrationErrorCase{"a_field_that_is_no_number", std::string(kPortrait) + R"(, "invView": "yes"})", "", true,
                             "Display calibration display.json: the field \"invView\" is not a number nor an "
                             "object {\"value\": number}"},
        CalibrationErrorCase{"a_view_cone_of_200", std::string(kPortrait) + R"(, "viewCone": 200})", "", true,
                             "Display calibration display.json: \"viewCone\" is 200; it must lie strictly between 0 "
                             "and 180 degrees"},
        CalibrationErrorCase{"no_field_of_view_at_all", std::string(kPortrait) + "}", "", false,
                             "Configuration file run.cfg: the key \"fovPhysDisplay\" is missing, and the display "
                             "calibration display.json gives no \"viewCone\""},
        CalibrationErrorCase{"two_panels", std::string(kPortrait) + "}", "LenticularPanel 96 128 5.3 0.1 0 1 0\n",
                             true,
                             "Configuration file run.cfg: both \"LenticularPanel\" and \"DisplayCalibration\" are "
                             "given; the panel would be defined twice"}),
    [](const testing::TestParamInfo<CalibrationErrorCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace lftest::images
