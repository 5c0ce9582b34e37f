// lfprep: prepares light fields for automultiscopic displays.
#include "app/command_line.h"
#include "io/file_replace.h"
#include "util/out_of_memory.h"

#include <QtGlobal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

// Every message of lfprep goes to standard output and says what failed;
// the image library's own diagnostics (for example a decoder's complaint
// about a damaged PNG, which lfprep reports itself) are not shown.
static void quietQtMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

int main(int argc, char **argv) {
    qInstallMessageHandler(quietQtMessages);
    // Before any file is written. A batch system cancels a job with SIGTERM.
    lfprep::removeTemporaryFilesOnInterrupt();
    // Enough for the image library to finish what it holds locks for when
    // memory runs out around it.
    lfprep::installMemoryReserve(size_t{16} << 20);
    // Images that a run frees go back at once, so that the light field's
    // memory is the most the run adds to. Smaller blocks, the writers' and
    // decoders' buffers among them, stay with malloc: mapping every block
    // from 128 KiB up cost a quarter of the all-thread time on 640 x 360
    // views in page faults, for 2 % less peak memory.
    lfprep::mapLargeBlocks(size_t{4} << 20);
    // Exceptions from the worker and writer threads arrive here too, on
    // the thread that started the work. The leading newline ends a
    // progress line that may still be open.
    try {
        return lfprep::runCommandLine(std::vector<std::string>(argv, argv + argc));
    } catch (const lfprep::OutOfMemory &e) {
        std::printf("\n%s\n", e.what());
    } catch (const std::bad_alloc &) {
        // A light field, or a view of it, larger than the memory there is.
        std::printf("\nNot enough memory for this light field\n");
    } catch (const std::exception &e) {
        std::printf("\nlfprep stopped on an unexpected error: %s\n", e.what());
    }
    std::fflush(stdout);
    return 1;
}
