#include "io/image_write_queue.h"

#include "io/png_file.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

#include <algorithm>
#include <memory>

namespace lfprep {

// Running out of memory while encoding names the file.
int ImageWriteQueue::save(std::unique_ptr<PngWriter> &writer, const QImage &image,
                          const std::vector<std::string> &fileNames) const {
    return inStage("to write image " + (fileNames.empty() ? std::string() : fileNames[0]), [&] {
        if (encoder)
            return encoder(image, fileNames);
        if (!writer)
            writer = std::make_unique<PngWriter>(compression);
        return savePng(*writer, image, fileNames);
    });
}

ImageWriteQueue::ImageWriteQueue(int writers, PngWriter::Compression compression, Encoder encoder)
    : encoder(std::move(encoder)), compression(compression) {
    // Encoders are made as writers need them, and kept for the next file;
    // there is room for one per writer, so that handing one back never
    // allocates.
    int count = std::max(writers, 0);
    idleWriters.reserve((size_t)count);
    // A writer that cannot be started (no memory for its stack) leaves
    // fewer; with none, every write happens at once on the caller's thread.
    try {
        threads.reserve((size_t)count);
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] { work(); });
    } catch (const std::exception &) {
    }
    capacity = threads.size();
}

ImageWriteQueue::~ImageWriteQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    jobQueued.notify_all();
    for (std::thread &t : threads)
        t.join();
}

bool ImageWriteQueue::write(QImage image, const std::string &fileName) {
    return write(std::move(image), std::vector<std::string>{fileName});
}

bool ImageWriteQueue::write(QImage image, std::vector<std::string> fileNames) {
    if (threads.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        if (failedIndex == SIZE_MAX) {
            size_t index = submitted++;
            try {
                int bad = save(ownWriter, image, fileNames);
                if (bad >= 0) {
                    failedIndex = index;
                    failed = fileNames[bad];
                }
            } catch (...) {
                failedIndex = index;
                thrown = std::current_exception();
            }
        }
        return succeeded();
    }
    std::unique_lock<std::mutex> lock(mutex);
    jobTaken.wait(lock, [this] { return jobs.size() < capacity || thrown; });
    if (thrown)
        std::rethrow_exception(thrown);
    jobs.push_back(Job{std::move(image), std::move(fileNames), submitted++});
    jobQueued.notify_one();
    return succeeded();
}

bool ImageWriteQueue::finish() {
    std::unique_lock<std::mutex> lock(mutex);
    jobTaken.wait(lock, [this] { return jobs.empty() && busy == 0; });
    return succeeded();
}

bool ImageWriteQueue::succeeded() const {
    if (thrown)
        std::rethrow_exception(thrown);
    return failedIndex == SIZE_MAX;
}

std::string ImageWriteQueue::failedFile() const {
    std::lock_guard<std::mutex> lock(mutex);
    return failed;
}

std::deque<ImageWriteQueue::Job>::iterator ImageWriteQueue::nextWritable() {
    // The queue holds a few jobs of one or two names each: plain scans.
    std::vector<const std::string *> held;
    for (const std::string &name : namesInFlight)
        held.push_back(&name);
    for (auto job = jobs.begin(); job != jobs.end(); ++job) {
        bool free = true;
        for (const std::string &name : job->fileNames)
            for (const std::string *other : held)
                free = free && name != *other;
        if (free)
            return job;
        for (const std::string &name : job->fileNames)
            held.push_back(&name);
    }
    return jobs.end();
}

void ImageWriteQueue::work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        auto job = jobs.end();
        jobQueued.wait(lock, [&] { return (job = nextWritable()) != jobs.end() || (stopping && jobs.empty()); });
        if (job == jobs.end())
            return;
        Job mine = std::move(*job);
        jobs.erase(job);
        namesInFlight.insert(namesInFlight.end(), mine.fileNames.begin(), mine.fileNames.end());
        ++busy;
        std::unique_ptr<PngWriter> writer;
        if (!idleWriters.empty()) {
            writer = std::move(idleWriters.back());
            idleWriters.pop_back();
        }
        // One writer is woken per job queued, and a writer that finishes
        // looks for the next job itself; one more goes only if there is
        // more to take now, so that a finished write does not wake them all.
        if (nextWritable() != jobs.end())
            jobQueued.notify_one();
        jobTaken.notify_all();
        lock.unlock();
        int bad = -1;
        std::exception_ptr error;
        try {
            withThreadSlot([&] { bad = save(writer, mine.image, mine.fileNames); });
        } catch (...) {
            error = std::current_exception();
        }
        mine.image = QImage();
        lock.lock();
        if (writer)
            idleWriters.push_back(std::move(writer));
        --busy;
        for (const std::string &name : mine.fileNames)
            namesInFlight.erase(std::find(namesInFlight.begin(), namesInFlight.end(), name));
        if ((bad >= 0 || error) && mine.index < failedIndex) {
            failedIndex = mine.index;
            failed = error ? std::string() : mine.fileNames[bad];
            thrown = error;
        }
        // Past an exception nothing more is written: the run is ending, and
        // after running out of memory the encoder is best left alone.
        if (error)
            jobs.clear();
        // At the end the writers that wait for work have to see it is over.
        if (stopping && jobs.empty())
            jobQueued.notify_all();
        if (error || (jobs.empty() && busy == 0))
            jobTaken.notify_all();
        // A queue that runs dry hands its encoders' memory back: the run's
        // first files (the EPIs, the filter pictures) would otherwise keep
        // a compressor and buffers per writer beside the light field while
        // the views render.
        // Under the lock, which nobody waits on here but a submitter, and
        // without touching the vector's room for the writers.
        if (jobs.empty() && busy == 0)
            idleWriters.clear();
    }
}

} // namespace lfprep
