// Fuzz target: the configuration reader, its checks and the run geometry on
// the shape of a small light field. The input is the configuration text.
#include "driver/configuration.h"
#include "driver/configuration_check.h"
#include "driver/run_geometry.h"
#include "fuzz_folder.h"
#include "stack/image_stack.h"

#include <cstdlib>
#include <string>

using namespace lfprep;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qInstallMessageHandler(lffuzz::quietQtMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const lffuzz::FuzzFolder folder("configuration");
    static const std::string path = (folder.path / "fuzz.cfg").string();
    // Only the stack's shape matters to the geometry; both arrangements of
    // the same views, as "ImageStack" may ask for either.
    static const ImageStack normal(lffuzz::smallLightField(), false);
    static const ImageStack transposed(lffuzz::smallLightField(), true);

    lffuzz::writeBytes(path, data, size);
    Configuration cfg;
    if (!readConfiguration(path, cfg))
        std::abort(); // the file was just written
    // The run goes no further than a refusal, and neither does the target.
    if (!checkConfiguration(cfg, path).empty())
        return 0;
    RunGeometry run = startRunGeometry(cfg);
    completeRunGeometry(run, cfg, cfg.stackTransposed ? transposed : normal);
    if (!checkRunGeometry(run, cfg).empty())
        return 0;
    for (float s : cfg.compressDepth)
        scaleGeometry(run, s);
    return 0;
}
