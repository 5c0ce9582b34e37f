// A display's calibration file read into the panel it describes: the panel
// image lights every sub-pixel with the view the display's own rule gives,
// and every unusable field is refused by name.
//
// The display's rule, as its makers state it: channel i (0 red, 1 green,
// 2 blue) of screen pixel (X, Yb), Yb counted from the bottom row, has the
// phase q = ((X + 0.5)/W + i subp + ((Yb + 0.5)/H) tilt) P - center, with
// P = pitch W/DPI cos(atan(1/slope)), tilt = H/(W slope), subp = 1/(3W),
// tilt and subp negated with flipImageX 1, and shows view
// min(n - 1, floor(z n)) with z = 1 - frac(q) (invView 1) or frac(q).
//
// The conversion checked by hand against it, with s = P/W lenses per pixel
// and the panel's row y = H - 1 - Yb from the top:
//   q = s (X + 0.5 + i/3) + (s/slope)(H - 0.5 - y) - center
//     = (3X + i) s/3 - y s/slope + [s/2 + (s/slope)(H - 0.5) - center],
// which is the panel's (k + 3 y slope')/pitch' + center' with k = 3X + i,
// pitch' = 3/s, slope' = -1/slope and center' the bracket. With flipImageX 1
// the channels run the other way: i = 2 - c (bgr), and
//   q = s (X + 0.5 - (2 - c)/3) - (s/slope)(H - 0.5 - y) - center
//     = (3X + c) s/3 + y s/slope + [-s/6 - (s/slope)(H - 0.5) - center],
// so slope' = +1/slope. The panel's inverted view n - 1 - floor(p n) equals
// floor((1 - p) n) wherever p n is not whole, and invView 0 is the panel's
// plain floor(p n). The tests below evaluate the rule itself, not this.
#include "display/display_calibration.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lfprep {
namespace {

std::string calibrationJson(const std::string &fields) { return "{\n" + fields + "\n}\n"; }

// Writes a calibration of these JSON members into dir and reads it back.
bool readFields(const lftest::TempDir &dir, const std::string &fields, DisplayCalibration &calibration,
                std::string &error) {
    std::string path = (dir / "display.json").string();
    lftest::writeFile(path, calibrationJson(fields));
    return DisplayCalibration::read(path, calibration, error);
}

struct RuleCase {
    const char *name;
    std::string fields; // the JSON object's members
    double pitch, slope, center, dpi;
    int W, H;
    bool invView, flipImageX;
    int n;
};

// The view the display's rule gives channel i of screen pixel (X, Yb), or -1
// where z n lies within 1e-9 of a whole number (the panel may round either way).
int ruleView(const RuleCase &r, int X, int Yb, int i) {
    double W = r.W, H = r.H;
    double P = r.pitch * W / r.dpi * std::cos(std::atan(1.0 / r.slope));
    double tilt = H / (W * r.slope);
    double subp = 1.0 / (3.0 * W);
    if (r.flipImageX) {
        tilt = -tilt;
        subp = -subp;
    }
    double q = ((X + 0.5) / W + i * subp + ((Yb + 0.5) / H) * tilt) * P - r.center;
    double fq = q - std::floor(q);
    double z = r.invView ? 1.0 - fq : fq;
    double zn = z * r.n;
    if (std::fabs(zn - std::round(zn)) < 1e-9)
        return -1;
    return std::min(r.n - 1, (int)std::floor(zn));
}

// Flat views of distinct greys: each channel of the panel names its view.
int greyOf(int view) { return 10 + 5 * view; }

TEST(DisplayCalibration, EverySubPixelShowsTheViewOfTheDisplaysRule) {
    const RuleCase cases[] = {
        {"portrait, flipImageX 0",
         "\"pitch\": 52.6, \"slope\": -7.0, \"center\": 0.5, \"DPI\": 324, \"screenW\": 96, \"screenH\": 128",
         52.6, -7.0, 0.5, 324, 96, 128, true, false, 8},
        {"landscape, flipImageX 1, fields as {\"value\": x}",
         "\"pitch\": {\"value\": 49.83}, \"slope\": {\"value\": 5.21}, \"center\": {\"value\": -0.23}, "
         "\"DPI\": {\"value\": 338}, \"screenW\": 160, \"screenH\": 90, \"flipImageX\": 1, \"invView\": 1",
         49.83, 5.21, -0.23, 338, 160, 90, true, true, 45},
        {"portrait, flipImageX 1, invView 0",
         "\"pitch\": 40.1, \"slope\": -6.1, \"center\": 0.13, \"DPI\": 264, \"screenW\": 72, \"screenH\": 120, "
         "\"flipImageX\": 1, \"invView\": 0",
         40.1, -6.1, 0.13, 264, 72, 120, false, true, 12},
        {"landscape, flipImageX 0, a centre beyond one lens",
         "\"pitch\": 35.42, \"slope\": 4.9, \"center\": 7.81, \"DPI\": 160, \"screenW\": 150, \"screenH\": 84, "
         "\"flipImageX\": 0",
         35.42, 4.9, 7.81, 160, 150, 84, true, false, 48},
    };
    lftest::TempDir dir("calibration-rule");
    for (const RuleCase &r : cases) {
        SCOPED_TRACE(r.name);
        DisplayCalibration calibration;
        std::string error;
        ASSERT_TRUE(readFields(dir, r.fields, calibration, error)) << error;
        LenticularPanel panel = calibration.panel();
        ASSERT_EQ(panel.width, r.W);
        ASSERT_EQ(panel.height, r.H);
        std::vector<QImage> views;
        for (int v = 0; v < r.n; ++v) {
            QImage view(r.W, r.H, QImage::Format_RGB32);
            view.fill(qRgb(greyOf(v), greyOf(v), greyOf(v)));
            views.push_back(view);
        }
        QImage image = panel.compose(views);
        ASSERT_EQ(image.size(), QSize(r.W, r.H));
        int64_t undecided = 0;
        for (int y = 0; y < r.H; ++y)
            for (int X = 0; X < r.W; ++X) {
                QRgb pixel = image.pixel(X, y);
                const int channel[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
                for (int i = 0; i < 3; ++i) {
                    int expected = ruleView(r, X, r.H - 1 - y, i);
                    if (expected < 0) {
                        ++undecided;
                        continue;
                    }
                    ASSERT_EQ(channel[i], greyOf(expected))
                        << "channel " << i << " of pixel " << X << ", row " << y << " from the top";
                }
            }
        // The exception stays one: almost every sub-pixel is decided.
        EXPECT_LT(undecided, (int64_t)r.W * r.H * 3 / 100);
    }
}

// The portrait example of docs/displays.md, converted by hand: s = 52.6 cos(atan(1/7))
// / 324 = 0.1607134 lenses per pixel, pitch 3/s, slope 1/7, center
// frac(s/2 - (s/7) 2047.5 - 0.5).
TEST(DisplayCalibration, ConvertsTheExamplePanel) {
    lftest::TempDir dir("calibration-example");
    DisplayCalibration c;
    std::string error;
    ASSERT_TRUE(readFields(dir,
                           "\"pitch\": 52.6, \"slope\": -7.0, \"center\": 0.5, \"DPI\": 324, \"screenW\": 1536, "
                           "\"screenH\": 2048, \"viewCone\": 40, \"invView\": 1",
                           c, error))
        << error;
    EXPECT_EQ(c.width, 1536);
    EXPECT_EQ(c.height, 2048);
    EXPECT_NEAR(c.pitch, 18.6666972, 1e-6);
    EXPECT_NEAR(c.slope, 1.0 / 7.0, 1e-15);
    EXPECT_NEAR(c.center, 0.5715054, 1e-6);
    EXPECT_TRUE(c.invert);
    EXPECT_FALSE(c.bgr);
    ASSERT_TRUE(c.viewCone.has_value());
    EXPECT_EQ(*c.viewCone, 40.0f);
}

// What the file may leave out or add: the defaults, unknown fields, a
// repeated field (the last one counts) and an empty list of cells.
TEST(DisplayCalibration, DefaultsUnknownAndRepeatedFields) {
    lftest::TempDir dir("calibration-defaults");
    DisplayCalibration c;
    std::string error;
    ASSERT_TRUE(readFields(dir,
                           "\"pitch\": 52.6, \"slope\": 3, \"slope\": -7.0, \"center\": 0.5, \"DPI\": 324, "
                           "\"screenW\": 1536, \"screenH\": 2048, \"serial\": \"A-0001\", \"subpixelCells\": [], "
                           "\"fringe\": {}",
                           c, error))
        << error;
    EXPECT_EQ(c.slope, 1.0 / 7.0);
    EXPECT_TRUE(c.invert);
    EXPECT_FALSE(c.bgr);
    EXPECT_FALSE(c.viewCone.has_value());
}

TEST(DisplayCalibration, RefusesEveryUnusableFieldByName) {
    // The panel's fields with one replaced or added, or dropped when value is empty.
    auto with = [](const std::string &field, const std::string &value) {
        std::vector<std::pair<std::string, std::string>> fields = {{"pitch", "52.6"}, {"slope", "-7.0"},
                                                                   {"center", "0.5"}, {"DPI", "324"},
                                                                   {"screenW", "1536"}, {"screenH", "2048"}};
        auto it = std::find_if(fields.begin(), fields.end(), [&](const auto &f) { return f.first == field; });
        if (it == fields.end())
            fields.emplace_back(field, value);
        else if (value.empty())
            fields.erase(it);
        else
            it->second = value;
        std::string text;
        for (const auto &[name, v] : fields) {
            if (!text.empty())
                text += ", ";
            text += "\"" + name + "\": " + v;
        }
        return calibrationJson(text);
    };
    struct Case {
        const char *name;
        std::string text; // the file's contents; empty: no file at all
        std::string message;
    } cases[] = {
        {"no file", "", "no such file"},
        {"not JSON", "{\"pitch\": 52.6,", "not JSON ("},
        {"a number Qt cannot hold", with("pitch", "1e999"), "not JSON (illegal number"},
        {"NaN", with("pitch", "NaN"), "not JSON (illegal number"},
        {"a list at the top", "[{\"pitch\": 52.6, \"slope\": -7.0}]", "its top level is not a JSON object"},
        {"pitch missing", with("pitch", ""), "the field \"pitch\" is missing"},
        {"slope missing", with("slope", ""), "the field \"slope\" is missing"},
        {"center missing", with("center", ""), "the field \"center\" is missing"},
        {"DPI missing", with("DPI", ""), "the field \"DPI\" is missing"},
        {"screenW missing", with("screenW", ""), "the field \"screenW\" is missing"},
        {"screenH missing", with("screenH", ""), "the field \"screenH\" is missing"},
        {"a number as text", with("pitch", "\"52.6\""), "the field \"pitch\" is not a number"},
        {"an object without a value", with("center", "{\"v\": 0.5}"), "the field \"center\" is not a number"},
        {"an object with a text value", with("DPI", "{\"value\": \"324\"}"), "the field \"DPI\" is not a number"},
        {"null", with("slope", "null"), "the field \"slope\" is not a number"},
        {"a flag as a boolean", with("flipImageX", "true"), "the field \"flipImageX\" is not a number"},
        {"a view cone as a list", with("viewCone", "[40]"), "the field \"viewCone\" is not a number"},
        {"DPI 0", with("DPI", "0"), "\"DPI\" is 0; it must be positive"},
        {"DPI negative", with("DPI", "-324"), "\"DPI\" is -324; it must be positive"},
        {"pitch 0", with("pitch", "0"), "\"pitch\" is 0; it must be a positive number of lenses per inch"},
        {"pitch negative", with("pitch", "-52.6"), "\"pitch\" is -52.6; it must be a positive number"},
        {"slope 0", with("slope", "0"), "\"slope\" is 0; lenses that run along the pixel rows"},
        {"slope -0", with("slope", "-0.0"), "\"slope\" is 0; lenses that run along the pixel rows"},
        {"a slope that converts to infinity", with("slope", "1e-310"),
         "\"pitch\" 52.6, \"slope\" 1e-310, \"center\" 0.5 and \"DPI\" 324 give a panel pitch of"},
        {"lenses finer than a double", with("DPI", "1e-310"), "give a panel pitch of 0,"},
        {"a fractional width", with("screenW", "1536.5"),
         "\"screenW\" is 1536.5; it must be a whole number of pixels from 1 to 1000000"},
        {"a height of 0", with("screenH", "0"), "\"screenH\" is 0; it must be a whole number"},
        {"a side past the decoder's", with("screenH", "1000001"), "\"screenH\" is 1000001; it must be"},
        {"more pixels than an image may hold",
         with("screenW", "200000"), "make 200000 x 2048 pixels, more than the 268435456 an image may hold"},
        {"invView 2", with("invView", "2"), "\"invView\" is 2; it must be 0 or 1"},
        {"flipImageX 0.5", with("flipImageX", "{\"value\": 0.5}"), "\"flipImageX\" is 0.5; it must be 0 or 1"},
        {"viewCone 0", with("viewCone", "0"), "\"viewCone\" is 0; it must lie strictly between 0 and 180"},
        {"viewCone 180", with("viewCone", "180"), "\"viewCone\" is 180; it must lie strictly between 0 and 180"},
        {"viewCone negative", with("viewCone", "-40"), "\"viewCone\" is -40; it must lie strictly between"},
        {"a cone that rounds to 180", with("viewCone", "179.999999999"), "\"viewCone\" is 179.999999999;"},
        {"a cone that rounds to 0", with("viewCone", "1e-60"), "\"viewCone\" is 1e-60;"},
        {"per-cell layouts", with("subpixelCells", "[{\"x\": 0}]"),
         "\"subpixelCells\": per-cell sub-pixel layouts are not supported"},
    };
    lftest::TempDir dir("calibration-errors");
    for (const Case &c : cases) {
        std::string path = (dir / (std::string(c.name) + ".json")).string();
        if (!c.text.empty())
            lftest::writeFile(path, c.text);
        DisplayCalibration calibration;
        std::string error;
        EXPECT_FALSE(DisplayCalibration::read(path, calibration, error)) << c.name;
        EXPECT_EQ(error.rfind("Display calibration " + path + ": ", 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // A folder in the file's place.
    DisplayCalibration calibration;
    std::string error;
    EXPECT_FALSE(DisplayCalibration::read(dir.path().string(), calibration, error));
    EXPECT_EQ(error, "Display calibration " + dir.path().string() + ": is a folder");
}

// A required field that is missing is likely one of the file's own fields
// mistyped: equal but for case or within two edits, as configuration keys
// are suggested. A field the reader takes itself is never the suggestion.
TEST(DisplayCalibration, AMissingFieldNamesTheFieldLikelyMeant) {
    struct Case {
        const char *missing, *present; // the field left out, and the one given in its place
        std::string message;          // the whole message after the file's name
    } cases[] = {
        {"pitch", "Pitch", "the field \"pitch\" is missing (did you mean \"Pitch\"?)"},
        {"DPI", "dpi", "the field \"DPI\" is missing (did you mean \"dpi\"?)"},
        {"center", "centre", "the field \"center\" is missing (did you mean \"centre\"?)"},
        {"screenH", "screen_h", "the field \"screenH\" is missing (did you mean \"screen_h\"?)"},
        {"slope", "lensSlope", "the field \"slope\" is missing"},
        {"screenH", "viewCone", "the field \"screenH\" is missing"},
    };
    lftest::TempDir dir("calibration-suggestions");
    for (const Case &c : cases) {
        std::string fields;
        for (const char *field : {"pitch", "slope", "center", "DPI", "screenW", "screenH"})
            fields += std::string(fields.empty() ? "" : ", ") + "\"" +
                      (field == std::string(c.missing) ? c.present : field) + "\": 40";
        std::string path = (dir / (std::string(c.present) + ".json")).string();
        lftest::writeFile(path, calibrationJson(fields));
        DisplayCalibration calibration;
        std::string error;
        EXPECT_FALSE(DisplayCalibration::read(path, calibration, error)) << c.present;
        EXPECT_EQ(error, "Display calibration " + path + ": " + c.message);
    }
}

} // namespace
} // namespace lfprep
