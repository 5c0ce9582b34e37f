#include "io/png_file.h"

#include "io/file_replace.h"
#include "util/out_of_memory.h"

#include <libdeflate.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lfprep {

QuietStandardError::QuietStandardError() {
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

QuietStandardError::~QuietStandardError() {
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
}

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// Before and after every call into the image library: once memory has run
// short, the run ends here rather than inside the library.
void requireMemoryToSpare() {
    if (memoryShort())
        throw std::bad_alloc();
}

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG's chunk lengths, like its image sizes, stop at 2^31 - 1.
constexpr uint32_t kMaxPngLength = 0x7fffffffu;

uint32_t bigEndian32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}


// Opens fileName for reading; a null file, with error set, when it cannot be
// read as a file.
File openFile(const std::string &fileName, std::string &error) {
    File file(std::fopen(fileName.c_str(), "rb"), std::fclose);
    if (!file) {
        error = errno == ENOENT ? "no such file" : "cannot be opened";
        return file;
    }
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? "is a folder" : "cannot be opened";
        file.reset();
    }
    return file;
}

// Reads the signature and the header chunk from the start of file.
bool readHead(std::FILE *file, PngHeader &header, std::string &error) {
    unsigned char head[kPngHeadBytes];
    size_t n = std::fread(head, 1, kPngHeadBytes, file);
    if (std::ferror(file)) {
        error = "cannot be read";
        return false;
    }
    return readPngHeader(head, n, header, error);
}

// Why a file whose header reads well did not decode: the first chunk that
// ends early or fails its CRC. Chunks that are all whole up to IEND hold
// content the decoder cannot use.
std::string damage(std::FILE *file) {
    if (std::fseek(file, (long)sizeof kSignature, SEEK_SET) != 0)
        return "cannot be read";
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        unsigned char head[8], stored[4];
        if (std::fread(head, 1, 8, file) != 8)
            break;
        uint32_t length = bigEndian32(head);
        if (length > kMaxPngLength)
            return "corrupt";
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        for (uint32_t left = length; left > 0;) {
            size_t n = std::fread(buffer.data(), 1, std::min<size_t>(left, buffer.size()), file);
            if (n == 0)
                break;
            crc = libdeflate_crc32(crc, buffer.data(), n);
            left -= (uint32_t)n;
        }
        if (std::fread(stored, 1, 4, file) != 4)
            break;
        if (crc != bigEndian32(stored) || std::memcmp(head + 4, "IEND", 4) == 0)
            return "corrupt";
    }
    return std::ferror(file) ? "cannot be read" : "truncated";
}

// The offset of a tRNS chunk among those between the header and the image
// data, with its data length; -1 when there is none.
long transparencyChunk(std::FILE *file, uint32_t &length) {
    long at = (long)kPngHeadBytes;
    unsigned char head[8];
    while (std::fseek(file, at, SEEK_SET) == 0 && std::fread(head, 1, 8, file) == 8) {
        if (std::memcmp(head + 4, "tRNS", 4) == 0) {
            length = bigEndian32(head);
            return at;
        }
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0)
            return -1;
        at += 12 + (long)bigEndian32(head);
    }
    return -1;
}

bool readAll(std::FILE *file, QByteArray &bytes) {
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    bytes.resize((qsizetype)size);
    return std::fread(bytes.data(), 1, (size_t)size, file) == (size_t)size;
}

} // namespace

bool readPngHeader(const uint8_t *bytes, size_t size, PngHeader &header, std::string &error) {
    // A file that ends inside the signature is a PNG cut short.
    if (std::memcmp(bytes, kSignature, std::min(size, sizeof kSignature)) != 0) {
        error = "not a PNG";
        return false;
    }
    if (size < kPngHeadBytes) {
        error = "truncated";
        return false;
    }
    const unsigned char *chunk = bytes + 8;
    if (bigEndian32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0 ||
        (uint32_t)libdeflate_crc32(0, chunk + 4, 4 + 13) != bigEndian32(chunk + 8 + 13)) {
        error = "corrupt";
        return false;
    }
    uint32_t width = bigEndian32(chunk + 8), height = bigEndian32(chunk + 12);
    if (width == 0 || height == 0 || width > kMaxPngLength || height > kMaxPngLength) {
        error = "corrupt";
        return false;
    }
    if ((uint64_t)width * height > (uint64_t)kMaxViewPixels || width > kMaxDecoderSide ||
        height > kMaxDecoderSide) {
        error = "too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    header.width = (int)width;
    header.height = (int)height;
    return true;
}

bool readPngHeader(const std::string &fileName, PngHeader &header, std::string &error) {
    File file = openFile(fileName, error);
    return file && readHead(file.get(), header, error);
}

QImage loadPng(const std::string &fileName, std::string &error) {
    // Qt's default allocation limit (128 MB) refuses views far below
    // kMaxViewPixels; 16-bit files decode to 8 bytes per pixel.
    //
    // The image library sets up its readers on first use, and that set-up
    // is not safe to run on several threads at once: the first decode, of
    // a one-pixel file, runs here alone while any other thread waits.
    static const bool readerReady = [] {
        QImageReader::setAllocationLimit((int)(kMaxViewPixels * 8 >> 20));
        PngWriter writer(PngWriter::Compression::Fast);
        QImage one(1, 1, QImage::Format_RGB32);
        one.fill(0);
        std::span<const uint8_t> pixel = writer.encode(one);
        QByteArray bytes(reinterpret_cast<const char *>(pixel.data()), (qsizetype)pixel.size());
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QImageReader reader(&device, "PNG");
        return !reader.read().isNull();
    }();
    (void)readerReady;
    requireMemoryToSpare();

    // The header is checked first: a missing file, one that is no PNG, and
    // one too large to decode are known without the decoder, which would
    // warn on standard error or allocate the whole image first.
    File file = openFile(fileName, error);
    PngHeader header;
    if (!file || !readHead(file.get(), header, error))
        return QImage();
    QFile device;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QIODevice *source = &device;
    bool opened;
    uint32_t length = 0;
    long keyAt = transparencyChunk(file.get(), length);
    if (keyAt < 0) {
        opened = std::fseek(file.get(), 0, SEEK_SET) == 0 && device.open(file.get(), QIODevice::ReadOnly);
    } else {
        // Qt 6 decodes a transparent grey level as transparent black, and
        // 16-bit RGB with a transparent colour as noise. Alpha is ignored,
        // so the decoder is given the file without its tRNS chunk.
        opened = readAll(file.get(), bytes);
        if (opened && (uint64_t)keyAt + 12 + length <= (uint64_t)bytes.size())
            bytes.remove((qsizetype)keyAt, (qsizetype)(12 + length));
        opened = opened && buffer.open(QIODevice::ReadOnly);
        source = &buffer;
    }
    if (!opened) {
        error = "cannot be read";
        return QImage();
    }
    QImageReader reader(source, "PNG");
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    QImage::Format format = reader.imageFormat();
    QImage image;
    errno = 0;
    bool read = reader.read(&image);
    // The decoder gives up the same way on a damaged file and on memory it
    // could not get; only the latter leaves malloc's ENOMEM behind.
    bool noMemory = !read && errno == ENOMEM;
    if (noMemory)
        noteMemoryShort();
    requireMemoryToSpare();
    if (read)
        return image;
    device.close();
    error = damage(file.get());
    // Whole chunks that do not decode may only mean that the image could
    // not be allocated.
    if (noMemory || (error == "corrupt" && format != QImage::Format_Invalid &&
                     QImage(header.width, header.height, format).isNull())) {
        noteMemoryShort();
        error = "out of memory";
    }
    return QImage();
}

namespace {

bool saveBytes(std::span<const uint8_t> bytes, const std::string &fileName) {
    return replaceFile(fileName, bytes.data(), bytes.size());
}

} // namespace

int savePng(PngWriter &writer, const QImage &image, const std::vector<std::string> &fileNames) {
    std::span<const uint8_t> bytes = writer.encode(image);
    if (bytes.empty())
        return fileNames.empty() ? -1 : 0;
    for (size_t i = 0; i < fileNames.size(); ++i)
        if (!saveBytes(bytes, fileNames[i]))
            return (int)i;
    return -1;
}

bool savePng(const QImage &image, const std::string &fileName) {
    PngWriter writer;
    return savePng(writer, image, std::vector<std::string>{fileName}) < 0;
}

} // namespace lfprep
