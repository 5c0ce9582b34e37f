#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace lfprep {

namespace {
int gThreadCount = 0;
}

void setThreadCount(int n) { gThreadCount = n > 0 ? n : 1; }

int threadCount() {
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
    int workers = std::min(threadCount(), chunks);
    if (workers <= 1) {
        for (int lo = begin; lo < end; lo += grain)
            body(lo, std::min(lo + grain, end));
        return;
    }
    // Workers take chunks from a shared counter; which worker computes a
    // chunk never changes what it computes.
    std::atomic<int> next{0};
    auto work = [&] {
        for (int k; (k = next.fetch_add(1)) < chunks;) {
            int lo = begin + k * grain;
            body(lo, std::min(lo + grain, end));
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (int t = 1; t < workers; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
}

void parallelFor(int begin, int end, const std::function<void(int)> &body) {
    parallelForChunks(begin, end, 1, [&](int lo, int hi) {
        for (int i = lo; i < hi; ++i)
            body(i);
    });
}

} // namespace lfprep
