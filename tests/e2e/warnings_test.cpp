// What lfprep tells the user of likely slips, and leaves as it is: each
// warning fires on its slip, once, in its place, and changes no output file;
// none fires on the example configurations, the demo's light field or the
// shared rendered light fields. A UTF-8 byte-order mark is skipped.
#include "e2e/cli_workspace.h"
#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace lftest::cli;

// The lines of output that start with "Warning: ".
std::vector<std::string> warningLines(const std::string &output) {
    // A line counts when the prefix stands at its very start: rfind with position 0 tries no later
    // place, so "Warning: " in the middle of a line is passed over. getline drops the newline,
    // which lets patterns and expected strings go without one.
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Warning: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// A warning line against its pattern: the parts between "*" appear in it in
// order, the first at its start.
bool matches(const std::string &line, const std::string &pattern) {
    // `at` is where the search in the line goes on and `from` is where the next part of the
    // pattern begins. Both move forward only, which is what keeps the parts in order and stops
    // them from overlapping.
    size_t at = 0, from = 0;
    for (bool first = true;; first = false) {
        size_t star = pattern.find('*', from);
        std::string part = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
        // The leftmost place for a part is enough, since it leaves the most of the line to the
        // parts after it. An empty part, as after a closing "*", is found at `at` itself and so
        // matches whatever is left.
        size_t found = line.find(part, at);
        // The first part has to start the line, which is why a pattern opens with "Warning: ". The
        // end is not held: once the last part is found, further text in the line is accepted, so a
        // pattern without "*" is a test of the line's beginning.
        if (found == std::string::npos || (first && found != 0))
            return false;
        at = found + part.size();
        if (star == std::string::npos)
            return true;
        from = star + 1;
    }
}

// The complement of warningLines. Each kept line is given a "\n" back, so the result can equal a
// run's raw output only if that output ends in a newline.
std::string withoutWarnings(const std::string &output) {
    std::string kept;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Warning: ", 0) != 0)
            kept += line + "\n";
    return kept;
}

// Every file a run wrote, out/ and the working directory, with its bytes.
std::map<std::string, std::string> writtenFiles(const Outcome &run) {
    // Keys are paths relative to the run's working directory, and names that end in "/" are
    // directories and left out. Comparing two of these maps therefore compares both the set of
    // files and their bytes, so a missing or an extra file shows up as well as a changed one.
    std::map<std::string, std::string> files;
    for (const std::string &name : entries(run.cwd))
        if (name.back() != '/')
            files[name] = lftest::readFile(run.cwd / name);
    return files;
}

// An image column that is black from top to bottom.
bool hasBlackColumn(const QImage &image) {
    // The mask drops the alpha byte, so a pixel is black when its red, green and blue are exactly
    // 0; a very dark pixel is not. The first other pixel ends the walk down its column. An image
    // without columns gives false.
    for (int x = 0; x < image.width(); ++x) {
        bool black = true;
        for (int y = 0; y < image.height() && black; ++y)
            black = (image.pixel(x, y) & 0xffffffu) == 0;
        if (black)
            return true;
    }
    return false;
}

// The base configuration runs once as the reference, then each case runs under its own name and is
// held to its exit status, its number of warnings and their patterns. Cases marked sameFilesAsBase
// must also print and write what the reference did.
TEST(Warnings, EachFiresOnItsSlipAndChangesNoFile) {
    Workspace ws;
    // An ASSERT that fails inside makeViews leaves only that helper. This wrapper carries the
    // failure here and ends the test, which would otherwise run on without its views.
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    const Config base = baseConfig(); // lines 1 to 13, OutPath last
    // The run works one directory below its configuration file, hence "../". The "%n" is filled in
    // with the case's name just before the comparison, so that the table need not repeat it.
    const std::string cfg = "Warning: ../%n.cfg line ";
    struct Case {
        std::string name;
        std::string text;                   // the configuration file, byte for byte
        std::vector<std::string> warnings;  // each line's pattern (see matches); %n is the case's name
        bool sameFilesAsBase;               // the slip is read as the base configuration reads
        int status;
        std::string then;                   // the line after the warnings, when the run stops
    };
    std::string plain = base.text();
    // Makes the text of a changed configuration. set and erase alter the Config they are called
    // on, so the cases below start from a copy, Config(base), and leave `base` as it was.
    auto with = [&](Config c) { return c.text(); };
    const std::vector<Case> cases = {
        {"lowercase_key", plain + "quilt 3 2\n", {cfg + "14: unknown key \"quilt\" (did you mean \"Quilt\"?)"}, true, 0, ""},
        {"plural_key", plain + "Quilts 3 2\n", {cfg + "14: unknown key \"Quilts\" (did you mean \"Quilt\"?)"}, true, 0, ""},
        {"needed_key_mistyped",
         with(Config(base).erase("fovInput").set("fovinput", "30")),
         {cfg + "13: unknown key \"fovinput\" (did you mean \"fovInput\"?)"},
         false,
         1,
         "Configuration file ../needed_key_mistyped.cfg: the key \"fovInput\" is missing"},
        {"task_close_to_a_task",
         plain + "Task FilterView\n",
         {cfg + "14: Task \"FilterView\" is not a task; running the default task (did you mean \"FilterViews\"?)"},
         true, 0, ""},
        {"task_with_a_trailing_space",
         plain + "Task FilterViews \n",
         {cfg + "14: Task \"FilterViews \" is not a task; running the default task (did you mean \"FilterViews\"?)"},
         true, 0, ""},
        {"number_with_a_comma",
         with(Config(base).set("fInput", "1,6")),
         {cfg + "3: \"fInput\" reads \"1,6\" as 1: a number ends where its word goes on"},
         true, 0, ""},
        {"tab_after_a_key",
         plain + "Task\tFilterViews\n",
         {cfg + "14: the first word \"Task<tab>FilterViews\" holds a tab; only a space ends a key, so the entry is "
                "skipped"},
         true, 0, ""},
        {"blank_line_before_a_key",
         plain + "\nprefilterScaleV 1\n",
         {cfg + "15: the key \"prefilterScaleV\" is skipped: a blank line before an entry hides its key"},
         true, 0, ""},
        {"space_before_a_key",
         plain + " prefilterScaleV 1\n",
         {cfg + "14: the line starts with a space, so the key \"prefilterScaleV\" is skipped"},
         true, 0, ""},
        {"key_alone_on_its_line",
         plain + "Quilt\nprefilterScaleV 1\n",
         {cfg + "14: the key \"Quilt\" has no space after it; it is skipped, with the line after it",
          cfg + "15: the key \"prefilterScaleV\" is skipped: line 14 holds no space, so its first word runs on into "
                "this line"},
         true, 0, ""},
        {"comment_words", plain + "# a comment\n// another\n; and another\n#\n", {}, true, 0, ""},
        {"byte_order_mark", "\xEF\xBB\xBF" + plain, {}, true, 0, ""},
        {"fill_rule",
         with(Config(base).set("fViewing", "4.0")),
         {"Warning: at compression scale 1.000000 the outer views' rays miss the input (README, \"Choosing the "
          "geometry\"): fInput·tan(fovViewing/2) + 3·tan(fovPhysDisplay/2)·fViewing comes to 0.1763 + 0.8391 = "
          "1.015, not below 1; and 3·tan(fovPhysDisplay/2)·fViewing comes to 0.8391, not below "
          "fInput·tan(fovInput/2) = 0.2679; the outer views will show black columns at their edges"},
         false, 0, ""},
        {"radians_for_degrees",
         with(Config(base).set("fovInput", "0.5236").set("Task", "ShearedPerspectiveViews")),
         {"Warning: at compression scale 1.000000 the outer views' rays miss the input*not below "
          "fInput·tan(fovInput/2) = 0.004569; the outer views will show black columns at their edges",
          // So narrow an input puts its cameras far apart for the views.
          "Warning: at compression scale 1: 100 % of the views' pixels lack an input view within the display "
          "prefilter's reach*"},
         false, 0, ""},
        {"depth_range_inverts_depth",
         with(Config(base)
                  .set("Task", "ShearedPerspectiveViews")
                  .set("RangeSpec", "DepthRange")
                  .set("DepthRange", "4 8")
                  .set("fViewing_fInput", "1.0")
                  .erase("fInput")
                  .erase("fViewing")),
         {"Warning: \"DepthRange\" 4 8 with \"fViewing_fInput\" 1 gives a negative compression scale, -1.127: depth "
          "comes out inverted, and the views show streaks"},
         false, 0, ""},
        {"panel_far_larger_than_the_views",
         with(Config(base).set("LenticularPanel", "300 200 4.6 0.35 0.2 1 1")),
         {"Warning: \"LenticularPanel\" 300 x 200 stretches the 31 x 32 views 9.7 x 6.2 times: the panel image shows "
          "them blurred",
          "Warning: the 31 x 32 views (aspect 0.969) differ by 35 % from the 300 x 200 panel (aspect 1.500): the "
          "panel image shows them stretched sideways"},
         false, 0, ""},
        {"panel_of_another_shape",
         with(Config(base).set("LenticularPanel", "60 40 4.6 0.35 0.2 1 1")),
         {"Warning: the 31 x 32 views (aspect 0.969) differ by 35 % from the 60 x 40 panel (aspect 1.500): the panel "
          "image shows them stretched sideways"},
         false, 0, ""},
        {"views_in_reverse_order",
         with(Config(base).set("ImageStack", "../views/cam_ 9 -1 0 1.0 8 3")),
         {"Warning: the views' parallax runs the wrong way: scene points move * columns to the right from one file "
          "to the next, where a row of cameras read from the leftmost moves them left; if the files run from the "
          "rightmost camera, read them the other way with a positive step: \"ImageStack ../views/cam_ 9 1 0 1 0 3\""},
         false, 0, ""},
        {"files_numbered_right_to_left",
         with(Config(base).set("ImageStack", "../reversed/cam_ 9 1 0 1.0 0 3")),
         {"Warning: the views' parallax runs the wrong way: scene points move * columns to the right from one file "
          "to the next*read them the other way with a negative step: \"ImageStack ../reversed/cam_ 9 -1 0 1 8 "
          "3\""},
         false, 0, ""},
    };
    // The same views numbered from the rightmost camera.
    fs::create_directories(ws.path() / "reversed");
    // View 0 becomes number 8 and view 8 becomes number 0, so counting up through reversed/ meets
    // the views in the opposite order. The 8 is tied to the nine views made above.
    for (int k = 0; k < 9; ++k)
        fs::copy_file(ws.view(k), lftest::viewFile(ws.path() / "reversed", "cam_", 8 - k));

    // The later comparisons lean on this run, so its checks are ASSERTs: a reference that failed,
    // or that warned of something itself, would make the results of the cases meaningless.
    Outcome reference = ws.run("base", base);
    ASSERT_EQ(reference.result.exitStatus, 0) << describe(reference);
    ASSERT_EQ(warningLines(reference.result.output), std::vector<std::string>()) << describe(reference);
    std::map<std::string, std::string> referenceFiles = writtenFiles(reference);
    for (const Case &c : cases) {
        Outcome run = ws.runText(c.name, c.text, "%c");
        std::string context = c.name + "\n" + describe(run);
        EXPECT_EQ(run.result.exitStatus, c.status) << context;
        std::vector<std::string> lines = warningLines(run.result.output);
        // The count is asserted before lines[i] is read below, as a shorter list would be indexed
        // past its end. A wrong count ends the whole test, and the cases after it do not run.
        ASSERT_EQ(lines.size(), c.warnings.size()) << context;
        for (size_t i = 0; i < c.warnings.size(); ++i) {
            std::string pattern = c.warnings[i];
            // Replaces the placeholders one by one until none is found. A case's name must not
            // contain "%n" itself, or the search would find it again without end.
            for (size_t at; (at = pattern.find("%n")) != std::string::npos;)
                pattern.replace(at, 2, c.name);
            EXPECT_TRUE(matches(lines[i], pattern)) << c.name << ": " << lines[i] << "\nagainst " << pattern;
        }
        // Where the run stops, the warnings come first, then its one message.
        if (!c.then.empty()) {
            // The whole output apart from the warnings has to be this one line, so a stopped run
            // must not have printed "Loading image stack..." either.
            EXPECT_EQ(withoutWarnings(run.result.output), c.then + "\n") << context;
        }
        // Cases with false here change the geometry, the task, the panel or the input, or stop
        // early, so they have no reference to be equal to.
        if (c.sameFilesAsBase) {
            // The reference's output can be used unfiltered, because it was asserted above to hold
            // no warning.
            EXPECT_EQ(withoutWarnings(run.result.output), reference.result.output) << context;
            EXPECT_EQ(writtenFiles(run), referenceFiles) << c.name;
        }
    }
}

// The entry that the camera-order warning suggests, pasted over the input's
// own, reads the views from the leftmost camera: the warning is gone, and
// the run writes the files of the views in order. A sequence's entry keeps
// its frame placeholder.
TEST(Warnings, TheSuggestedEntryPastedReadsTheViewsInOrder) {
    // The input is laid out in three ways: views/ in order, reversed/ numbered from the other end,
    // and the same reversed numbering inside a sequence's frame directory. The run on views/ gives
    // the files that a corrected entry must reproduce.
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    fs::create_directories(ws.path() / "reversed");
    // The placeholder {frame:04} becomes "0000" for frame 0, the one frame that "--frames 0:0"
    // asks for.
    fs::create_directories(ws.path() / "sequence" / "0000");
    for (int k = 0; k < 9; ++k) {
        fs::copy_file(ws.view(k), lftest::viewFile(ws.path() / "reversed", "cam_", 8 - k));
        fs::copy_file(ws.view(k), lftest::viewFile(ws.path() / "sequence" / "0000", "cam_", 8 - k));
    }
    // The entry holds 0.9 where the test above has 1.0. The warning there gives 1.0 back as "1",
    // so the suggestion prints the number anew; 0.9 comes back in the form it was written.
    Outcome inOrder = ws.run("in_order", baseConfig().set("ImageStack", "../views/cam_ 9 1 0 0.9 0 3"));
    ASSERT_EQ(inOrder.result.exitStatus, 0) << describe(inOrder);
    struct Case {
        std::string name, input, options;
        std::string suggested; // the entry the warning gives
    };
    const std::vector<Case> cases = {
        {"numbered_from_the_right", "../reversed/cam_ 9 1 0 0.9 0 3", "", "ImageStack ../reversed/cam_ 9 -1 0 0.9 8 3"},
        {"read_from_the_right", "../views/cam_ 9 -1 0 0.9 8 3", "", "ImageStack ../views/cam_ 9 1 0 0.9 0 3"},
        {"a_sequence", "../sequence/{frame:04}/cam_ 9 1 0 0.9 0 3", "--check --frames 0:0",
         "ImageStack ../sequence/{frame:04}/cam_ 9 -1 0 0.9 8 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Config config = baseConfig().set("ImageStack", c.input);
        // A sequence's input names a frame, and its output path is given the placeholder as well.
        if (c.input.find("{frame") != std::string::npos)
            config.set("OutPath", "out/{frame}");
        Outcome reversed = ws.run(c.name, config, c.options);
        // ASSERT here ends the test at the first case that fails, since the suggestion is cut out
        // of this run's output in the steps below.
        ASSERT_EQ(reversed.result.exitStatus, 0) << describe(reversed);
        std::vector<std::string> lines = warningLines(reversed.result.output);
        ASSERT_EQ(lines.size(), 1u) << describe(reversed);
        // The suggested entry is the last thing in the warning, in quotes after "step: ". The 7
        // added below is the length of the text searched for, quote included, so `entry` begins
        // with "ImageStack".
        size_t quote = lines[0].find("step: \"");
        ASSERT_NE(quote, std::string::npos) << lines[0];
        std::string entry = lines[0].substr(quote + 7);
        ASSERT_EQ(entry.back(), '"') << lines[0];
        // Takes off the closing quote, which the check above has just confirmed to be the last
        // character.
        entry.pop_back();
        EXPECT_EQ(entry, c.suggested);

        // The suggestion is a whole line of a configuration file, while set takes key and value
        // apart, so everything up to the first space is cut off. `config` is otherwise unchanged
        // from the run that warned, which leaves the input's entry as the one difference between
        // the two runs.
        Outcome pasted = ws.run(c.name + "_pasted", config.set("ImageStack", entry.substr(entry.find(' ') + 1)),
                                c.options);
        ASSERT_EQ(pasted.result.exitStatus, 0) << describe(pasted);
        EXPECT_EQ(warningLines(pasted.result.output), std::vector<std::string>()) << describe(pasted);
        // The sequence case is only a --check run on a different output path, so its files are not
        // compared. The two others must match the ordered run in names and bytes.
        if (c.options.empty()) {
            EXPECT_EQ(writtenFiles(pasted), writtenFiles(inOrder));
        }
    }
}

// Warnings come before "Loading image stack...", but the views' order,
// which is known once they are loaded, right after "done.".
TEST(Warnings, ComeBeforeTheLoadOrRightAfterIt) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    Outcome slip = ws.runText("slip", baseConfig().text() + "quilt 3 2\n", "%c");
    // Finding the text at position 0 shows more than that it is present: nothing was printed
    // before the warning, and the loading line follows it directly.
    EXPECT_EQ(slip.result.output.rfind("Warning: ../slip.cfg line 14: unknown key \"quilt\" (did you mean "
                                       "\"Quilt\"?)\nLoading image stack...done.\n",
                                       0),
              0u)
        << describe(slip);
    Outcome reversed = ws.run("reversed", baseConfig().set("ImageStack", "../views/cam_ 9 -1 0 1.0 8 3"));
    // The warning has to start on the line right after "done.", so this also shows that no other
    // message slipped in between.
    EXPECT_EQ(reversed.result.output.rfind("Loading image stack...done.\nWarning: the views' parallax runs the wrong "
                                           "way",
                                           0),
              0u)
        << describe(reversed);
}

// A geometry that breaks the fill rule shows what its warning says: black
// columns at the edges of the outer views, and only there. Bilinear
// reconstruction, so that no black comes from a filter without support.
TEST(Warnings, TheFillRuleTellsWhereViewsGoBlack) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // By the sum quoted in the fill_rule case, fInput·tan(fovViewing/2) is 4·tan 8° = 0.562, and
    // the other term is 0.2098 times fViewing. At 1.5 the sum is 0.877, below 1; at 3.0 it is
    // 1.19, which breaks the rule. The two runs differ in fViewing alone.
    Config fills = baseConfig().set("fInput", "4.0").set("fovViewing", "16").set("fViewing", "1.5").set("UseFilter",
                                                                                                         "bilinear");
    // The loop variable is a std::string, not a pointer to characters, so that joining it to the
    // run's name and comparing it with "3.0" work on the text.
    for (const std::string fViewing : {"1.5", "3.0"}) {
        Outcome run = ws.run("fViewing" + fViewing, Config(fills).set("fViewing", fViewing));
        ASSERT_EQ(run.result.exitStatus, 0) << describe(run);
        bool broken = fViewing == "3.0";
        EXPECT_EQ(warningLines(run.result.output).size(), broken ? 1u : 0u) << describe(run);
        // The outermost of the 12 rec views go black at their edges, the
        // middle ones never.
        for (int j : {0, 11, 4, 5, 6, 7}) {
            bool outermost = j == 0 || j == 11;
            EXPECT_EQ(hasBlackColumn(lftest::loadPng(lftest::viewFile(run.out, "rec_", j))), broken && outermost)
                << "fViewing " << fViewing << ", rec view " << j;
        }
    }
}

// Nine cameras 48 columns wide, 21.9 columns apart at depth fInput: the
// display prefilter at its default scale reaches no camera for a third of the
// rec views' pixels, which go black in stripes. The warning says so with the
// scale that closes them; "auto" derives that scale, and the value it prints,
// pinned, gives the same files; a step of 0.05 below still leaves gaps. A
// denser row of cameras needs no widening.
TEST(Warnings, BlackGapsAreNamedWithTheScaleThatClosesThem) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // The base configuration sets a prefilterScaleV and warns of nothing. Erasing the key brings
    // the default scale, and with it the gaps, while everything else stays the same.
    const Config sparse = baseConfig().erase("prefilterScaleV");
    Outcome plain = ws.run("plain", sparse);
    ASSERT_EQ(plain.result.exitStatus, 0) << describe(plain);
    // Comparing the whole list also shows that this is the run's single warning: the geometry
    // itself is in order, and the black comes from the filter's reach.
    EXPECT_EQ(warningLines(plain.result.output),
              std::vector<std::string>{
                  "Warning: at compression scale 1: 36 % of the rec views' pixels lack an input view within the "
                  "display prefilter's reach and will be black (stripes every 21.9 columns); \"prefilterScaleV "
                  "4.25\" (or \"prefilterScaleV auto\") closes them, at the cost of blur across views"})
        << describe(plain);
    // View 5 lies in the middle of the row, where a broken fill rule would not show, so a black
    // column in it is one of the stripes.
    EXPECT_TRUE(hasBlackColumn(lftest::loadPng(lftest::viewFile(plain.out, "rec_", 5))));

    Outcome derived = ws.run("auto", Config(sparse).set("prefilterScaleV", "auto"));
    ASSERT_EQ(derived.result.exitStatus, 0) << describe(derived);
    // The derived scale is reported without "Warning: ", and before the loading line, so
    // warningLines does not pick it up.
    EXPECT_EQ(derived.result.output.rfind("prefilterScaleV auto: 4.25 (the smallest of at least 1, to 0.05, that "
                                          "leaves no pixel of the rec views on the input without an input view "
                                          "within the display prefilter's reach)\nLoading image stack...",
                                          0),
              0u)
        << describe(derived);
    for (int j = 0; j < 12; ++j)
        EXPECT_FALSE(hasBlackColumn(lftest::loadPng(lftest::viewFile(derived.out, "rec_", j)))) << "rec view " << j;
    Outcome pinned = ws.run("pinned", Config(sparse).set("prefilterScaleV", "4.25"));
    ASSERT_EQ(pinned.result.exitStatus, 0) << describe(pinned);
    EXPECT_EQ(warningLines(pinned.result.output), std::vector<std::string>()) << describe(pinned);
    // The auto run and the run with the number typed in must agree byte for byte, which shows that
    // the printed value is the one used, not a rounded form of another.
    std::map<std::string, std::string> derivedFiles = writtenFiles(derived), pinnedFiles = writtenFiles(pinned);
    EXPECT_EQ(derivedFiles, pinnedFiles);
    // 4.2 is one step of 0.05 under 4.25. It must still warn, and must still name 4.25, since the
    // suggestion is the scale that closes the gaps whatever scale was given.
    Outcome below = ws.run("below", Config(sparse).set("prefilterScaleV", "4.2"), "--check");
    ASSERT_EQ(warningLines(below.result.output).size(), 1u) << describe(below);
    EXPECT_TRUE(matches(warningLines(below.result.output)[0],
                        "Warning: at compression scale 1: * \"prefilterScaleV 4.25\" (or*"));

    // At two scales, one line each, and auto closes both.
    Outcome two = ws.run("two", Config(sparse).set("compressDepth", "2 1.0 0.5"), "--check");
    std::vector<std::string> lines = warningLines(two.result.output);
    ASSERT_EQ(lines.size(), 2u) << describe(two);
    EXPECT_TRUE(matches(lines[0], "Warning: at compression scale 1: 36 % *\"prefilterScaleV 4.25\"*")) << lines[0];
    EXPECT_TRUE(matches(lines[1], "Warning: at compression scale 0.5: *\"prefilterScaleV 10.1\"*")) << lines[1];
    Outcome twoAuto = ws.run("two_auto", Config(sparse).set("compressDepth", "2 1.0 0.5").set("prefilterScaleV", "auto"),
                             "--check");
    // One prefilterScaleV serves both compression scales, so auto has to take the larger of the
    // two needs, 10.1, and no gap is then left at scale 1 either.
    EXPECT_EQ(twoAuto.result.output.rfind("prefilterScaleV auto: 10.1 (", 0), 0u) << describe(twoAuto);
    EXPECT_EQ(warningLines(twoAuto.result.output), std::vector<std::string>()) << describe(twoAuto);

    // The filter views of FilterViews, more of them than cameras.
    Outcome views = ws.run("filter_views", Config(sparse).set("Task", "FilterViews").set("nOptimizedViews", "40"),
                           "--check");
    // 6 of 40 views is 15 %, the same as the share of pixels. The warning counts views here, where
    // the one for rec views gives the distance between stripes.
    EXPECT_EQ(warningLines(views.result.output),
              std::vector<std::string>{
                  "Warning: at compression scale 1: 15 % of the filter views' pixels lack an input view within the "
                  "view-position filter's reach and will be black (in 6 of the 40 views); \"prefilterScaleV 1.45\" "
                  "(or \"prefilterScaleV auto\") closes them, at the cost of blur across views"})
        << describe(views);

    // A narrow chai filter names its matrix.
    Outcome chai = ws.run("chai", Config(sparse).set("UseFilter", "chai").set("ChaiFilter", "40 0 0 1 0.1"), "--check");
    // The gaps are the same 36 % and 21.9 columns as in the plain run, but the advice is another
    // one: with this filter the width comes from ChaiFilter, so prefilterScaleV is not offered.
    EXPECT_EQ(warningLines(chai.result.output),
              std::vector<std::string>{
                  "Warning: at compression scale 1: 36 % of the rec views' pixels lack an input view within the chai "
                  "filter's reach and will be black (stripes every 21.9 columns); a smaller first entry of "
                  "\"ChaiFilter\" (its inverse variance along the cameras) closes them"})
        << describe(chai);

    // Auto where the prefilter is not used is refused, before anything is written.
    Outcome refused = ws.run("refused", Config(sparse).set("prefilterScaleV", "auto").set("UseFilter", "bilinear"));
    EXPECT_EQ(refused.result.exitStatus, 1);
    // "Loading image stack..." ends without "done.", and the message has a line of its own: the
    // refusal comes once loading has been announced, yet before any output.
    EXPECT_EQ(refused.result.output,
              "Loading image stack...\nConfiguration file ../refused.cfg: \"prefilterScaleV auto\" derives the scale "
              "of the display prefilter (or of FilterViews' view-position filter), and \"UseFilter bilinear\" renders "
              "without it; give prefilterScaleV a number\n");
    expectNothingWritten(refused, "refused");

    // 33 cameras over the same row are 5.5 columns apart: no gap at 1.
    Workspace dense;
    // Nine cameras have 8 gaps of 21.9 columns, about 175 in all. 33 cameras over the same row
    // have 32 gaps, and 175/32 is 5.5 columns.
    ASSERT_NO_FATAL_FAILURE(dense.makeViews("--views 33 --width 48 --height 32"));
    Outcome close = dense.run("dense", Config(sparse).set("ImageStack", "../views/cam_ 33 1 0 1.0 0 3"), "--check");
    EXPECT_EQ(warningLines(close.result.output), std::vector<std::string>()) << describe(close);
    Outcome closeAuto = dense.run("dense_auto", Config(sparse)
                                                    .set("ImageStack", "../views/cam_ 33 1 0 1.0 0 3")
                                                    .set("prefilterScaleV", "auto"),
                                  "--check");
    // The derived scale does not go below 1, even where the cameras stand so close that a narrower
    // filter might do.
    EXPECT_EQ(closeAuto.result.output.rfind("prefilterScaleV auto: 1 (", 0), 0u) << describe(closeAuto);
}

// Files of an earlier run that this one does not write are counted and the
// first is named; files of other kinds and the ones this run writes are not.
TEST(Warnings, AnEarlierRunsFilesAreCountedOnce) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    struct Case {
        std::string name;
        Config config;
        std::vector<std::string> present;
        std::string warning; // empty: none
    };
    // In the first case the run writes 12 rec views, 000 to 011, so rec_011.png is its own file
    // and not counted. rec_013, rec_024 and optimized_004 make the 3, while notes.txt and
    // rec_a.png do not fit the names. The one named is first by name, not by its place in the
    // list. In the second case the run is at scale 1, so the two files of scale 0.5 are left over.
    const std::vector<Case> cases = {
        {"more_views_before",
         baseConfig(),
         {"rec_024.png", "rec_013.png", "rec_011.png", "optimized_004.png", "notes.txt", "rec_a.png"},
         "Warning: out holds 3 files named like this run's outputs that it will not write, left over from an "
         "earlier run (the first: optimized_004.png)"},
        {"another_scale",
         baseConfig().set("Task", "ShearedPerspectiveViews"),
         {"rec_0.500000_000.png", "rec_1.000000_003.png", "quilt_0.500000_qs2x2a1.png"},
         "Warning: out holds 2 files named like this run's outputs that it will not write, left over from an "
         "earlier run (the first: quilt_0.500000_qs2x2a1.png)"},
        {"another_task", baseConfig().set("Task", "FilterViews"), {"optimized_000.png", "simulatedview_000.png"}, ""},
        {"a_page_without_preview", baseConfig().set("Task", "FilterViews"), {"index.html"},
         "Warning: out holds 1 file named like this run's outputs that it will not write, left over from an earlier "
         "run (the first: index.html)"},
    };
    for (const Case &c : cases) {
        // The old files must be in the run's own output directory before it starts, as the warning
        // is about what the run finds there.
        fs::create_directories(ws.path() / c.name / "out");
        for (const std::string &name : c.present)
            lftest::writeFile(ws.path() / c.name / "out" / name, "old");
        Outcome run = ws.run(c.name, c.config);
        EXPECT_EQ(run.result.exitStatus, 0) << describe(run);
        std::vector<std::string> expected;
        if (!c.warning.empty())
            expected.push_back(c.warning);
        EXPECT_EQ(warningLines(run.result.output), expected) << c.name;
        // Existence is all that is asked, not the content "old", because a file such as
        // rec_011.png is rightly overwritten by the run.
        for (const std::string &name : c.present)
            EXPECT_TRUE(fs::exists(run.out / name)) << c.name << ": " << name << " is left as it was";
    }
}

// ---- Silence ---------------------------------------------------------------

// lfprep --check CONFIG in `cwd`: its warnings.
std::vector<std::string> checkWarnings(const fs::path &cwd, const std::string &arguments) {
    // The shell changes to `cwd` first, so relative paths in the configuration are looked up
    // there. `arguments` goes into the command as it is, so that it can hold several options; a
    // path in it has to be quoted by the caller.
    lftest::CommandResult check = lftest::runCommand("cd " + lftest::shellQuote(cwd.string()) + " && " +
                                                     lftest::shellQuote(LFPREP_EXE) + " --check " + arguments);
    EXPECT_EQ(check.exitStatus, 0) << arguments << "\n" << check.output;
    // Without this line, a check that stopped early would also have no warnings and would pass for
    // silence. These are EXPECTs because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_NE(check.output.find("The run would start.\n"), std::string::npos) << check.output;
    return warningLines(check.output);
}

TEST(Warnings, SilentOnTheExamplesAndTheDemosLightField) {
    lftest::TempDir dir("warnings-demo");
    // As scripts/demo makes them.
    ASSERT_EQ(lftest::runLfgen(dir / "views", "--prefix cam_ --views 48 --width 320 --height 240 --fov 40 --depths "
                                              "9,4,3,2.5 --digits 3")
                  .exitStatus,
              0);
    // The sequence lies in its own directory under the demo's, and its check below runs from
    // there. Two frames are made, matching "--frames 0:1".
    ASSERT_EQ(lftest::runLfgen(dir / "sequence" / "frames", "--prefix cam_ --views 24 --width 160 --height 120 --fov "
                                                            "40 --depths 9,4,3,2.5 --digits 3 --frames 2")
                  .exitStatus,
              0);
    fs::copy_file(fs::path(LFPREP_EXAMPLES) / "display-calibration.json", dir / "display-calibration.json");
    fs::create_directories(dir / "out");
    // The directory is quoted and "/demo.cfg" is joined on behind it; the shell reads both as one
    // word.
    std::string examples = lftest::shellQuote(LFPREP_EXAMPLES);
    EXPECT_EQ(checkWarnings(dir.path(), examples + "/demo.cfg"), std::vector<std::string>());
    EXPECT_EQ(checkWarnings(dir.path(), "--preview " + examples + "/demo.cfg"), std::vector<std::string>());
    EXPECT_EQ(checkWarnings(dir / "sequence", "--frames 0:1 " + examples + "/sequence.cfg"),
              std::vector<std::string>());
}

TEST(Warnings, SilentOnTheSharedLightFields) {
    fs::path root = fs::path(LFPREP_LIGHTFIELDS) / "isocacti";
    // The shared light fields may not be on the machine, and the test is then skipped, not failed.
    // This one file decides it: once it is there, the second configuration and both view
    // directories are counted on too.
    if (!fs::exists(root / "example.cfg"))
        GTEST_SKIP() << "no shared light fields under " << LFPREP_LIGHTFIELDS;
    lftest::TempDir dir("warnings-shared");
    // The views are linked into a temporary directory and the checks run there, so out/ is made
    // beside the links and the shared directory is left alone.
    for (const char *views : {"views_320x240", "views_640x360"})
        fs::create_directory_symlink(root / views, dir / views);
    fs::create_directories(dir / "out");
    for (const char *config : {"example.cfg", "example_640x360.cfg"})
        EXPECT_EQ(checkWarnings(dir.path(), lftest::shellQuote((root / config).string())), std::vector<std::string>())
            << config;
}

} // namespace
