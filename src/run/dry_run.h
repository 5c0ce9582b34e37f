// lfprep --check CONFIG: a dry run. It plans the run exactly as a real run
// does (configuration, first view's header, geometry, filters, files,
// memory), reads the other views' headers, decodes only the middle views to
// see which way their parallax runs, and prints what it understood and every
// warning. It writes nothing.
#pragma once

#include "config/run_options.h"

namespace lfprep {

// 0 when the run would start, 1 (after the message the run would give) when
// it would not.
int checkRun(const RunOptions &options);

} // namespace lfprep
