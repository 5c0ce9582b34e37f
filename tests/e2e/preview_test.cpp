// The preview page that `lfprep --preview` writes into OutPath: written only
// when asked for, reported when it cannot be written, self-contained, and,
// opened in headless Chromium, showing every picture of the run with working
// sliders and no script errors.
#include "support/lightfield.h"

#include "preview/preview_page.h"

#include <QImage>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::shellQuote;

// ---- The run ---------------------------------------------------------------

struct RunSetup {
    std::string views = "views"; // folder of the input views, relative to the run's folder
    std::string outPath = "out"; // OutPath, relative to the run's folder
    // Pasted as it stands right before the OutPath line, so each entry in it must end with its own
    // newline.
    std::string extraLines;      // more configuration entries, e.g. a Task line
};

// Writes 9 views of 64 x 48 into dir/views, a configuration dir/run.cfg and
// the OutPath folder.
void prepareRun(const fs::path &dir, const RunSetup &setup) {
    fs::create_directories(dir / setup.outPath);
    lftest::CommandResult gen = lftest::runLfgen(dir / setup.views, "--views 9 --width 64 --height 48");
    // ASSERT_EQ can only stand in a function returning void, and on failure it leaves this
    // function, not the calling test.
    ASSERT_EQ(gen.exitStatus, 0) << gen.output;
    // More fields follow the prefix on this line, parted by spaces, so the views folder's name is
    // kept free of spaces. OutPath stands alone on its line, and one of the browser cases gives it
    // a name with spaces.
    std::string config = "ImageStack " + setup.views + "/cam_ 9 1 0 1.0 0 3\n";
    config += "fovInput 30\n"
              "fInput 1.0\n"
              "nOptimizedViews 4\n"
              "fovPhysDisplay 20\n"
              "fovViewing 30\n"
              "fViewing 2.0\n"
              "WideApertureFilter 1 0 0 1 0.2\n"
              "ChaiFilter 1 0 0 1 0.1\n"
              "UseFilter display_prefilter\n";
    lftest::writeFile(dir / "run.cfg", config + setup.extraLines + "OutPath " + setup.outPath + "\n");
}

// The default task writes fixed names into the working directory: the run
// works in its own folder.
lftest::CommandResult runLfprep(const fs::path &dir, const std::string &options) {
    // `options` goes in unquoted, so an empty string adds no argument and several options would
    // split into words. A run stopped by `timeout` ends with status 124, which fails the callers'
    // status checks.
    return lftest::takeSummaries(lftest::runCommand("cd " + shellQuote(dir.string()) + " && timeout 300 " +
                                                    shellQuote(LFPREP_EXE) + " " + options + " run.cfg"));
}

// Names only, without contents and without looking into subfolders. The set makes comparisons
// independent of the order in which the directory is listed.
std::set<std::string> pngFiles(const fs::path &dir) {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".png")
            names.insert(entry.path().filename().string());
    return names;
}

// Undoes one level of escaping. `&amp;` comes last in the table: `&amp;lt;` stands for the text
// `&lt;`, and decoding the ampersand first would turn it into `<`.
std::string decodeEntities(std::string text) {
    const std::pair<const char *, const char *> entities[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                              {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
    // `at` moves past each replacement, so what it produced is not decoded again: `&amp;amp;`
    // gives `&amp;`, not `&`.
    for (const auto &[entity, plain] : entities)
        for (size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += std::string(plain).size())
            text.replace(at, std::string(entity).size(), plain);
    return text;
}

// ---- Without a browser -----------------------------------------------------

class PreviewRun : public ::testing::Test {
  protected:
    // GoogleTest builds the fixture anew for each test, so no test sees another's files.
    lftest::TempDir dir{"preview"};
};

TEST_F(PreviewRun, PageOnlyWithTheOptionAndReferringOnlyToTheRunsFiles) {
    prepareRun(dir.path(), {});
    // The run without the option has to come first: both runs share the folder, and a page left by
    // the other one would hide whether this run writes any.
    lftest::CommandResult plain = runLfprep(dir.path(), "");
    ASSERT_EQ(plain.exitStatus, 0) << plain.output;
    EXPECT_FALSE(fs::exists(dir / "out/index.html")) << "index.html written without --preview";
    std::set<std::string> written = pngFiles(dir / "out");

    lftest::CommandResult preview = runLfprep(dir.path(), "--preview");
    ASSERT_EQ(preview.exitStatus, 0) << preview.output;
    EXPECT_TRUE(preview.errorOutput.empty()) << preview.errorOutput;
    ASSERT_TRUE(fs::exists(dir / "out/index.html"));
    EXPECT_EQ(pngFiles(dir / "out"), written) << "--preview changed the set of images the run writes";

    // Self-contained: nothing from the network, no script or style file.
    std::string html = lftest::readFile(dir / "out/index.html");
    // These are plain substring searches over the whole page, so such a text in the page's prose
    // would fail the test as well.
    for (const char *external : {"http:", "https:", "<script src", "rel=\"stylesheet\"", "@import", "url("})
        EXPECT_EQ(html.find(external), std::string::npos) << "the page refers to something outside: " << external;

    // Every reference is a relative, URL-encoded name of a file in OutPath,
    // and every picture of the run is referred to.
    std::regex reference(R"re((src|href|data-src)="([^"]*)")re");
    std::set<std::string> referred;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        // Group 2 is the quoted value. Links within the page and inline data name no file and are
        // passed over.
        std::string value = (*it)[2];
        if (value.rfind("#", 0) == 0 || value.rfind("data:", 0) == 0)
            continue;
        // A slash would mean a folder or a full address; the other characters must have been
        // percent-encoded to stand in an attribute.
        EXPECT_EQ(value.find_first_of("/ <>&\"'"), std::string::npos) << "not a relative, encoded name: " << value;
        std::string name = QByteArray::fromPercentEncoding(QByteArray::fromStdString(value)).toStdString();
        EXPECT_TRUE(fs::exists(dir / "out" / name)) << "the page refers to a missing file: " << value;
        referred.insert(name);
    }
    // Equality works in both directions: a picture the page leaves out fails, and so does a
    // reference to a file that is no PNG of the run.
    EXPECT_EQ(referred, written);
}

TEST_F(PreviewRun, PageThatCannotBeWrittenIsReported) {
    prepareRun(dir.path(), {});
    // A folder under the page's name: the temporary file cannot replace it.
    fs::create_directories(dir / "out/index.html/keep");

    // The page's failure must show in the exit status and as a line on standard output, with
    // nothing on the error stream. The path in the line is relative because OutPath is.
    lftest::CommandResult preview = runLfprep(dir.path(), "--preview");
    EXPECT_EQ(preview.exitStatus, 1) << preview.output;
    EXPECT_NE(preview.output.find("Could not write out/index.html\n"), std::string::npos) << preview.output;
    EXPECT_TRUE(preview.errorOutput.empty()) << preview.errorOutput;
    EXPECT_TRUE(fs::is_directory(dir / "out/index.html/keep"));
    // Looks for the page's name followed by a further dot. The blocking folder is called plain
    // `index.html` and so does not match.
    for (const fs::directory_entry &entry : fs::directory_iterator(dir / "out"))
        EXPECT_EQ(entry.path().filename().string().find("index.html."), std::string::npos)
            << "temporary file left behind: " << entry.path();

    // The folder is still in the way here, so success shows that a run without the option does not
    // touch the page's path.
    lftest::CommandResult plain = runLfprep(dir.path(), "");
    EXPECT_EQ(plain.exitStatus, 0) << "without --preview the page's folder does not matter\n" << plain.output;
}

// The page shows what the run took from a display's calibration file, as
// the run's own line says it.
TEST_F(PreviewRun, PageShowsWhatTheDisplayCalibrationGave) {
    prepareRun(dir.path(), {"views", "out", "DisplayCalibration display.json\n"});
    // viewCone is 40 here while the configuration says fovPhysDisplay 20; the summary checked
    // below must name the configuration as the source of the 20.
    lftest::writeFile(dir / "display.json", R"({"pitch": 52.6, "slope": -7.0, "center": 0.5, "DPI": 324,
                                                "screenW": 96, "screenH": 128, "viewCone": 40})");
    lftest::CommandResult preview = runLfprep(dir.path(), "--preview");
    ASSERT_EQ(preview.exitStatus, 0) << preview.output;
    const std::string start = "Display calibration display.json: ";
    // The calibration line must open the output. This is asserted before the substr below, which
    // cuts by the length of `start`.
    ASSERT_EQ(preview.output.rfind(start, 0), 0u) << preview.output;
    std::string summary = preview.output.substr(start.size(), preview.output.find('\n') - start.size());
    EXPECT_NE(summary.find("fovPhysDisplay 20 from the configuration"), std::string::npos) << summary;
    std::string html = lftest::readFile(dir / "out/index.html");
    // The summary is searched for without decoding entities, so this holds only while it has no
    // character that the page escapes.
    EXPECT_NE(html.find("<code data-key=\"DisplayCalibration\">display.json</code><br>" + summary),
              std::string::npos)
        << summary;
    // The configuration has no LenticularPanel entry: the 96 x 128 in the name are screenW and
    // screenH of the calibration file.
    EXPECT_TRUE(fs::exists(dir / "out/panel_96x128.png"));

    // Each key of the file is explained as --keys explains it, from the
    // reader's table.
    std::string table = html.substr(html.find("<h3>Configuration file</h3>"));
    // Cut at the first table end after the heading, or rows of later tables would be counted too.
    table = table.substr(0, table.find("</table>"));
    // The lazy groups end at the nearest closing tags, so one match does not swallow several rows.
    // The dot does not match a line break, so a row has to stand on one line.
    std::regex row(R"re(<tr><th>([A-Za-z_]+)</th><td class="v">.*?</td><td class="m">(.*?)</td></tr>)re");
    int rows = 0;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it, ++rows) {
        std::string meaning = decodeEntities((*it)[2]);
        for (const auto &[entity, plain] : {std::pair<std::string, std::string>{"&rsquo;", "'"}, {"&minus;", "-"}})
            for (size_t at; (at = meaning.find(entity)) != std::string::npos;)
                meaning.replace(at, entity.size(), plain);
        // Only the beginning has to agree: the page may add text after the meaning that
        // keyDescription gives.
        EXPECT_EQ(meaning.rfind(lfprep::keyDescription((*it)[1]).meaning, 0), 0u) << (*it)[1] << ": " << meaning;
    }
    // One row for each entry of this run's configuration: ten lines from prepareRun before the
    // extra ones, then DisplayCalibration and OutPath.
    EXPECT_EQ(rows, 12) << table;
}

// Names become relative URLs that decode back to the same bytes, whatever
// they hold.
TEST(PreviewText, EveryFileNameRoundTripsThroughItsUrl) {
    // Every byte but zero, which cannot be part of a file name. The bytes are not valid UTF-8 as a
    // whole, so the comparison below works on QByteArray, not on QString.
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += (char)c;
    for (const std::string &name : {std::string("rec_0.500000_002.png"), std::string("a b#c?d%e&f<g>'\"h.png"), all}) {
        std::string url = lfprep::encodeUrlPath(name);
        // The slash is not among the characters allowed unencoded, so it has to come out as %2F;
        // hex digits must be upper case.
        EXPECT_TRUE(std::regex_match(url, std::regex("([A-Za-z0-9._~-]|%[0-9A-F]{2})*"))) << url;
        EXPECT_EQ(QByteArray::fromPercentEncoding(QByteArray::fromStdString(url)).toStdString(), name);
    }
}

// ---- In the browser --------------------------------------------------------

std::string findChromium() {
    // The first match in PATH order wins, and an empty result makes the browser tests skip. PATH
    // may be unset, which reads as no folders.
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string folder;
    while (std::getline(dirs, folder, ':'))
        for (const char *name : {"chromium", "chromium-browser"}) {
            // An empty PATH entry means the current folder. Folders usually carry the execute bit
            // too, hence the extra is_directory check.
            fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
            if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
                return candidate.string();
        }
    return "";
}

// Headless, isolated: no network services, a fresh profile for every start.
std::string chromiumCommand(const std::string &chromium, const fs::path &profile) {
    fs::create_directories(profile);
    // The virtual time budget lets the page's timers run ahead for 10000 ms before the result is
    // taken. The window size is the one the screenshot is checked against.
    std::string command = "timeout 180 " + shellQuote(chromium) +
                          " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --window-size=1280,800"
                          " --virtual-time-budget=10000 --user-data-dir=" +
                          shellQuote(profile.string());
    // Chromium refuses to start as root with its sandbox on, as happens in containers.
    if (geteuid() == 0)
        command += " --no-sandbox";
    return command;
}

// The fragment is added after encoding: a `#` in the path becomes %23, while the one that starts
// the fragment stays a separator.
std::string fileUrl(const fs::path &file, const std::string &fragment) {
    return QUrl::fromLocalFile(QString::fromStdString(fs::absolute(file).string()))
               .toString(QUrl::FullyEncoded)
               .toStdString() +
           fragment;
}

// The lines the page's own self test wrote into <pre id="selftest">.
std::vector<std::string> selfTestLines(const std::string &dom) {
    // No such element gives no lines, which the caller reports as a missing result.
    size_t at = dom.find("id=\"selftest\"");
    if (at == std::string::npos)
        return {};
    size_t begin = dom.find('>', at) + 1, end = dom.find("</pre>", begin);
    std::istringstream text(decodeEntities(dom.substr(begin, end - begin)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

struct BrowserCase {
    const char *name;
    RunSetup setup;
    // The list must be complete: a slider on the page that is not named here fails the test as
    // well.
    std::vector<std::string> sequences; // the sliders the page must have
    bool animation;                     // the simulated sweep with its play button
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the
// struct's raw bytes.
void PrintTo(const BrowserCase &c, std::ostream *os) { *os << c.name; }

class PreviewInBrowser : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(PreviewInBrowser, EveryPictureLoadsAndTheControlsWork) {
    const BrowserCase &c = GetParam();
    std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium or chromium-browser on PATH: the page is not checked in a browser";

    lftest::TempDir dir("preview-browser");
    prepareRun(dir.path(), c.setup);
    lftest::CommandResult run = runLfprep(dir.path(), "--preview");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    fs::path out = dir / c.setup.outPath;
    fs::path page = out / "index.html";
    ASSERT_TRUE(fs::exists(page));

    // --dump-dom prints the document after its scripts have run, which is how the self test's
    // lines get from the page to this test.
    lftest::CommandResult dom = lftest::runCommand(chromiumCommand(chromium, dir / "profile-dom") + " --dump-dom " +
                                                   shellQuote(fileUrl(page, "#selftest")));
    ASSERT_EQ(dom.exitStatus, 0) << dom.errorOutput;
    std::vector<std::string> lines = selfTestLines(dom.output);
    std::string report;
    for (const std::string &line : lines)
        report += line + "\n";
    ASSERT_FALSE(lines.empty()) << "no self-test result in the page:\n" << dom.output.substr(0, 2000);
    EXPECT_EQ(lines.back(), "selftest: pass") << report;

    // Every picture of the run loaded, and nothing else was asked for.
    std::set<std::string> loaded;
    // From slider to the picture it ended on, only for sliders that changed the picture: `slider
    // rec a.png -> b.png ok` is kept, `a.png -> a.png` is not.
    std::map<std::string, std::string> sliders;
    for (const std::string &line : lines) {
        std::smatch m;
        // The greedy first group lets a file name hold spaces; only the last word is taken as the
        // size.
        if (std::regex_match(line, m, std::regex("loaded (.*) ([0-9]+)x([0-9]+)")))
            loaded.insert(m[1]);
        else if (std::regex_match(line, m, std::regex("slider (\\S+) (.*) -> (.*) ok")) && m[2] != m[3])
            sliders[m[1]] = m[3];
        EXPECT_NE(line.rfind("failed ", 0), 0u) << line;
        EXPECT_NE(line.rfind("uncaptioned ", 0), 0u) << line;
        // The brackets make spaces at either end visible. An OutPath that itself contains `&amp;`
        // must come back with it intact, neither decoded nor escaped twice.
        if (line.rfind("setting OutPath ", 0) == 0) {
            EXPECT_EQ(line, "setting OutPath [" + c.setup.outPath + "]") << "configuration text not shown as written";
        }
        if (line.rfind("setting stackPrefix ", 0) == 0) {
            EXPECT_EQ(line, "setting stackPrefix [" + c.setup.views + "/cam_]");
        }
    }
    EXPECT_EQ(loaded, pngFiles(out)) << report;
    for (const std::string &sequence : c.sequences)
        EXPECT_TRUE(sliders.count(sequence)) << "slider " << sequence << " did not change the shown view\n" << report;
    // With every expected slider found above, equal counts rule out extra ones. This has to
    // precede the lookup of `simulated` below, since operator[] would add a missing key.
    EXPECT_EQ(sliders.size(), c.sequences.size()) << report;
    if (c.animation) {
        EXPECT_EQ(sliders["simulated"], "simulatedview_030.png") << report;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
            return std::regex_match(l, std::regex("play simulated simulatedview_\\d{3}\\.png -> "
                                                  "simulatedview_\\d{3}\\.png ok"));
        })) << report;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "console errors: 0"), lines.end()) << report;

    // A picture of the page as it opens, kept with the test's output.
    fs::path shots = PREVIEW_OUTPUT_DIR;
    fs::create_directories(shots);
    fs::path shot = shots / (std::string(c.name) + ".png");
    // A picture left by an earlier run must not pass for this one's.
    fs::remove(shot);
    lftest::CommandResult screenshot =
        lftest::runCommand(chromiumCommand(chromium, dir / "profile-shot") +
                           " --screenshot=" + shellQuote(shot.string()) + " " + shellQuote(fileUrl(page, "")));
    ASSERT_EQ(screenshot.exitStatus, 0) << screenshot.errorOutput;
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << "no screenshot at " << shot;
    EXPECT_EQ(image.width(), 1280);
    EXPECT_EQ(image.height(), 800);
    // Every seventh pixel each way, 183 x 115 samples at this size, is enough to tell a rendered
    // page from a blank one, which would have a single colour.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20u) << "the screenshot looks empty: " << shot;
}

// Each name also serves as test name and screenshot file name, so it must be unique and made of
// letters, digits and underscores. In the second case the two scales of compressDepth, 1.0 and
// 0.5, give the sliders `rec-1` and `rec-0.5`. In the last, `%41` would turn into `A` if a name
// were decoded once too often.
INSTANTIATE_TEST_SUITE_P(
    Tasks, PreviewInBrowser,
    ::testing::Values(BrowserCase{"default_task",
                                  {"views", "out", "Quilt 2 2\nLenticularPanel 1920 1080 5.3 0.1666667 0 1 0\n"},
                                  {"rec", "optimized", "simulated"},
                                  true},
                      BrowserCase{"sheared_two_scales",
                                  {"views", "out",
                                   "Task ShearedPerspectiveViews\ncompressDepth 2 1.0 0.5\nQuilt 4 1\n"
                                   "LenticularPanel 64 48 4.5 -0.2 0.3 0 1\n"},
                                  {"rec-1", "rec-0.5"},
                                  false},
                      // Configuration texts that HTML and URLs treat specially.
                      BrowserCase{"filter_views_special_names",
                                  {"v&<i>'\"#%41", "out <b>&amp; \"x\" 'y' #1 %20?", "Task FilterViews\n"},
                                  {"rec"},
                                  false}),
    [](const ::testing::TestParamInfo<BrowserCase> &info) { return std::string(info.param.name); });

} // namespace
