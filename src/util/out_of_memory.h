// Running out of memory part way through a run. Any std::bad_alloc ends the
// run with one message; an OutOfMemory also says which stage was short, so
// that the message can tell a view that is too large from a light field
// that is.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

class QImage;

namespace lfprep {

class OutOfMemory : public std::bad_alloc {
  public:
    // stage completes "Not enough memory ...", e.g. "to render view 3 of 24".
    explicit OutOfMemory(const std::string &stage);
    // The whole message, "Not enough memory " + stage.
    const char *what() const noexcept override;

  private:
    // A runtime_error's text is shared between copies, so copying the
    // exception (as throwing and exception_ptr do) cannot throw.
    std::runtime_error message;
};

// Runs work(). A std::bad_alloc from it that does not name its stage yet
// leaves as an OutOfMemory naming `stage`; one that does keeps its own,
// inner stage.
template <typename Work>
decltype(auto) inStage(const std::string &stage, Work &&work) {
    try {
        return work();
    } catch (const OutOfMemory &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw OutOfMemory(stage);
    }
}

// A new width x height image in QImage::Format_RGB32. QImage reports an
// allocation it could not make as a null image, whose pixels are a null
// pointer; this throws std::bad_alloc instead, so the one check per image
// keeps it out of the pixel loops. An empty size gives a null image, as
// QImage does.
QImage allocateImage(int width, int height);

// Headroom for the image library. Qt's image reader and writer are built
// without exception support: a std::bad_alloc thrown by operator new inside
// them unwinds past their lock holders, the lock stays held, and every later
// read or write waits for it forever. With a reserve installed, the first
// operator new that fails gets the reserve's address space back and goes on;
// the next image read or write (see memoryReserveSpent) then throws
// std::bad_alloc from lfprep's own code, so the run ends cleanly. A failure
// after that throws as usual. For the program, not for tests.
void installMemoryReserve(size_t bytes);
// Whether the reserve has been given back: memory is short, the run should end.
bool memoryReserveSpent();

} // namespace lfprep
