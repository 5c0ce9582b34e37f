#include "util/parallel.h"

#include "util/out_of_memory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lfprep {

namespace {

// A persistent pool. A loop is published as a Job; the calling thread and
// whichever workers are awake take chunks from its counter, and the loop ends
// when every chunk is done, without waiting for workers that are slow to
// wake: on a busy machine some may not run at all during a short loop.
// Loops started from several threads run at once: a worker takes chunks of
// the oldest loop that has chunks left, so a later loop (the next frame's
// decodes) takes the workers as the earlier one's last chunks run.
class WorkerPool {
  public:
    explicit WorkerPool(int workers) {
        // A thread that cannot be started (no memory for its stack) leaves
        // the pool smaller: the calling thread takes chunks too, so the
        // loops still run, with the same results.
        try {
            threads.reserve(workers);
            for (int i = 0; i < workers; ++i)
                threads.emplace_back([this] { work(); });
        } catch (const std::exception &) {
        }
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
        Job job{&chunk, chunks};
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(&job);
            generation.fetch_add(1);
        }
        wake.notify_all();
        // The caller works as a worker too: a loop inside one of its chunks
        // runs on it alone.
        bool wasInside = insideWorker;
        insideWorker = true;
        job.drain();
        insideWorker = wasInside;
        // Wait for the chunks other threads hold: briefly spinning, since
        // loops are short, then asleep, so that a long chunk elsewhere does
        // not keep this core from the image writers.
        for (int spin = 0, done; (done = job.done.load()) < chunks; ++spin) {
            if (spin < kSpinBeforeSleep)
                relax(spin);
            else
                job.done.wait(done);
        }
        // No worker may still hold the job once this returns: a worker
        // counts itself in while the job is listed, under the mutex.
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.erase(std::find(jobs.begin(), jobs.end(), &job));
        }
        for (int spin = 0; job.users.load() != 0; ++spin)
            relax(spin);
        // Every chunk has returned or been skipped: nothing of the loop runs
        // any more when its first exception reaches the caller.
        if (job.error)
            std::rethrow_exception(job.error);
    }

    static thread_local bool insideWorker;

  private:
    struct Job {
        const std::function<void(int)> *body;
        int total;
        std::atomic<int> next{0};
        std::atomic<int> done{0};
        std::atomic<int> users{0}; // workers taking its chunks
        // The first exception a chunk threw; once there is one, the chunks
        // not yet started are counted done without running. It is written
        // before that chunk counts itself done, and read after every chunk
        // has.
        std::atomic<bool> failed{false};
        std::exception_ptr error{};

        void fail() {
            if (!failed.exchange(true))
                error = std::current_exception();
        }

        // Never throws: a worker thread has no one to throw to.
        void drain() {
            for (int k; (k = next.fetch_add(1)) < total;) {
                if (!failed.load()) {
                    try {
                        withThreadSlot([&] { (*body)(k); });
                    } catch (const std::bad_alloc &) {
                        noteMemoryShort();
                        fail();
                    } catch (...) {
                        fail();
                    }
                }
                // The last chunk wakes the thread that started the loop.
                if (done.fetch_add(1) + 1 == total)
                    done.notify_all();
            }
        }
    };

    static constexpr int kSpinBeforeSleep = 4000;

    static void relax(int spin) {
        if (spin < kSpinBeforeSleep) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }

    void work() {
        insideWorker = true;
        // Every worker starts before the first loop, at generation 0.
        unsigned seen = 0;
        for (;;) {
            // Spin a little for the next loop before going to sleep.
            for (int spin = 0; spin < 2000 && generation.load() == seen; ++spin)
                relax(spin);
            if (generation.load() == seen) {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return generation.load() != seen; });
            }
            // Read before the loops are looked at: a loop published after
            // that wakes this worker again.
            seen = generation.load();
            if (stopping.load())
                return;
            while (Job *job = takeJob()) {
                job->drain();
                job->users.fetch_sub(1);
            }
        }
    }

    // The oldest loop with chunks left, counted in as a user; null if none.
    Job *takeJob() {
        std::lock_guard<std::mutex> lock(mutex);
        for (Job *job : jobs)
            if (job->next.load() < job->total) {
                job->users.fetch_add(1);
                return job;
            }
        return nullptr;
    }

    std::vector<std::thread> threads;
    std::mutex mutex; // guards jobs
    std::condition_variable wake;
    std::vector<Job *> jobs; // the loops running, oldest first
    std::atomic<unsigned> generation{0};
    std::atomic<bool> stopping{false};
};

thread_local bool WorkerPool::insideWorker = false;

int gThreadCount = 0;
std::atomic<int> gBusySlots{0};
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
    return 1;
#endif
    if (gThreadCount <= 0) {
        unsigned hw = std::thread::hardware_concurrency();
        gThreadCount = hw > 0 ? (int)hw : 1;
    }
    return gThreadCount;
}

void withThreadSlot(const std::function<void()> &work) {
    int limit = threadCount();
    for (int busy = gBusySlots.load();;) {
        if (busy >= limit) {
            gBusySlots.wait(busy);
            busy = gBusySlots.load();
        } else if (gBusySlots.compare_exchange_weak(busy, busy + 1)) {
            break;
        }
    }
    struct Release {
        ~Release() {
            gBusySlots.fetch_sub(1);
            gBusySlots.notify_one();
        }
    } release;
    work();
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
