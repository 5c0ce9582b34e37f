#include "stack/image_write_queue.h"

#include "stack/png_file.h"

namespace lfprep {

ImageWriteQueue::ImageWriteQueue(int writers) : capacity(writers > 0 ? 2 * (size_t)writers : 0) {
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([this] { work(); });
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
    jobTaken.wait(lock, [this] { return jobs.size() < capacity; });
    jobs.push_back(Job{std::move(image), std::move(fileNames), submitted++});
    jobQueued.notify_one();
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

void ImageWriteQueue::work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        jobQueued.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty())
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        ++busy;
        jobTaken.notify_all();
        lock.unlock();
        int bad = savePng(job.image, job.fileNames);
        job.image = QImage();
        lock.lock();
        --busy;
        if (bad >= 0 && job.index < failedIndex) {
            failedIndex = job.index;
            failed = job.fileNames[bad];
        }
        if (jobs.empty() && busy == 0)
            jobTaken.notify_all();
    }
}

} // namespace lfprep
