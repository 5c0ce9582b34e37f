// Fuzz target: the configuration reader, its checks and the run's plan (the
// geometry, the image-size limits, the memory estimate and the file count)
// for views of the small light field's size, as if its first view's header
// had been read. The input is the configuration text.
#include "fuzz_folder.h"
#include "plan/run_geometry.h"
#include "plan/run_plan.h"

#include <cstdlib>
#include <string>

using namespace lfprep;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qInstallMessageHandler(lffuzz::quietQtMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const lffuzz::FuzzFolder folder("configuration");
    lffuzz::writeBytes(folder.path / "fuzz.cfg", data, size);

    RunOptions options;
    options.configPath = (folder.path / "fuzz.cfg").string();
    options.threads = 1;
    options.preview = true;
    RunPlan plan;
    // The run goes no further than a refusal, and neither does the target.
    if (!planConfiguration(options, plan).empty())
        return 0;
    if (!planGeometry(options, plan, PngHeader{lffuzz::kWidth, lffuzz::kHeight}).empty())
        return 0;
    for (float s : plan.cfg.compressDepth)
        scaleGeometry(plan.geometry, s);
    return 0;
}
