// checkConfiguration: every configuration that cannot run is named by one
// message with the file and the key, before anything is loaded.
#include "config/configuration_check.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lfprep {
namespace {

using lftest::TempDir;

// A configuration as its lines, keyed by keyword so that a case can drop or
// replace one entry.
using Lines = std::map<std::string, std::string>;

// Starts from one configuration that passes, changes a few entries per case, writes the result to
// a real file and expects checkConfiguration either to return an empty message or to name the file
// and the offending key. The case tables go through runCases, which builds the lines and hands
// them to check for writing, reading and checking. Two tests work without a table: one needs a
// folder with changed permissions, the other a configuration that was never read. The last test
// calls knownReconstruction directly.
Lines validLines(const std::string &outPath) {
    // Other cases lean on these values. The 8 optimized views decide which Quilt grids are large
    // enough, and display_prefilter is a UseFilter that needs neither configured filter, so those
    // two entries can be dropped without an error. Task and RangeSpec are left out, so the base
    // exercises the defaults. A change here can turn a case elsewhere into a test of something
    // else.
    return {
        {"ImageStack", "views/cam_ 16 1 0 1.0 0 3"},
        {"fovInput", "30"},
        {"fInput", "1.0"},
        {"nOptimizedViews", "8"},
        {"fovPhysDisplay", "20"},
        {"fovViewing", "30"},
        {"fViewing", "2.0"},
        {"WideApertureFilter", "1 0 0 1 0.2"},
        {"ChaiFilter", "1 0 0 1 0.1"},
        {"UseFilter", "display_prefilter"},
        {"OutPath", outPath},
    };
}

// Writes each entry as key, one space, value and newline, so spaces inside a value reach the file
// unchanged: "chai " becomes a line ending in a blank, which the exact-comparison cases depend on.
// Entries come out in the map's sorted order, not in the order validLines lists them. The path
// that was written is also passed to checkConfiguration, which lets the caller look for it in the
// message.
std::string check(const TempDir &dir, const Lines &lines, const std::string &name = "run.cfg") {
    std::string text;
    for (const auto &[key, value] : lines)
        text += key + " " + value + "\n";
    auto path = dir / name;
    lftest::writeFile(path, text);
    Configuration cfg;
    // Reading has to succeed even for bad values such as "one" for fInput; refusing them is left
    // to checkConfiguration. EXPECT is used because the ASSERT macros return without a value and
    // would not compile in a function that returns a string.
    EXPECT_TRUE(readConfiguration(path.string(), cfg));
    return checkConfiguration(cfg, path.string());
}

// One change to the base configuration and the outcome it must have. The name and key are borrowed
// pointers, so whatever they point to must outlive the runCases call.
struct Case {
    const char *name;
    // Removed before the entries of set are applied, so a key listed in both ends up present with
    // the new value.
    std::vector<std::string> drop;
    Lines set;
    const char *key; // the key the message must name; nullptr when the configuration is valid
};

// Builds every case afresh from validLines, so no change leaks from one case into the next. All
// cases share one temporary folder and one output folder.
void runCases(const std::vector<Case> &cases) {
    TempDir dir("config-check");
    std::string out = (dir / "out").string();
    // The base OutPath must exist, or the valid cases would fail with a message about OutPath.
    std::filesystem::create_directory(out);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        Lines lines = validLines(out);
        for (const std::string &key : c.drop)
            lines.erase(key);
        for (const auto &[key, value] : c.set)
            lines[key] = value;
        // Numbering the files gives each case a path of its own: the fourth case is written to
        // case3.cfg, and its message must contain exactly that path.
        std::string name = "case" + std::to_string(i) + ".cfg";
        std::string message = check(dir, lines, name);
        // A valid case ends here. Going on would build a std::string from a null pointer, which is
        // undefined.
        if (!c.key) {
            EXPECT_EQ(message, "") << c.name;
            continue;
        }
        EXPECT_NE(message.find((dir / name).string()), std::string::npos) << c.name << ": " << message;
        // The quotes are part of the search. Without them, a message about "fViewing_fInput" would
        // also satisfy a case that expects "fInput".
        EXPECT_NE(message.find(std::string("\"") + c.key + "\""), std::string::npos) << c.name << ": " << message;
        // Even a newline at the very end of the message fails this.
        EXPECT_EQ(message.find('\n'), std::string::npos) << c.name << ": one line, " << message;
    }
}

// Drops each key of the base configuration in turn, one per case, and expects that same key to be
// named. The two filter keys also switch UseFilter to stewart, since under the base's
// display_prefilter their absence is no error.
TEST(CheckConfiguration, EveryNeededKeyMissingIsNamed) {
    std::vector<Case> cases;
    // The cases keep c_str() pointers into these strings, both as label and as expected key, so
    // the strings must stay alive and unchanged until runCases returns. The loop takes each key by
    // reference for the same reason: a copy per iteration would leave the pointers dangling.
    static const std::vector<std::string> needed = {"ImageStack",         "OutPath",    "fovInput",
                                                    "nOptimizedViews",    "fovPhysDisplay", "fovViewing",
                                                    "WideApertureFilter", "ChaiFilter", "fInput",
                                                    "fViewing",           "UseFilter"};
    // The configured filters are needed where the views are rendered with them.
    for (const std::string &key : needed)
        cases.push_back({key.c_str(), {key},
                         key == "WideApertureFilter" || key == "ChaiFilter" ? Lines{{"UseFilter", "stewart"}} : Lines{},
                         key.c_str()});
    runCases(cases);
}

// Covers keys whose need depends on other entries: the filters on UseFilter, UseFilter on Task,
// the focal entries on RangeSpec, and ImageStack on the two other view sources. Dropping a key and
// expecting no message shows it is optional in that setting; expecting its name shows it is still
// required.
TEST(CheckConfiguration, NeededKeysDependOnTaskAndRangeSpec) {
    // Task and RangeSpec are compared exactly: "DepthRange " with a trailing blank does not select
    // that mode, so the dropped fInput is reported. Of two view sources given together, the
    // message names QuiltStack over ImageStack, and CameraVideos over either. A QuiltStack needs a
    // tile per view: 4 by 4 holds 16 views, while 4 by 3 gives 12 and is refused.
    runCases({
        {"the valid base", {}, {}, nullptr},
        {"the optional keys may be missing", {}, {{"Task", ""}}, nullptr},
        {"the display prefilter needs no configured filter", {"WideApertureFilter", "ChaiFilter"}, {}, nullptr},
        {"bilinear needs no configured filter", {"WideApertureFilter", "ChaiFilter"}, {{"UseFilter", "bilinear"}},
         nullptr},
        {"FilterViews needs no configured filter", {"WideApertureFilter", "ChaiFilter", "UseFilter"},
         {{"Task", "FilterViews"}}, nullptr},
        {"chai needs ChaiFilter", {"ChaiFilter"}, {{"UseFilter", "chai"}}, "ChaiFilter"},
        {"wide_aperture needs WideApertureFilter", {"WideApertureFilter"}, {{"UseFilter", "wide_aperture"}},
         "WideApertureFilter"},
        {"DepthRange needs no fInput and fViewing", {"fInput", "fViewing"},
         {{"RangeSpec", "DepthRange"}, {"DepthRange", "2 6"}, {"fViewing_fInput", "1.5"}}, nullptr},
        {"DepthRange needs DepthRange", {"fInput", "fViewing"},
         {{"RangeSpec", "DepthRange"}, {"fViewing_fInput", "1.5"}}, "DepthRange"},
        {"DepthRange needs fViewing_fInput", {}, {{"RangeSpec", "DepthRange"}, {"DepthRange", "2 6"}},
         "fViewing_fInput"},
        {"a RangeSpec with a trailing space is no DepthRange", {"fInput"},
         {{"RangeSpec", "DepthRange "}, {"DepthRange", "2 6"}, {"fViewing_fInput", "1.5"}}, "fInput"},
        {"without DepthRange fViewing is needed", {"fViewing"}, {{"DepthRange", "2 6"}, {"fViewing_fInput", "1.5"}},
         "fViewing"},
        {"FilterViews needs no UseFilter", {"UseFilter"}, {{"Task", "FilterViews"}}, nullptr},
        {"FilterViews ignores an unknown UseFilter", {}, {{"Task", "FilterViews"}, {"UseFilter", "blurry"}}, nullptr},
        {"ShearedPerspectiveViews needs UseFilter", {"UseFilter"}, {{"Task", "ShearedPerspectiveViews"}},
         "UseFilter"},
        {"a FilterViews task with a trailing space is the default task", {"UseFilter"}, {{"Task", "FilterViews "}},
         "UseFilter"},
        {"QuiltStack stands in for ImageStack", {"ImageStack"}, {{"QuiltStack", "q.png 4 4 16"}}, nullptr},
        {"ImageStack and QuiltStack are one or the other", {}, {{"QuiltStack", "q.png 4 4 16"}}, "QuiltStack"},
        {"a QuiltStack of fewer tiles than views", {"ImageStack"}, {{"QuiltStack", "q.png 4 3 16"}}, "QuiltStack"},
        {"a QuiltStack of one view", {"ImageStack"}, {{"QuiltStack", "q.png 4 4 1"}}, "QuiltStack"},
        {"a QuiltStack grid of 0 columns", {"ImageStack"}, {{"QuiltStack", "q.png 0 4 16"}}, "QuiltStack"},
        {"CameraVideos stands in for ImageStack", {"ImageStack"}, {{"CameraVideos", "cams/cam_ 16 1 0 2 .mp4"}},
         nullptr},
        {"ImageStack and CameraVideos are one or the other", {}, {{"CameraVideos", "cams/cam_ 16 1 0 2 .mp4"}},
         "CameraVideos"},
        {"QuiltStack and CameraVideos are one or the other", {"ImageStack"},
         {{"QuiltStack", "q.png 4 4 16"}, {"CameraVideos", "cams/cam_ 16 1 0 2 .mp4"}}, "CameraVideos"},
        {"CameraVideos of one view", {"ImageStack"}, {{"CameraVideos", "cams/cam_ 1 1 0 2 .mp4"}}, "CameraVideos"},
        {"CameraVideos numbers of 0 digits", {"ImageStack"}, {{"CameraVideos", "cams/cam_ 16 1 0 0 .mp4"}},
         "CameraVideos"},
        {"CameraVideos numbers of 10 digits", {"ImageStack"}, {{"CameraVideos", "cams/cam_ 16 1 0 10 .mp4"}},
         "CameraVideos"},
        {"CameraVideos without an extension", {"ImageStack"}, {{"CameraVideos", "cams/cam_ 16 1 0 2"}},
         "CameraVideos"},
        {"CameraVideos with a frame placeholder", {"ImageStack"}, {{"CameraVideos", "cams/{frame}_ 16 1 0 2 .mp4"}},
         "CameraVideos"},
    });
}

// Here the keys are present and their values decide. Accepted values sit beside refused ones to
// mark where the limit lies, so a change to a rule should move both sides.
TEST(CheckConfiguration, UnusableValuesAreNamed) {
    // Quilt is measured against the base's 8 views: 4 by 2 gives 8 tiles and passes, 7 by 1 gives
    // 7 and fails. With a size, each tile needs at least one pixel: 7 by 3 pixels over 4 columns
    // and 2 rows leaves whole tiles of 1 by 1, but 3 pixels cannot cover 4 columns. Text after a
    // number is tolerated in "30deg", whereas "4096x4096" does not supply the two separate numbers
    // a size needs.
    runCases({
        {"a number that cannot be read", {}, {{"fInput", "one"}}, "fInput"},
        {"a filter slope missing", {}, {{"ChaiFilter", "1 0 0 1 x"}}, "ChaiFilter"},
        {"an ImageStack count that is not a number", {}, {{"ImageStack", "views/cam_ many 1 0 1.0 0 3"}},
         "ImageStack"},
        {"a negative compressDepth count", {}, {{"compressDepth", "-1 0.5"}}, "compressDepth"},
        {"a compressDepth value missing", {}, {{"compressDepth", "2 0.5 x"}}, "compressDepth"},
        {"an ImageStack count of 0", {}, {{"ImageStack", "views/cam_ 0 1 0 1.0 0 3"}}, "ImageStack"},
        {"an unknown UseFilter", {}, {{"UseFilter", "gaussian"}}, "UseFilter"},
        {"UseFilter compares exactly: case", {}, {{"UseFilter", "Bilinear"}}, "UseFilter"},
        {"UseFilter compares exactly: trailing space", {}, {{"UseFilter", "chai "}}, "UseFilter"},
        {"UseFilter compares exactly: leading space", {}, {{"UseFilter", " stewart"}}, "UseFilter"},
        {"an empty compressDepth for the default task", {}, {{"compressDepth", "0"}}, "compressDepth"},
        {"an empty compressDepth is fine for ShearedPerspectiveViews", {},
         {{"compressDepth", "0"}, {"Task", "ShearedPerspectiveViews"}}, nullptr},
        {"an empty compressDepth is fine for FilterViews", {}, {{"compressDepth", "0"}, {"Task", "FilterViews"}},
         nullptr},
        {"an empty compressDepth is replaced under DepthRange", {},
         {{"compressDepth", "0"}, {"RangeSpec", "DepthRange"}, {"DepthRange", "2 6"}, {"fViewing_fInput", "1.5"}},
         nullptr},
        {"an OutPath that does not exist", {}, {{"OutPath", "/nonexistent-folder/for/sure"}}, "OutPath"},
        {"an OutPath that is a file", {}, {{"OutPath", "/etc/hostname"}}, "OutPath"},
        {"an OutPath with a trailing space", {}, {{"OutPath", "/tmp "}}, "OutPath"},
        {"a fraction for an integer key reads its whole part", {}, {{"nOptimizedViews", "8.7"}}, nullptr},
        {"a unit after a number is ignored", {}, {{"fovInput", "30deg"}, {"fovViewing", "30 degrees"}}, nullptr},
        {"every reconstruction name is accepted: bilinear", {}, {{"UseFilter", "bilinear"}}, nullptr},
        {"every reconstruction name is accepted: stewart", {}, {{"UseFilter", "stewart"}}, nullptr},
        {"every reconstruction name is accepted: chai", {}, {{"UseFilter", "chai"}}, nullptr},
        {"every reconstruction name is accepted: wide_aperture", {}, {{"UseFilter", "wide_aperture"}}, nullptr},
        {"a quilt with a tile for every view", {}, {{"Quilt", "4 2"}}, nullptr},
        {"a quilt with fewer tiles than views", {}, {{"Quilt", "7 1"}}, "Quilt"},
        {"a quilt of 0 rows", {}, {{"Quilt", "8 0"}}, "Quilt"},
        {"a quilt size that is not a number", {}, {{"Quilt", "8 x"}}, "Quilt"},
        {"a quilt of its own size", {}, {{"Quilt", "4 2 4096 4096"}}, nullptr},
        {"a quilt of one-pixel tiles", {}, {{"Quilt", "4 2 7 3"}}, nullptr},
        {"a quilt too narrow for its columns", {}, {{"Quilt", "4 2 3 100"}}, "Quilt"},
        {"a quilt of no height", {}, {{"Quilt", "4 2 100 0"}}, "Quilt"},
        {"a quilt size written as one word", {}, {{"Quilt", "4 2 4096x4096"}}, "Quilt"},
        {"the worked panel", {}, {{"LenticularPanel", "3840 2160 5.3 0.1666667 0 1 0"}}, nullptr},
        {"a panel of no pixels", {}, {{"LenticularPanel", "0 2160 5.3 0.1666667 0 1 0"}}, "LenticularPanel"},
        {"a panel pitch of 0", {}, {{"LenticularPanel", "3840 2160 0 0.1666667 0 1 0"}}, "LenticularPanel"},
        {"a negative panel pitch", {}, {{"LenticularPanel", "3840 2160 -5.3 0.1666667 0 1 0"}}, "LenticularPanel"},
        {"an infinite panel slope", {}, {{"LenticularPanel", "3840 2160 5.3 inf 0 1 0"}}, "LenticularPanel"},
        {"a bgr that is not 0 or 1", {}, {{"LenticularPanel", "3840 2160 5.3 0.1666667 0 1 2"}}, "LenticularPanel"},
        {"a panel slope that is not a number", {}, {{"LenticularPanel", "3840 2160 5.3 steep 0 1 0"}},
         "LenticularPanel"},
    });
}

// Checks the video entries together with the image each one is made from, then how WriteViews
// changes the need for OutPath. With WriteViews 0 a video must be configured, and OutPath may then
// be missing or point nowhere; without that entry OutPath is required even when a video is set.
TEST(CheckConfiguration, VideosAndWriteViews) {
    // The quality is limited by codec: 52 is refused for h265 and -1 for h264, while ffv1 accepts
    // 99 because it ignores the value. Names may use {first} and {last:05}, but {frame} is
    // refused.
    runCases({
        {"a quilt video", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "v/q_{first}-{last:05} h264 18 25"}}, nullptr},
        {"a panel video", {}, {{"LenticularPanel", "64 48 5.3 0.1666667 0 1 0"}, {"PanelVideo", "p ffv1 0 0"}},
         nullptr},
        {"a quilt video needs the quilt", {}, {{"QuiltVideo", "q h264 18 25"}}, "QuiltVideo"},
        {"a panel video needs the panel", {}, {{"Quilt", "4 2"}, {"PanelVideo", "p h264 18 25"}}, "PanelVideo"},
        {"an unknown codec", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "q vp9 18 25"}}, "QuiltVideo"},
        {"codecs compare exactly", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "q H264 18 25"}}, "QuiltVideo"},
        {"a CRF above 51", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "q h265 52 25"}}, "QuiltVideo"},
        {"a negative CRF", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "q h264 -1 25"}}, "QuiltVideo"},
        {"ffv1 ignores the quality", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "q ffv1 99 25"}}, nullptr},
        {"a rate that cannot be read", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "q h264 18 fast"}}, "QuiltVideo"},
        {"a frame placeholder", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "q_{frame} h264 18 25"}}, "QuiltVideo"},
        {"a malformed range placeholder", {}, {{"Quilt", "4 2"}, {"QuiltVideo", "q_{first:5} h264 18 25"}},
         "QuiltVideo"},
        {"WriteViews 1", {}, {{"WriteViews", "1"}}, nullptr},
        {"WriteViews 2", {}, {{"WriteViews", "2"}}, "WriteViews"},
        {"WriteViews 0 without a video", {}, {{"WriteViews", "0"}}, "WriteViews"},
        {"WriteViews 0 needs no OutPath", {"OutPath"},
         {{"WriteViews", "0"}, {"Quilt", "4 2"}, {"QuiltVideo", "q h264 18 25"}}, nullptr},
        {"WriteViews 0 writes nothing into OutPath", {},
         {{"WriteViews", "0"}, {"Quilt", "4 2"}, {"QuiltVideo", "q h264 18 25"}, {"OutPath", "/nonexistent/x"}},
         nullptr},
        {"with the files, OutPath is needed", {"OutPath"}, {{"Quilt", "4 2"}, {"QuiltVideo", "q h264 18 25"}},
         "OutPath"},
    });
}

TEST(CheckConfiguration, ReadOnlyOutPathIsNamed) {
    // Root is not held back by permission bits, so the locked folder would count as writable and
    // no message would come.
    if (geteuid() == 0)
        GTEST_SKIP() << "every folder is writable for root";
    TempDir dir("config-check-readonly");
    std::string out = (dir / "locked").string();
    std::filesystem::create_directory(out);
    // Read and execute stay on, so the folder can still be found and entered, and the missing
    // write permission is the only thing left to object to.
    std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string message = check(dir, validLines(out));
    // Restored before the expectation, so the folder is not left locked whatever the outcome.
    std::filesystem::permissions(out, std::filesystem::perms::owner_all);
    EXPECT_NE(message.find("\"OutPath\""), std::string::npos) << message;
}

// A default-constructed Configuration lacks every key, yet the message must name ImageStack, which
// fixes what is reported first. The file name is only passed along for the message; no such file
// is written.
TEST(CheckConfiguration, AConfigurationNeverReadIsMissingItsFirstKey) {
    Configuration cfg;
    std::string message = checkConfiguration(cfg, "nowhere.cfg");
    EXPECT_NE(message.find("nowhere.cfg"), std::string::npos);
    EXPECT_NE(message.find("\"ImageStack\""), std::string::npos) << message;
}

} // namespace
} // namespace lfprep

// Asks the name check directly, without a configuration around it, so a failure here separates a
// wrong name list from a fault in reading or in checkConfiguration.
TEST(KnownReconstruction, ComparesExactly) {
    for (const char *name : {"bilinear", "display_prefilter", "stewart", "chai", "wide_aperture"})
        EXPECT_TRUE(lfprep::knownReconstruction(name)) << name;
    // Near misses of accepted names: other case, a blank on either side, and the carriage return
    // that stays on a value when a file with Windows line endings is split at the newline alone.
    for (const char *name : {"Bilinear", "bilinear ", " bilinear", "", "stewart\r", "gaussian"})
        EXPECT_FALSE(lfprep::knownReconstruction(name)) << "\"" << name << "\"";
}
