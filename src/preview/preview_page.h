// An optional page, OutPath/index.html, that shows a run's settings, EPIs,
// filter pictures and views together. It is one self-contained file (its
// style and script are embedded, nothing is fetched from the network) that
// refers to the run's PNG files by relative names, so the output folder can
// be moved or copied as a whole.
//
// Opened with "#selftest" after its address, the page checks itself once
// every picture has loaded (every picture decoded and captioned, the sliders
// change the shown file, the play button advances the sweep, no horizontal
// scrolling, no script or loading errors) and writes one line per finding
// into <pre id="selftest">, ending with "selftest: pass" or "selftest: fail".
#pragma once

#include "config/configuration.h"
#include "pipeline/run_output.h"
#include "plan/run_geometry.h"

#include <string>
#include <vector>

namespace lfprep {

// Writes OutPath/index.html once every image of the run is on disk; false
// (with "Could not write <path>" printed) when the page cannot be written.
bool writePreviewPage(const Configuration &cfg, const RunGeometry &run, const std::vector<ScaleGeometry> &scales,
                      RunOutput &out);

// Text made safe for HTML element content and quoted attribute values.
std::string escapeHtml(const std::string &text);

// A file name as a relative URL: every byte but letters, digits and "-._~"
// percent-encoded.
std::string encodeUrlPath(const std::string &name);

// The page's style sheet and script.
const char *previewPageStyle();
const char *previewPageScript();

} // namespace lfprep
