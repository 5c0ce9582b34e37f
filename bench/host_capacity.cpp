// How many cores' worth of work this host gives a process that runs on every
// thread at once: C = (time of a fixed busy loop on one thread) x threads /
// (time of the same loop on every thread at once, until the last finishes),
// the median of three rounds. On a machine of its own C is the thread count;
// on a shared one, where the cores' siblings and other guests take their
// share, it is less, and a program's all-thread speed-up is best read as a
// fraction of it.
//
//   host_capacity [THREADS [ROUNDS]]   (THREADS: every core by default)
//
// Prints "capacity C of THREADS threads (one loop S s, all at once T s)".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A chain of dependent integer steps that stays in registers: about a
// quarter of a second on one core of a current machine.
uint64_t busyLoop() {
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 100000000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    return x;
}

double secondsOf(int threads) {
    std::vector<std::thread> running;
    std::vector<uint64_t> results((size_t)threads);
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&results, t] { results[(size_t)t] = busyLoop(); });
    for (std::thread &t : running)
        t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The results are used, so the loops are not optimised away.
    volatile uint64_t sink = 0;
    for (uint64_t r : results)
        sink = sink + r;
    return seconds;
}

} // namespace

int main(int argc, char **argv) {
    int threads = argc > 1 ? std::atoi(argv[1]) : (int)std::thread::hardware_concurrency();
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (threads < 1 || rounds < 1) {
        std::printf("usage: host_capacity [THREADS [ROUNDS]]\n");
        return 1;
    }
    std::vector<double> capacity, one, all;
    for (int r = 0; r < rounds; ++r) {
        double t1 = secondsOf(1), tn = secondsOf(threads);
        one.push_back(t1);
        all.push_back(tn);
        capacity.push_back(t1 * threads / tn);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("capacity %.2f of %d threads (one loop %.3f s, all at once %.3f s)\n", median(capacity), threads,
                median(one), median(all));
    return 0;
}
