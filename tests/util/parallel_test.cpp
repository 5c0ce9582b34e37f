// The worker pool: every item of a loop runs once, loops nest, and the
// thread slots bound how many threads compute at once.
#include "util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using lfprep::parallelFor;
using lfprep::parallelForChunks;
using lfprep::setThreadCount;
using lfprep::withThreadSlot;

TEST(ParallelFor, RunsEveryItemOnceAndNestedLoopsToo) {
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        setThreadCount(threads);
        std::vector<std::atomic<int>> seen(37 * 11);
        parallelFor(0, 37, [&](int i) {
            parallelForChunks(0, 11, 3, [&](int lo, int hi) {
                for (int j = lo; j < hi; ++j)
                    seen[i * 11 + j].fetch_add(1);
            });
        });
        for (size_t k = 0; k < seen.size(); ++k)
            ASSERT_EQ(seen[k].load(), 1) << "item " << k;
    }
    setThreadCount(0);
}

// Loop chunks and work from threads of their own (as the image writers are)
// share the slots: never more than the thread count at once.
TEST(ThreadSlots, BoundTheThreadsThatComputeAtOnce) {
    const int threads = 3;
    setThreadCount(threads);
    std::atomic<int> now{0}, most{0};
    auto busy = [&] {
        int n = now.fetch_add(1) + 1;
        for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        now.fetch_sub(1);
    };
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&] {
            for (int k = 0; k < 10; ++k)
                withThreadSlot(busy);
        });
    parallelFor(0, 40, [&](int) { busy(); });
    for (std::thread &t : writers)
        t.join();
    EXPECT_LE(most.load(), threads);
    EXPECT_EQ(most.load(), threads);
    setThreadCount(0);
}

} // namespace
