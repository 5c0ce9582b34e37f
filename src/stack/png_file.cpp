#include "stack/png_file.h"

#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>

namespace lfprep {

QImage loadPng(const std::string &fileName) {
    QImageReader reader(QString::fromStdString(fileName), "PNG");
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

bool savePng(const QImage &image, const std::string &fileName) {
    if (image.isNull())
        return false;
    QSaveFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "PNG");
    writer.setQuality(-1);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::string outputName(const std::string &folder, const std::string &name) { return folder + "/" + name; }

} // namespace lfprep
