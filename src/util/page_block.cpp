#include "util/page_block.h"

#include "util/out_of_memory.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <utility>

namespace lfprep {

namespace {

constexpr size_t kPage = 4096;
// The kernel's huge page: blocks this large start on one, and ask for them.
constexpr size_t kHugePage = 2u << 20;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

struct Mapping {
    uint8_t *start;
    size_t bytes;
};

// Released blocks, the most recent last. Three: a stack's planes.
constexpr int kKept = 3;
std::mutex gKeptMutex;
Mapping gKept[kKept];
int gKeptCount = 0;

// The kept block that fits `bytes` most closely, taken out; none if none fits.
Mapping takeKept(size_t bytes) {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    int best = -1;
    for (int i = 0; i < gKeptCount; ++i)
        if (gKept[i].bytes >= bytes && (best < 0 || gKept[i].bytes < gKept[best].bytes))
            best = i;
    if (best < 0)
        return {nullptr, 0};
    Mapping m = gKept[best];
    for (int i = best; i + 1 < gKeptCount; ++i)
        gKept[i] = gKept[i + 1];
    --gKeptCount;
    return m;
}

// Unmapping takes the kernel a while for a large range (every page is
// freed, and every processor the run's threads are on told so), and nothing
// waits for it: a thread of its own does it, and the caller goes on.
void unmapAside(uint8_t *start, size_t bytes) {
    try {
        std::thread([start, bytes] { munmap(start, bytes); }).detach();
    } catch (const std::system_error &) {
        munmap(start, bytes);
    }
}

// Keeps m, and gives back the oldest kept block if there are too many.
void keep(Mapping m) {
    Mapping out{nullptr, 0};
    {
        std::lock_guard<std::mutex> lock(gKeptMutex);
        if (gKeptCount == kKept) {
            out = gKept[0];
            for (int i = 0; i + 1 < kKept; ++i)
                gKept[i] = gKept[i + 1];
            --gKeptCount;
        }
        gKept[gKeptCount++] = m;
    }
    if (out.start)
        unmapAside(out.start, out.bytes);
}

// A fresh mapping of `bytes`. A large one is placed on a huge page boundary
// and marked for huge pages: the planes are written whole as a light field
// loads, and 2 MB pages fault in with one fault each instead of 512, which
// at 15 threads also spares the kernel's locks (lfgen's 1280 x 720 runs
// about 10 % faster). Where the kernel gives no huge pages this is a plain
// mapping.
uint8_t *mapFresh(size_t bytes) {
    bool huge = bytes >= kHugePage;
    size_t reserved = huge ? bytes + kHugePage - kPage : bytes;
    if (reserved < bytes) {
        noteMemoryShort();
        throw std::bad_alloc();
    }
    void *at = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
        noteMemoryShort();
        throw std::bad_alloc();
    }
    auto *start = static_cast<uint8_t *>(at);
    if (!huge)
        return start;
    auto *aligned = reinterpret_cast<uint8_t *>(roundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
    if (aligned > start)
        munmap(start, (size_t)(aligned - start));
    if (size_t tail = (size_t)(start + reserved - (aligned + bytes)); tail > 0)
        munmap(aligned + bytes, tail);
    madvise(aligned, bytes, MADV_HUGEPAGE);
    return aligned;
}

} // namespace

PageBlock::PageBlock(size_t size) : length(size) {
    if (size == 0)
        return;
    size_t want = roundUp(size, kPage);
    if (want < size) {
        noteMemoryShort();
        throw std::bad_alloc();
    }
    Mapping m = takeKept(want);
    if (m.start) {
        if (m.bytes > want)
            unmapAside(m.start + want, m.bytes - want);
    } else {
        m.start = mapFresh(want);
    }
    bytes = m.start;
    mapped = want;
}

PageBlock::~PageBlock() { release(); }

PageBlock::PageBlock(PageBlock &&other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), length(std::exchange(other.length, 0)),
      mapped(std::exchange(other.mapped, 0)) {}

PageBlock &PageBlock::operator=(PageBlock &&other) noexcept {
    if (this != &other) {
        release();
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
        mapped = std::exchange(other.mapped, 0);
    }
    return *this;
}

void PageBlock::release() {
    if (bytes)
        keep({bytes, mapped});
    bytes = nullptr;
    length = mapped = 0;
}

void PageBlock::releaseKept() {
    for (Mapping m; (m = takeKept(0)).start;)
        munmap(m.start, m.bytes);
}

} // namespace lfprep
