// "auto" for the settings a display and its content determine: the values
// the real lfprep derives against the ones worked out by hand, each printed
// value pinned back into the configuration giving the same run, and the
// refusals where nothing can be derived.
#include "e2e/cli_workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace {

using namespace lftest::cli;

const double kPi = 3.14159265358979323846;

double tanHalfDegrees(double degrees) { return std::tan(degrees * kPi / 360.0); }

// A display's calibration file of the given screen size (40 degrees of view).
std::string calibration(int width, int height) {
    return "{\"pitch\": 52.6, \"slope\": -7.0, \"center\": 0.5, \"DPI\": 324, \"screenW\": " + std::to_string(width) +
           ", \"screenH\": " + std::to_string(height) + ", \"viewCone\": 40}\n";
}

// The value of "KEY auto: VALUE (" in a run's output; empty when absent.
std::string derived(const std::string &output, const std::string &key) {
    std::smatch match;
    if (std::regex_search(output, match, std::regex(key + " auto: ([^ ]+) \\(")))
        return match[1];
    return std::string();
}

int viewPixels(const std::string &output) {
    std::smatch match;
    return std::regex_search(output, match, std::regex("nViewPixels ([0-9]+);")) ? std::stoi(match[1]) : -1;
}

Config autoConfig(const std::string &views, const std::string &display) {
    return baseConfig()
        .set("ImageStack", "../" + views + "/cam_ 9 1 0 1.0 0 3")
        .erase("fovPhysDisplay")
        .erase("WideApertureFilter")
        .erase("ChaiFilter")
        .set("nOptimizedViews", "auto")
        .set("fovViewing", "auto")
        .set("fViewing", "auto")
        .set("prefilterScaleV", "auto")
        .set("Quilt", "3 2")
        .set("DisplayCalibration", "../" + display + ".json");
}

class AutoSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto &[name, size] : {std::pair<std::string, std::string>{"wide", "96 --height 32"},
                                         {"tall", "64 --height 48"}}) {
            lftest::CommandResult made = lftest::runLfgen(ws.path() / name, "--prefix cam_ --views 9 --width " + size);
            ASSERT_EQ(made.exitStatus, 0) << made.output;
        }
        lftest::writeFile(ws.path() / "portrait.json", calibration(1536, 2048));
        lftest::writeFile(ws.path() / "landscape.json", calibration(1920, 1080));
    }
    Workspace ws;
};

// The views' width is the display's aspect times the rows, unless the input
// is too narrow; fovViewing lies in the middle of the angles that give that
// width; fViewing is 0.98 of the fill rule's bound, which at compression scale
// 1 is min((1 - fInput tan(fovViewing/2)) / (3 tan(fovPhysDisplay/2)),
// fInput tan(fovInput/2) / (3 tan(fovPhysDisplay/2))).
TEST_F(AutoSettings, DerivedValuesAreTheHandComputedOnes) {
    struct Case {
        std::string views, display;
        int W, H;
        int width;    // round(aspect H), or W when that is wider than the input gives
        bool narrow;  // the input is too narrow for the display's aspect
    };
    const std::vector<Case> cases = {
        {"wide", "landscape", 96, 32, 57, false}, // 1920 / 1080 * 32 = 56.9
        {"wide", "portrait", 96, 32, 24, false},  // 0.75 * 32
        {"tall", "portrait", 64, 48, 36, false},
        {"tall", "landscape", 64, 48, 64, true}, // 85.3 wanted
    };
    for (const Case &c : cases) {
        std::string name = c.views + "_" + c.display;
        Outcome check = ws.run("check_" + name, autoConfig(c.views, c.display), "--check");
        std::string context = name + "\n" + describe(check);
        ASSERT_EQ(check.result.exitStatus, 0) << context;
        EXPECT_EQ(derived(check.result.output, "nOptimizedViews"), "6") << context;
        EXPECT_EQ(check.result.output.find("lack an input view"), std::string::npos) << context;
        EXPECT_EQ(viewPixels(check.result.output), c.width) << context;
        EXPECT_EQ(check.result.output.find("Warning: \"fovViewing auto\"") != std::string::npos, c.narrow) << context;

        // The angles that give `width` columns run from 2 atan(width t / W)
        // to 2 atan((width + 1) t / W), t = tan(fovInput/2), but no further
        // than fovInput.
        double fov = std::stod(derived(check.result.output, "fovViewing"));
        double t = tanHalfDegrees(30.0);
        double lo = 360.0 / kPi * std::atan(c.width * t / c.W);
        double hi = std::min(30.0, 360.0 / kPi * std::atan((c.width + 1) * t / c.W));
        EXPECT_NEAR(fov, (lo + hi) / 2.0, (hi - lo) / 20.0 + 1e-5) << context;

        double fViewing = std::stod(derived(check.result.output, "fViewing"));
        double zones = 3.0 * tanHalfDegrees(40.0);
        double bound = std::min((1.0 - tanHalfDegrees(fov)) / zones, t / zones);
        EXPECT_NEAR(fViewing, 0.98 * bound, 1e-4 * bound) << context;
    }
}

// At every compression scale, 1 and another, the derived fViewing keeps the
// fill rule with its margin: a little below its bound the run is silent, a
// little above the bound it warns.
TEST_F(AutoSettings, FViewingIsTheLargestThatKeepsTheFillRuleAtEveryScale) {
    for (const std::string scales : {"1 0.6", "2 1.0 0.6", "1 1.4"}) {
        Config config = autoConfig("wide", "landscape").set("compressDepth", scales);
        Outcome check = ws.run("scales", config, "--check");
        std::string context = scales + "\n" + describe(check);
        ASSERT_EQ(check.result.exitStatus, 0) << context;
        double bound = std::stod(derived(check.result.output, "fViewing")) / 0.98;
        for (const auto &[factor, warns] : {std::pair{0.99, false}, std::pair{1.01, true}}) {
            char value[32];
            std::snprintf(value, sizeof(value), "%.7g", bound * factor);
            Outcome pinned = ws.run("pinned", Config(config).set("fViewing", value), "--check");
            EXPECT_EQ(pinned.result.output.find("rays miss the input") != std::string::npos, warns)
                << context << "\nfViewing " << value << "\n" << describe(pinned);
        }
    }
}

// What a run prints, pinned in the configuration, gives the same files.
TEST_F(AutoSettings, PrintedValuesPinnedGiveTheSameRun) {
    Config automatic = autoConfig("wide", "landscape").set("compressDepth", "2 1.0 0.6");
    Outcome first = ws.run("auto", automatic);
    ASSERT_EQ(first.result.exitStatus, 0) << describe(first);
    Config pinned = automatic;
    for (const char *key : {"nOptimizedViews", "fovViewing", "fViewing", "prefilterScaleV"}) {
        std::string value = derived(first.result.output, key);
        ASSERT_FALSE(value.empty()) << key << "\n" << describe(first);
        pinned.set(key, value);
    }
    Outcome second = ws.run("pinned", pinned);
    ASSERT_EQ(second.result.exitStatus, 0) << describe(second);
    EXPECT_EQ(second.result.output.find(" auto: "), std::string::npos) << describe(second);
    ASSERT_EQ(first.outFiles(), second.outFiles());
    for (const std::string &name : first.outFiles())
        EXPECT_EQ(lftest::readFile(first.out / name), lftest::readFile(second.out / name)) << name;
}

TEST_F(AutoSettings, RefusedWhereNothingDerivesThem) {
    const Config base = autoConfig("wide", "landscape");
    struct Case {
        std::string name;
        Config config;
        std::string mentions;
    };
    const std::vector<Case> cases = {
        {"no quilt", Config(base).erase("Quilt"), "\"nOptimizedViews auto\""},
        {"no display", Config(base).erase("DisplayCalibration").set("fovPhysDisplay", "40"), "\"fovViewing auto\""},
        {"filter views' width", Config(base).set("Task", "FilterViews").set("fViewing", "1"), "\"fovViewing auto\""},
        {"filter views' distance", Config(base).set("Task", "FilterViews").set("fovViewing", "20"),
         "\"fViewing auto\""},
        {"depth range", Config(base).set("RangeSpec", "DepthRange").set("DepthRange", "4 8")
                            .set("fViewing_fInput", "1").erase("fInput"),
         "\"fViewing auto\""},
        // fInput tan(fovViewing/2) alone passes 1.
        {"no room", Config(base).set("fInput", "12"), "\"fViewing auto\""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        Outcome run = ws.run("refused" + std::to_string(i), c.config);
        std::string context = c.name + "\n" + describe(run);
        EXPECT_EQ(run.result.exitStatus, 1) << context;
        std::string output = run.result.output;
        std::string last = output.substr(output.rfind('\n', output.size() - 2) + 1);
        EXPECT_NE(last.find(c.mentions), std::string::npos) << context;
        expectNothingWritten(run, context);
    }
}

// The fill rule explains a refusal that follows from it: with fovInput in
// radians by mistake the views, and the quilt, come out enormous.
TEST_F(AutoSettings, WarningsComeBeforeTheRefusal) {
    ws.makeViews();
    Config config = baseConfig().set("fovInput", "1.1").set("Quilt", "20 1").set("QuiltVideo", "quilt h264 18 24");
    for (const std::string options : {"", "--check"}) {
        Outcome run = ws.run("radians" + options, config, options);
        std::string context = options + "\n" + describe(run);
        EXPECT_EQ(run.result.exitStatus, 1) << context;
        size_t warning = run.result.output.find("rays miss the input");
        size_t refusal = run.result.output.find("h264 takes at most");
        ASSERT_NE(warning, std::string::npos) << context;
        EXPECT_LT(warning, refusal) << context;
    }
}

// The configured filters are needed only where they render the views; a run
// without them draws no picture of them and says so once.
TEST_F(AutoSettings, TheConfiguredFiltersAreOptionalForTheDisplayPrefilter) {
    ws.makeViews();
    struct Case {
        std::string name;
        std::vector<std::string> dropped, pictures;
    };
    const std::vector<Case> cases = {
        {"neither", {"WideApertureFilter", "ChaiFilter"}, {}},
        {"no chai", {"ChaiFilter"}, {"gaussian_wideaperture.png"}},
    };
    for (const std::string filter : {"display_prefilter", "bilinear"})
        for (const Case &c : cases) {
            Config config = baseConfig().set("UseFilter", filter);
            for (const std::string &key : c.dropped)
                config.erase(key);
            Outcome run = ws.run(filter + "_" + c.dropped.back(), config);
            std::string context = filter + " " + c.name + "\n" + describe(run);
            ASSERT_EQ(run.result.exitStatus, 0) << context;
            size_t note = run.result.output.find("Filters: no ");
            ASSERT_NE(note, std::string::npos) << context;
            EXPECT_EQ(run.result.output.find("Filters: no ", note + 1), std::string::npos) << context;
            for (const char *picture : {"gaussian_wideaperture.png", "gaussian_chai.png", "gaussian_stewart.png"}) {
                bool drawn = std::find(c.pictures.begin(), c.pictures.end(), picture) != c.pictures.end();
                EXPECT_EQ(fs::exists(run.out / picture), drawn) << context << picture;
            }
            EXPECT_TRUE(fs::exists(run.out / "gaussian.png")) << context;
        }
}

} // namespace

namespace {

// A derived value is a setting of every frame: --resume keeps the frames it
// did not change, and remakes those it did, though the file reads the same.
TEST_F(AutoSettings, DerivedValuesAreSettingsOfTheFramesResumed) {
    auto makeFrames = [&](const std::string &width) {
        fs::remove_all(ws.path() / "frames");
        lftest::CommandResult made = lftest::runLfgen(ws.path() / "frames", "--prefix cam_ --views 9 --height 32 "
                                                                            "--frames 2 --width " + width);
        ASSERT_EQ(made.exitStatus, 0) << made.output;
    };
    Config config = autoConfig("wide", "landscape")
                        .set("ImageStack", "../frames/{frame:04}/cam_ 9 1 0 1.0 0 3")
                        .set("OutPath", "out/{frame:04}");
    auto resumed = [&](const std::string &name) {
        fs::path cwd = ws.path() / "sequence";
        fs::create_directories(cwd);
        lftest::writeFile(cwd / (name + ".cfg"), config.text());
        return lftest::runCommand("cd " + lftest::shellQuote(cwd.string()) + " && " + lftest::shellQuote(LFPREP_EXE) +
                                  " --frames 0:1 --resume " + name + ".cfg");
    };
    makeFrames("96");
    lftest::CommandResult first = resumed("first");
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    lftest::CommandResult again = resumed("first");
    EXPECT_NE(again.output.find("Done before with these settings: skipped"), std::string::npos) << again.output;
    // Wider views of the same light field derive another fovViewing.
    makeFrames("128");
    lftest::CommandResult wider = resumed("first");
    ASSERT_EQ(wider.exitStatus, 0) << wider.output;
    EXPECT_EQ(wider.output.find("skipped"), std::string::npos) << wider.output;
    EXPECT_NE(derived(wider.output, "fovViewing"), derived(first.output, "fovViewing")) << wider.output;
}

} // namespace
