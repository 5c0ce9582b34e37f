// PNG writes of finished images, encoded on worker threads while the run
// goes on. The queue is bounded: at most one image per writer waits, besides
// the one each writer is encoding.
// With one thread every write happens at once, on the caller's thread.
//
// Writes of the same file name happen in the order they were queued, so the
// file ends up holding the last image queued for it, as if every write had
// happened at once: a run writes some names more than once (one per depth
// compression scale, or per view).
#pragma once

#include "io/png_writer.h"

#include <QImage>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lfprep {

class ImageWriteQueue {
  public:
    // Writes one image under its names; the index of the first name that
    // could not be written, or -1. savePng, or a stand-in in tests.
    using Encoder = std::function<int(const QImage &, const std::vector<std::string> &)>;

    // writers threads encode at the given compression; with none, every
    // write happens at once on the caller's thread.
    explicit ImageWriteQueue(int writers, PngWriter::Compression compression = PngWriter::Compression::Default,
                             Encoder encoder = nullptr);
    ~ImageWriteQueue();

    ImageWriteQueue(const ImageWriteQueue &) = delete;
    ImageWriteQueue &operator=(const ImageWriteQueue &) = delete;

    // Queues image for fileName. Returns false once any write has failed
    // (failedFile() names the first), so that the run can stop.
    bool write(QImage image, const std::string &fileName);
    // The same image under several names, encoded once.
    bool write(QImage image, std::vector<std::string> fileNames);

    // Waits until every queued write has finished; false if any failed.
    bool finish();

    // When the first failure, in submission order, is an exception on a
    // writer (an OutOfMemory naming the file, when encoding ran out of
    // memory), write() and finish() rethrow it on the caller's thread
    // instead of returning false, and the writers drop what is still
    // queued: the run is ending. The destructor never throws; it writes
    // what is queued, unless an exception was thrown, and returns.

    // The first file, in submission order, that could not be written.
    std::string failedFile() const;

  private:
    struct Job {
        QImage image;
        std::vector<std::string> fileNames;
        size_t index;
    };
    void work();
    // Writes with writer, made first if there is none yet.
    int save(std::unique_ptr<PngWriter> &writer, const QImage &image, const std::vector<std::string> &fileNames) const;
    // false once a write failed, or the exception that failed it rethrown;
    // under the lock.
    bool succeeded() const;
    // The first queued job that shares no name with a job being written or
    // with an earlier queued one; jobs.end() if there is none.
    std::deque<Job>::iterator nextWritable();

    Encoder encoder;
    PngWriter::Compression compression;
    // The caller's thread's encoder, made only if it writes itself.
    std::unique_ptr<PngWriter> ownWriter;
    // Encoders not in use, the most recently used last. A writer takes the
    // last one, so that only as many are made (each with its compressor
    // and buffers) as writes ever ran at once, and those in use stay warm
    // in the cache.
    std::vector<std::unique_ptr<PngWriter>> idleWriters;
    std::vector<std::thread> threads;
    mutable std::mutex mutex;
    std::condition_variable jobQueued; // writers wait for work
    std::condition_variable jobTaken;  // the submitting thread waits for room, or for the end
    std::deque<Job> jobs;
    std::vector<std::string> namesInFlight;
    size_t capacity = 0;
    size_t submitted = 0, busy = 0;
    bool stopping = false;
    size_t failedIndex = SIZE_MAX;
    std::string failed;
    std::exception_ptr thrown;
};

} // namespace lfprep
