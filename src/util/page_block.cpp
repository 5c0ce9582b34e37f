#include "util/page_block.h"

#include "util/out_of_memory.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Released blocks, the most recent last, and what the blocks in use map.
// Kept blocks and blocks in use together never map more than the most that
// was ever in use at once, or, in a sequence, a quarter over it: a
// sequence's frames ask for the same blocks as its first, and find them
// here with their pages already faulted in, yet keeping them makes the run
// only a little larger than its largest moment. The quarter leaves room for
// the blocks of one frame that are asked for before the last frame's are
// released.
std::mutex gKeptMutex;
std::vector<Mapping> gKept;
size_t gKeptBytes = 0;
size_t gInUse = 0;
size_t gMostInUse = 0;
std::atomic<bool> gSequenceSlack{false};

// The most that kept blocks and those in use may map together.
size_t keptBound() { return gMostInUse + (gSequenceSlack.load() ? gMostInUse / 4 : 0); }

// Gives back the oldest kept blocks until the kept and those in use map no
// more than keptBound(). Under the lock; what is given back is added to out.
void fitKept(std::vector<Mapping> &out) {
    size_t n = 0;
    while (n < gKept.size() && gKeptBytes + gInUse > keptBound()) {
        gKeptBytes -= gKept[n].bytes;
        out.push_back(gKept[n++]);
    }
    gKept.erase(gKept.begin(), gKept.begin() + (std::ptrdiff_t)n);
}

void unmapNow(const std::vector<Mapping> &blocks) {
    for (const Mapping &m : blocks)
        munmap(m.start, m.bytes);
}

// Unmapping takes the kernel a while for a large range (every page is
// freed, and every processor the run's threads are on told so), and nothing
// waits for it: a thread of its own does it, and the caller goes on.
void unmapAside(std::vector<Mapping> &&blocks) {
    if (blocks.empty())
        return;
    std::shared_ptr<std::vector<Mapping>> all;
    try {
        all = std::make_shared<std::vector<Mapping>>(std::move(blocks));
        std::thread([all] { unmapNow(*all); }).detach();
    } catch (const std::exception &) {
        unmapNow(all ? *all : blocks);
    }
}

// A kept block for `bytes`, taken out and counted in use: the most recent
// of exactly that size, else the front of the smallest larger one, whose
// rest stays kept; none if none is that large.
Mapping takeKept(size_t bytes) {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    int best = -1;
    for (int i = (int)gKept.size() - 1; i >= 0; --i) {
        if (gKept[i].bytes == bytes) {
            best = i;
            break;
        }
        if (gKept[i].bytes > bytes && (best < 0 || gKept[i].bytes < gKept[best].bytes))
            best = i;
    }
    if (best < 0)
        return {nullptr, 0};
    Mapping m{gKept[best].start, bytes};
    if (gKept[best].bytes == bytes) {
        gKept.erase(gKept.begin() + best);
    } else {
        gKept[best].start += bytes;
        gKept[best].bytes -= bytes;
    }
    gKeptBytes -= bytes;
    gInUse += bytes;
    return m;
}

// Every move splits mappings, which the kernel counts and limits (65530 by
// default); the pages moved keep mappings of their own. So a process moves
// at most so many ranges (each adds two mappings at most): a long sequence
// then takes fresh pages for blocks of sizes not kept, as before.
constexpr int64_t kMoveBudget = 16384;
std::atomic<int64_t> gMoves{0};

// Moves the pages of [from, from + bytes) to `to`, as they are; a range the
// kernel will not move at once (it spans mappings of different origins) in
// halves, and a page it will not move at all is given back, leaving a fresh
// page at `to`.
void movePages(uint8_t *from, size_t bytes, uint8_t *to) {
    gMoves.fetch_add(1);
    if (mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED)
        return;
    if (bytes <= kPage) {
        munmap(from, bytes);
        return;
    }
    size_t half = bytes / 2 / kPage * kPage;
    movePages(from, half, to);
    movePages(from + half, bytes - half, to + half);
}

// Fills the fresh block [to, to + bytes) with kept pages, the largest kept
// blocks first, as far as they go, when the pool could not also keep the
// block: a block of a size not kept is then made of the pages the last
// frame's blocks of other sizes had faulted in.
void gatherKept(uint8_t *to, size_t bytes) {
    if (gMoves.load() >= kMoveBudget)
        return;
    std::vector<Mapping> moves;
    {
        std::lock_guard<std::mutex> lock(gKeptMutex);
        // Moving pages takes the kernel's lock on the whole address space,
        // which every page fault of the run's threads and every mapping of
        // the encoders' wait for: a block the pool can afford keeps its
        // fresh pages.
        if (gKeptBytes + gInUse + bytes <= keptBound())
            return;
        std::vector<int> order((size_t)gKept.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = (int)i;
        std::sort(order.begin(), order.end(), [](int a, int b) { return gKept[a].bytes > gKept[b].bytes; });
        moves.reserve(order.size());
        size_t taken = 0;
        for (int i : order) {
            if (taken == bytes)
                break;
            Mapping &k = gKept[i];
            size_t part = std::min(k.bytes, bytes - taken);
            moves.push_back({k.start, part});
            k.start += part;
            k.bytes -= part;
            taken += part;
        }
        gKeptBytes -= taken;
        std::erase_if(gKept, [](const Mapping &k) { return k.bytes == 0; });
    }
    size_t at = 0;
    for (const Mapping &m : moves) {
        movePages(m.start, m.bytes, to + at);
        at += m.bytes;
    }
}

// Counts a fresh block of `bytes` in use, giving back what no longer fits.
void countFresh(size_t bytes) {
    std::vector<Mapping> out;
    {
        std::lock_guard<std::mutex> lock(gKeptMutex);
        gInUse += bytes;
        gMostInUse = std::max(gMostInUse, gInUse);
        fitKept(out);
    }
    unmapAside(std::move(out));
}

// Keeps a released block for the next one asked for.
void keep(Mapping m) {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    gInUse -= m.bytes;
    try {
        gKept.push_back(m);
        gKeptBytes += m.bytes;
    } catch (const std::bad_alloc &) {
        munmap(m.start, m.bytes);
    }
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
    if (reserved < bytes)
        return nullptr;
    void *at = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return nullptr;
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
    if (!m.start) {
        m.start = mapFresh(want);
        // The kept blocks are the first thing to give up for a new one.
        if (!m.start) {
            releaseKept();
            m.start = mapFresh(want);
        }
        if (!m.start) {
            noteMemoryShort();
            throw std::bad_alloc();
        }
        m.bytes = want;
        try {
            gatherKept(m.start, want);
        } catch (const std::bad_alloc &) {
            // The block's pages are then all fresh.
        }
        countFresh(want);
    }
    bytes = m.start;
    mapped = m.bytes;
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

void PageBlock::keepForSequence() { gSequenceSlack.store(true); }

void PageBlock::releaseKept() {
    std::vector<Mapping> kept;
    {
        std::lock_guard<std::mutex> lock(gKeptMutex);
        kept.swap(gKept);
        gKeptBytes = 0;
    }
    unmapNow(kept);
}

} // namespace lfprep
