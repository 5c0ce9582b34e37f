#include "io/png_decoder.h"

#include "io/png_file.h"
#include "util/out_of_memory.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace lfprep {

namespace {

uint32_t bigEndian32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

bool isType(const uint8_t *type, const char *name) { return std::memcmp(type, name, 4) == 0; }

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// PNG's chunk lengths stop at 2^31 - 1.
constexpr uint32_t kMaxChunkLength = 0x7fffffffu;

// libpng's default limit on the memory one chunk may take. Whether a build
// refuses a longer chunk depends on how it was configured, so a file with
// one is left to the general decoder, unless the chunk is image data within
// the limit below.
constexpr uint32_t kMaxOtherChunkLength = 8000000u;

// The most that libpng reckons the image's data can take: its filtered rows
// with the most zlib and deflate could add.
uint64_t imageDataLimit(uint64_t width, uint64_t height, int channels) {
    uint64_t rowFactor = width * (uint64_t)channels + 1;
    uint64_t limit = height > 0xffffffffu / rowFactor ? kMaxChunkLength : height * rowFactor;
    uint64_t rowsAtOnce = rowFactor > 32566 ? 32566 : rowFactor;
    limit += 6 + 5 * (limit / rowsAtOnce + 1);
    return limit < kMaxChunkLength ? limit : kMaxChunkLength;
}

// What a file may hold besides its image data for this decoder to take it.
constexpr size_t kMaxOtherData = size_t(1) << 20;

// Every buffer a row is read from or written to has this many bytes to
// spare at its end: a pixel of 3 bytes is moved as 4.
constexpr size_t kRowSlack = 16;

#if defined(__SSE2__)
inline __m128i loadPixel(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void storePixel(uint8_t *p, __m128i v) {
    int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}
#endif

// The five row filters undone: filtered holds a row's n bytes after its
// filter type, prior the row above as decoded (zeros above the first row),
// N bytes a pixel; the row is decoded into out. Each pixel depends on the
// one to its left, so the left pixel is carried in a register; with SSE2 all
// its channels at once, written as 4 bytes of which the fourth is the next
// pixel's first until that one is written.
template <int N>
void unfilter(uint8_t type, const uint8_t *filtered, const uint8_t *prior, uint8_t *out, size_t n) {
    switch (type) {
    case 1: { // Sub
#if defined(__SSE2__)
        __m128i a = _mm_setzero_si128();
        for (size_t i = 0; i < n; i += N) {
            a = _mm_add_epi8(loadPixel(filtered + i), a);
            storePixel(out + i, a);
        }
#else
        uint8_t a[N] = {};
        for (size_t i = 0; i < n; i += N)
            for (int c = 0; c < N; ++c)
                out[i + c] = a[c] = (uint8_t)(filtered[i + c] + a[c]);
#endif
        break;
    }
    case 2: // Up
        for (size_t i = 0; i < n; ++i)
            out[i] = (uint8_t)(filtered[i] + prior[i]);
        break;
    case 3: { // Average of left and above, rounded down
#if defined(__SSE2__)
        // The rounded-up byte average, less one where the sum is odd.
        const __m128i one = _mm_set1_epi8(1);
        __m128i a = _mm_setzero_si128();
        for (size_t i = 0; i < n; i += N) {
            __m128i b = loadPixel(prior + i);
            __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(loadPixel(filtered + i), average);
            storePixel(out + i, a);
        }
#else
        unsigned a[N] = {};
        for (size_t i = 0; i < n; i += N)
            for (int c = 0; c < N; ++c)
                out[i + c] = (uint8_t)(a[c] = (filtered[i + c] + ((a[c] + prior[i + c]) >> 1)) & 0xffu);
#endif
        break;
    }
    case 4: { // Paeth; left and upper left of the first pixel are 0
#if defined(__SSE2__)
        // In 16-bit lanes, the choice made with masks: as branches it would
        // be mispredicted on most pixels of a textured image.
        const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xff);
        auto distance = [&](__m128i d) { return _mm_max_epi16(d, _mm_sub_epi16(zero, d)); };
        auto choose = [](__m128i where, __m128i then, __m128i otherwise) {
            return _mm_or_si128(_mm_and_si128(where, then), _mm_andnot_si128(where, otherwise));
        };
        __m128i a = zero, c = zero;
        for (size_t i = 0; i < n; i += N) {
            __m128i b = _mm_unpacklo_epi8(loadPixel(prior + i), zero);
            __m128i toB = _mm_sub_epi16(b, c), toA = _mm_sub_epi16(a, c);
            __m128i pa = distance(toB), pb = distance(toA), pc = distance(_mm_add_epi16(toB, toA));
            __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            __m128i predictor = choose(_mm_cmpeq_epi16(pa, smallest), a,
                                       choose(_mm_cmpeq_epi16(pb, smallest), b, c));
            __m128i filteredPixel = _mm_unpacklo_epi8(loadPixel(filtered + i), zero);
            a = _mm_and_si128(_mm_add_epi16(filteredPixel, predictor), low);
            storePixel(out + i, _mm_packus_epi16(a, a));
            c = b;
        }
#else
        int a[N] = {}, c[N] = {};
        for (size_t i = 0; i < n; i += N)
            for (int k = 0; k < N; ++k) {
                int b = prior[i + k];
                int pa = b - c[k], pb = a[k] - c[k], pc = pa + pb;
                pa = pa < 0 ? -pa : pa;
                pb = pb < 0 ? -pb : pb;
                pc = pc < 0 ? -pc : pc;
                int predictor = pa <= pb && pa <= pc ? a[k] : pb <= pc ? b : c[k];
                a[k] = (filtered[i + k] + predictor) & 0xff;
                out[i + k] = (uint8_t)a[k];
                c[k] = b;
            }
#endif
        break;
    }
    default: // None
        std::memcpy(out, filtered, n);
        break;
    }
}

// Reads up to size bytes; false on a read error.
bool readUpTo(int fd, uint8_t *bytes, size_t size, size_t &got) {
    got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return true;
}

} // namespace

PngDecoder::PngDecoder() = default;

PngDecoder::~PngDecoder() {
    if (inflater)
        libdeflate_free_decompressor(inflater);
}

void PngDecoder::reserve(Buffer &buffer, size_t size) {
    if (buffer.capacity >= size)
        return;
    buffer.bytes = PageBlock();
    buffer.capacity = 0;
    buffer.bytes = PageBlock(size);
    buffer.capacity = size;
}

bool PngDecoder::readFile(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The header first: it tells whether the rest is worth reading.
    uint8_t head[kPngHeadBytes];
    size_t headSize = 0;
    if (!readUpTo(fd, head, kPngHeadBytes, headSize))
        return false;
    PngHeader header;
    std::string error;
    if (!readPngHeader(head, headSize, header, error))
        return false;
    // Bit depth, colour type, compression, filter and interlace methods.
    const uint8_t *format = head + 8 + 8 + 8;
    if (format[0] != 8 || (format[1] != 2 && format[1] != 6) || format[2] != 0 || format[3] != 0 || format[4] != 0)
        return false;
    imageWidth = header.width;
    imageHeight = header.height;
    pixelBytes = format[1] == 2 ? 3 : 4;
    // The whole file is held while it decodes. One larger than its image's
    // data could be by more than a profile and some text is mostly other
    // chunks: the general decoder reads past them without holding them.
    size_t size = (size_t)info.st_size;
    if (size > imageDataLimit((uint64_t)imageWidth, (uint64_t)imageHeight, pixelBytes) + kMaxOtherData)
        return false;
    // A file that changes while it is read is read as far as it was long
    // when it was opened; what that cuts short is declined later.
    reserve(file, size > kPngHeadBytes ? size : kPngHeadBytes);
    std::memcpy(file.bytes.get(), head, kPngHeadBytes);
    size_t rest = 0;
    if (size > kPngHeadBytes && !readUpTo(fd, file.bytes.get() + kPngHeadBytes, size - kPngHeadBytes, rest))
        return false;
    fileSize = kPngHeadBytes + rest;
    return true;
}

bool PngDecoder::gatherImageData(size_t &dataStart, size_t &dataSize) {
    uint8_t *bytes = file.bytes.get();
    size_t at = kPngHeadBytes;
    // The image data chunks follow each other without a chunk between
    // them: their data is moved down over their headers and CRCs, into one
    // stream that starts where the first chunk's data does.
    size_t dataEnd = 0;
    bool inData = false, dataDone = false;
    const uint64_t dataLimit = imageDataLimit((uint64_t)imageWidth, (uint64_t)imageHeight, pixelBytes);
    for (;;) {
        if (fileSize - at < 12)
            return false;
        const uint8_t *chunk = bytes + at;
        uint32_t length = bigEndian32(chunk);
        const uint8_t *type = chunk + 4;
        if (length > kMaxChunkLength || fileSize - at - 12 < length)
            return false;
        if (!isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) || !isLetter(type[3]))
            return false;
        if ((uint32_t)libdeflate_crc32(0, type, 4 + (size_t)length) != bigEndian32(chunk + 8 + length))
            return false;
        bool data = isType(type, "IDAT");
        if (length > kMaxOtherChunkLength && (!data || length > dataLimit))
            return false;
        if (data) {
            // Image data split by another chunk is left to the general
            // decoder, which reads it differently as the data runs out.
            if (dataDone)
                return false;
            if (!inData) {
                inData = true;
                dataStart = dataEnd = at + 8;
            }
            std::memmove(bytes + dataEnd, chunk + 8, length);
            dataEnd += length;
        } else {
            if (inData) {
                inData = false;
                dataDone = true;
            }
            if (isType(type, "IEND"))
                break;
            // A palette in an RGB file is only a suggestion, but a
            // misplaced or repeated one stops the general decoder; so does
            // any critical chunk it does not know.
            if (!(type[0] & 0x20))
                return false;
        }
        at += 12 + (size_t)length;
    }
    if (!dataDone || bigEndian32(bytes + at) != 0)
        return false;
    dataSize = dataEnd - dataStart;
    return true;
}

bool PngDecoder::read(const std::string &fileName) {
    // Once memory has run short the run ends at the next image read.
    if (memoryShort())
        throw std::bad_alloc();
    bool taken = take(fileName);
    if (!taken)
        imageWidth = imageHeight = pixelBytes = 0;
    return taken;
}

bool PngDecoder::take(const std::string &fileName) {
    fileSize = 0;
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0)
                close(fd);
        }
    } opened{open(fileName.c_str(), O_RDONLY | O_CLOEXEC)};
    if (opened.fd < 0 || !readFile(opened.fd))
        return false;

    size_t dataStart = 0, dataSize = 0;
    if (!gatherImageData(dataStart, dataSize))
        return false;
    const size_t stride = (size_t)imageWidth * (size_t)pixelBytes + 1;
    const size_t rawSize = stride * (size_t)imageHeight;
    reserve(raw, rawSize + kRowSlack);
    if (!inflater) {
        inflater = libdeflate_alloc_decompressor();
        if (!inflater)
            throw std::bad_alloc();
    }
    // The stream must fill the rows exactly and end where the image data
    // does; the general decoder reads more or less data differently.
    size_t used = 0, made = 0;
    if (libdeflate_zlib_decompress_ex(inflater, file.bytes.get() + dataStart, dataSize, raw.bytes.get(), rawSize, &used,
                                      &made) != LIBDEFLATE_SUCCESS ||
        used != dataSize || made != rawSize)
        return false;
    for (size_t y = 0; y < (size_t)imageHeight; ++y)
        if (raw.bytes[y * stride] > 4)
            return false;
    const size_t rowSize = stride - 1 + kRowSlack;
    if (zeros.capacity < rowSize) {
        reserve(zeros, rowSize);
        std::memset(zeros.bytes.get(), 0, rowSize);
    }
    // Each row with its slack, a whole number of cache lines apart.
    rowPitch = (rowSize + 63) / 64 * 64;
    reserve(twoRows, 2 * rowPitch);
    return true;
}

void PngDecoder::unfilterRow(int y, const uint8_t *prior, uint8_t *out) {
    const size_t n = (size_t)imageWidth * (size_t)pixelBytes;
    const uint8_t *filtered = raw.bytes.get() + (size_t)y * (n + 1);
    if (!prior)
        prior = zeros.bytes.get();
    if (pixelBytes == 3)
        unfilter<3>(filtered[0], filtered + 1, prior, out, n);
    else
        unfilter<4>(filtered[0], filtered + 1, prior, out, n);
}

const uint8_t *PngDecoder::pixels(int rows) {
    const size_t n = (size_t)imageWidth * (size_t)pixelBytes;
    reserve(decoded, n * (size_t)imageHeight + kRowSlack);
    for (int y = 0; y < rows; ++y)
        unfilterRow(y, y == 0 ? nullptr : decoded.bytes.get() + (size_t)(y - 1) * n,
                    decoded.bytes.get() + (size_t)y * n);
    return decoded.bytes.get();
}

} // namespace lfprep
