#include "stack/png_file.h"

#include "util/file_replace.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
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

QImage loadPng(const std::string &fileName) {
    // The reader warns on standard error when it cannot open its file, so a
    // missing file is caught here first.
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&file, "PNG");
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image))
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
    QSize size = reader.size();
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
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setQuality(-1);
    return writer.write(image);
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
