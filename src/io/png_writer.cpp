#include "io/png_writer.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace lfprep {

namespace {

// The deflate level and the rows' filter type per setting; -1 lets every
// row choose its own.
struct Setting {
    int level;
    int filter;
};

constexpr int kChooseFilter = -1;
constexpr int kFilterUp = 2;

// Measured on one thread against Qt's writer (zlib at its default level,
// libpng choosing each row's filter), over the files of a run on 64 views of
// 320 x 240: every row filtered by its upper neighbour and deflated at level
// 4 encodes 10.7 times as fast with files 3.5 % larger, at level 1 about 25
// times as fast at 9 % larger (it still compresses by half). Letting every
// row choose costs about as much as the deflate at those levels and saves
// little there; at level 10 it makes files 6 % smaller than Qt's.
Setting settingOf(PngWriter::Compression c) {
    switch (c) {
    case PngWriter::Compression::Fast:
        return {1, kFilterUp};
    case PngWriter::Compression::Small:
        return {10, kChooseFilter};
    case PngWriter::Compression::Default:
        break;
    }
    return {4, kFilterUp};
}

void putBigEndian(uint8_t *at, uint32_t value) {
    at[0] = (uint8_t)(value >> 24);
    at[1] = (uint8_t)(value >> 16);
    at[2] = (uint8_t)(value >> 8);
    at[3] = (uint8_t)value;
}

// A chunk at `at`, whose data of `size` bytes is already in place behind
// its length and type: the length, the type and the CRC of type and data.
void sealChunk(uint8_t *at, const char type[4], size_t size) {
    putBigEndian(at, (uint32_t)size);
    std::memcpy(at + 4, type, 4);
    putBigEndian(at + 8 + size, (uint32_t)libdeflate_crc32(0, at + 4, 4 + size));
}

inline int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row x (n bytes, 3 per pixel) under filter type f against the row above,
// prior (zeros for the first row), into out. The first pixel has no left
// neighbour and is done apart, so that the loops over the rest need no test.
void filterRow(int f, const uint8_t *x, const uint8_t *prior, uint8_t *out, int n) {
    int head = n < 3 ? n : 3;
    switch (f) {
    case 0:
        std::memcpy(out, x, (size_t)n);
        return;
    case 1:
        for (int i = 0; i < head; ++i)
            out[i] = x[i];
        for (int i = 3; i < n; ++i)
            out[i] = (uint8_t)(x[i] - x[i - 3]);
        return;
    case 2:
        for (int i = 0; i < n; ++i)
            out[i] = (uint8_t)(x[i] - prior[i]);
        return;
    case 3:
        for (int i = 0; i < head; ++i)
            out[i] = (uint8_t)(x[i] - (prior[i] >> 1));
        for (int i = 3; i < n; ++i)
            out[i] = (uint8_t)(x[i] - ((x[i - 3] + prior[i]) >> 1));
        return;
    default:
        for (int i = 0; i < head; ++i)
            out[i] = (uint8_t)(x[i] - prior[i]);
        for (int i = 3; i < n; ++i)
            out[i] = (uint8_t)(x[i] - paeth(x[i - 3], prior[i], prior[i - 3]));
        return;
    }
}

inline uint32_t magnitude(int filtered) {
    int v = (int8_t)(uint8_t)filtered;
    return (uint32_t)(v < 0 ? -v : v);
}

// The usual heuristic: the filter whose output bytes, read as signed, have
// the smallest sum of magnitudes compresses best. All five sums in one pass
// over the row, with no output written.
int bestFilter(const uint8_t *x, const uint8_t *prior, int n) {
    uint64_t sum[5] = {0, 0, 0, 0, 0};
    int head = n < 3 ? n : 3;
    for (int i = 0; i < head; ++i) {
        sum[0] += magnitude(x[i]);
        sum[1] += magnitude(x[i]);
        sum[2] += magnitude(x[i] - prior[i]);
        sum[3] += magnitude(x[i] - (prior[i] >> 1));
        sum[4] += magnitude(x[i] - prior[i]);
    }
    // 32-bit partial sums (at most 128 a byte) over blocks that cannot overflow.
    for (int start = 3; start < n; start += 1 << 22) {
        int end = n - start > (1 << 22) ? start + (1 << 22) : n;
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (int i = start; i < end; ++i) {
            int a = x[i - 3], b = prior[i], c = prior[i - 3];
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            s0 += magnitude(x[i]);
            s1 += magnitude(x[i] - a);
            s2 += magnitude(x[i] - b);
            s3 += magnitude(x[i] - ((a + b) >> 1));
            s4 += magnitude(x[i] - predicted);
        }
        sum[0] += s0;
        sum[1] += s1;
        sum[2] += s2;
        sum[3] += s3;
        sum[4] += s4;
    }
    int best = 0;
    for (int f = 1; f < 5; ++f)
        if (sum[f] < sum[best])
            best = f;
    return best;
}

} // namespace

PngWriter::PngWriter(Compression compression) : compression(compression) {}

PngWriter::~PngWriter() { libdeflate_free_compressor(compressor); }

void PngWriter::reserve(Buffer &buffer, size_t size) {
    // Not filled in advance: only the bytes written become resident memory,
    // so a buffer sized for the worst case costs what the image needs.
    if (buffer.capacity < size) {
        buffer.bytes.reset();
        buffer.bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        buffer.capacity = size;
    }
}

std::span<const uint8_t> PngWriter::encode(const QImage &source) {
    if (source.isNull())
        return {};
    QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                       ? source
                       : source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        throw std::bad_alloc();
    Setting setting = settingOf(compression);
    if (!compressor) {
        compressor = libdeflate_alloc_compressor(setting.level);
        if (!compressor)
            throw std::bad_alloc();
    }
    const int w = image.width(), h = image.height(), n = 3 * w;
    const size_t rowBytes = (size_t)n + 1, rawSize = rowBytes * (size_t)h;
    reserve(raw, rawSize);
    reserve(rows, 2 * (size_t)n);
    uint8_t *current = rows.bytes.get(), *prior = current + n;
    std::memset(prior, 0, (size_t)n);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            current[3 * x] = (uint8_t)qRed(line[x]);
            current[3 * x + 1] = (uint8_t)qGreen(line[x]);
            current[3 * x + 2] = (uint8_t)qBlue(line[x]);
        }
        uint8_t *out = raw.bytes.get() + rowBytes * (size_t)y;
        int type = setting.filter == kChooseFilter ? bestFilter(current, prior, n) : setting.filter;
        out[0] = (uint8_t)type;
        filterRow(type, current, prior, out + 1, n);
        std::swap(current, prior);
    }

    // The signature, IHDR, then the zlib stream compressed straight into
    // the data of the IDAT chunk, and IEND.
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const size_t ihdrAt = 8, idatAt = ihdrAt + 12 + 13;
    size_t bound = libdeflate_zlib_compress_bound(compressor, rawSize);
    reserve(file, idatAt + 12 + bound + 12);
    uint8_t *f = file.bytes.get();
    size_t compressed = libdeflate_zlib_compress(compressor, raw.bytes.get(), rawSize, f + idatAt + 8, bound);
    if (compressed == 0 || compressed > 0x7fffffffu)
        return {}; // past PNG's chunk size, which no image under the size limit reaches
    std::memcpy(f, signature, 8);
    uint8_t *header = f + ihdrAt + 8;
    putBigEndian(header, (uint32_t)w);
    putBigEndian(header + 4, (uint32_t)h);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // colour type: RGB
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering, a type per row
    header[12] = 0; // not interlaced
    sealChunk(f + ihdrAt, "IHDR", 13);
    sealChunk(f + idatAt, "IDAT", compressed);
    size_t iendAt = idatAt + 12 + compressed;
    sealChunk(f + iendAt, "IEND", 0);
    return {f, iendAt + 12};
}

} // namespace lfprep
