#include "util/page_block.h"

#include "util/out_of_memory.h"

#include <new>
#include <sys/mman.h>
#include <utility>

namespace lfprep {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

} // namespace

PageBlock::PageBlock(size_t size) : length(size) {
    if (size == 0)
        return;
    // Small blocks keep small pages; large ones are mapped with a huge
    // page's worth to spare and trimmed to start on a huge-page boundary,
    // so that every 2 MB of the block can be one page.
    bool huge = size >= kHugePage;
    size_t want = huge ? roundUp(size, kHugePage) : roundUp(size, kPage);
    size_t span = huge ? want + kHugePage : want;
    if (span < size) {
        noteMemoryShort();
        throw std::bad_alloc();
    }
    void *at = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
        noteMemoryShort();
        throw std::bad_alloc();
    }
    uint8_t *start = static_cast<uint8_t *>(at);
    if (huge) {
        uint8_t *aligned = reinterpret_cast<uint8_t *>(roundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
        if (aligned > start)
            munmap(start, (size_t)(aligned - start));
        size_t tail = (size_t)(start + span - (aligned + want));
        if (tail > 0)
            munmap(aligned + want, tail);
        start = aligned;
        // Only a hint: without transparent huge pages the block works the same.
        madvise(start, want, MADV_HUGEPAGE);
    }
    bytes = start;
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
        munmap(bytes, mapped);
    bytes = nullptr;
    length = mapped = 0;
}

} // namespace lfprep
