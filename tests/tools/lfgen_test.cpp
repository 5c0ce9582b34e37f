// End-to-end tests of lfgen: the files it writes, the geometry it reports,
// and that the views really show the disparities it reports.

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

using lftest::TempDir;

// Runs the lfgen tool as a child command and checks its results from outside: exit status, printed
// report, files written and the pixels in them. The scene tests compare the report with geometry
// worked out from each case's own numbers, then measure the shift between two neighbouring images,
// so a report that agrees with the formula but not with the pictures still fails. That measuring
// helper is tested separately on synthetic signals. The remaining tests compare two runs byte for
// byte and feed bad options, expecting one message and no output folder. Each test works in its
// own TempDir.
struct SceneCase {
  const char* name;
  std::string arguments;  // besides --out
  int views, width, height;
  double fov;
  std::vector<double> depths;
  std::string prefix;
  int digits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SceneCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SceneCase& c, std::ostream* out) { *out << c.name; }

class LfgenScene : public testing::TestWithParam<SceneCase> {};

TEST_P(LfgenScene, WritesTheViewsWithTheDisparitiesItReports) {
  const SceneCase& c = GetParam();
  TempDir dir(std::string("lfgen-") + c.name);
  lftest::CommandResult run = lftest::runLfgen(dir / "views", c.arguments);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.errorOutput, "");

  lftest::LfgenReport report = lftest::parseLfgenReport(run.output);
  EXPECT_EQ(report.views, c.views);
  EXPECT_EQ(report.width, c.width);
  EXPECT_EQ(report.height, c.height);
  EXPECT_NEAR(report.fov, c.fov, 1e-6);
  EXPECT_NE(report.convention.find("file 0 is the leftmost camera at v = +1"), std::string::npos);
  // Fatal on mismatch, because the loop below indexes report.layers by the position in c.depths.
  ASSERT_EQ(report.layers.size(), c.depths.size());

  // Exactly the N files, named as ImageStack reads them, all W x H.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "views"),
                          std::filesystem::directory_iterator()),
            c.views);
  std::vector<QImage> views;
  for (int k = 0; k < c.views; ++k) {
    views.push_back(lftest::loadPng(lftest::viewFile(dir / "views", c.prefix, k, c.digits)));
    ASSERT_FALSE(views.back().isNull()) << "view " << k;
    EXPECT_EQ(views.back().width(), c.width);
    EXPECT_EQ(views.back().height(), c.height);
  }

  // Dividing by 360 rather than 180 halves the angle while converting it to radians: a fov of 30
  // gives tan 15°, about 0.268.
  double tanHalfFov = std::tan(c.fov * std::numbers::pi / 360.0);
  double nearest = c.depths[0], farthest = c.depths[0];
  for (std::size_t i = 0; i < c.depths.size(); ++i) {
    const lftest::LayerInfo& layer = report.layers[i];
    SCOPED_TRACE("layer " + std::to_string(i));
    // Updated before the hidden-layer exit below, so layers that never show still count: depths
    // 5,9,7 must report a farthest of 9.
    nearest = std::min(nearest, c.depths[i]);
    farthest = std::max(farthest, c.depths[i]);
    EXPECT_EQ(layer.index, static_cast<int>(i));
    EXPECT_NEAR(layer.depth, c.depths[i], 1e-6);
    // Pixels a layer moves from one file to the next. With the defaults, depth 8 gives -159 / (16
    // * 0.268 * 8), about -4.64, and depth 4 twice that. The sign is negative because file 0 is
    // the leftmost camera: as the camera moves right, the picture moves left.
    double expected = -(c.width - 1) / ((c.views - 1) * tanHalfFov * c.depths[i]);
    EXPECT_NEAR(layer.disparity, expected, 1e-5);

    // The background is an unbounded plane: what lies behind it never shows.
    if (c.depths[i] > c.depths[0]) {
      EXPECT_FALSE(layer.visible());
      continue;
    }
    // The same row of two neighbouring files, where only this layer shows,
    // must be shifted by the reported disparity, sign included. The search
    // range holds the opposite sign too.
    int maxShift = static_cast<int>(std::ceil(2.0 * std::abs(layer.disparity))) + 3;
    ASSERT_TRUE(layer.visible());
    // The pair straddles or touches the middle of the row of cameras: 17 views give files 7 and 8.
    // With at least two views, firstFile + 1 is always a valid index.
    EXPECT_EQ(layer.firstFile, (c.views - 2) / 2);
    // Even at the largest shift tried, 16 columns of the two rows still overlap. For a disparity
    // of -4.64, maxShift is 10 + 3 = 13, so 29 columns are needed.
    ASSERT_GE(layer.visibleWidth(), maxShift + 16) << "too little of the layer shows";
    auto row = [&](int file) {
      return lftest::rowSignal(views[file], layer.row, layer.firstColumn, layer.lastColumn);
    };
    lftest::Shift shift = lftest::measureShift(row(layer.firstFile), row(layer.firstFile + 1), maxShift);
    // Checked besides the shift, since the best shift of two rows that don't match would mean
    // nothing.
    EXPECT_GT(shift.correlation, 0.9);
    EXPECT_NEAR(shift.shift, layer.disparity, 0.25);
  }
  EXPECT_NEAR(report.nearest, nearest, 1e-6);
  EXPECT_NEAR(report.farthest, farthest, 1e-6);
}

// The first depth of each case is the background. Cases without --fov expect 30, so they also pin
// lfgen's default. The names become test names and temporary folder names, so they must be unique
// and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Scenes, LfgenScene,
    testing::Values(
        SceneCase{"defaults", "", 17, 160, 120, 30.0, {8.0, 6.0, 5.0, 4.0}, "cam_", 3},
        SceneCase{"backgroundOnly", "--views 5 --width 97 --height 31 --fov 50 --depths 3 "
                  "--prefix v --digits 4", 5, 97, 31, 50.0, {3.0}, "v", 4},
        SceneCase{"twoLayersNarrow", "--views 9 --width 200 --height 150 --fov 20 --depths 14,9",
                  9, 200, 150, 20.0, {14.0, 9.0}, "cam_", 3},
        SceneCase{"wideManyViews", "--views 41 --width 128 --height 96 --fov 70 "
                  "--depths 10,6,4.5,3", 41, 128, 96, 70.0, {10.0, 6.0, 4.5, 3.0}, "cam_", 3},
        SceneCase{"unsortedDepths", "--views 25 --width 150 --height 100 --depths 9,4,7",
                  25, 150, 100, 30.0, {9.0, 4.0, 7.0}, "cam_", 3},
        SceneCase{"backgroundInFront", "--views 7 --width 150 --height 100 --depths 5,9,7",
                  7, 150, 100, 30.0, {5.0, 9.0, 7.0}, "cam_", 3}),
    [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

// The measuring helper itself, on a smooth signal shifted by known amounts.
TEST(MeasureShift, FindsKnownShiftsOfEitherSign) {
  // Three sines of unrelated periods, so that only the true shift matches well. The 0.83 term
  // alone repeats every 7.6 samples and would fit a shift of 0.7 and one of 8.3 equally, both
  // inside the search range of 20.
  auto signal = [](double x) {
    return 100.0 + 40.0 * std::sin(0.31 * x) + 25.0 * std::sin(0.83 * x + 1.0) +
           10.0 * std::sin(1.37 * x + 2.0);
  };
  for (double shift : {-9.6, -2.25, -0.4, 0.0, 0.7, 3.5, 8.1}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    std::vector<double> a, b;
    for (int i = 0; i < 80; ++i) {
      a.push_back(signal(i));
      b.push_back(signal(i - shift));  // so b[i + shift] = a[i]
    }
    lftest::Shift measured = lftest::measureShift(a, b, 20);
    EXPECT_NEAR(measured.shift, shift, 0.1);
    EXPECT_GT(measured.correlation, 0.95);
  }
}

TEST(Lfgen, RepeatedRunsWriteIdenticalFiles) {
  TempDir dir("lfgen-repeat");
  std::string options = "--views 4 --width 50 --height 20";
  ASSERT_EQ(lftest::runLfgen(dir / "first", options).exitStatus, 0);
  ASSERT_EQ(lftest::runLfgen(dir / "second", options).exitStatus, 0);
  for (int k = 0; k < 4; ++k) {
    std::string first = lftest::readFile(lftest::viewFile(dir / "first", "cam_", k));
    // Two empty strings would compare equal, so the comparison alone would prove nothing.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, lftest::readFile(lftest::viewFile(dir / "second", "cam_", k))) << "view " << k;
  }
}

// The text @DIR in the arguments stands for the test's temporary folder, whose path isn't known
// until the test runs.
struct ErrorCase {
  const char* name;
  std::string arguments;
  std::string message;  // part of the one line printed
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class LfgenError : public testing::TestWithParam<ErrorCase> {};

TEST_P(LfgenError, PrintsOneMessageAndWritesNothing) {
  const ErrorCase& c = GetParam();
  TempDir dir(std::string("lfgen-") + c.name);
  // A regular file where a folder is needed: the case with --out @DIR/file/views cannot create its
  // folder beneath it.
  lftest::writeFile(dir / "file", "not a folder");
  std::string arguments = c.arguments;
  for (std::size_t at; (at = arguments.find("@DIR")) != std::string::npos;)
    arguments.replace(at, 4, dir.path().string());
  lftest::CommandResult run = lftest::runLfgen(dir / "views", arguments);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errorOutput, "");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(run.output.rfind("lfgen: ", 0), 0u) << run.output;
  EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  // The first newline is also the last character, so exactly one line was printed. Empty output
  // would slip through, as npos equals size() - 1 there, but the prefix check above fails on it.
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "views"));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LfgenError,
    testing::Values(
        ErrorCase{"oneView", "--views 1", "--views needs an integer of at least 2, got '1'"},
        ErrorCase{"oneColumn", "--width 1", "--width needs an integer of at least 2"},
        ErrorCase{"noRows", "--height 0", "--height needs an integer of at least 2"},
        ErrorCase{"wordForCount", "--views many", "got 'many'"},
        ErrorCase{"trailingJunk", "--width 12x", "got '12x'"},
        ErrorCase{"zeroFov", "--fov 0", "--fov needs a positive number"},
        ErrorCase{"straightFov", "--fov 180", "--fov must be below 180 degrees"},
        ErrorCase{"negativeDepth", "--depths 5,-1", "--depths needs a positive number, got '-1'"},
        ErrorCase{"emptyDepth", "--depths 5,,3", "--depths needs a positive number, got ''"},
        ErrorCase{"tooManyDepths", "--depths 9,8,7,6,5", "at most 4 depths"},
        ErrorCase{"digits", "--digits 5", "--digits must be 3 or 4"},
        ErrorCase{"wordForBow", "--bow up", "--bow needs a number, got 'up'"},
        ErrorCase{"prefixWithFolder", "--prefix a/b", "--prefix"},
        ErrorCase{"unknownOption", "--colour red", "unknown option '--colour'"},
        ErrorCase{"missingValue", "--views", "missing value after --views"},
        ErrorCase{"folderUnderFile", "--out @DIR/file/views", "cannot create output folder"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
