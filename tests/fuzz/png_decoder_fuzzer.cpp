// Fuzz target: the fast PNG decoder against the toolkit's on any bytes. A
// file the fast decoder takes, the toolkit must read too, at the same size
// and to the same pixels. Inputs with an odd first byte are written with
// their chunks' CRCs as they are; for the others every CRC is first made to
// match, so that the fuzzer's changes reach what the chunks hold.
#include "fuzz_folder.h"
#include "io/png_decoder.h"
#include "io/png_file.h"

#include <libdeflate.h>

#include <QImage>

#include <cstring>
#include <string>

using namespace lfprep;

namespace {

// Inputs claiming more pixels than this are legal but too slow to fuzz with.
constexpr uint64_t kMaxPixels = 1 << 20;

uint32_t bigEndian32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

void matchCrcs(std::string &png) {
    for (size_t at = 8; at + 12 <= png.size();) {
        auto *chunk = reinterpret_cast<unsigned char *>(png.data() + at);
        uint32_t length = bigEndian32(chunk);
        if (length > png.size() - at - 12)
            break;
        uint32_t crc = libdeflate_crc32(0, chunk + 4, 4 + (size_t)length);
        for (int i = 0; i < 4; ++i)
            chunk[8 + length + i] = (unsigned char)(crc >> (24 - 8 * i));
        at += 12 + (size_t)length;
    }
}

lffuzz::FuzzFolder *folder;
PngDecoder *decoder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qInstallMessageHandler(lffuzz::quietQtMessages);
    folder = new lffuzz::FuzzFolder("png");
    decoder = new PngDecoder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    std::string png(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        matchCrcs(png);
    PngHeader header;
    std::string error;
    if (readPngHeader(reinterpret_cast<const uint8_t *>(png.data()), png.size(), header, error) &&
        (uint64_t)header.width * (uint64_t)header.height > kMaxPixels)
        return 0;
    const std::string file = (folder->path / "input.png").string();
    lffuzz::writeBytes(file, png.data(), png.size());
    if (!decoder->read(file))
        return 0;
    QImage reading;
    {
        QuietStandardError quiet;
        reading = loadPng(file, error);
    }
    if (reading.isNull())
        lffuzz::fail("the fast decoder took a file the toolkit cannot read: " + error);
    if (reading.width() != decoder->width() || reading.height() != decoder->height())
        lffuzz::fail("the fast decoder and the toolkit read different sizes");
    const QImage argb = reading.convertToFormat(QImage::Format_ARGB32);
    const int n = decoder->channels();
    decoder->forEachRow(decoder->height(), [&](int y, const uint8_t *pixels) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < decoder->width(); ++x) {
            const uint8_t *p = pixels + (size_t)n * x;
            if (qRgba(p[0], p[1], p[2], n == 4 ? p[3] : 255) != line[x])
                lffuzz::fail("pixel " + std::to_string(x) + ", " + std::to_string(y) + " differs from the toolkit's");
        }
    });
    return 0;
}
