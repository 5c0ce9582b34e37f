// The fast PNG decoder against the toolkit's: every file it takes decodes
// to the pixels the toolkit reads and the pixels that were written, and it
// declines every file of another kind and every damaged one, which the
// toolkit then reads or explains (tested with the stack's load).
#include "io/png_decoder.h"
#include "io/png_file.h"

#include "support/lightfield.h"
#include "support/png_cases.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <string>
#include <vector>

namespace lfprep {
namespace {

// The first pixel at which the decoded rows differ from the toolkit's
// reading or from the pixels written; empty when there is none.
std::string firstDifference(PngDecoder &decoder, const QImage &reading, const lftest::DecoderCase &c) {
    const QImage argb = reading.convertToFormat(QImage::Format_ARGB32);
    const int n = decoder.channels();
    std::string difference;
    decoder.forEachRow(decoder.height(), [&](int y, const uint8_t *pixels) {
        if (!difference.empty())
            return;
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < decoder.width() && difference.empty(); ++x) {
            const uint8_t *p = pixels + (size_t)n * x;
            QRgb decoded = qRgba(p[0], p[1], p[2], n == 4 ? p[3] : 255);
            if (decoded != line[x])
                difference = "pixel " + std::to_string(x) + ", " + std::to_string(y) + " is " +
                             std::to_string(decoded) + ", the toolkit reads " + std::to_string(line[x]);
        }
        if (difference.empty() && c.pixelsKnown &&
            std::memcmp(pixels, c.pixels.rows.data() + (size_t)y * c.pixels.rowBytes(), c.pixels.rowBytes()) != 0)
            difference = "row " + std::to_string(y) + " is not the row written";
    });
    return difference;
}

// One decoder for every file, as each loading thread has one: its buffers
// go from the widest file to the narrowest and back.
TEST(PngDecoder, TakesTheUsualCameraFilesOnlyAndDecodesThemAsTheToolkitDoes) {
    const std::vector<lftest::DecoderCase> cases = lftest::decoderCases();
    lftest::TempDir dir("png-decoder");
    PngDecoder decoder;
    for (size_t i = 0; i < cases.size(); ++i) {
        const lftest::DecoderCase &c = cases[i];
        const std::string path = (dir / ("case" + std::to_string(i) + ".png")).string();
        lftest::writeBytes(path, c.bytes);
        const bool taken = decoder.read(path);
        EXPECT_EQ(taken, c.fast) << c.name;
        if (!taken) {
            EXPECT_EQ(decoder.width() * decoder.height() * decoder.channels(), 0) << c.name;
            continue;
        }
        std::string error;
        QImage reading;
        {
            QuietStandardError quiet;
            reading = loadPng(path, error);
        }
        ASSERT_FALSE(reading.isNull()) << c.name << ": " << error;
        ASSERT_EQ(decoder.width(), reading.width()) << c.name;
        ASSERT_EQ(decoder.height(), reading.height()) << c.name;
        if (c.pixelsKnown) {
            ASSERT_EQ(decoder.channels(), c.pixels.channels()) << c.name;
        }
        EXPECT_EQ(firstDifference(decoder, reading, c), "") << c.name;
    }
}

TEST(PngDecoder, DeclinesWhatIsNoFile) {
    lftest::TempDir dir("png-decoder-none");
    PngDecoder decoder;
    EXPECT_FALSE(decoder.read((dir / "missing.png").string()));
    EXPECT_FALSE(decoder.read(dir.path().string()));
}

} // namespace
} // namespace lfprep
