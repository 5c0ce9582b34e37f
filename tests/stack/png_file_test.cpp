// Reading PNG files: what the header says without decoding, and why a file
// that cannot be decoded cannot be, for files written by libpng and damaged
// in known ways.
#include "stack/png_file.h"

#include "support/lightfield.h"
#include "support/png_files.h"
#include "stack/test_views.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lfprep {
namespace {

namespace fs = std::filesystem;
using lftest::TempDir;

// A good file of 23 x 7 pixels, each of a colour of its own.
std::string goodPng() { return lftest::encodePng(lftest::rgbPng(lftest::makeView(0, 23, 7, lftest::distinctColour))); }

// A grey file with a transparent level, which the decoder is given without
// its tRNS chunk.
std::string keyedPng() {
    lftest::PngPixels png = lftest::blankPng(23, 7, PNG_COLOR_TYPE_GRAY, 8);
    png.transparentGrey = 0;
    return lftest::encodePng(png);
}

std::string cutInside(std::string png, const char *type) {
    size_t at = lftest::findChunk(png, type);
    return png.substr(0, at + 8 + lftest::bigEndian32(png, at) / 2);
}

// Each file read twice: its header alone, then decoded. The header gives the
// claimed size or the same reason as the decoder, except for damage past the
// header, which only decoding meets.
TEST(PngFile, HeaderAndDecoderSayWhyAFileCannotBeRead) {
    struct Case {
        std::string name;
        std::function<void(const fs::path &)> make;
        std::string headerError;             // empty: the header reads
        int width = 0, height = 0;           // what it then claims
        std::optional<std::string> loadError; // empty: decodes; none: not decoded here
    };
    auto bytes = [](std::string contents) {
        return [contents](const fs::path &path) { lftest::writeBytes(path, contents); };
    };
    const std::string good = goodPng();
    QImage bmp = lftest::makeView(0, 5, 3, lftest::distinctColour);
    const std::vector<Case> cases = {
        {"good file", bytes(good), "", 23, 7, ""},
        {"missing", [](const fs::path &) {}, "no such file", 0, 0, "no such file"},
        {"folder", [](const fs::path &path) { fs::create_directory(path); }, "is a folder", 0, 0, "is a folder"},
        {"text", bytes("this is no PNG file\n"), "not a PNG", 0, 0, "not a PNG"},
        {"BMP", [&](const fs::path &path) { ASSERT_TRUE(bmp.save(QString::fromStdString(path.string()), "BMP")); },
         "not a PNG", 0, 0, "not a PNG"},
        {"signature with a changed byte", bytes("\x89PNG\r\n\x1a\r" + good.substr(8)), "not a PNG", 0, 0, "not a PNG"},
        {"empty", bytes(""), "truncated", 0, 0, "truncated"},
        {"cut inside the signature", bytes(good.substr(0, 5)), "truncated", 0, 0, "truncated"},
        {"cut inside the header chunk", bytes(good.substr(0, 20)), "truncated", 0, 0, "truncated"},
        {"cut inside the image data", bytes(cutInside(good, "IDAT")), "", 23, 7, "truncated"},
        {"keyed grey file", bytes(keyedPng()), "", 23, 7, ""},
        {"keyed grey file cut inside its tRNS chunk", bytes(cutInside(keyedPng(), "tRNS")), "", 23, 7,
         "truncated"},
        {"keyed grey file cut inside the image data", bytes(cutInside(keyedPng(), "IDAT")), "", 23, 7,
         "truncated"},
        {"without its end chunk", bytes(good.substr(0, lftest::findChunk(good, "IEND"))), "", 23, 7, "truncated"},
        {"CRC error in the image data", bytes(lftest::withFlippedByte(good, "IDAT", -1, false)), "", 23, 7,
         "corrupt"},
        {"image data that does not inflate", bytes(lftest::withFlippedByte(good, "IDAT", 0, true)), "", 23, 7,
         "corrupt"},
        {"CRC error in the header", bytes(lftest::withFlippedByte(good, "IHDR", 2, false)), "corrupt", 0, 0,
         "corrupt"},
        {"no width", bytes(lftest::withClaimedSize(good, 0, 7)), "corrupt", 0, 0, "corrupt"},
        {"width past 2^31 - 1", bytes(lftest::withClaimedSize(good, 0x80000000u, 7)), "corrupt", 0, 0, "corrupt"},
        {"60000 x 60000", bytes(lftest::withClaimedSize(good, 60000, 60000)), "too large (60000 x 60000)", 0, 0,
         "too large (60000 x 60000)"},
        // 2^28 pixels are allowed, one row more is not.
        {"16384 x 16384", bytes(lftest::withClaimedSize(good, 16384, 16384)), "", 16384, 16384, std::nullopt},
        {"16384 x 16385", bytes(lftest::withClaimedSize(good, 16384, 16385)), "too large (16384 x 16385)", 0, 0,
         "too large (16384 x 16385)"},
        // Few pixels, but wider than the decoder takes.
        {"1000001 x 1", bytes(lftest::withClaimedSize(good, 1000001, 1)), "too large (1000001 x 1)", 0, 0,
         "too large (1000001 x 1)"},
    };
    TempDir dir("png-file");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        fs::path path = dir / ("case" + std::to_string(i) + ".png");
        ASSERT_NO_FATAL_FAILURE(c.make(path)) << c.name;
        std::string error = "unchanged";
        PngHeader header;
        bool read = readPngHeader(path.string(), header, error);
        EXPECT_EQ(read, c.headerError.empty()) << c.name;
        if (read) {
            EXPECT_EQ(header.width, c.width) << c.name;
            EXPECT_EQ(header.height, c.height) << c.name;
        } else {
            EXPECT_EQ(error, c.headerError) << c.name;
        }
        if (!c.loadError)
            continue;
        error.clear();
        QImage image = loadPng(path.string(), error);
        EXPECT_EQ(image.isNull(), !c.loadError->empty()) << c.name;
        EXPECT_EQ(error, *c.loadError) << c.name;
        if (!image.isNull()) {
            EXPECT_EQ(image.size(), QSize(c.width, c.height)) << c.name;
        }
    }
}

// The toolkit's default allocation limit, 128 MB, refuses a 16-bit view of
// more than 2^24 pixels, which decodes to 8 bytes a pixel.
TEST(PngFile, SixteenBitViewsAboveTheToolkitDefaultLimitDecode) {
    const int w = 4400, h = 3840;
    lftest::PngPixels png = lftest::blankPng(w, h, PNG_COLOR_TYPE_RGB, 16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                png.set(x, y, c, 257u * (unsigned)((x + 3 * y + 50 * c) & 0xff));
    TempDir dir("png-large");
    fs::path path = dir / "large.png";
    lftest::writePng(path, png);
    std::string error;
    QImage image = loadPng(path.string(), error);
    ASSERT_FALSE(image.isNull()) << error;
    EXPECT_EQ(error, "");
    ASSERT_EQ(image.size(), QSize(w, h));
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y : {0, h / 2, h - 1})
        for (int x : {0, w / 3, w - 1})
            EXPECT_EQ(rgb.pixel(x, y) & 0xffffffu, (QRgb)qRgb((x + 3 * y) & 0xff, (x + 3 * y + 50) & 0xff,
                                                               (x + 3 * y + 100) & 0xff) & 0xffffffu)
                << x << ", " << y;
}

// A decode that fails for want of memory says so, rather than calling a whole
// file corrupt. Run in a child process whose address space is capped just
// above what it already uses.
TEST(PngFile, ViewsThatCannotBeAllocatedAreOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under a lowered RLIMIT_AS";
#else
    const int w = 4096, h = 4096; // 64 MB decoded
    lftest::PngPixels png = lftest::blankPng(w, h, PNG_COLOR_TYPE_RGB, 8);
    TempDir dir("png-memory");
    fs::path path = dir / "large.png";
    lftest::writePng(path, png);
    fs::path result = dir / "error.txt";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (32 << 20);
        std::string error;
        if (setrlimit(RLIMIT_AS, &limit) == 0 && loadPng(path.string(), error).isNull())
            std::ofstream(result) << error;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(lftest::readFile(result), "out of memory");
#endif
}

} // namespace
} // namespace lfprep
