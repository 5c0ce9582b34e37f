// The worker pool: every item of a loop runs once, loops nest and run from
// several threads at once, the thread slots bound how many threads compute
// at once, and an exception in a chunk reaches the thread that started the
// loop.
#include "util/parallel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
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

// Loops started from several threads at once (a frame's render beside the
// next frame's decodes) each run every item once and return, many times
// over; a loop whose items take long still leaves the workers to the other.
TEST(ParallelFor, LoopsFromSeveralThreadsAtOnceEachRunEveryItemOnce) {
    setThreadCount(6);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::atomic<int>> seen(4 * 97);
        std::vector<std::thread> callers;
        for (int c = 0; c < 4; ++c)
            callers.emplace_back([&, c] {
                parallelFor(0, 97, [&](int i) {
                    if (c == 0 && i % 16 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    seen[c * 97 + i].fetch_add(1);
                });
            });
        for (std::thread &t : callers)
            t.join();
        for (size_t k = 0; k < seen.size(); ++k)
            ASSERT_EQ(seen[k].load(), 1) << "round " << round << ", item " << k;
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

namespace {

// A chunk that throws ends the loop: the exception reaches the thread that
// started it once no chunk runs any more, and the pool serves the next loop.
TEST(ParallelFor, AThrowingChunkReachesTheCallerAfterEveryChunkHasStopped) {
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        setThreadCount(threads);
        for (bool nested : {false, true}) {
            SCOPED_TRACE(nested ? "thrown in a nested loop" : "thrown in the loop");
            std::atomic<int> running{0};
            auto item = [&](int i) {
                running.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (i % 50 == 17) {
                    running.fetch_sub(1);
                    throw std::runtime_error("item " + std::to_string(i));
                }
                running.fetch_sub(1);
            };
            std::string caught;
            try {
                parallelFor(0, 200, [&](int i) {
                    if (nested)
                        parallelForChunks(0, 3, 1, [&](int lo, int) { item(3 * i + lo); });
                    else
                        item(i);
                });
            } catch (const std::runtime_error &e) {
                caught = e.what();
            }
            EXPECT_EQ(running.load(), 0) << "a chunk still runs after the loop returned";
            // Whichever chunk threw first: one of the throwing items.
            EXPECT_EQ(caught.rfind("item ", 0), 0u) << caught;
            if (caught.size() > 5) {
                EXPECT_EQ(std::stoi(caught.substr(5)) % 50, 17) << caught;
            }

            std::vector<std::atomic<int>> seen(100);
            parallelFor(0, 100, [&](int i) { seen[i].fetch_add(1); });
            for (size_t k = 0; k < seen.size(); ++k)
                ASSERT_EQ(seen[k].load(), 1) << "after the exception, item " << k;
        }
    }
    setThreadCount(0);
}

std::atomic<char *> gEscape{nullptr};

// Under a lowered address-space limit, chunks on worker threads that
// allocate more than the limit give the caller a std::bad_alloc. It runs in
// a child process of its own (gtest's thread-safe death tests re-execute the
// test binary), which lowers its own limit.
TEST(ParallelFor, AnAllocationBeyondTheAddressSpaceLimitReachesTheCaller) {
#ifdef LFPREP_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit this test could set";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setThreadCount(4);
            parallelFor(0, 8, [](int) {}); // the workers start before the limit
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(4) << 30;
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                std::_Exit(3);
            try {
                parallelFor(0, 64, [](int) {
                    // Never touched: the address space is what runs out. The
                    // pointer escapes, so the allocation is not elided.
                    std::unique_ptr<char[]> block(new char[size_t(8) << 30]);
                    gEscape.store(block.get());
                });
            } catch (const std::bad_alloc &) {
                // The pool still works.
                std::atomic<int> sum{0};
                parallelFor(0, 100, [&](int i) { sum.fetch_add(i); });
                std::_Exit(sum.load() == 4950 ? 0 : 2);
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
