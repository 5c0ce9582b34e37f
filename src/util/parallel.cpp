#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lfprep {

namespace {

// A persistent pool: workers wait for a loop, take chunks from a shared
// counter together with the calling thread, and go back to waiting. A loop
// started from inside a worker runs on that worker alone, so nested loops
// never wait for each other.
class WorkerPool {
  public:
    explicit WorkerPool(int workers) {
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([this] { work(); });
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping.store(true);
            generation.fetch_add(1);
        }
        wake.notify_all();
        for (std::thread &t : threads)
            t.join();
    }

    void run(int chunks, const std::function<void(int)> &chunk) {
        // One loop at a time, whichever thread starts it.
        std::lock_guard<std::mutex> serial(runMutex);
        body = &chunk;
        total = chunks;
        next.store(0);
        active.store((int)threads.size());
        {
            std::lock_guard<std::mutex> lock(mutex);
            generation.fetch_add(1);
        }
        wake.notify_all();
        drain();
        // Loops are short: wait by spinning first, then by sleeping.
        for (int spin = 0; active.load() != 0; ++spin) {
            if (spin < 2000)
                pause();
            else
                std::this_thread::yield();
        }
        body = nullptr;
    }

    static thread_local bool insideWorker;

  private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    void drain() {
        for (int k; (k = next.fetch_add(1)) < total;)
            (*body)(k);
    }

    void work() {
        insideWorker = true;
        // Every worker starts before the first loop, at generation 0.
        unsigned seen = 0;
        for (;;) {
            // Spin a little for the next loop before going to sleep.
            for (int spin = 0; spin < 2000 && generation.load() == seen; ++spin)
                pause();
            if (generation.load() == seen) {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return generation.load() != seen; });
            }
            seen = generation.load();
            if (stopping.load())
                return;
            drain();
            active.fetch_sub(1);
        }
    }

    std::vector<std::thread> threads;
    std::mutex runMutex;
    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void(int)> *body = nullptr;
    std::atomic<int> next{0};
    int total = 0;
    std::atomic<int> active{0};
    std::atomic<unsigned> generation{0};
    std::atomic<bool> stopping{false};
};

thread_local bool WorkerPool::insideWorker = false;

int gThreadCount = 0;
std::unique_ptr<WorkerPool> gPool;
std::mutex gPoolMutex;

} // namespace

void setThreadCount(int n) {
    std::lock_guard<std::mutex> lock(gPoolMutex);
#ifdef LFPREP_BASELINE
    n = 1;
#endif
    gThreadCount = n > 0 ? n : 1;
    gPool.reset();
}

int threadCount() {
#ifdef LFPREP_BASELINE
    gThreadCount = 1;
#endif
    if (gThreadCount <= 0) {
        unsigned hw = std::thread::hardware_concurrency();
        gThreadCount = hw > 0 ? (int)hw : 1;
    }
    return gThreadCount;
}

void parallelForChunks(int begin, int end, int grain, const std::function<void(int, int)> &body) {
    if (end <= begin)
        return;
    grain = std::max(grain, 1);
    int chunks = (end - begin + grain - 1) / grain;
    auto chunk = [&](int k) {
        int lo = begin + k * grain;
        body(lo, std::min(lo + grain, end));
    };
    WorkerPool *pool = nullptr;
    if (chunks > 1 && threadCount() > 1 && !WorkerPool::insideWorker) {
        std::lock_guard<std::mutex> lock(gPoolMutex);
        if (!gPool)
            gPool = std::make_unique<WorkerPool>(threadCount() - 1);
        pool = gPool.get();
    }
    if (!pool) {
        for (int k = 0; k < chunks; ++k)
            chunk(k);
        return;
    }
    pool->run(chunks, chunk);
}

void parallelFor(int begin, int end, const std::function<void(int)> &body) {
    parallelForChunks(begin, end, 1, [&](int lo, int hi) {
        for (int i = lo; i < hi; ++i)
            body(i);
    });
}

} // namespace lfprep
