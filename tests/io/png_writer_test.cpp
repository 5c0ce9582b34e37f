// PngWriter: every image comes back from Qt's decoder as it went in, at every
// compression setting and with every row filter, in files that pngcheck
// finds sound.
#include "io/png_writer.h"

#include "support/lightfield.h"
#include "util/out_of_memory.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using lfprep::PngWriter;

// colour is called by draw() once for each pixel and may carry state, as the noise pictures do.
struct Picture {
    std::string name;
    int width, height;
    std::function<QRgb(int, int)> colour;
};

// Asks for the colours row by row, left to right. A noise picture moves its generator on, so
// drawing the same Picture twice gives two different images; draw once and keep the result.
QImage draw(const Picture &p) {
    QImage image(p.width, p.height, QImage::Format_RGB32);
    for (int y = 0; y < p.height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < p.width; ++x)
            line[x] = p.colour(x, y);
    }
    return image;
}

// Every pixel's colour, alpha aside.
bool sameColours(const QImage &a, const QImage &b) {
    // The loops below take their bounds from a alone, so b must have the same size before its rows
    // are read.
    if (a.size() != b.size())
        return false;
    // Both images go to one 32-bit layout first, so a greyscale or packed image can be compared
    // with a decoded one. The mask in the loop then ignores the top byte.
    QImage ca = a.convertToFormat(QImage::Format_RGB32), cb = b.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *la = reinterpret_cast<const QRgb *>(ca.constScanLine(y));
        const QRgb *lb = reinterpret_cast<const QRgb *>(cb.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if ((la[x] & 0xffffff) != (lb[x] & 0xffffff))
                return false;
    }
    return true;
}

// The sizes cover single pixels, rows and columns, odd widths and a row of 4099 pixels; the
// contents run from flat colour to noise. Each call seeds the noise afresh, so two calls describe
// the same pictures.
std::vector<Picture> pictures() {
    auto noise = [](unsigned seed) {
        // The generator sits behind a shared pointer because the lambda's own captures are const,
        // and because copies of the Picture then go on drawing from one sequence.
        auto random = std::make_shared<std::mt19937>(seed);
        return [random](int, int) { return (QRgb)((*random)() | 0xff000000u); };
    };
    return {
        {"1 x 1", 1, 1, [](int, int) { return qRgb(12, 200, 7); }},
        {"one row", 97, 1, [](int x, int) { return qRgb(x, 255 - x, x * 2); }},
        {"one column", 1, 53, [](int, int y) { return qRgb(y * 3, y, 255 - y); }},
        {"odd width", 5, 3, noise(1u)},
        {"odd width 2", 33, 17, noise(2u)},
        {"wide rows", 4099, 3, [](int x, int y) { return qRgb(x & 255, (x >> 4) & 255, y * 40); }},
        {"all black", 64, 48, [](int, int) { return qRgb(0, 0, 0); }},
        {"all white", 31, 9, [](int, int) { return qRgb(255, 255, 255); }},
        {"noise", 211, 157, noise(3u)},
        {"horizontal gradient", 256, 20, [](int x, int) { return qRgb(x, x, x); }},
        {"vertical gradient", 20, 256, [](int, int y) { return qRgb(255 - y, y, y / 2); }},
        {"diagonal gradient", 300, 200, [](int x, int y) { return qRgb((x + y) & 255, (x * y) & 255, (x - y) & 255); }},
    };
}

TEST(PngWriter, RoundTripsThroughQtsDecoder) {
    // The command's exit status is 0 only when the shell finds pngcheck. The decoding checks run
    // either way.
    const bool havePngcheck = std::system("command -v pngcheck >/dev/null 2>&1") == 0;
    lftest::TempDir dir("pngwriter");
    // The settings, and each filter type on every row at the extreme levels.
    std::vector<std::pair<std::string, PngWriter::Tuning>> tunings;
    // These three are the public settings; with the ten pairs of filter and level added below, 13
    // tunings are tried on every picture.
    for (auto [name, c] : {std::pair{"fast", PngWriter::Compression::Fast}, {"default", PngWriter::Compression::Default},
                           {"small", PngWriter::Compression::Small}})
        tunings.push_back({name, PngWriter::tuningOf(c)});
    for (int filter = 0; filter < 5; ++filter)
        for (int level : {1, 12})
            tunings.push_back({"filter " + std::to_string(filter) + " level " + std::to_string(level), {filter, level}});
    for (const auto &[name, tuning] : tunings) {
        // One writer serves all pictures of a tuning, large and small in turn, so anything left
        // over from one picture that reached the next file would break the round trip.
        PngWriter writer(tuning);
        for (const Picture &p : pictures()) {
            SCOPED_TRACE(p.name + ", " + name);
            QImage image = draw(p);
            // The span does not own its bytes, so they are decoded and copied to disk before the
            // writer encodes the next picture.
            std::span<const uint8_t> bytes = writer.encode(image);
            ASSERT_FALSE(bytes.empty());
            QImage decoded;
            ASSERT_TRUE(decoded.loadFromData(bytes.data(), (int)bytes.size(), "PNG"));
            EXPECT_TRUE(sameColours(decoded, image));
            if (havePngcheck) {
                // The same name is reused for each picture; every file is checked before the next
                // one overwrites it.
                std::filesystem::path file = dir / "picture.png";
                lftest::writeFile(file, std::string(bytes.begin(), bytes.end()));
                lftest::CommandResult check = lftest::runCommand("pngcheck " + lftest::shellQuote(file.string()));
                EXPECT_EQ(check.exitStatus, 0) << check.output;
            }
        }
    }
    // The skip comes after the loops, since GTEST_SKIP returns from the test and would otherwise
    // drop the decoding checks as well.
    if (!havePngcheck)
        GTEST_SKIP() << "pngcheck is not installed: the files were decoded but not checked";
}

// Alpha is dropped and other formats are converted, as a view's file holds
// only its colour.
TEST(PngWriter, WritesTheColourOfAnyFormat) {
    QImage argb(7, 5, QImage::Format_ARGB32);
    // The colour is stored unmultiplied, so the file must hold 10, 20, 30 and not values scaled by
    // the alpha of 40.
    argb.fill(qRgba(10, 20, 30, 40));
    QImage grey(9, 4, QImage::Format_Grayscale8);
    grey.fill(77);
    PngWriter writer;
    for (const QImage &image : {argb, grey}) {
        std::span<const uint8_t> bytes = writer.encode(image);
        ASSERT_FALSE(bytes.empty());
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(bytes.data(), (int)bytes.size(), "PNG"));
        EXPECT_FALSE(decoded.hasAlphaChannel());
        EXPECT_TRUE(sameColours(decoded, image));
    }
    // A null image gives an empty span, which is why the other cases check for emptiness before
    // they decode.
    EXPECT_TRUE(writer.encode(QImage()).empty());
}

// A run keeps its views packed, 3 bytes a pixel, and writes them from
// there: the files are those of the 32-bit images they were packed from,
// byte for byte, whatever padding the packed rows carry.
TEST(PngWriter, PackedImagesGiveTheFilesOfTheirImages) {
    // Two writers, because both spans are compared at the same time and a second encode on one
    // writer could disturb the first result.
    PngWriter packedWriter, writer;
    for (const Picture &p : pictures()) {
        // Packed from the image already drawn, as a second draw of a noise picture would differ. A
        // 5-pixel row is 15 bytes of colour in a line that QImage pads to 16.
        QImage image = draw(p), packed = lfprep::packedImage(image);
        ASSERT_EQ(packed.format(), QImage::Format_RGB888) << p.name;
        std::span<const uint8_t> fromPacked = packedWriter.encode(packed), fromImage = writer.encode(image);
        // With both end iterators given, std::equal also fails when the files differ in length.
        EXPECT_TRUE(std::equal(fromPacked.begin(), fromPacked.end(), fromImage.begin(), fromImage.end())) << p.name;
    }
}

} // namespace
