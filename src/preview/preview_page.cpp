/*
 * Describes a run in one HTML page, index.html: its settings, the geometry derived from them, and
 * its pictures with captions. writePreviewPage has page() build the whole text in memory and then
 * hands it to replaceFile. page() calls one function per section, and each appends to the same
 * string, so the order of the calls is the order on the page. The section functions look up
 * pictures on disk with probe(), so the page has to be written after the pictures; one that cannot
 * be read becomes a note. Captions and table values are passed around as HTML, while file names
 * and labels stay plain until they are inserted.
 */
#include "preview/preview_page.h"

#include "display/simulate_views.h"
#include "geometry/wml_matrix.h"
#include "io/file_replace.h"
#include "pipeline/display_outputs.h"
#include "pipeline/view_generation.h"
#include "plan/run_plan.h"
#include "util/numerics.h"

#include <QImageReader>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numbers>

namespace lfprep {

namespace {


// ---- Text ------------------------------------------------------------------

std::string printed(const char *format, ...) {
    // vsnprintf cuts the result at 255 characters. Texts of open length, such as file names and
    // paths, are therefore joined with + outside this function.
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

std::string number(float value) { return shortestText(value); }

double degrees(float radians) { return (double)radians * 180.0 / (double)PI; }

std::string degreesText(float radians) { return printed("%.3f&deg;", degrees(radians)); }

// A configuration text inside <code>, marked with its key so that the self
// test can read it back; an empty text is said to be empty.
std::string configText(const char *key, const std::string &value) {
    // The key goes into the attribute as it is, so it must be a plain name without quotes or
    // markup; the value may hold such characters and is escaped.
    std::string html = std::string("<code data-key=\"") + key + "\">" + escapeHtml(value) + "</code>";
    return value.empty() ? html + " <em>(empty)</em>" : html;
}

// A key's meaning from the configuration's key table, as HTML: its
// apostrophes typographic, and a hyphen that starts a number a minus sign.
std::string meaning(const char *key) {
    const std::string &plain = keyDescription(key).meaning;
    std::string html;
    for (size_t i = 0; i < plain.size(); ++i) {
        char c = plain[i];
        // In "from -1 to 1" the hyphen follows a space and precedes a digit, so it becomes a minus
        // sign. In "two-1" and in "a - b" one of the two conditions fails and the hyphen stays.
        bool minus = c == '-' && i + 1 < plain.size() && plain[i + 1] >= '0' && plain[i + 1] <= '9' &&
                     (i == 0 || plain[i - 1] == ' ');
        // The apostrophe is tested first because escapeHtml would turn it into a straight one.
        // Passing single bytes is harmless to UTF-8 text, since escapeHtml changes ASCII
        // characters and copies other bytes.
        html += c == '\'' ? std::string("&rsquo;") : minus ? std::string("&minus;") : escapeHtml(std::string(1, c));
    }
    return html;
}

// ---- Pictures --------------------------------------------------------------

// A PNG of the run, with its size read from the file's header; width 0 when
// the run did not write it (a degenerate filter has no picture).
struct Picture {
    // The name as the page links to it, relative to the page; probe() asks out.name for the one to
    // open.
    std::string file;
    int width = 0, height = 0;
    bool present() const { return width > 0 && height > 0; }
};

Picture probe(const RunOutput &out, const std::string &file) {
    QImageReader reader(QString::fromStdString(out.name(file)), "PNG");
    QSize size = reader.size();
    // For a file it cannot open or recognise, QImageReader gives an invalid size of -1 by -1.
    // Raising that to 0 makes present() false, which is how the callers learn that a picture is
    // missing.
    return Picture{file, std::max(0, size.width()), std::max(0, size.height())};
}

std::string sizeText(const Picture &p) { return printed("%i&times;%i", p.width, p.height); }

// `box` is the largest size, in CSS pixels, that the script enlarges the
// picture to, by a whole factor so that every sample stays a square.
std::string imageTag(const Picture &p, const char *box, const char *extraClass = "") {
    // Two encodings in this order: percent-encoding makes the name fit for a URL, escaping makes
    // the URL fit for the attribute.
    std::string src = escapeHtml(encodeUrlPath(p.file));
    // extraClass follows "px" directly, so it has to bring its own leading space, as " big" does.
    // The source is added after printed() so that a long name is not cut.
    return printed("<img class=\"px%s\" width=\"%i\" height=\"%i\" data-box=\"%s\" src=\"", extraClass, p.width,
                   p.height, box) +
           src + "\" alt=\"" + escapeHtml(p.file) + "\">";
}

// The file text is escaped here, but why is inserted as HTML and should be a fixed text.
// sequence() passes a whole comma-separated list as file.
void missingNote(std::string &html, const std::string &file, const char *why) {
    html += "<p class=\"missing\"><b>" + escapeHtml(file) + "</b> " + why + "</p>\n";
}

// One captioned picture; `caption` is HTML.
void figure(std::string &html, const Picture &p, const std::string &caption, const char *box) {
    // A missing picture leaves a visible note instead of a broken image, so the rest of the
    // gallery still reads normally.
    if (!p.present()) {
        missingNote(html, p.file, "was not written by this run.");
        return;
    }
    // The picture links to its own file, which lets a reader open it apart from the page. The
    // caption goes in unescaped, so a caller must escape what it takes from the configuration.
    html += "<figure><a href=\"" + escapeHtml(encodeUrlPath(p.file)) + "\">" + imageTag(p, box) +
            "</a><figcaption><b>" + escapeHtml(p.file) + "</b> " + caption + " <span class=\"dim\">" + sizeText(p) +
            " samples, <span class=\"zoom\"></span></span></figcaption>" + "</figure>\n";
}

// ---- Sequences of views ----------------------------------------------------

struct Frame {
    std::string file;
    std::string label; // plain text
};

// Thumbnails writes a small picture for each frame. Animation writes a hidden list of names and
// labels instead, and adds the play button and the data-preload mark.
enum class SequenceStyle { Thumbnails, Animation };

// One large view chosen with a slider: a row of thumbnails for a few dozen
// views, or an animation with a play button for the simulated sweep.
void sequence(std::string &html, const RunOutput &out, const char *name, const std::string &what,
              const std::vector<Frame> &frames, SequenceStyle style, size_t start = 0) {
    // The vectors shown, pictures and numbers run in parallel: index j means the same frame in
    // each, so they must be appended to together.
    std::vector<Frame> shown;
    std::vector<Picture> pictures;
    std::vector<size_t> numbers; // of the shown frames among all
    std::string missing;
    for (const Frame &f : frames) {
        Picture p = probe(out, f.file);
        if (p.present()) {
            shown.push_back(f);
            pictures.push_back(p);
            // The position in the full list, found from the element's address, which works because
            // f is a reference into frames. If frame 0 is missing, the first thumbnail is still
            // numbered 1.
            numbers.push_back(&f - frames.data());
        } else {
            // Missing names are gathered into one note, so that a set that was not written does
            // not fill the page with notes.
            missing += (missing.empty() ? "" : ", ") + f.file;
        }
    }
    if (!missing.empty())
        missingNote(html, missing, "not written by this run.");
    if (shown.empty())
        return;

    bool animation = style == SequenceStyle::Animation;
    // The empty case has returned above, so size() - 1 cannot wrap around. A start past the end
    // falls back to the last picture: 16 with ten pictures shown becomes 9.
    start = std::min(start, shown.size() - 1);
    html += std::string("<div class=\"sequence\" data-name=\"") + name + "\"" + (animation ? " data-preload" : "") +
            printed(" data-start=\"%zu\">\n", start);
    // The start picture is written into the markup itself, so the large view has a valid source
    // from the beginning.
    html += "<figure class=\"large\">" + imageTag(pictures[start], "1180,400", " big") +
            "<figcaption><b class=\"file\">" + escapeHtml(shown[start].file) + "</b> <span class=\"label\">" +
            escapeHtml(shown[start].label) + "</span> <span class=\"dim\">" + sizeText(pictures[start]) +
            " samples, <span class=\"zoom\"></span></span></figcaption></figure>\n";
    html += "<div class=\"controls\">";
    if (animation)
        html += "<button type=\"button\" class=\"play\">Play</button>";
    // The range counts the pictures shown, not the frames asked for, so each slider position has a
    // picture. The value is 0 here even for another start; data-start above carries that one.
    html += printed("<input type=\"range\" min=\"0\" max=\"%i\" value=\"0\" step=\"1\" aria-label=\"",
                    (int)shown.size() - 1) +
            escapeHtml(what) + "\"><span class=\"position\"></span></div>\n";

    // The element opened here must match the one closed after the loop; both tests depend on the
    // same flag.
    html += animation ? "<ol class=\"frames\" hidden>\n" : "<div class=\"thumbs\">\n";
    for (size_t j = 0; j < shown.size(); ++j) {
        // Each entry carries the source, the file name and the label that the large view shows, so
        // that view can be changed from the entry alone. All three are escaped because they stand
        // inside quoted attributes.
        std::string data = " data-src=\"" + escapeHtml(encodeUrlPath(shown[j].file)) + "\" data-file=\"" +
                           escapeHtml(shown[j].file) + "\" data-label=\"" + escapeHtml(shown[j].label) + "\"";
        if (animation)
            html += "<li" + data + ">" + escapeHtml(shown[j].label) + "</li>\n";
        else
            html += "<figure" + data + " title=\"" + escapeHtml(shown[j].file) + "\">" +
                    imageTag(pictures[j], "96,72") + printed("<figcaption>%zu</figcaption></figure>\n", numbers[j]);
    }
    html += animation ? "</ol>\n" : "</div>\n";
    html += "</div>\n";
}

// ---- Sections --------------------------------------------------------------

void settingsSection(std::string &html, const Configuration &cfg, const RunGeometry &run,
                     const std::vector<ScaleGeometry> &scales) {
    // value and meaning are inserted as HTML, so callers escape configuration texts first, mostly
    // through configText. The parameter meaning hides the function of that name inside this
    // lambda.
    auto row = [&](const char *key, const std::string &value, const std::string &meaning) {
        // A value derived for "auto" says so.
        std::string shown = cfg.isAuto(key) ? value + " <em>(auto)</em>" : value;
        html += std::string("<tr><th>") + key + "</th><td class=\"v\">" + shown + "</td><td class=\"m\">" + meaning +
                "</td></tr>\n";
    };
    // Tells whether the file held the key. A value alone could not show this, since a default
    // looks the same as a value that was written out.
    auto read = [&](const char *key) { return cfg.keysRead.count(key) != 0; };
    // Written row by row with a semicolon between the rows, so the identity with slope 0.5 reads
    // "[1 0; 0 1], slope 0.5".
    auto matrix = [](const Mat2 &m, float slope) {
        std::string text = "[";
        text += number(m(0, 0)) + " " + number(m(0, 1)) + "; " + number(m(1, 0)) + " " + number(m(1, 1));
        return text + "], slope " + number(slope);
    };

    html += "<section id=\"settings\"><h2>Settings</h2>\n<div class=\"tables\"><div>\n"
            "<h3>Configuration file</h3><p class=\"note\">The keys the file held, in the order they are "
            "recognised. Angles in degrees.</p>\n<table>\n";
    if (read("ImageStack")) {
        char first[32], last[32];
        const char *digits = cfg.stackDigits == 3 ? "%03i.png" : "%04i.png";
        std::snprintf(first, sizeof(first), digits, cfg.stackFirst);
        // The last number is the first plus count - 1 steps, because the first file counts too: 5
        // files from 10 by 2 end at 10 + 4 * 2 = 18, shown as 018.png with three digits.
        std::snprintf(last, sizeof(last), digits, cfg.stackFirst + (cfg.stackCount - 1) * cfg.stackStep);
        row("ImageStack",
            configText("stackPrefix", cfg.stackPrefix) + std::string(" + ") + first + " &hellip; " + last +
                printed("<br>%i files, step %i, first %i, %i digits, ", cfg.stackCount, cfg.stackStep, cfg.stackFirst,
                        cfg.stackDigits) +
                (cfg.stackTransposed ? "transposed" : "not transposed") + ", channel scale " + number(cfg.stackScale),
            meaning("ImageStack"));
    }
    if (read("fovInput"))
        row("fovInput", number(cfg.fovInput), meaning("fovInput"));
    if (read("fInput"))
        row("fInput", number(cfg.fInput), meaning("fInput"));
    if (read("nOptimizedViews"))
        row("nOptimizedViews", std::to_string(cfg.nOptimizedViews), meaning("nOptimizedViews"));
    // This row can appear although the file lacks the key: the value may come from the display
    // calibration, and the row then names that source.
    if (read("fovPhysDisplay"))
        row("fovPhysDisplay", number(cfg.fovPhysDisplay), meaning("fovPhysDisplay"));
    else if (cfg.fovPhysDisplayFromViewCone)
        row("fovPhysDisplay", number(cfg.fovPhysDisplay) + " <em>(the display calibration&rsquo;s viewCone)</em>",
            meaning("fovPhysDisplay"));
    if (read("fovViewing"))
        row("fovViewing", number(cfg.fovViewing), meaning("fovViewing"));
    if (read("prefilterScaleV"))
        row("prefilterScaleV", number(cfg.prefilterScaleV), meaning("prefilterScaleV"));
    if (read("prefilterScaleX"))
        row("prefilterScaleX", number(cfg.prefilterScaleX), meaning("prefilterScaleX"));
    // When the scales were derived from DepthRange, the configured list had no effect on the run,
    // so the row says it was replaced. The scales in use stand in the second table.
    if (read("compressDepth")) {
        std::string list;
        for (float s : cfg.compressDepth)
            list += (list.empty() ? "" : ", ") + number(s);
        row("compressDepth", run.depthRangeDerived ? "<em>replaced by the DepthRange derivation</em>" : list,
            meaning("compressDepth"));
    }
    if (read("WideApertureFilter"))
        row("WideApertureFilter", matrix(cfg.wideApertureMatrix, cfg.wideApertureSlope),
            meaning("WideApertureFilter"));
    if (read("ChaiFilter"))
        row("ChaiFilter", matrix(cfg.chaiMatrix, cfg.chaiSlope), meaning("ChaiFilter"));
    if (read("UseFilter"))
        row("UseFilter", configText("UseFilter", cfg.UseFilter), meaning("UseFilter"));
    if (read("Task"))
        row("Task", configText("Task", cfg.Task), meaning("Task"));
    if (read("RangeSpec"))
        row("RangeSpec", configText("RangeSpec", cfg.RangeSpec), meaning("RangeSpec"));
    if (read("fViewing_fInput"))
        row("fViewing_fInput", number(cfg.fViewing_fInput), meaning("fViewing_fInput"));
    if (read("DepthRange"))
        row("DepthRange", number(cfg.depthMin) + " to " + number(cfg.depthMax), meaning("DepthRange"));
    if (read("OutPath"))
        row("OutPath", configText("OutPath", cfg.OutPath), meaning("OutPath") + " (this page&rsquo;s folder)");
    if (read("fViewing"))
        row("fViewing", number(cfg.fViewing), meaning("fViewing"));
    // The summary is plain text and is escaped here; the line break between the two parts is
    // markup and must stay outside that call.
    if (read("DisplayCalibration"))
        row("DisplayCalibration",
            configText("DisplayCalibration", cfg.displayCalibrationFile) + "<br>" +
                escapeHtml(displayCalibrationSummary(cfg)),
            meaning("DisplayCalibration"));
    html += "</table>\n";
    std::string defaults;
    // Only the keys in this list are mentioned when the file leaves them out. A new key with a
    // default has to be added here to appear in the note.
    for (const char *key : {"prefilterScaleV", "prefilterScaleX", "compressDepth", "Task", "RangeSpec"})
        if (!read(key))
            defaults += std::string(defaults.empty() ? "" : "; ") + key + " " +
                        escapeHtml(keyDescription(key).defaultValue);
    if (!defaults.empty())
        html += "<p class=\"note\">Not in the file, defaults used: " + defaults + ".</p>\n";

    // From here the values come from run, not cfg. The row helper still looks the name up in cfg,
    // so fInput and fViewing are marked as automatic here too if they were configured that way.
    html += "</div><div>\n<h3>Derived geometry</h3><p class=\"note\">What the run derived from the configuration "
            "and the size of the loaded views.</p>\n<table>\n";
    row("Input views", printed("%i views of %i&times;%i pixels", run.N, run.W, run.H),
        "N cameras, each W columns by H rows");
    // Spells out the product behind the count: a zone factor of 3 with 32 optimised views reads
    // "96 = 3 × 32".
    row("nRecViews",
        std::to_string(run.nRecViews) + " = " + number(run.zoneFactor) + " &times; " +
            std::to_string(run.nOptimizedViews),
        "display directions rendered over three viewing zones");
    row("nViewPixels", std::to_string(run.nViewPixels), "samples across an output view");
    // The angles in run are radians, as the tangents taken of them further down show, and are
    // converted for display; the configuration's own angles above are printed as they stand.
    row("fovDisplay", degreesText(run.fovDisplay),
        "the display&rsquo;s field of view widened to three zones (tangent times three)");
    row("imageExtent", number(run.imageExtent), "width of an output view on the display surface");
    const char *origin = run.depthRangeDerived ? "derived from DepthRange" : "as configured";
    row("fInput", number(run.fInput), origin);
    row("fViewing", number(run.fViewing), origin);
    // An empty list means that no pass ran, and the row says so instead of showing an empty cell.
    std::string list;
    for (const ScaleGeometry &s : scales)
        list += (list.empty() ? "" : ", ") + number(s.s);
    row("Compression scales", list.empty() ? std::string("none: no rendering pass ran") : list,
        run.depthRangeDerived ? "derived from DepthRange" : "one rendering pass each; 1 leaves depth unchanged");
    // These three describe the derivation from DepthRange, so they are left out for a run that
    // took its depth settings as configured.
    if (run.depthRangeDerived) {
        row("depthSlopeNear", number(run.depthSlopeNear), "stack slope of the nearest depth");
        row("depthSlopeFar", number(run.depthSlopeFar), "stack slope of the farthest depth");
        row("displayViewStep", number(run.displayViewStep), "step between neighbouring display directions");
    }
    html += "</table>\n</div></div>\n</section>\n";
}

// Which pass the pictures that every pass overwrites belong to.
std::string lastPassNote(const std::vector<ScaleGeometry> &scales) {
    // With one pass nothing is overwritten and the note is empty. The test also ensures that
    // back() has an element to return. The note begins with a space because callers append it to a
    // finished sentence.
    if (scales.size() < 2)
        return "";
    return " Every pass writes these files again; they show the last compression scale, " + number(scales.back().s) +
           ".";
}

void episSection(std::string &html, const RunOutput &out, const RunGeometry &run,
                 const std::vector<ScaleGeometry> &scales) {
    html += "<section id=\"epis\"><h2>Epipolar-plane images of the input</h2>\n<p class=\"note\">An EPI is one image "
            "row of every input view: each column is one camera (the last camera on the left), each row one image "
            "column. A scene point traces a line whose slope gives its depth." +
            lastPassNote(scales) + "</p>\n<div class=\"gallery\">\n";
    // name and where are inserted as HTML, and the entities in the table below rely on that. row
    // serves the caption alone; the picture is found by its file name.
    struct Epi {
        const char *file;
        int row;
        const char *name, *where;
    };
    // The files name image row 0 "bottom"; it is each view's first row,
    // drawn at the top of a picture. The captions name the rows as the
    // files do, and say where they lie.
    const Epi epis[] = {{"EPI_InputViews_bottom.png", 0, "bottom", "the views&rsquo; first row, at the top of a picture"},
                        {"EPI_InputViews_bottom_2.png", run.H / 4, "bottom_2", "a quarter of the way from the first"},
                        {"EPI_InputViews_middle.png", run.H / 2, "middle", "halfway"},
                        {"EPI_InputViews_top.png", run.H - 1, "top",
                         "the views&rsquo; last row, at the bottom of a picture"}};
    // Integer division rounds the rows down: views 480 rows high give 0, 120, 240 and 479. For the
    // caption to be true, these must be the rows the run drew.
    for (const Epi &e : epis)
        figure(html, probe(out, e.file), printed("%s: image row %i, %s.", e.name, e.row, e.where), "400,420");
    // The filtered image depends on a rendering pass. Without this test, a run without passes
    // would report it as missing although nothing went wrong.
    if (!scales.empty())
        figure(html, probe(out, "EPI_InputViews_middle_filtered.png"),
               printed("row %i through the display prefilter: what the display can show.", run.H / 2), "400,420");
    html += "</div>\n</section>\n";
}

void filtersSection(std::string &html, const RunOutput &out, const Configuration &cfg,
                    const std::vector<ScaleGeometry> &scales) {
    html += "<section id=\"filters\"><h2>Ray-space filters</h2>\n";
    // Closes the section before returning, since the end of the function is not reached. The
    // navigation links to this section even when no pass ran, so it has to exist.
    if (scales.empty()) {
        html += "<p class=\"note\">No rendering pass ran, so no filter was designed.</p>\n</section>\n";
        return;
    }
    html += "<p class=\"note\">Each filter is drawn in stack coordinates: across, v (camera index); down, x (image "
            "column); 10 picture pixels per unit. Band pictures show the filter&rsquo;s weights in grey inside the "
            "sheared band that holds its support, red outside it." +
            lastPassNote(scales) + "</p>\n<div class=\"gallery\">\n";
    struct Filter {
        const char *file;
        const char *caption;
    };
    // The captions contain HTML entities and go to figure() unescaped. A filter that left no
    // picture gets a note in its place, so the list need not know which filters a run designed.
    const Filter filters[] = {
        {"gaussian.png", "display prefilter from the display&rsquo;s sample spacing, before alignment (bounding box "
                         "of its support)."},
        {"gaussian_wideaperture.png", "wide-aperture filter, aligned with its slope."},
        {"gaussian_chai.png", "chai filter, aligned with its slope."},
        {"gaussian_stewart.png", "stewart filter: the chai filter seen through the wide aperture."},
        {"gaussianSheared.png", "display prefilter aligned with the input direction after depth compression."},
    };
    if (!scales.empty())
        for (const Filter &f : filters)
            figure(html, probe(out, f.file), f.caption, "360,400");
    // This filter is specific to one task; for the others, looking for it would leave a misleading
    // note about a missing file.
    if (cfg.Task == "FilterViews")
        figure(html, probe(out, "filter.png"),
               "the FilterViews filter: as wide along v as the spacing of the view positions.", "300,300");
    html += "</div>\n</section>\n";
}

void viewsSection(std::string &html, const RunOutput &out, const Configuration &cfg, const RunGeometry &run,
                  const std::vector<ScaleGeometry> &scales) {
    // If neither flag is set, the code below treats the run as the default task.
    bool sheared = cfg.Task == "ShearedPerspectiveViews", filterViews = cfg.Task == "FilterViews";
    html += "<section id=\"views\"><h2>Rendered views</h2>\n";
    if (scales.empty()) {
        html += "<p class=\"note\">No rendering pass ran, so no view was rendered.</p>\n</section>\n";
        return;
    }
    // The tangent of half the field of view. Times fViewing, it is the distance from the centre to
    // the outermost viewer position.
    float t = tanf((float)((double)run.fovPhysDisplay / 2.0));
    if (sheared) {
        html += "<p class=\"note\">Sheared-perspective views for viewers spread evenly across the display&rsquo;s "
                "field of view, rendered with UseFilter " +
                configText("UseFilter", cfg.UseFilter) + "; one set per compression scale.</p>\n";
        // The file names depend on the scale here, so the sets of several passes lie side by side
        // and each gets its own sequence.
        for (const ScaleGeometry &s : scales) {
            std::vector<Frame> frames;
            for (int j = 0; j < run.nOptimizedViews; ++j) {
                // The same formula as in ViewSampleSets::view, so that the label gives the
                // position the view was rendered for; a change to one must be made to both.
                float o = (float)(-(double)t * run.fViewing + (2.0 * (double)j / (double)(run.nOptimizedViews - 1)) *
                                                                  (double)t * (double)run.fViewing);
                // The positions are evenly spaced, the angles are not. With a field of view of 40
                // degrees and five views, view 0 is at -20 degrees, but view 1, halfway to the
                // centre, is at atan(-0.5 * tan 20) = -10.31 degrees.
                frames.push_back({viewFileName(cfg.Task, s.s, j),
                                  printed("view %i of %i, viewer at %+.2f\u00b0", j, run.nOptimizedViews,
                                          std::atan((double)o / (double)run.fViewing) * 180.0 / std::numbers::pi)});
            }
            html += "<h3>Compression scale " + number(s.s) + "</h3>\n";
            // The scale in the name keeps the sequences of several passes apart. The temporary
            // string behind c_str() lives until the call returns, which is long enough.
            sequence(html, out, ("rec-" + number(s.s)).c_str(), "sheared-perspective view", frames,
                     SequenceStyle::Thumbnails);
        }
    } else {
        std::vector<Frame> frames;
        int nViews = filterViews ? run.nOptimizedViews : run.nRecViews;
        // The number of directions in one outer zone. With 96 directions and 32 optimised views it
        // is 32, so directions 32 to 63 count as central and the rest as outer.
        int margin = (run.nRecViews - run.nOptimizedViews) / 2;
        for (int j = 0; j < nViews; ++j) {
            std::string label;
            if (filterViews) {
                // The same steps as ViewSampleSets::filterViewPosition, with its rounding to
                // float. For 17 cameras and five views the positions are 0, 4, 8, 12 and 16; at
                // least two views are needed.
                double p = (float)((double)(run.N - 1) * ((double)j / (double)(nViews - 1)));
                label = printed("view %i of %i, at camera position %.3f", j, nViews, p);
            } else {
                bool central = j >= margin && j < margin + run.nOptimizedViews;
                label = printed("direction %i of %i, %s", j, nViews, central ? "central viewing zone" : "outer zone");
            }
            // The last scale is used for the name because, outside ShearedPerspectiveViews, the
            // passes write over the same files and the last one's pictures remain.
            frames.push_back({viewFileName(cfg.Task, scales.back().s, j), label});
        }
        html += filterViews ? "<p class=\"note\">Views at evenly spaced positions along the camera row, each "
                              "through a filter as wide as their spacing.</p>\n"
                            : "<p class=\"note\">The display&rsquo;s directions over three viewing zones, rendered "
                              "with UseFilter " +
                                  configText("UseFilter", cfg.UseFilter) + "." + lastPassNote(scales) + "</p>\n";
        // The outer zones' first views often see past the cameras: start in the central zone.
        sequence(html, out, "rec", "rendered view", frames, SequenceStyle::Thumbnails, filterViews ? 0 : margin);
    }
    html += "</section>\n";
}

void displaySections(std::string &html, const RunOutput &out, const RunGeometry &run) {
    // The list names every file the set should contain; sequence() sorts out which of them exist.
    std::vector<Frame> optimized;
    for (int j = 0; j < run.nOptimizedViews; ++j)
        optimized.push_back(
            {printed("optimized_%03i.png", j), printed("display view %i of %i", j, run.nOptimizedViews)});
    html += "<section id=\"optimized\"><h2>Optimised display views</h2>\n<p class=\"note\">The views the display "
            "shows: the central zone&rsquo;s directions with the outer zones folded in.</p>\n";
    sequence(html, out, "optimized", "optimised view", optimized, SequenceStyle::Thumbnails);
    html += "</section>\n";

    // Files i and 2n - 1 - i hold viewer i: the sweep crosses the field of
    // view and comes back.
    float t = tanf((float)((double)run.fovPhysDisplay / 2.0));
    std::vector<Frame> simulated;
    // With four viewers the eight files show viewers 0, 1, 2, 3, 3, 2, 1, 0. Both ends of the
    // sweep appear twice in a row when it is repeated, which makes the turn smooth.
    for (int k = 0; k < 2 * kSimulatedViewers; ++k) {
        int i = k < kSimulatedViewers ? k : 2 * kSimulatedViewers - 1 - k;
        // Viewer 0 stands at the negative end and the last viewer at the positive end, as with the
        // sheared views, so the formula needs more than one viewer.
        float pos = (float)(-(double)t * run.fViewing +
                            (2.0 * (double)i / (double)(kSimulatedViewers - 1)) * (double)t * (double)run.fViewing);
        double angle = std::atan((double)pos / (double)run.fViewing) * 180.0 / std::numbers::pi;
        // Files are numbered from 0 but viewers from 1 in the label, so file 0 shows "viewer 1".
        // The label is plain text and holds the degree sign itself, as an entity would be escaped
        // and shown literally.
        simulated.push_back({printed("simulatedview_%03i.png", k),
                             printed("viewer %i of %i at %+.2f\u00b0 %s", i + 1, kSimulatedViewers, angle,
                                     k < kSimulatedViewers ? "(sweep out)" : "(sweep back)")});
    }
    html += "<section id=\"simulated\"><h2>Simulated viewers</h2>\n<p class=\"note\">" +
            printed("What %i viewers at the viewing distance see, from %+.2f&deg; to %+.2f&deg; across the "
                    "display&rsquo;s field of view and back.",
                    kSimulatedViewers, -degrees(run.fovPhysDisplay) / 2.0, degrees(run.fovPhysDisplay) / 2.0) +
            "</p>\n";
    sequence(html, out, "simulated", "simulated viewer", simulated, SequenceStyle::Animation);
    html += "</section>\n";
}

// The quilts and panel images of the run, one of each per set of views.
void handOverSection(std::string &html, const RunOutput &out, const Configuration &cfg, const RunGeometry &run,
                     const std::vector<ScaleGeometry> &scales) {
    html += "<section id=\"handover\"><h2>Quilt and panel image</h2>\n<p class=\"note\">The views handed to a "
            "display, the right way round: view 0 is seen from the leftmost viewing position. In the quilt it is "
            "the bottom left tile, and the views run left to right, then bottom to top.</p>\n<div class=\"gallery\">\n";
    // One set of pictures per tag. Sheared views are handed over once for each scale; the other
    // tasks hand over a single set, which has the empty tag.
    std::vector<std::string> tags;
    if (cfg.Task == "ShearedPerspectiveViews")
        for (const ScaleGeometry &s : scales)
            tags.push_back(scaleTag(cfg, s.s));
    else
        tags.push_back("");
    // The width of a view as the task delivers it: FilterViews keeps the input's W columns, the
    // other tasks render nViewPixels samples. It enters the quilt's file name, so it has to agree
    // with the width used when the quilt was written.
    int tileWidth = cfg.Task == "FilterViews" ? run.W : run.nViewPixels;
    for (const std::string &tag : tags) {
        if (cfg.hasQuilt()) {
            Quilt quilt = configuredQuilt(cfg);
            // A quilt with a size of its own has resampled tiles, so the caption gives both the
            // tile size and the size of the views. Otherwise the tiles are simply counted.
            std::string caption =
                quilt.sized()
                    ? printed("%i views in %i&times;%i tiles of %i&times;%i, resampled from the views&rsquo; "
                              "%i&times;%i.",
                              run.nOptimizedViews, cfg.quiltColumns, cfg.quiltRows, quilt.tileWidth(tileWidth),
                              quilt.tileHeight(run.H), tileWidth, run.H)
                    : printed("%i views in %i&times;%i tiles.", run.nOptimizedViews, cfg.quiltColumns, cfg.quiltRows);
            figure(html, probe(out, quiltFileName(cfg, tag, tileWidth, run.H)), caption, "1180,700");
        }
        // The calibration's file name comes from the configuration and is escaped here, because
        // figure() takes the caption as HTML.
        if (cfg.hasLenticularPanel())
            figure(html, probe(out, panelFileName(cfg, tag)),
                   printed("interlaced for a lens of pitch %.7g sub-pixels and slope %.7g.", cfg.panelPitch,
                           cfg.panelSlope) +
                       (cfg.hasDisplayCalibration()
                            ? " From the display calibration " + escapeHtml(cfg.displayCalibrationFile) + "."
                            : ""),
                   "1180,500");
    }
    html += "</div>\n</section>\n";
}

std::string page(const Configuration &cfg, const RunGeometry &run, const std::vector<ScaleGeometry> &scales,
                 const RunOutput &out) {
    bool defaultTask = cfg.isDefaultTask();
    std::string taskName =
        defaultTask ? "default task (display views, optimised views, simulated viewers)" : escapeHtml(cfg.Task);
    // Style and script are embedded, so the page needs no files besides its pictures. The empty
    // data: icon keeps a browser from asking for a favicon.
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<link rel=\"icon\" href=\"data:,\">\n<title>lfprep: " +
                       escapeHtml(cfg.OutPath) + "</title>\n<style>" + previewPageStyle() + "</style>\n<script>" +
                       previewPageScript() + "</script>\n</head>\n<body>\n<main>\n";
    // Each link needs a section with the same id below. The links for the default task and for the
    // quilt and panel depend on the same conditions as the calls that write those sections, so the
    // two must be changed together.
    html += "<header><h1>lfprep run preview</h1><p>" + taskName +
            printed(" &middot; %i input views of %i&times;%i pixels &middot; output folder ", run.N, run.W, run.H) +
            configText("OutPath", cfg.OutPath) +
            "</p>\n<nav><a href=\"#settings\">Settings</a> <a href=\"#epis\">"
            "EPIs</a> <a href=\"#filters\">Filters</a> <a href=\"#views\">Views</a>" +
            (defaultTask ? " <a href=\"#optimized\">Optimised views</a> <a href=\"#simulated\">Simulated viewers</a>"
                         : "") +
            (wantsDisplayOutputs(cfg) ? " <a href=\"#handover\">Quilt and panel</a>" : "") + "</nav></header>\n";
    settingsSection(html, cfg, run, scales);
    episSection(html, out, run, scales);
    filtersSection(html, out, cfg, scales);
    viewsSection(html, out, cfg, run, scales);
    if (defaultTask)
        displaySections(html, out, run);
    if (wantsDisplayOutputs(cfg))
        handOverSection(html, out, cfg, run, scales);
    // The text starts as "not run", so a page on which no self test has run can be told from one
    // with a result.
    html += "<pre id=\"selftest\" hidden>selftest: not run</pre>\n</main>\n</body>\n</html>\n";
    return html;
}

} // namespace

// Replacing both kinds of quotes makes the result fit for quoted attributes as well as for text.
// It must be applied once: a second pass would turn "&lt;" into "&amp;lt;", which shows as "&lt;"
// on the page.
std::string escapeHtml(const std::string &text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string encodeUrlPath(const std::string &name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // The bytes are read as unsigned because a plain char may be negative above 127, and c >> 4
    // would then index outside the digits.
    for (unsigned char c : name) {
        // These are the characters that a URL may hold unencoded. A slash is not among them and
        // becomes %2F, so the result is a single path segment. Explicit ranges keep the locale out
        // of the test.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            encoded += (char)c;
        } else {
            encoded += '%';
            // The high four bits give the first digit and the low four the second: a space, 0x20,
            // becomes %20, and the two UTF-8 bytes of é become %C3%A9.
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

bool writePreviewPage(const Configuration &cfg, const RunGeometry &run, const std::vector<ScaleGeometry> &scales,
                      RunOutput &out) {
    std::string fileName = out.name("index.html");
    // The page is complete in memory before the file is touched. Building it also reads the
    // pictures' sizes, so pictures written later would be listed as missing.
    std::string html = page(cfg, run, scales, out);
    // Like the PNGs: the page appears under its name only once it is whole.
    out.recordFile(fileName);
    // On failure the caller gets false and the reason is left to the printed message, which names
    // the file.
    if (!replaceFile(fileName, html.data(), html.size())) {
        std::printf("Could not write %s\n", fileName.c_str());
        // Flushed at once, because standard output may be buffered when it goes to a file or a
        // pipe.
        std::fflush(stdout);
        return false;
    }
    return true;
}

} // namespace lfprep
