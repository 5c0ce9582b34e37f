/*
 * Saves images on background threads and remembers the failed job that was submitted first.
 * write() queues a job, blocking while the queue is full; work() takes the first job whose file
 * names no running or earlier job holds, so writes to one name keep their submission order;
 * finish() waits until nothing is queued or being written. One mutex guards the shared state and
 * is released while a worker saves. Without writers, write() saves in the caller's thread.
 */
#include "stack/image_write_queue.h"

#include "stack/png_file.h"
#include "util/parallel.h"

#include <algorithm>

namespace lfprep {

ImageWriteQueue::ImageWriteQueue(int writers) : capacity(writers > 0 ? (size_t)writers : 0) {
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([this] { work(); });
}

ImageWriteQueue::~ImageWriteQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    // Workers leave only once the queue is empty, so jobs still waiting are written before the
    // joins return.
    jobQueued.notify_all();
    for (std::thread &t : threads)
        t.join();
}

bool ImageWriteQueue::write(QImage image, const std::string &fileName) {
    return write(std::move(image), std::vector<std::string>{fileName});
}

bool ImageWriteQueue::write(QImage image, std::vector<std::string> fileNames) {
    if (threads.empty()) {
        int bad = savePng(image, fileNames);
        std::lock_guard<std::mutex> lock(mutex);
        if (bad >= 0 && failedIndex == SIZE_MAX) {
            failedIndex = submitted;
            failed = fileNames[bad];
        }
        ++submitted;
        return failedIndex == SIZE_MAX;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // Only waiting jobs count: with 2 writers, 2 more images may be in the middle of saving.
    jobTaken.wait(lock, [this] { return jobs.size() < capacity; });
    jobs.push_back(Job{std::move(image), std::move(fileNames), submitted++});
    jobQueued.notify_one();
    // Covers failures known so far; this job's own may only show in a later call or in finish().
    return failedIndex == SIZE_MAX;
}

bool ImageWriteQueue::finish() {
    std::unique_lock<std::mutex> lock(mutex);
    jobTaken.wait(lock, [this] { return jobs.empty() && busy == 0; });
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
        // A blocked job reserves its names too: while A is being written, a queued {A, B} also
        // holds back a later {B}.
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
        jobTaken.notify_all();
        lock.unlock();
        int bad = -1;
        withThreadSlot([&] { bad = savePng(mine.image, mine.fileNames); });
        mine.image = QImage();
        lock.lock();
        --busy;
        for (const std::string &name : mine.fileNames)
            namesInFlight.erase(std::find(namesInFlight.begin(), namesInFlight.end(), name));
        // Jobs can finish out of order: if job 5 fails first and then job 3, job 3 replaces it.
        if (bad >= 0 && mine.index < failedIndex) {
            failedIndex = mine.index;
            failed = mine.fileNames[bad];
        }
        // A job that waited for these names may go now.
        jobQueued.notify_all();
        if (jobs.empty() && busy == 0)
            jobTaken.notify_all();
    }
}

} // namespace lfprep
