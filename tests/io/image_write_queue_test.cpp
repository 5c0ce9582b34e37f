// The write queue: a file written more than once holds the last image
// queued for it, the failure reported is the first one queued, whichever
// writer finishes first, and an exception on a writer reaches the thread
// that queued the images.
#include "io/image_write_queue.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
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

namespace {

// An encoder that throws: the exception reaches the submitting thread at a
// later write() or at finish(), as it was thrown, except that running out of
// memory names the file. Nothing queued after it is written, and the queue
// ends without waiting on anything.
TEST(ImageWriteQueue, AWriterThatThrowsHandsItsExceptionToTheSubmitter) {
    struct Case {
        const char *name;
        std::function<void()> fail;
        std::string message;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "Not enough memory to write image bad.png"},
        {"any other exception", [] { throw std::runtime_error("encoder broke"); }, "encoder broke"},
    };
    for (const Case &c : cases) {
        for (int writers : {0, 1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(writers) + " writers");
            std::atomic<int> written{0};
            auto encoder = [&](const QImage &, const std::vector<std::string> &names) {
                if (names[0] == "bad.png")
                    c.fail();
                written.fetch_add(1);
                return -1;
            };
            std::string caught;
            int writtenWhenCaught = 0;
            {
                ImageWriteQueue queue(writers, lfprep::PngWriter::Compression::Default, encoder);
                try {
                    queue.write(fastImage(1), "good.png");
                    queue.write(fastImage(2), "bad.png");
                    // Every later write either goes out or is refused.
                    for (int k = 0; k < 20; ++k)
                        queue.write(fastImage(3), "later.png");
                    queue.finish();
                } catch (const std::exception &e) {
                    writtenWhenCaught = written.load();
                    caught = e.what();
                }
                if (caught.empty())
                    ADD_FAILURE() << "nothing thrown";
                // Asked again, the queue says the same.
                try {
                    queue.finish();
                    ADD_FAILURE() << "finish() after the exception did not throw";
                } catch (const std::exception &e) {
                    EXPECT_EQ(e.what(), c.message);
                }
            }
            EXPECT_EQ(caught, c.message);
            // What was queued is dropped: only the writes other writers had
            // started may still finish.
            EXPECT_LE(written.load() - writtenWhenCaught, std::max(writers - 1, 0));
        }
    }
}

} // namespace
