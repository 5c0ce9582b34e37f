#include "util/out_of_memory.h"

#include <QImage>

#include <atomic>
#include <cstdlib>

namespace lfprep {

OutOfMemory::OutOfMemory(const std::string &stage) : message("Not enough memory " + stage) {}

const char *OutOfMemory::what() const noexcept { return message.what(); }

QImage allocateImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull() && width > 0 && height > 0)
        throw std::bad_alloc();
    return image;
}

namespace {

std::atomic<void *> gReserve{nullptr};
std::atomic<bool> gWatching{false};
std::atomic<bool> gShort{false};

// operator new's handler: called when an allocation fails, it either makes
// room, and operator new tries again, or throws.
void giveBackReserve() {
    noteMemoryShort();
    void *block = gReserve.exchange(nullptr);
    if (!block)
        throw std::bad_alloc();
    std::free(block);
}

} // namespace

void installMemoryReserve(size_t bytes) {
    // Never touched: the block holds address space (what RLIMIT_AS limits,
    // and what makes an allocation fail), not memory.
    void *block = std::malloc(bytes);
    if (void *old = gReserve.exchange(block))
        std::free(old);
    gWatching.store(true);
    std::set_new_handler(giveBackReserve);
}

bool memoryShort() { return gShort.load(); }

void noteMemoryShort() {
    if (gWatching.load())
        gShort.store(true);
}

} // namespace lfprep
