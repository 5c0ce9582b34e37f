// lfprep: prepares light fields for automultiscopic displays.
#include "driver/command_line.h"

#include <QtGlobal>
#include <string>
#include <vector>

// Every message of lfprep goes to standard output and says what failed;
// the image library's own diagnostics (for example a decoder's complaint
// about a damaged PNG, which lfprep reports itself) are not shown.
static void quietQtMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

int main(int argc, char **argv) {
    qInstallMessageHandler(quietQtMessages);
    return lfprep::runCommandLine(std::vector<std::string>(argv, argv + argc));
}
