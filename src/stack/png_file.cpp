#include "stack/png_file.h"

#include "util/file_replace.h"
#include "util/out_of_memory.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

// Before and after every call into the image library: once memory has run
// short, the run ends here rather than inside the library.
void requireMemoryToSpare() {
    if (memoryShort())
        throw std::bad_alloc();
}

} // namespace

QImage loadPng(const std::string &fileName) {
    requireMemoryToSpare();
    // The reader warns on standard error when it cannot open its file, so a
    // missing file is caught here first.
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&file, "PNG");
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    QImage image;
    errno = 0;
    bool read = reader.read(&image);
    // The decoder gives up the same way on a damaged file and on memory it
    // could not get; only the latter leaves malloc's ENOMEM behind.
    if (!read && errno == ENOMEM)
        noteMemoryShort();
    requireMemoryToSpare();
    if (!read && errno == ENOMEM)
        throw std::bad_alloc();
    if (!read)
        return QImage();
    return image;
}

bool readPngHeader(const std::string &fileName, PngHeader &header, std::string &error) {
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot be opened";
        return false;
    }
    QImageReader reader(&file, "PNG");
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    requireMemoryToSpare();
    QSize size = reader.size();
    requireMemoryToSpare();
    if (!size.isValid() || size.isEmpty()) {
        error = "not a PNG";
        return false;
    }
    header.width = size.width();
    header.height = size.height();
    return true;
}

namespace {

bool encodePng(const QImage &image, QByteArray &bytes) {
    if (image.isNull())
        return false;
    requireMemoryToSpare();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setQuality(-1);
    bool written = writer.write(image);
    requireMemoryToSpare();
    // The encoder writes into memory and takes any size up to its limit
    // per side, so below that only memory can fail it.
    constexpr int kEncoderMaxSide = 1000000;
    if (!written && image.width() <= kEncoderMaxSide && image.height() <= kEncoderMaxSide)
        throw std::bad_alloc();
    return written;
}

bool saveBytes(const QByteArray &bytes, const std::string &fileName) {
    return replaceFile(fileName, bytes.constData(), (size_t)bytes.size());
}

} // namespace

bool savePng(const QImage &image, const std::string &fileName) {
    QByteArray bytes;
    return encodePng(image, bytes) && saveBytes(bytes, fileName);
}

int savePng(const QImage &image, const std::vector<std::string> &fileNames) {
    QByteArray bytes;
    if (!encodePng(image, bytes))
        return fileNames.empty() ? -1 : 0;
    for (size_t i = 0; i < fileNames.size(); ++i)
        if (!saveBytes(bytes, fileNames[i]))
            return (int)i;
    return -1;
}

} // namespace lfprep
