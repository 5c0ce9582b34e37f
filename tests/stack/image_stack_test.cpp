// ImageStack: file naming, both load arrangements, channel scaling, the
// canonical map, pixel access, load failures, EPIs and writing views back.
#include "stack/image_stack.h"
#include "io/png_file.h"
#include "util/parallel.h"

#include "support/lightfield.h"
#include "support/png_cases.h"
#include "support/png_files.h"
#include "stack/test_views.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lfprep {
namespace {

using lftest::distinctColour;
using lftest::numberedName;
using lftest::readPng;
using lftest::sameColours;
using lftest::TempDir;
using lftest::writeViews;

// The comparison is exact, with no tolerance, because the channels read back from a stack are
// whole byte values, which a float holds without rounding. Alpha is not compared, as a stack pixel
// has three channels only.
void expectColour(const Vec3 &actual, QRgb expected, const std::string &where) {
    EXPECT_EQ(actual[0], (float)qRed(expected)) << where;
    EXPECT_EQ(actual[1], (float)qGreen(expected)) << where;
    EXPECT_EQ(actual[2], (float)qBlue(expected)) << where;
}

// Takes a canonical point to stack indices, slice first and column second, by applying the matrix
// and then adding the translation. The sum is formed in double and rounded to float once, so the
// helper adds as little error of its own as it can to the comparisons that use it.
Vec2 toStack(const ImageStack &stack, float v, float x) {
    Vec2 q = stack.getCanonicToImageStack() * Vec2(v, x);
    Vec2 t = stack.getToImageStackTranslation();
    return Vec2((float)((double)q[0] + t[0]), (float)((double)q[1] + t[1]));
}

// The digits argument chooses between two widths: 3 pads to three digits, and the other values
// tried here (0, 2 and 4) pad to four. The width is a minimum, so 12345 is written in full under
// either, and an empty prefix leaves just the number and the extension.
TEST(ImageStackFileName, ZeroPadsToThreeDigitsOnlyWhenAskedForThree) {
    struct Case {
        const char *prefix;
        int number, digits;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"in/cam", 10, 3, "in/cam010.png"}, {"in/cam", 7, 3, "in/cam007.png"}, {"views/c", 7, 4, "views/c0007.png"},
        {"x", 7, 2, "x0007.png"},           {"x", 7, 0, "x0007.png"},         {"x", 12345, 3, "x12345.png"},
        {"x", 12345, 4, "x12345.png"},      {"", 0, 3, "000.png"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ImageStack::fileName(c.prefix, c.number, c.digits), c.expected) << c.prefix << " " << c.number;
}

// The start number 10 and the step 2 select files 10, 12 and 14. The slices run backwards, so file
// k of the three lands in slice 2 - k: cam010 in slice 2 and cam014 in slice 0. Columns and rows
// keep their places.
TEST(ImageStackLoad, NormalArrangementStoresTheLastFileReadInSliceZero) {
    TempDir dir("stack-normal");
    std::string prefix = (dir / "cam").string();
    writeViews(prefix, 3, 4, 2, 10, 2); // cam010, cam012, cam014, and nothing else
    ImageStack stack(prefix, 3, 2, false, 1.0f, 10, 3);
    ASSERT_EQ(stack.loadError(), "");
    EXPECT_EQ(stack.getNumViews(), 3);
    EXPECT_EQ(stack.getWidth(), 4);
    EXPECT_EQ(stack.getHeight(), 2);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                expectColour(stack.getPixel(2 - k, x, y), distinctColour(k, x, y),
                             "file " + std::to_string(k) + " pixel " + std::to_string(x) + "," + std::to_string(y));
}

// Asking for 5 digits must still find the four-digit names. With two files, slice 1 is the first
// one read, v0007. The second stack asks for 3 digits and so looks for v007.png, which does not
// exist, and its error must contain that name.
TEST(ImageStackLoad, FourDigitNamesForAnyDigitsButThree) {
    TempDir dir("stack-digits");
    std::string prefix = (dir / "v").string();
    writeViews(prefix, 2, 3, 1, 7, 1, 4); // v0007, v0008
    ImageStack stack(prefix, 2, 1, false, 1.0f, 7, 5);
    ASSERT_EQ(stack.loadError(), "");
    expectColour(stack.getPixel(1, 2, 0), distinctColour(0, 2, 0), "v0007");
    ImageStack threeDigits(prefix, 2, 1, false, 1.0f, 7, 3);
    EXPECT_NE(threeDigits.loadError().find("v007.png"), std::string::npos) << threeDigits.loadError();
}

// Here a file's pixel column becomes the slice and the file's number becomes the stack column,
// both reversed, while the row stays. With w = 4 and count = 5, pixel (3, 0) of file 1 is found at
// slice 0, column 3, row 0. The count differs from w so that mixing up the two sizes would show.
TEST(ImageStackLoad, TransposedArrangementSwapsViewsAndColumns) {
    TempDir dir("stack-transposed");
    std::string prefix = (dir / "t").string();
    const int count = 5, w = 4, h = 2;
    writeViews(prefix, count, w, h);
    ImageStack stack(prefix, count, 1, true, 1.0f, 0, 3);
    ASSERT_EQ(stack.loadError(), "");
    EXPECT_EQ(stack.getNumViews(), w);
    EXPECT_EQ(stack.getWidth(), count);
    EXPECT_EQ(stack.getHeight(), h);
    // Slice 0, row 1, column 0 is pixel (3, 1) of the last file read.
    expectColour(stack.getPixel(0, 0, 1), distinctColour(count - 1, 3, 1), "slice 0 row 1 column 0");
    for (int k = 0; k < count; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                expectColour(stack.getPixel(w - 1 - x, count - 1 - k, y), distinctColour(k, x, y),
                             "file " + std::to_string(k) + " pixel " + std::to_string(x) + "," + std::to_string(y));
}

// The order of the two steps shows at the edges: 1.5 * 169 is 253.5 and is stored as 253, while
// 1.5 * 171 is 256.5, truncates to 256 and is clamped to 255. A negative scale clamps to 0 and
// does not wrap round.
TEST(ImageStackLoad, ChannelScaleTruncatesThenClampsToTheByteRange) {
    struct Case {
        float scale;
        int in, out;
    };
    const std::vector<Case> cases = {
        {1.0f, 0, 0},     {1.0f, 201, 201}, {1.0f, 255, 255}, {0.5f, 201, 100}, {0.5f, 255, 127},
        {2.0f, 100, 200}, {2.0f, 127, 254}, {2.0f, 200, 255}, {2.0f, 128, 255}, {1.5f, 171, 255},
        {1.5f, 170, 255}, {1.5f, 169, 253}, {-1.0f, 50, 0},   {0.0f, 255, 0},
    };
    TempDir dir("stack-scale");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // Each case gets its own prefix, so the files of one scale cannot be picked up by the load
        // of another.
        std::string prefix = (dir / ("s" + std::to_string(i) + "_")).string();
        // The value in red, its complement in green, and a fixed 1 in blue.
        writeViews(prefix, 2, 2, 1, 0, 1, 3, [&](int, int, int) { return qRgb(c.in, 255 - c.in, 1); });
        ImageStack stack(prefix, 2, 1, false, c.scale, 0, 3);
        ASSERT_EQ(stack.loadError(), "");
        // Repeats the rule for the two channels that have no expected value in the table. For
        // scale 1.5 and input 171, green is 84 and becomes 126, and blue is 1 and becomes 1. For
        // scale 0.5 the blue 1 truncates to 0.
        auto expected = [&](int channel) {
            double scaled = std::trunc((double)channel * (double)c.scale);
            return (float)std::min(255.0, std::max(0.0, scaled));
        };
        for (int slice = 0; slice < 2; ++slice) {
            Vec3 p = stack.getPixel(slice, 1, 0);
            EXPECT_EQ(p[0], (float)c.out) << "scale " << c.scale << " value " << c.in;
            EXPECT_EQ(p[1], expected(255 - c.in)) << "scale " << c.scale << " value " << 255 - c.in;
            EXPECT_EQ(p[2], expected(1)) << "scale " << c.scale;
        }
    }
}

// The first file fixes the size at 3 x 2, and of the 6 x 4 file after it only the top left 3 x 2
// pixels are used, neither rescaled nor refused. Slice 0 is the one checked because the later file
// lands there.
TEST(ImageStackLoad, LaterFilesLargerThanTheFirstAreReadOverTheFirstArea) {
    TempDir dir("stack-larger");
    std::string prefix = (dir / "l").string();
    lftest::savePngFile(lftest::makeView(0, 3, 2, distinctColour), numberedName(prefix, 0));
    lftest::savePngFile(lftest::makeView(1, 6, 4, distinctColour), numberedName(prefix, 1));
    ImageStack stack(prefix, 2, 1, false, 1.0f, 0, 3);
    ASSERT_EQ(stack.loadError(), "");
    EXPECT_EQ(stack.getWidth(), 3);
    EXPECT_EQ(stack.getHeight(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            expectColour(stack.getPixel(0, x, y), distinctColour(1, x, y), "larger file");
}

// Two stacks count as the same when their sizes, all three colour planes and their canonical maps
// agree exactly. The sizes must be compared first: the plane comparisons below take their length
// from a alone and would read past the end of a smaller b.
bool samePlanes(const ImageStack &a, const ImageStack &b) {
    if (a.getNumViews() != b.getNumViews() || a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    // The planes are contiguous over all slices, so one range of views times sliceSize covers the
    // whole stack. Both factors are widened before multiplying, so the product is not limited to
    // the range of int.
    size_t n = (size_t)a.getNumViews() * (size_t)a.sliceSize();
    return std::equal(a.redPlane(), a.redPlane() + n, b.redPlane()) &&
           std::equal(a.greenPlane(), a.greenPlane() + n, b.greenPlane()) &&
           std::equal(a.bluePlane(), a.bluePlane() + n, b.bluePlane()) &&
           a.getCanonicToImageStack()(0, 0) == b.getCanonicToImageStack()(0, 0) &&
           a.getCanonicToImageStack()(1, 1) == b.getCanonicToImageStack()(1, 1) &&
           a.getToImageStackTranslation()[0] == b.getToImageStackTranslation()[0] &&
           a.getToImageStackTranslation()[1] == b.getToImageStackTranslation()[1];
}

// A stack made from images in memory is the stack their files load into:
// both arrangements, a later image larger than the first, a grey one, and
// images wide enough that several workers share a transposed placement.
TEST(ImageStackFromImages, EqualsTheStackLoadedFromTheirFiles) {
    // The same images go through both constructors, once by way of PNG files and once straight
    // from memory. The loaded stack is therefore the reference for the one made in memory, and no
    // expected pixel values are needed here.
    TempDir dir("stack-images");
    for (int width : {5, 21}) {
        std::string prefix = (dir / ("m" + std::to_string(width) + "_")).string();
        std::vector<QImage> images;
        // Image 2 is two columns wider and one row taller than the others, which are width x 3. It
        // comes after image 0, so the size stays that of image 0 and the surplus must be ignored
        // on both paths.
        for (int k = 0; k < 4; ++k)
            images.push_back(lftest::makeView(k, k == 2 ? width + 2 : width, k == 2 ? 4 : 3, distinctColour));
        // The fifth image is view 1 in 8-bit grey, one byte per pixel, so the constructor from
        // memory has to handle differing pixel formats within a single list.
        images.push_back(images[1].convertToFormat(QImage::Format_Grayscale8));
        for (size_t k = 0; k < images.size(); ++k)
            ASSERT_TRUE(lftest::savePngFile(images[k], numberedName(prefix, (int)k)));
        // Both arrangements are built with one thread and with four, as the way the work is
        // divided must not show in the result.
        for (int threads : {1, 4})
            for (bool transposed : {false, true}) {
                setThreadCount(threads);
                ImageStack loaded(prefix, (int)images.size(), 1, transposed, 1.0f, 0, 3);
                ImageStack made(images, transposed);
                ASSERT_EQ(loaded.loadError(), "");
                ASSERT_EQ(made.loadError(), "");
                EXPECT_TRUE(samePlanes(loaded, made))
                    << width << (transposed ? " wide, transposed" : " wide, normal") << ", " << threads << " threads";
            }
    }
    // The thread count is set by a free function and belongs to no stack, so it outlives the test.
    // Setting it back to 0 keeps the counts tried here from reaching the tests that run later.
    setThreadCount(0);
}

// Packed views, as a run renders them, go through blocks of 16 images and 16
// columns in the transposed arrangement: 35 views of 37 columns hold whole
// blocks and rests of both; one 32-bit view among them leaves the blocks
// aside.
TEST(ImageStackFromImages, PackedViewsEqualTheStackLoadedFromTheirFiles) {
    // 35 views are two blocks of 16 and a rest of 3, and 37 columns are two blocks and a rest of
    // 5. Changing either number to a multiple of 16 would leave the handling of the rests
    // untested.
    TempDir dir("stack-packed");
    const int count = 35, width = 37, height = 3;
    std::string prefix = (dir / "p_").string();
    std::vector<QImage> packed;
    for (int k = 0; k < count; ++k) {
        // RGB888 keeps three bytes per pixel, so a row holds 111 bytes, which QImage pads to 112
        // to align its rows to four bytes. Code that stepped from row to row by width times 3
        // would drift by one byte per row.
        packed.push_back(lftest::makeView(k, width, height, distinctColour).convertToFormat(QImage::Format_RGB888));
        ASSERT_TRUE(lftest::savePngFile(packed[k], numberedName(prefix, k)));
    }
    // Copying the list is cheap because QImage shares its pixels until one copy changes. View 20
    // lies inside the second block of 16, so the odd format is met after a whole block of packed
    // views and not at the very start.
    std::vector<QImage> mixed = packed;
    mixed[20] = mixed[20].convertToFormat(QImage::Format_RGB32);
    ImageStack loaded(prefix, count, 1, true, 1.0f, 0, 3);
    ASSERT_EQ(loaded.loadError(), "");
    for (int threads : {1, 4})
        for (const std::vector<QImage> *images : {&packed, &mixed}) {
            // The reference stack is loaded once, before the loops, so the stacks made under
            // either thread count and from either list are all held against the same one.
            setThreadCount(threads);
            ImageStack made(*images, true);
            ASSERT_EQ(made.loadError(), "");
            EXPECT_TRUE(samePlanes(loaded, made)) << (images == &packed ? "packed" : "mixed") << ", " << threads
                                                  << " threads";
        }
    setThreadCount(0);
}

// Every PNG colour type and depth loads as the 8-bit RGB file of the colours
// it stands for (alpha ignored), in both arrangements. Files 0 (which fixes
// the size) and 2 are in the format, file 1 between them in 8-bit RGB.
TEST(ImageStackLoad, EveryPngFormatLoadsAsItsEightBitRgbReading) {
    const int count = 3, w = 64, h = 8; // 512 pixels: every alpha value at least once
    // Indexed by view first and format second: odd[k][f] is view k in format f. Each view is
    // expanded to the same list of formats, so the length and names taken from view 0 below serve
    // for the others too.
    std::vector<std::vector<lftest::OddPng>> odd;
    for (int k = 0; k < count; ++k)
        odd.push_back(lftest::oddPngs(lftest::makeView(k, w, h, distinctColour)));
    TempDir dir("stack-formats");
    for (size_t f = 0; f < odd[0].size(); ++f) {
        const std::string &format = odd[0][f].name;
        std::string oddPrefix = (dir / ("odd" + std::to_string(f) + "_")).string();
        std::string rgbPrefix = (dir / ("rgb" + std::to_string(f) + "_")).string();
        for (int k = 0; k < count; ++k) {
            lftest::PngPixels rgb = lftest::rgbPng(odd[k][f].reading);
            // Only the middle file differs from the pattern, so a load meets a change of format in
            // both directions, from the odd format to plain RGB and back. The reference prefix
            // gets the RGB reading of the same pixels for every file.
            lftest::writePng(numberedName(oddPrefix, k), k == 1 ? rgb : odd[k][f].file);
            lftest::writePng(numberedName(rgbPrefix, k), rgb);
        }
        for (bool transposed : {false, true}) {
            ImageStack loaded(oddPrefix, count, 1, transposed, 1.0f, 0, 3);
            ImageStack reference(rgbPrefix, count, 1, transposed, 1.0f, 0, 3);
            ASSERT_EQ(loaded.loadError(), "") << format;
            ASSERT_EQ(reference.loadError(), "") << format;
            EXPECT_TRUE(samePlanes(loaded, reference)) << format << (transposed ? ", transposed" : "");
        }
    }
}

// Every file the fast decoder is tried on loads as the toolkit reads it,
// whichever decoder takes it in the end, and one the toolkit cannot read
// stops the load with the toolkit's reason.
TEST(ImageStackLoad, EveryFileLoadsAsTheToolkitReadsItOrFailsForItsReason) {
    const std::vector<lftest::DecoderCase> cases = lftest::decoderCases();
    TempDir dir("stack-decoders");
    for (size_t i = 0; i < cases.size(); ++i) {
        const lftest::DecoderCase &c = cases[i];
        std::string prefix = (dir / ("c" + std::to_string(i) + "_")).string();
        lftest::writeBytes(numberedName(prefix, 0), c.bytes);
        std::string why;
        QImage reading;
        {
            // Standard error is silenced only while the toolkit decodes, because some of these
            // files are broken and its decoder may complain. The inner block ends this before the
            // stack is built, so output from the stack's own load is not hidden.
            QuietStandardError quiet;
            reading = loadPng(numberedName(prefix, 0), why);
        }
        ImageStack stack(prefix, 1, 1, false, 1.0f, 0, 3);
        // A file the toolkit rejects must not be listed as one for the fast decoder. The load
        // error has to match in full: the fixed text, the file name and the reason that loadPng
        // gave in why.
        if (reading.isNull()) {
            EXPECT_FALSE(c.fast) << c.name;
            EXPECT_EQ(stack.loadError(), "Could not read image " + numberedName(prefix, 0) + ": " + why) << c.name;
            continue;
        }
        ASSERT_EQ(stack.loadError(), "") << c.name;
        ASSERT_EQ(stack.getWidth(), reading.width()) << c.name;
        ASSERT_EQ(stack.getHeight(), reading.height()) << c.name;
        // Converting to ARGB32 gives colours that are not multiplied by alpha, which is what the
        // stack must hold. A premultiplied format would darken the colours of translucent pixels
        // and make the comparison fail.
        const QImage rgb = reading.convertToFormat(QImage::Format_ARGB32);
        int differences = 0;
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                Vec3 p = stack.getPixel(0, x, y);
                QRgb q = rgb.pixel(x, y);
                // Mismatches are counted and checked once per case, so a badly decoded file gives
                // one failure with its name and not one for each pixel.
                differences += p[0] != (float)qRed(q) || p[1] != (float)qGreen(q) || p[2] != (float)qBlue(q);
            }
        EXPECT_EQ(differences, 0) << c.name;
    }
}

// Views that the fast decoder takes and views that the toolkit decodes
// (the same pixels, interlaced) load the same stack, mixed or not, in both
// arrangements, scaled or not, on one thread or several: every element is
// its pixel's channel times the scale, truncated and clamped.
TEST(ImageStackLoad, FastAndToolkitDecodedViewsLoadTheSameWhateverTheThreadCount) {
    // Three sets of files hold the same ten views: one laid out for the fast decoder, one
    // interlaced for the toolkit, and one that alternates. Each is compared with the samples the
    // views were made from, not with another stack, so an error common to both decoders would
    // still show.
    const int count = 10, w = 37, h = 9;
    TempDir dir("stack-fast");
    const std::string fast = (dir / "fast_").string(), toolkit = (dir / "toolkit_").string(),
                      mixed = (dir / "mixed_").string();
    std::vector<lftest::PngPixels> views;
    for (int k = 0; k < count; ++k) {
        // Views 2, 5 and 8 carry an alpha channel and the others do not, so the number of bytes
        // per pixel changes within one load. The seed depends on k, which gives each view its own
        // noise.
        lftest::PngPixels png =
            lftest::noisyPng(w, h, k % 3 == 2 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 200 + (uint32_t)k);
        lftest::PngLayout layout;
        // The rows go through the five PNG filter types in turn, starting one further on in each
        // view. View 0 begins with filter 0 and view 3 with filter 3, so different filters meet a
        // first row, which has no row above it.
        layout.filter = [k](int y) { return (y + k) % 5; };
        const std::string fastFile = lftest::layOutPng(png, layout);
        views.push_back(png);
        // The view was stored for the expected values before this change, and interlacing alters
        // only the order of the pixels in the file. Both encodings therefore hold the same
        // samples.
        png.interlaced = true;
        const std::string toolkitFile = lftest::encodePng(png);
        lftest::writeBytes(numberedName(fast, k), fastFile);
        lftest::writeBytes(numberedName(toolkit, k), toolkitFile);
        // Odd views come from the fast set and even ones from the toolkit set, so neighbouring
        // files switch decoder and the first file, which fixes the size, is an interlaced one.
        lftest::writeBytes(numberedName(mixed, k), k % 2 ? fastFile : toolkitFile);
    }
    for (bool transposed : {false, true})
        for (float scale : {1.0f, 0.7f, 1.9f}) {
            // The sample is found by the view's own channel count: for x = 2 and c = 1 it is byte
            // 7 of an RGB row and byte 9 of an RGBA row. The product is taken in double on
            // purpose: 10 times 0.7f is just below 7 and truncates to 6, whereas a float product
            // would round to 7 first.
            auto expected = [&](int k, int x, int y, int c) {
                const lftest::PngPixels &view = views[k];
                double v = std::trunc((double)view.rows[(size_t)y * view.rowBytes() + (size_t)view.channels() * x + c] *
                                      (double)scale);
                return (float)std::min(255.0, std::max(0.0, v));
            };
            for (int threads : {1, 4}) {
                setThreadCount(threads);
                for (const std::string &prefix : {fast, toolkit, mixed}) {
                    ImageStack stack(prefix, count, 1, transposed, scale, 0, 3);
                    ASSERT_EQ(stack.loadError(), "");
                    int differences = 0;
                    for (int k = 0; k < count; ++k)
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                // Goes from file coordinates to stack coordinates. With w = 37 and
                                // count = 10, pixel (0, y) of file 0 is at slice 36, column 9 when
                                // transposed and at slice 9, column 0 otherwise.
                                Vec3 p = transposed ? stack.getPixel(w - 1 - x, count - 1 - k, y)
                                                    : stack.getPixel(count - 1 - k, x, y);
                                for (int c = 0; c < 3; ++c)
                                    differences += p[c] != expected(k, x, y, c);
                            }
                    EXPECT_EQ(differences, 0) << prefix << (transposed ? ", transposed" : "") << ", scale " << scale
                                              << ", " << threads << " threads";
                }
            }
        }
    setThreadCount(0);
}

// An empty list and a list whose second image is one row short must both set an error and leave no
// views to use. The short image has the full width, so a check of the width alone would let it
// through.
TEST(ImageStackFromImages, NoImageOrOneSmallerThanTheFirstLeavesItEmpty) {
    std::vector<QImage> smaller = {lftest::makeView(0, 5, 3, distinctColour),
                                   lftest::makeView(1, 5, 2, distinctColour)};
    for (const std::vector<QImage> &images : {std::vector<QImage>{}, smaller}) {
        ImageStack stack(images, true);
        EXPECT_NE(stack.loadError(), "");
        // The product is zero as soon as one of the three sizes is zero, so the check does not
        // depend on which of them the stack clears.
        EXPECT_EQ((int64_t)stack.getNumViews() * stack.getWidth() * stack.getHeight(), 0);
    }
}

// Which files a load meets, and the file its message must name.
TEST(ImageStackLoad, FailureStopsTheLoadAndNamesTheLowestFailingFile) {
    // The kinds cover a file that is absent, one that is no image, one that is a valid image of
    // another type, and three ways of being too small. The last two are too small in a single
    // direction, so width and height must be checked separately.
    enum class Bad { Missing, Garbage, NotPng, Smaller, NarrowerOnly, ShorterOnly };
    struct Case {
        const char *name;
        int count;
        // Pairs of a file number and what is done to that file. Where there are two, the higher
        // number comes first, and reported is the lower one.
        std::vector<std::pair<int, Bad>> bad;
        int reported;
    };
    const std::vector<Case> cases = {
        {"first missing", 4, {{0, Bad::Missing}}, 0},
        {"middle missing", 4, {{2, Bad::Missing}}, 2},
        {"last missing", 4, {{3, Bad::Missing}}, 3},
        {"garbage bytes", 4, {{1, Bad::Garbage}}, 1},
        {"first is garbage", 3, {{0, Bad::Garbage}}, 0},
        {"a BMP under a png name", 4, {{2, Bad::NotPng}}, 2},
        {"smaller later file", 4, {{3, Bad::Smaller}}, 3},
        {"narrower later file", 4, {{1, Bad::NarrowerOnly}}, 1},
        {"shorter later file", 4, {{2, Bad::ShorterOnly}}, 2},
        {"two failures", 12, {{9, Bad::Missing}, {4, Bad::Garbage}}, 4},
        {"two failures, the lower one smaller", 12, {{10, Bad::Garbage}, {6, Bad::Smaller}}, 6},
    };
    TempDir dir("stack-fail");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        std::string prefix = (dir / ("f" + std::to_string(i) + "_")).string();
        writeViews(prefix, c.count, 5, 3);
        // All files are first written as good 5 x 3 views and then the listed ones are spoiled, so
        // the failures met by the load are just those in the table.
        for (auto [k, how] : c.bad) {
            std::string name = numberedName(prefix, k);
            switch (how) {
            case Bad::Missing:
                std::filesystem::remove(name);
                break;
            case Bad::Garbage:
                lftest::writeFile(name, "this is not an image\n");
                break;
            case Bad::NotPng:
                // The explicit format makes Qt write a BMP although the name ends in .png. The
                // file is a readable image, so the load must refuse it by its content and not by
                // its name.
                ASSERT_TRUE(lftest::makeView(k, 5, 3, distinctColour).save(QString::fromStdString(name), "BMP"));
                break;
            case Bad::Smaller:
                ASSERT_TRUE(lftest::savePngFile(lftest::makeView(k, 4, 2, distinctColour), name));
                break;
            case Bad::NarrowerOnly:
                // 4 x 6 is 24 pixels, more than the 15 of a 5 x 3 view, so a check of the total
                // pixel count would accept it. The 9 x 2 image below, with 18 pixels, does the
                // same for the height.
                ASSERT_TRUE(lftest::savePngFile(lftest::makeView(k, 4, 6, distinctColour), name));
                break;
            case Bad::ShorterOnly:
                ASSERT_TRUE(lftest::savePngFile(lftest::makeView(k, 9, 2, distinctColour), name));
                break;
            }
        }
        std::string reported = numberedName(prefix, c.reported);
        // The load is parallel; the message must not depend on which file failed first in time.
        for (int repeat = 0; repeat < 5; ++repeat) {
            for (bool transposed : {false, true}) {
                ImageStack stack(prefix, c.count, 1, transposed, 1.0f, 0, 3);
                const std::string &error = stack.loadError();
                // Searching backwards from position 0 can match only at the start, so this tests
                // that the message begins with the expected text. What follows the file name
                // differs with the kind of failure and is left open.
                EXPECT_EQ(error.rfind("Could not read image " + reported, 0), 0u) << c.name << ": " << error;
                for (auto [k, how] : c.bad) {
                    if (k != c.reported) {
                        // Only one file may be named, even when a second one failed as well on
                        // another thread.
                        EXPECT_EQ(error.find(numberedName(prefix, k)), std::string::npos) << c.name << ": " << error;
                    }
                }
                EXPECT_EQ((int64_t)stack.getNumViews() * stack.getWidth() * stack.getHeight(), 0) << c.name;
            }
        }
    }
}

// Qt's warnings go to standard error, where the program writes nothing.
std::vector<std::string> gQtMessages;
// Qt takes a plain function as its handler, so there is no object to collect the messages in and
// they go to the variable above. The test that installs it clears that variable first.
void recordQtMessage(QtMsgType, const QMessageLogContext &, const QString &message) {
    gQtMessages.push_back(message.toStdString());
}

// File 0 stays good, file 1 is removed and file 2 is garbage, so the loads below fail on their
// first file or on a later one. Messages are collected only between installing the handler and
// restoring the previous one, after the files have been prepared.
TEST(ImageStackLoad, FailedLoadsRaiseNoToolkitWarning) {
    TempDir dir("stack-quiet");
    std::string prefix = (dir / "q").string();
    writeViews(prefix, 3, 4, 2);
    std::filesystem::remove(numberedName(prefix, 1));
    lftest::writeFile(numberedName(prefix, 2), "garbage");
    gQtMessages.clear();
    QtMessageHandler previous = qInstallMessageHandler(recordQtMessage);
    {
        ImageStack missingFirst((dir / "none").string(), 2, 1, false, 1.0f, 0, 3);
        ImageStack missingLater(prefix, 3, 1, false, 1.0f, 0, 3);
        // Starts at number 1 with two files, so it meets the missing file 1 and the garbage file 2
        // in the same load, this time in the transposed arrangement.
        ImageStack garbage(prefix, 2, 1, true, 1.0f, 1, 3);
        EXPECT_NE(missingFirst.loadError(), "");
        EXPECT_NE(missingLater.loadError(), "");
        EXPECT_NE(garbage.loadError(), "");
        EXPECT_FALSE(savePng(QImage(2, 2, QImage::Format_RGB32), (dir / "no-folder" / "x.png").string()));
    }
    qInstallMessageHandler(previous);
    // The messages are reported after the previous handler is back, one failure for each, so the
    // output shows the text of every warning and not just that there was one.
    for (const std::string &message : gQtMessages)
        ADD_FAILURE() << "toolkit message: " << message;
}

// No file exists under this prefix. Zero and a negative count must both end in a stack of size
// zero, so the negative number must not reach the size of a buffer. The explicit delete also takes
// the destructor through a stack that holds nothing.
TEST(ImageStackLoad, CountBelowOneReadsNothingAndIsSafe) {
    TempDir dir("stack-empty");
    for (int count : {0, -3}) {
        auto *stack = new ImageStack((dir / "none").string(), count, 1, false, 1.0f, 0, 3);
        EXPECT_EQ((int64_t)stack->getNumViews() * stack->getWidth() * stack->getHeight(), 0);
        delete stack;
    }
}

// The map sends -1 to index 0 and 1 to the last index on both axes, so slope and translation are
// each (n - 1) / 2. With 3 views of 4 columns, v = 0 gives slice 1 and x = 0 gives column 1.5. The
// cases include a single view in both arrangements, once from one file and once from files one
// pixel wide.
TEST(ImageStackCanonicMap, SquareMapsOntoTheIndexRange) {
    struct Case {
        int count, w;
        bool transposed;
    };
    const std::vector<Case> cases = {{3, 4, false}, {5, 4, true}, {1, 6, false}, {2, 2, false}, {7, 1, true}};
    TempDir dir("stack-canonic");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        std::string prefix = (dir / ("c" + std::to_string(i) + "_")).string();
        writeViews(prefix, c.count, c.w, 1);
        ImageStack stack(prefix, c.count, 1, c.transposed, 1.0f, 0, 3);
        ASSERT_EQ(stack.loadError(), "");
        const float lastSlice = (float)(stack.getNumViews() - 1), lastColumn = (float)(stack.getWidth() - 1);
        Mat2 m = stack.getCanonicToImageStack();
        // The matrix must be diagonal: v alone decides the slice and x alone the column.
        EXPECT_EQ(m[0][1], 0.0f);
        EXPECT_EQ(m[1][0], 0.0f);
        Vec2 low = toStack(stack, -1.0f, -1.0f), high = toStack(stack, 1.0f, 1.0f), mid = toStack(stack, 0.0f, 0.0f);
        EXPECT_FLOAT_EQ(low[0], 0.0f);
        EXPECT_FLOAT_EQ(low[1], 0.0f);
        EXPECT_FLOAT_EQ(high[0], lastSlice);
        EXPECT_FLOAT_EQ(high[1], lastColumn);
        EXPECT_FLOAT_EQ(mid[0], lastSlice / 2.0f);
        EXPECT_FLOAT_EQ(mid[1], lastColumn / 2.0f);
        // With one view the last slice is 0, so the slope for v is 0 as well and even v = 40 stays
        // on slice 0.
        if (stack.getNumViews() == 1) {
            for (float v : {-5.0f, -1.0f, 0.3f, 1.0f, 40.0f})
                EXPECT_EQ(toStack(stack, v, 0.5f)[0], 0.0f) << "a single view takes every v";
        }

        // A new extent: [-e/2, e/2] spans the slices, [-1, 1] still the columns.
        volatile float e = 3.7f;
        // The first argument is the full width of the v range, so the slope becomes lastSlice / e:
        // with 3 views, 2 / 3.7, and v = -1.85 lands on slice 0. The 2 keeps the range [-1, 1] for
        // x. As e is volatile, the values passed in and compared are worked out at run time.
        stack.setCanonicExtent(e, 2.0f);
        low = toStack(stack, -e / 2.0f, -1.0f);
        high = toStack(stack, e / 2.0f, 1.0f);
        mid = toStack(stack, 0.0f, 0.0f);
        // An absolute tolerance is needed here, since the product of a rounded slope and e / 2 may
        // miss the translation by a tiny amount. EXPECT_FLOAT_EQ allows a few units in the last
        // place, which next to zero is practically nothing.
        EXPECT_NEAR(low[0], 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(low[1], 0.0f);
        EXPECT_NEAR(high[0], lastSlice, 1e-5f);
        EXPECT_FLOAT_EQ(high[1], lastColumn);
        // At the origin the matrix adds nothing, so the result is the translation alone. It is
        // half of a small whole number, which float holds exactly, and changing the extent must
        // not move it.
        EXPECT_EQ(mid[0], lastSlice / 2.0f);
        EXPECT_EQ(mid[1], lastColumn / 2.0f);
        EXPECT_FLOAT_EQ(stack.getCanonicToImageStack()[0][0], (float)((double)lastSlice / (double)e));
    }
}

TEST(ImageStackPixels, SetPixelTruncatesAndKeepsTheLowByte) {
    struct Case {
        float in;
        float out;
    };
    const std::vector<Case> cases = {
        {12.9f, 12.0f}, {255.0f, 255.0f}, {0.2f, 0.0f},   {256.0f, 0.0f}, {257.7f, 1.0f},
        {511.0f, 255.0f}, {-1.0f, 255.0f}, {-0.9f, 0.0f}, {-256.5f, 0.0f}, {3.4028235e38f, 0.0f},
    };
    TempDir dir("stack-pixels");
    std::string prefix = (dir / "p").string();
    writeViews(prefix, 2, 3, 2);
    ImageStack stack(prefix, 2, 1, false, 1.0f, 0, 3);
    ASSERT_EQ(stack.loadError(), "");
    for (const Case &c : cases) {
        // This is the last element of the stack (2 slices of 3 x 2), and the write to (0, 0, 0)
        // further down is the first one, so an index formula that is wrong at either end would
        // show.
        stack.setPixel(1, 2, 1, Vec3(c.in, 255.0f, 7.5f));
        Vec3 p = stack.getPixel(1, 2, 1);
        EXPECT_EQ(p[0], c.out) << c.in;
        EXPECT_EQ(p[1], 255.0f);
        EXPECT_EQ(p[2], 7.0f);
    }
    stack.setPixel(0, 0, 0, Vec3(12.9f, 255.0f, 0.2f));
    Vec3 p = stack.getPixel(0, 0, 0);
    EXPECT_EQ(p[0], 12.0f);
    EXPECT_EQ(p[1], 255.0f);
    EXPECT_EQ(p[2], 0.0f);
    // Neighbours are untouched.
    expectColour(stack.getPixel(0, 1, 0), distinctColour(1, 1, 0), "neighbour column");
    // Slice 0 holds file 1 and slice 1 holds file 0, so the neighbours are compared with the
    // colours of those files.
    expectColour(stack.getPixel(0, 0, 1), distinctColour(1, 0, 1), "neighbour row");
    expectColour(stack.getPixel(1, 0, 0), distinctColour(0, 0, 0), "neighbour slice");
}

// An EPI is one image row followed through all slices: slice s gives column s of the picture and
// stack column x gives row x. The normal stack gives a 3 x 4 picture and the transposed one a 4 x
// 3 picture, so swapped axes are noticed by the size alone.
TEST(ImageStackEpi, ColumnsAreSlicesAndRowsAreStackColumns) {
    const int count = 3, w = 4, h = 2;
    TempDir dir("stack-epi");
    std::string prefix = (dir / "e").string();
    writeViews(prefix, count, w, h);
    for (bool transposed : {false, true}) {
        ImageStack stack(prefix, count, 1, transposed, 1.0f, 0, 3);
        ASSERT_EQ(stack.loadError(), "");
        for (int row : {0, h - 1}) {
            std::string name = (dir / ("epi_" + std::to_string(transposed) + std::to_string(row) + ".png")).string();
            ASSERT_TRUE(stack.saveEPI(name, row));
            QImage epi = readPng(name);
            ASSERT_FALSE(epi.isNull());
            EXPECT_EQ(epi.width(), transposed ? w : count);
            EXPECT_EQ(epi.height(), transposed ? count : w);
            for (int s = 0; s < epi.width(); ++s)
                for (int x = 0; x < epi.height(); ++x) {
                    // normal: pixel (x, row) of file count-1-s; transposed: pixel (w-1-s, row) of file count-1-x.
                    QRgb expected = transposed ? distinctColour(count - 1 - x, w - 1 - s, row)
                                               : distinctColour(count - 1 - s, x, row);
                    // The mask removes the alpha byte, so only the colours have to agree.
                    EXPECT_EQ(epi.pixel(s, x) & 0xffffffu, expected & 0xffffffu)
                        << (transposed ? "transposed" : "normal") << " row " << row << " at " << s << "," << x;
                }
        }
    }
}

// The colour function ignores the view number, so all slices are equal and each row of the EPI
// must have one colour throughout. A row that varied would mean that the EPI mixes up slices and
// columns.
TEST(ImageStackEpi, EqualViewsGiveConstantRows) {
    TempDir dir("stack-epi-equal");
    std::string prefix = (dir / "q").string();
    writeViews(prefix, 5, 6, 3, 0, 1, 3, [](int, int x, int y) { return distinctColour(0, x, y); });
    ImageStack stack(prefix, 5, 1, false, 1.0f, 0, 3);
    std::string name = (dir / "epi.png").string();
    ASSERT_TRUE(stack.saveEPI(name, 1));
    QImage epi = readPng(name);
    for (int x = 0; x < epi.height(); ++x)
        for (int s = 0; s < epi.width(); ++s)
            EXPECT_EQ(epi.pixel(s, x), epi.pixel(0, x));
}

// Saving undoes the reversal made by loading, and the output is numbered from 0 in steps of 1
// whatever the input numbers were: view000 must equal cam010, view001 cam012 and view002 cam014.
TEST(ImageStackSaveViews, NormalRoundTripReproducesTheFilesInLoadOrder) {
    TempDir dir("stack-save-normal");
    std::string in = (dir / "cam").string(), out = (dir / "view").string();
    writeViews(in, 3, 4, 2, 10, 2);
    ImageStack stack(in, 3, 2, false, 1.0f, 10, 3);
    ASSERT_EQ(stack.loadError(), "");
    // first and count have no effect in the normal arrangement.
    EXPECT_EQ(stack.saveViews(out, false, 5, 1), "");
    for (int j = 0; j < 3; ++j)
        EXPECT_TRUE(sameColours(readPng(numberedName(out, j)), readPng(numberedName(in, 10 + 2 * j)))) << j;
    EXPECT_FALSE(std::filesystem::exists(numberedName(out, 3)));
}

// In the transposed arrangement each stack column is a view, and first and count choose a run of
// them in the order of the input files. The output starts again at 0, so with first = 3 the input
// file 3 is written as file 0. A count of -1 with first = 0 writes all nine.
TEST(ImageStackSaveViews, TransposedWindowWritesTheChosenViews) {
    struct Case {
        int first, count;
        int expectedFiles;
    };
    const std::vector<Case> cases = {{3, 3, 3}, {0, -1, 9}, {8, 1, 1}, {0, 9, 9}};
    const int views = 9, w = 5, h = 3;
    TempDir dir("stack-save-transposed");
    std::string in = (dir / "in").string();
    writeViews(in, views, w, h);
    ImageStack stack(in, views, 1, true, 1.0f, 0, 3);
    ASSERT_EQ(stack.loadError(), "");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        std::string out = (dir / ("out" + std::to_string(i) + "_")).string();
        EXPECT_EQ(stack.saveViews(out, true, c.first, c.count), "");
        for (int j = 0; j < c.expectedFiles; ++j)
            EXPECT_TRUE(sameColours(readPng(numberedName(out, j)), readPng(numberedName(in, c.first + j))))
                << "first " << c.first << " file " << j;
        // The file after the last expected one must not exist, which catches a window that is one
        // view too long.
        EXPECT_FALSE(std::filesystem::exists(numberedName(out, c.expectedFiles))) << "first " << c.first;
    }
}

TEST(ImageStackSaveViews, ChangesMadeThroughSetPixelLandInTheirView) {
    const int views = 6, w = 4, h = 2;
    TempDir dir("stack-save-changed");
    std::string in = (dir / "in").string(), out = (dir / "out").string();
    writeViews(in, views, w, h);
    ImageStack stack(in, views, 1, true, 1.0f, 0, 3);
    ASSERT_EQ(stack.loadError(), "");
    // Pixel (x, y) of view k lives at slice w-1-x, column views-1-k.
    const int k = 4, x = 1, y = 1;
    // For k = 4 and x = 1 this is slice 2, column 1. The window saved next starts at view 2, so
    // the change must appear in output file 2 and in no other.
    stack.setPixel(w - 1 - x, views - 1 - k, y, Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(stack.saveViews(out, true, 2, 3), "");
    for (int j = 0; j < 3; ++j) {
        // The expected image is the input file itself, altered at one pixel only for the changed
        // view, so the test also fails if setPixel touched more than its own pixel.
        QImage expected = readPng(numberedName(in, 2 + j));
        if (2 + j == k)
            expected.setPixel(x, y, qRgb(1, 2, 3));
        EXPECT_TRUE(sameColours(readPng(numberedName(out, j)), expected)) << j;
    }
}

// The folder does not exist and is not created by saving. saveViews returns the name of the file
// it could not write, here the first one, where an empty string would mean success, while saveEPI
// returns false.
TEST(ImageStackSaveViews, UnwritableFolderIsReported) {
    TempDir dir("stack-save-fail");
    std::string in = (dir / "in").string();
    writeViews(in, 2, 3, 1);
    ImageStack stack(in, 2, 1, false, 1.0f, 0, 3);
    std::string out = (dir / "no-such-folder" / "v").string();
    EXPECT_EQ(stack.saveViews(out, false, 0, -1), numberedName(out, 0));
    EXPECT_FALSE(stack.saveEPI((dir / "no-such-folder" / "epi.png").string(), 0));
}

} // namespace
} // namespace lfprep

namespace lfprep {
namespace {

// The views of writeViews as the tiles of one quilt, view 0 at the bottom
// left, written as PNG; a quilt widened by extraColumns at the right and
// heightened by extraRows at the top when asked, as quilts of a display's
// own size are.
void writeQuilt(const std::string &fileName, int count, int columns, int rows, int w, int h, int extraColumns = 0,
                int extraRows = 0) {
    // The fill colour remains in the tiles beyond count and in the extra strips at the right and
    // the top, so a loader that cuts its tiles in the wrong place picks it up.
    QImage quilt(columns * w + extraColumns, rows * h + extraRows, QImage::Format_RGB32);
    quilt.fill(qRgb(1, 2, 3));
    // Tiles count from the bottom while image rows count from the top, hence rows - 1 - k /
    // columns. With 3 columns, 2 rows and h = 3, view 4 is in the middle of the top row and starts
    // at y = extraRows, and view 0 starts at y = extraRows + 3.
    for (int k = 0; k < count; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                quilt.setPixel((k % columns) * w + x, extraRows + (rows - 1 - k / columns) * h + y,
                               distinctColour(k, x, y));
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper only,
    // not the test that called it.
    ASSERT_TRUE(quilt.save(QString::fromStdString(fileName), "PNG"));
}

// The first count tiles are files 0 .. count-1: the stack holds the same
// bytes as one loaded from those files, with the same canonical map. Pixels
// left over at the right and the top (fewer than the grid's columns and
// rows, as floor leaves them) are no tile's.
TEST(ImageStackQuilt, TilesLoadAsTheFilesTheyHold) {
    // Five views in a grid of 3 x 2 leave the last tile unused, so the count has to come from the
    // argument and not from the grid.
    TempDir dir("stack-quilt");
    const std::string prefix = (dir / "v").string();
    writeViews(prefix, 5, 7, 3);
    ImageStack files(prefix, 5, 1, false, 1.0f, 0, 3);
    ASSERT_EQ(files.loadError(), "");
    // Each pair is extra columns and extra rows. The tile size is the quilt's size divided by the
    // grid and rounded down, so 23 / 3 is still 7 and 7 / 2 is still 3. Three extra columns or two
    // extra rows would make the tiles larger.
    const int leftOver[][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 1}};
    for (const auto &[columns, rows] : leftOver) {
        SCOPED_TRACE(std::to_string(columns) + " columns and " + std::to_string(rows) + " rows left over");
        const std::string quilt = (dir / ("quilt" + std::to_string(columns) + std::to_string(rows) + ".png")).string();
        // With one extra row at the top, the bottom tiles start at y = 4 and not at y = 3, so the
        // loader must measure its tile rows from the bottom edge of the image.
        writeQuilt(quilt, 5, 3, 2, 7, 3, columns, rows);
        ImageStack tiles(quilt, QuiltLayout(3, 2), 5);
        ASSERT_EQ(tiles.loadError(), "");
        ASSERT_EQ(tiles.getNumViews(), 5);
        ASSERT_EQ(tiles.getWidth(), 7);
        ASSERT_EQ(tiles.getHeight(), 3);
        size_t n = (size_t)files.sliceSize() * 5;
        EXPECT_TRUE(std::equal(files.redPlane(), files.redPlane() + n, tiles.redPlane()));
        EXPECT_TRUE(std::equal(files.greenPlane(), files.greenPlane() + n, tiles.greenPlane()));
        EXPECT_TRUE(std::equal(files.bluePlane(), files.bluePlane() + n, tiles.bluePlane()));
        EXPECT_EQ(tiles.getToImageStackTranslation()[0], files.getToImageStackTranslation()[0]);
        EXPECT_EQ(tiles.getCanonicToImageStack()(1, 1), files.getCanonicToImageStack()(1, 1));
    }
}

// The cases sit just past each limit: 11 pixels for 12 columns, 6 pixels for 7 rows, and 5 views
// for 4 tiles. In the first two a tile would be zero pixels wide or high. The message must match
// word for word, sizes included, and the stack must stay empty.
TEST(ImageStackQuilt, AQuiltThatCannotBeUsedLeavesTheStackEmptyAndSaysWhy) {
    TempDir dir("stack-quilt-bad");
    const std::string quilt = (dir / "quilt.png").string(), wide = (dir / "wide.png").string();
    writeQuilt(quilt, 4, 2, 2, 5, 3);
    writeQuilt(wide, 4, 2, 2, 5, 3, 1);
    struct Case {
        std::string file;
        QuiltLayout layout;
        int count;
        std::string error;
    } cases[] = {
        {(dir / "none.png").string(), {2, 2}, 4, ": no such file"},
        {wide, {12, 2}, 4, ": its 11 x 6 pixels are too few for 12 x 2 tiles"},
        {quilt, {2, 7}, 4, ": its 10 x 6 pixels are too few for 2 x 7 tiles"},
        {quilt, {2, 2}, 5, ": 5 views do not fit its 2 x 2 tiles"},
    };
    for (const Case &c : cases) {
        ImageStack stack(c.file, c.layout, c.count);
        EXPECT_EQ(stack.loadError(), "Could not read image " + c.file + c.error);
        EXPECT_EQ(stack.getNumViews() * stack.getWidth() * stack.getHeight(), 0) << c.error;
    }
}

} // namespace
} // namespace lfprep
