// The run's worker threads. Every parallel loop of the system splits work
// whose items are computed independently of each other (image rows, output
// samples, input files), so results do not depend on the thread count.
#pragma once

#include <functional>

namespace lfprep {

// Number of threads the parallel loops use; 1 runs everything on the calling
// thread. Defaults to the machine's cores.
void setThreadCount(int n);
int threadCount();

// Calls body(i) for every i in [begin, end), in any order and on any thread,
// and returns when all calls have returned.
//
// A call that throws stops the loop: calls not yet started are skipped, the
// ones running are waited for, and then the first exception thrown is
// rethrown on the calling thread. The loop's data may go as soon as that
// happens, and the pool serves the next loop as usual.
void parallelFor(int begin, int end, const std::function<void(int)> &body);

// The same over contiguous chunks [lo, hi) of at most grain items, so that a
// body can reuse per-chunk scratch memory.
void parallelForChunks(int begin, int end, int grain, const std::function<void(int, int)> &body);

// Runs work while holding one of threadCount() slots. Every chunk of a
// parallel loop on the pool and every image encode on a writer thread holds
// one, so together they keep at most threadCount() threads computing, however
// many threads wait.
void withThreadSlot(const std::function<void()> &work);

} // namespace lfprep
