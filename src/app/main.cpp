// lfprep: prepares light fields for automultiscopic displays.
#include "driver/command_line.h"

#include <string>
#include <vector>

int main(int argc, char **argv) { return lfprep::runCommandLine(std::vector<std::string>(argv, argv + argc)); }
