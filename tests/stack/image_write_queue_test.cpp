// The write queue: a file written more than once holds the last image
// queued for it, and the failure reported is the first one queued,
// whichever writer finishes first.
#include "stack/image_write_queue.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using lfprep::ImageWriteQueue;
using lftest::TempDir;

// Noise encodes slowly; a flat image of one pixel at once. A slow write
// queued before a fast one finishes after it unless the queue keeps order.
QImage slowImage(uint32_t seed) {
    QImage image(1200, 900, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = seed | 0xff000000u;
        }
    }
    return image;
}

QImage fastImage(int grey) {
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(qRgb(grey, grey, grey));
    return image;
}

TEST(ImageWriteQueue, AFileWrittenTwiceHoldsTheLastImageQueued) {
    for (int writers : {0, 1, 4}) {
        SCOPED_TRACE(std::to_string(writers) + " writers");
        TempDir dir("queue-order");
        std::string once = (dir / "once.png").string(), twice = (dir / "twice.png").string();
        {
            ImageWriteQueue queue(writers);
            ASSERT_TRUE(queue.write(slowImage(1), twice));
            ASSERT_TRUE(queue.write(fastImage(7), std::vector<std::string>{once, twice}));
            ASSERT_TRUE(queue.write(slowImage(2), once));
            ASSERT_TRUE(queue.write(fastImage(9), twice));
            ASSERT_TRUE(queue.finish());
        }
        EXPECT_EQ(QImage(QString::fromStdString(twice)).size(), QSize(1, 1));
        EXPECT_EQ(QImage(QString::fromStdString(twice)).pixel(0, 0), qRgb(9, 9, 9));
        EXPECT_EQ(QImage(QString::fromStdString(once)).size(), QSize(1200, 900));
    }
}

TEST(ImageWriteQueue, TheFirstFailureQueuedIsTheOneNamed) {
    for (int writers : {0, 1, 4}) {
        SCOPED_TRACE(std::to_string(writers) + " writers");
        TempDir dir("queue-failure");
        std::string slowBad = (dir / "missing" / "slow.png").string();
        std::string fastBad = (dir / "absent" / "fast.png").string();
        ImageWriteQueue queue(writers);
        queue.write(fastImage(1), (dir / "fine.png").string());
        queue.write(slowImage(3), slowBad);
        queue.write(fastImage(2), fastBad);
        EXPECT_FALSE(queue.finish());
        EXPECT_EQ(queue.failedFile(), slowBad);
    }
}

} // namespace
