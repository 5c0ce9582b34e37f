// lfprep: prepares light fields for automultiscopic displays.
#include "driver/command_line.h"
#include "util/file_replace.h"

#include <QtGlobal>
#include <cstdio>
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
    try {
        return lfprep::runCommandLine(std::vector<std::string>(argv, argv + argc));
    } catch (const std::bad_alloc &) {
        // A light field, or a view of it, larger than the memory there is.
        std::printf("\nNot enough memory for this light field\n");
        return 1;
    }
}
