// A large block of memory straight from the kernel, for the light field's
// colour planes, the run's large images and the PNG coders' buffers. The
// bytes are not set: untouched pages cost no memory, and a block handed
// out again holds what its last owner left. A block of 2 MB or more starts
// on a huge page and asks for huge pages.
//
// A released block is kept for the next one asked for: the display tasks'
// stacks and every later frame of a sequence then take pages an earlier
// light field had already faulted in, instead of faulting in (and zeroing)
// fresh ones while the old ones are handed back. A kept block of the size
// asked for is taken first, else the front of the smallest larger one. When
// none is that large, a new block is mapped; if the pool cannot keep it
// beside the others, the kept blocks' pages are moved into it, the largest
// first, and only the rest is fresh. The kept blocks and those in use never
// map more than the most that were in use at once (a quarter more in a
// sequence): before a new block is mapped beyond that, the oldest kept ones
// go back to the kernel, at once, on a thread of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfprep {

class PageBlock {
  public:
    PageBlock() = default;
    // std::bad_alloc when the address space cannot be had.
    explicit PageBlock(size_t bytes);
    ~PageBlock();
    PageBlock(PageBlock &&other) noexcept;
    PageBlock &operator=(PageBlock &&other) noexcept;
    PageBlock(const PageBlock &) = delete;
    PageBlock &operator=(const PageBlock &) = delete;

    uint8_t *get() const { return bytes; }
    uint8_t &operator[](size_t i) const { return bytes[i]; }
    size_t size() const { return length; }

    // Hands every kept block back to the kernel; a block that cannot be
    // mapped does this first and tries again.
    static void releaseKept();
    // Lets kept blocks and those in use map a quarter more than the most
    // in use, for a sequence whose frames overlap: a frame's new blocks
    // then keep their own pages instead of taking the kept ones' (moving
    // pages takes the address space's lock against every page fault).
    static void keepForSequence();

  private:
    void release();

    uint8_t *bytes = nullptr;
    size_t length = 0; // what was asked for
    size_t mapped = 0; // what is mapped from bytes on
};

} // namespace lfprep
