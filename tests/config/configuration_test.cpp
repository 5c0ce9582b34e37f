// readConfiguration: the keyword format, its quirks (blank lines, comment
// words, separators, numbers across lines), repeated keys, line ends and
// what the reader records about the keys it saw.
#include "config/configuration.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lfprep {
namespace {

using lftest::TempDir;

using Keys = std::set<std::string>;

// Reads `text` written byte for byte into a file of its own.
void readText(const std::string &text, Configuration &cfg, bool *opened = nullptr) {
    // The directory object lives until the function returns, so the file is read while it still
    // stands.
    TempDir dir("config");
    auto path = dir / "run.cfg";
    lftest::writeFile(path, text);
    // A caller that passes no `opened` isn't told when the open fails; it would notice only
    // through the field checks that follow.
    bool ok = readConfiguration(path.string(), cfg);
    if (opened)
        *opened = ok;
}

// The four numbers come in the order a filter entry lists them: "ChaiFilter 1 2 3 4 0.5" gives
// m[0][1] = 2 and m[1][0] = 3, and the fifth number is the slope. The comparison is exact, so
// expected values are written as the same decimals the file holds.
void expectMat(const Mat2 &m, float m00, float m01, float m10, float m11, const std::string &what) {
    EXPECT_EQ(m[0][0], m00) << what;
    EXPECT_EQ(m[0][1], m01) << what;
    EXPECT_EQ(m[1][0], m10) << what;
    EXPECT_EQ(m[1][1], m11) << what;
}

// Looks just at fields that have a value before any file is read. A field without a default, such
// as fInput, must not be added here, since reading it would compare an unset value.
void expectDefaults(const Configuration &cfg) {
    EXPECT_EQ(cfg.prefilterScaleV, 1.0f);
    EXPECT_EQ(cfg.prefilterScaleX, 1.0f);
    // The default is a list of one scale, not an empty list; "compressDepth 0" is what empties it.
    EXPECT_EQ(cfg.compressDepth, std::vector<float>{1.0f});
    EXPECT_EQ(cfg.Task, "");
    EXPECT_EQ(cfg.RangeSpec, "");
}

TEST(Configuration, ConstructorSetsTheFiveDefaults) {
    Configuration cfg;
    expectDefaults(cfg);
    EXPECT_TRUE(cfg.keysRead.empty());
    EXPECT_TRUE(cfg.malformedKeys.empty());
}

// Every quirk of the format, each as a file and what it must give.
TEST(ReadConfiguration, FormatEdgeCases) {
    // Each case brings its own check because each looks at other fields. A check may read only
    // fields that its text sets or that have defaults. The text is a std::string, not a char
    // pointer, so that a case can hold zero bytes, as the last one does with its explicit length.
    struct Case {
        const char *name;
        std::string text;
        std::function<void(const Configuration &)> check;
    };
    const std::vector<Case> cases = {
        {"no known keyword keeps only the defaults", "hello world\nfinput 3\n\n# nothing here\n",
         [](const Configuration &c) {
             expectDefaults(c);
             // An unknown word costs the rest of its line and nothing more: it is recorded neither
             // as read nor as malformed.
             EXPECT_TRUE(c.keysRead.empty());
             EXPECT_TRUE(c.malformedKeys.empty());
         }},
        {"empty file", "", [](const Configuration &c) {
             expectDefaults(c);
             EXPECT_TRUE(c.keysRead.empty());
         }},
        {"a blank line swallows the next entry", "fInput 1.5\n\nfViewing 2.0\nfovInput 30\n",
         [](const Configuration &c) {
             // After 1.5 the rest of that line is dropped, so the next word starts at the blank
             // line's own line end and runs to the next space: "\nfViewing". That matches no key,
             // its line is skipped, and fovInput starts cleanly again.
             EXPECT_EQ(c.keysRead, (Keys{"fInput", "fovInput"}));
             EXPECT_EQ(c.fInput, 1.5f);
             EXPECT_EQ(c.fovInput, 30.0f);
         }},
        {"a blank line before a text entry", "Task FilterViews\n\nOutPath out\nUseFilter chai\n",
         [](const Configuration &c) {
             // The text value of Task ends at its own line end and leaves the blank line in place,
             // so here too the next word becomes "\nOutPath".
             EXPECT_EQ(c.keysRead, (Keys{"Task", "UseFilter"}));
             EXPECT_EQ(c.UseFilter, "chai");
         }},
        {"a comment word followed by a space is skipped", "# the plane distance\nfInput 2\n",
         [](const Configuration &c) {
             // "#" has no special meaning to the reader; it is an unknown word ended by a space,
             // and so its line is dropped.
             EXPECT_EQ(c.keysRead, Keys{"fInput"});
             EXPECT_EQ(c.fInput, 2.0f);
         }},
        {"a comment word ending its line takes the next keyword with it", "#comment\nfInput 2\nfovInput 30\n",
         [](const Configuration &c) {
             // Without a space on the first line the word runs on as "#comment\nfInput", and the 2
             // goes with the rest of that line.
             EXPECT_EQ(c.keysRead, Keys{"fovInput"});
             EXPECT_EQ(c.fovInput, 30.0f);
         }},
        {"two spaces: numbers unaffected, texts start with a space, the prefix is empty",
         "fInput  2.5\nTask  FilterViews\nImageStack  in/cam 3 2 0 1.0 10 3\nfovInput 30\n",
         [](const Configuration &c) {
             EXPECT_EQ(c.fInput, 2.5f);
             // One space ends the key and the text value is what follows it, so the second space
             // stays in the value. Numbers skip leading whitespace, which is why fInput is
             // unaffected.
             EXPECT_EQ(c.Task, " FilterViews");
             // The prefix runs to the next space, which here comes at once. "in/cam" then stands
             // where the count is due, and the entry fails there.
             EXPECT_EQ(c.stackPrefix, "");
             EXPECT_TRUE(c.malformedKeys.count("ImageStack")) << "in/cam is not a count";
             EXPECT_FALSE(c.malformedKeys.count("fInput"));
             EXPECT_EQ(c.fovInput, 30.0f);
         }},
        {"trailing spaces belong to a text value", "Task FilterViews \nRangeSpec DepthRange  \nOutPath  out \n",
         [](const Configuration &c) {
             EXPECT_EQ(c.Task, "FilterViews ");
             EXPECT_EQ(c.RangeSpec, "DepthRange  ");
             // Nothing is trimmed at either end: of the two spaces after OutPath, one ends the key
             // and the other belongs to the value.
             EXPECT_EQ(c.OutPath, " out ");
         }},
        {"a display calibration's file is the rest of its line", "DisplayCalibration my display.json\n",
         [](const Configuration &c) {
             EXPECT_EQ(c.displayCalibrationFile, "my display.json");
             EXPECT_TRUE(c.hasDisplayCalibration());
             EXPECT_TRUE(c.hasLenticularPanel()) << "the calibration gives the panel image";
             EXPECT_FALSE(c.fovPhysDisplayFromViewCone) << "set by the plan, once it has read the file";
         }},
        {"a tab is no separator", "fInput\t2.0\nfovInput 30\nfViewing 3\n",
         [](const Configuration &c) {
             // The keyword runs to the next space: "fInput\t2.0\nfovInput".
             EXPECT_EQ(c.keysRead, Keys{"fViewing"});
             // The 30 is left over after that long word and is dropped with its line, so fViewing
             // begins at a clean line start.
             EXPECT_EQ(c.fViewing, 3.0f);
         }},
        {"a tab after a number is whitespace like any other", "fInput 2.0\t# comment\nfViewing\t3\nfovInput 30\n",
         [](const Configuration &c) {
             // The tab after 2.0 merely ends the number. The tab after fViewing doesn't end the
             // key, so the next word is "fViewing\t3\nfovInput" and both keys are lost.
             EXPECT_EQ(c.keysRead, Keys{"fInput"});
             EXPECT_EQ(c.fInput, 2.0f);
         }},
        {"a compressDepth count of 0 empties the list", "compressDepth 0\n",
         [](const Configuration &c) {
             // Zero is a valid count, not a malformed one, so code that uses the list must be
             // ready for it to be empty.
             EXPECT_TRUE(c.compressDepth.empty());
             EXPECT_TRUE(c.malformedKeys.empty());
         }},
        {"numbers continue on later lines", "compressDepth 2\n0.5\n0.25 ignored words\nfInput 3\n",
         [](const Configuration &c) {
             // Numbers skip line ends like other whitespace, so the count of 2 is met by 0.5 and
             // 0.25. The words after the last number are dropped with their line, which keeps the
             // next key readable.
             EXPECT_EQ(c.compressDepth, (std::vector<float>{0.5f, 0.25f}));
             EXPECT_EQ(c.fInput, 3.0f);
         }},
        {"a filter matrix spread over lines", "ChaiFilter 1 2\n3\n4 0.5\nfovInput 30\n",
         [](const Configuration &c) {
             expectMat(c.chaiMatrix, 1.0f, 2.0f, 3.0f, 4.0f, "chai");
             EXPECT_EQ(c.chaiSlope, 0.5f);
             EXPECT_EQ(c.fovInput, 30.0f);
         }},
        {"text after numbers is ignored",
         "fInput 1.5 # plane distance\nWideApertureFilter 1 2 3 4 0.5 wide aperture\nDepthRange 2 6 metres\n"
         "nOptimizedViews 8 views\nfovInput 30\n",
         [](const Configuration &c) {
             // Only what follows an entry's last number is ignored, and it needs no comment sign:
             // "metres" and "views" are dropped just as "# plane distance" is.
             EXPECT_EQ(c.fInput, 1.5f);
             expectMat(c.wideApertureMatrix, 1.0f, 2.0f, 3.0f, 4.0f, "wide aperture");
             EXPECT_EQ(c.wideApertureSlope, 0.5f);
             EXPECT_EQ(c.depthMin, 2.0f);
             EXPECT_EQ(c.depthMax, 6.0f);
             EXPECT_EQ(c.nOptimizedViews, 8);
             EXPECT_EQ(c.fovInput, 30.0f);
             EXPECT_TRUE(c.malformedKeys.empty());
         }},
        {"after a text value the comment is part of it", "UseFilter chai # the filter\n",
         [](const Configuration &c) { EXPECT_EQ(c.UseFilter, "chai # the filter"); }},
        {"a repeated key overwrites, a repeated compressDepth replaces the list",
         "compressDepth 3 1 2 3\nfInput 1\nOutPath a\ncompressDepth 1 0.75\nfInput 2\nOutPath b\n"
         "ChaiFilter 1 0 0 1 0.1\nChaiFilter 5 6 7 8 0.2\n",
         [](const Configuration &c) {
             // The second entry starts a new list: the result is one scale, not the three earlier
             // ones plus 0.75.
             EXPECT_EQ(c.compressDepth, std::vector<float>{0.75f});
             EXPECT_EQ(c.fInput, 2.0f);
             EXPECT_EQ(c.OutPath, "b");
             expectMat(c.chaiMatrix, 5.0f, 6.0f, 7.0f, 8.0f, "second ChaiFilter");
             EXPECT_EQ(c.chaiSlope, 0.2f);
         }},
        {"keywords are case-sensitive", "finput 2\nFInput 3\nusefilter bilinear\nOUTPATH out\nTASK FilterViews\n",
         [](const Configuration &c) {
             // Of the five misspelt keys only TASK could disturb a default here; the empty
             // keysRead below covers the others.
             expectDefaults(c);
             EXPECT_TRUE(c.keysRead.empty());
         }},
        {"a file without a final newline", "fInput 1\nOutPath out",
         [](const Configuration &c) {
             EXPECT_EQ(c.fInput, 1.0f);
             // The end of the file closes a text value just as a line end does.
             EXPECT_EQ(c.OutPath, "out");
         }},
        {"a number at the very end", "OutPath out\nfovInput 30",
         [](const Configuration &c) {
             EXPECT_EQ(c.fovInput, 30.0f);
             // Reading 30 runs into the end of the file, yet the number is complete. Only a failed
             // read may mark a key, not the end of the file by itself.
             EXPECT_TRUE(c.malformedKeys.empty());
         }},
        {"a truncated compressDepth list ends the reading", "fInput 1\ncompressDepth 3 0.5 0.25",
         [](const Configuration &c) {
             EXPECT_EQ(c.fInput, 1.0f);
             // Three scales are announced and two follow, so the third read fails. What the list
             // then holds is left open.
             EXPECT_TRUE(c.malformedKeys.count("compressDepth"));
         }},
        {"a keyword alone at the end", "fInput 1\nfViewing",
         [](const Configuration &c) { EXPECT_TRUE(c.malformedKeys.count("fViewing")); }},
        {"a truncated ImageStack line", "ImageStack in/cam 3 1",
         [](const Configuration &c) {
             // The prefix is stored before the numbers are read, so a malformed entry can leave
             // some of its fields filled. Look at malformedKeys before relying on them.
             EXPECT_EQ(c.stackPrefix, "in/cam");
             EXPECT_TRUE(c.malformedKeys.count("ImageStack"));
         }},
        {"a text key at the end without a value", "fInput 1\nOutPath ",
         [](const Configuration &c) { EXPECT_EQ(c.OutPath, ""); }},
        {"a number that cannot be read is malformed, the next line still reads", "fInput abc\nfovInput 30\n",
         [](const Configuration &c) {
             // Only the mark is checked, not the value of fInput, because the case gives no
             // promise about a field whose number could not be read.
             EXPECT_EQ(c.malformedKeys, Keys{"fInput"});
             EXPECT_EQ(c.fovInput, 30.0f);
         }},
        {"a negative compressDepth count is malformed", "compressDepth -2 1 2\nfInput 1\n",
         [](const Configuration &c) {
             // The 1 and 2 after the refused count are dropped with their line and aren't taken
             // for a new entry.
             EXPECT_EQ(c.malformedKeys, Keys{"compressDepth"});
             EXPECT_EQ(c.fInput, 1.0f);
         }},
        {"a later good entry clears the malformed mark", "fInput abc\nfInput 4\n",
         [](const Configuration &c) {
             // The mark describes the latest entry of a key, so a good one takes the key out of
             // the set again.
             EXPECT_TRUE(c.malformedKeys.empty());
             EXPECT_EQ(c.fInput, 4.0f);
         }},
        {"a fraction for an integer reads its whole part", "nOptimizedViews 8.7\nfovInput 30deg\nfInput 1e-1x\n",
         [](const Configuration &c) {
             // Reading stops at the first character that can't belong to the number: 8.7 gives the
             // integer 8, and 1e-1x gives 0.1. The entry still counts as well formed;
             // configurationWarnings is what reports such cut numbers.
             EXPECT_EQ(c.nOptimizedViews, 8);
             EXPECT_EQ(c.fovInput, 30.0f);
             EXPECT_EQ(c.fInput, 0.1f);
             EXPECT_TRUE(c.malformedKeys.empty());
         }},
        {"the transposed flag is any value but 0", "ImageStack v/c_ 5 2 7 0.5 3 4\n",
         [](const Configuration &c) {
             // The order after the prefix is count 5, step 2, transposed 7, scale 0.5, first 3,
             // digits 4. The 7 shows that the flag is not limited to 0 and 1.
             EXPECT_EQ(c.stackPrefix, "v/c_");
             EXPECT_EQ(c.stackCount, 5);
             EXPECT_EQ(c.stackStep, 2);
             EXPECT_TRUE(c.stackTransposed);
             EXPECT_EQ(c.stackScale, 0.5f);
             EXPECT_EQ(c.stackFirst, 3);
             EXPECT_EQ(c.stackDigits, 4);
         }},
        {"binary noise ends at the end of the file", std::string("\x01\x02 \xff\n\0\0 zz\r\r\n", 13),
         [](const Configuration &c) { EXPECT_TRUE(c.keysRead.empty()); }},
    };
    // Each case reads into a fresh record, so no value or mark carries over. The trace puts the
    // case's name into failures, which are raised inside lambdas that don't know it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Configuration cfg;
        bool opened = false;
        readText(c.text, cfg, &opened);
        EXPECT_TRUE(opened);
        c.check(cfg);
    }
}

TEST(ReadConfiguration, ExampleFile) {
    Configuration cfg;
    readText("ImageStack views/cam_ 16 1 0 1.0 0 3\n"
             "fovInput 30\n"
             "fInput 1.0\n"
             "nOptimizedViews 8\n"
             "fovPhysDisplay 20\n"
             "fovViewing 30\n"
             "fViewing 2.0\n"
             "compressDepth 2 1.0 0.5\n"
             "WideApertureFilter 1 0 0 1 0.2\n"
             "ChaiFilter 1 0 0 1 0.1\n"
             "UseFilter display_prefilter\n"
             "Task ShearedPerspectiveViews\n"
             "OutPath out\n",
             cfg);
    EXPECT_EQ(cfg.stackPrefix, "views/cam_");
    EXPECT_EQ(cfg.stackCount, 16);
    EXPECT_EQ(cfg.stackStep, 1);
    EXPECT_FALSE(cfg.stackTransposed);
    EXPECT_EQ(cfg.stackScale, 1.0f);
    EXPECT_EQ(cfg.stackFirst, 0);
    EXPECT_EQ(cfg.stackDigits, 3);
    EXPECT_EQ(cfg.fovInput, 30.0f);
    EXPECT_EQ(cfg.fInput, 1.0f);
    EXPECT_EQ(cfg.nOptimizedViews, 8);
    EXPECT_EQ(cfg.fovPhysDisplay, 20.0f);
    EXPECT_EQ(cfg.fovViewing, 30.0f);
    EXPECT_EQ(cfg.fViewing, 2.0f);
    EXPECT_EQ(cfg.compressDepth, (std::vector<float>{1.0f, 0.5f}));
    expectMat(cfg.wideApertureMatrix, 1.0f, 0.0f, 0.0f, 1.0f, "wide aperture");
    EXPECT_EQ(cfg.wideApertureSlope, 0.2f);
    expectMat(cfg.chaiMatrix, 1.0f, 0.0f, 0.0f, 1.0f, "chai");
    EXPECT_EQ(cfg.chaiSlope, 0.1f);
    EXPECT_EQ(cfg.UseFilter, "display_prefilter");
    EXPECT_EQ(cfg.Task, "ShearedPerspectiveViews");
    // RangeSpec and the two prefilter scales are absent from the file, so they must keep their
    // defaults.
    EXPECT_EQ(cfg.RangeSpec, "");
    EXPECT_EQ(cfg.OutPath, "out");
    EXPECT_EQ(cfg.prefilterScaleV, 1.0f);
    EXPECT_EQ(cfg.prefilterScaleX, 1.0f);
    // The whole set is compared, so a key recorded without being in the file fails the test as
    // surely as one that is missed.
    EXPECT_EQ(cfg.keysRead, (Keys{"ImageStack", "fovInput", "fInput", "nOptimizedViews", "fovPhysDisplay", "fovViewing",
                                  "fViewing", "compressDepth", "WideApertureFilter", "ChaiFilter", "UseFilter", "Task",
                                  "OutPath"}));
    EXPECT_TRUE(cfg.malformedKeys.empty());
}

TEST(ReadConfiguration, UnopenableFileLeavesTheRecordUnchanged) {
    TempDir dir("config-missing");
    Configuration cfg;
    // The values differ from any default, so a reader that reset the record before it tried to
    // open the file would be caught.
    cfg.fInput = 7.0f;
    cfg.OutPath = "kept";
    cfg.compressDepth = {0.25f, 0.5f};
    EXPECT_FALSE(readConfiguration((dir / "no-such.cfg").string(), cfg));
    // The first path lacks only the file, this one its folder too; both must fail the same way.
    EXPECT_FALSE(readConfiguration((dir / "no-such-folder" / "run.cfg").string(), cfg));
    EXPECT_EQ(cfg.fInput, 7.0f);
    EXPECT_EQ(cfg.OutPath, "kept");
    EXPECT_EQ(cfg.compressDepth, (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(cfg.Task, "");
    EXPECT_TRUE(cfg.keysRead.empty());
}

// Every one of the 18 keys, each value distinct, so that two records compare
// field by field.
const char *const kEveryKey = "ImageStack in/v_ 9 2 1 0.75 4 4\n"
                              "fovInput 31.5\n"
                              "fInput 1.25\n"
                              "nOptimizedViews 6\n"
                              "fovPhysDisplay 21\n"
                              "fovViewing 29\n"
                              "prefilterScaleV 1.5\n"
                              "prefilterScaleX 0.5\n"
                              "compressDepth 3 1.0\n0.5 0.25\n"
                              "WideApertureFilter 1 0.5 0.25 2 0.125\n"
                              "ChaiFilter 3 0.75 0.625 4 -0.375\n"
                              "UseFilter stewart\n"
                              "Task FilterViews\n"
                              "RangeSpec DepthRange\n"
                              "fViewing_fInput 1.75\n"
                              "DepthRange 2.5 7.5\n"
                              "OutPath out dir/with spaces\n"
                              "fViewing 2.25\n";

// The fields without defaults hold no value until read; give them one so
// that records read from different files compare.
void fillUnset(Configuration &cfg) {
    // Call this before reading, on both records to be compared. No entry in kEveryKey gives -99,
    // so a key the reader missed shows up as that number. Fields with defaults, such as
    // compressDepth and Task, are left alone.
    cfg.stackPrefix = "unset";
    cfg.stackCount = cfg.stackStep = cfg.stackFirst = cfg.stackDigits = cfg.nOptimizedViews = -99;
    cfg.stackTransposed = false;
    cfg.stackScale = cfg.fViewing_fInput = cfg.depthMin = cfg.depthMax = cfg.fInput = cfg.fovInput = -99.0f;
    cfg.fovPhysDisplay = cfg.fovViewing = cfg.fViewing = cfg.wideApertureSlope = cfg.chaiSlope = -99.0f;
    cfg.wideApertureMatrix = cfg.chaiMatrix = Mat2(-99.0f, -99.0f, -99.0f, -99.0f);
    cfg.UseFilter = cfg.OutPath = "unset";
}

// Both records need fillUnset first, or unset fields are compared. A field added here that has no
// default must be added there as well. The reader's slips are not compared, so a test that cares
// about them checks them itself.
void expectSameRecord(const Configuration &a, const Configuration &b) {
    EXPECT_EQ(a.stackPrefix, b.stackPrefix);
    EXPECT_EQ(a.stackCount, b.stackCount);
    EXPECT_EQ(a.stackStep, b.stackStep);
    EXPECT_EQ(a.stackTransposed, b.stackTransposed);
    EXPECT_EQ(a.stackScale, b.stackScale);
    EXPECT_EQ(a.stackFirst, b.stackFirst);
    EXPECT_EQ(a.stackDigits, b.stackDigits);
    EXPECT_EQ(a.fViewing_fInput, b.fViewing_fInput);
    EXPECT_EQ(a.depthMin, b.depthMin);
    EXPECT_EQ(a.depthMax, b.depthMax);
    EXPECT_EQ(a.fInput, b.fInput);
    EXPECT_EQ(a.fovInput, b.fovInput);
    EXPECT_EQ(a.nOptimizedViews, b.nOptimizedViews);
    EXPECT_EQ(a.fovPhysDisplay, b.fovPhysDisplay);
    EXPECT_EQ(a.fovViewing, b.fovViewing);
    EXPECT_EQ(a.fViewing, b.fViewing);
    expectMat(a.wideApertureMatrix, b.wideApertureMatrix[0][0], b.wideApertureMatrix[0][1],
              b.wideApertureMatrix[1][0], b.wideApertureMatrix[1][1], "wide aperture");
    EXPECT_EQ(a.wideApertureSlope, b.wideApertureSlope);
    expectMat(a.chaiMatrix, b.chaiMatrix[0][0], b.chaiMatrix[0][1], b.chaiMatrix[1][0], b.chaiMatrix[1][1], "chai");
    EXPECT_EQ(a.chaiSlope, b.chaiSlope);
    EXPECT_EQ(a.prefilterScaleV, b.prefilterScaleV);
    EXPECT_EQ(a.prefilterScaleX, b.prefilterScaleX);
    EXPECT_EQ(a.compressDepth, b.compressDepth);
    EXPECT_EQ(a.UseFilter, b.UseFilter);
    EXPECT_EQ(a.Task, b.Task);
    EXPECT_EQ(a.RangeSpec, b.RangeSpec);
    EXPECT_EQ(a.OutPath, b.OutPath);
    EXPECT_EQ(a.keysRead, b.keysRead);
    EXPECT_EQ(a.malformedKeys, b.malformedKeys);
}

// Equal records only show that two readings agree. The LF reading is therefore checked against
// literal values first and then serves as the yardstick for the CR LF one.
TEST(ReadConfiguration, EveryKeyReadsAndCrLfReadsExactlyAsLf) {
    Configuration lf;
    fillUnset(lf);
    readText(kEveryKey, lf);
    EXPECT_EQ(lf.keysRead.size(), 18u);
    EXPECT_TRUE(lf.malformedKeys.empty());
    EXPECT_EQ(lf.stackPrefix, "in/v_");
    EXPECT_EQ(lf.stackCount, 9);
    EXPECT_TRUE(lf.stackTransposed);
    EXPECT_EQ(lf.stackDigits, 4);
    // This list is split over two lines in the text, so the CR LF reading below also meets a
    // carriage return between two numbers of one entry.
    EXPECT_EQ(lf.compressDepth, (std::vector<float>{1.0f, 0.5f, 0.25f}));
    expectMat(lf.chaiMatrix, 3.0f, 0.75f, 0.625f, 4.0f, "chai");
    EXPECT_EQ(lf.chaiSlope, -0.375f);
    EXPECT_EQ(lf.RangeSpec, "DepthRange");
    EXPECT_EQ(lf.fViewing_fInput, 1.75f);
    EXPECT_EQ(lf.depthMin, 2.5f);
    EXPECT_EQ(lf.depthMax, 7.5f);
    EXPECT_EQ(lf.OutPath, "out dir/with spaces");
    EXPECT_EQ(lf.fViewing, 2.25f);

    std::string crlf;
    // Each line end becomes CR LF and every other character is copied as it is.
    for (const char *p = kEveryKey; *p; ++p)
        crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    Configuration fromCrlf;
    fillUnset(fromCrlf);
    readText(crlf, fromCrlf);
    // A carriage return left in place would show here at the end of text values: Task would be
    // "FilterViews\r".
    expectSameRecord(fromCrlf, lf);

    // A blank CR LF line swallows the next entry exactly as a blank LF line does.
    Configuration blankLf, blankCrlf;
    // These short files set only a few fields, so without the fill most of the comparison would be
    // of unset values.
    fillUnset(blankLf);
    fillUnset(blankCrlf);
    readText("fInput 2\n\nfovInput 30\nTask x\n", blankLf);
    readText("fInput 2\r\n\r\nfovInput 30\r\nTask x\r\n", blankCrlf);
    expectSameRecord(blankCrlf, blankLf);
    // Stated outright, because two readings that both kept fovInput would still be equal to each
    // other.
    EXPECT_EQ(blankCrlf.keysRead, (Keys{"fInput", "Task"}));
}

// An editor's UTF-8 byte-order mark at the start is skipped, as CR LF line
// ends are mended; anywhere else it is part of the text.
TEST(ReadConfiguration, AByteOrderMarkAtTheStartIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    std::string crlf;
    for (const char *p = kEveryKey; *p; ++p)
        crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    Configuration lf;
    fillUnset(lf);
    readText(kEveryKey, lf);
    // The mark is tried with both kinds of line end, since skipping it must not disturb the
    // mending of CR LF.
    for (const std::string &text : {bom + kEveryKey, bom + crlf}) {
        Configuration withMark;
        fillUnset(withMark);
        readText(text, withMark);
        expectSameRecord(withMark, lf);
        // The skipped mark is not reported as a slip either.
        EXPECT_EQ(withMark.readerSlips, std::vector<std::string>());
    }
    Configuration inside;
    readText("fInput 2\n" + bom + "fovInput 30\n", inside);
    // Here the mark becomes the start of the word before the space, so the word is no longer
    // "fovInput" and its line is skipped.
    EXPECT_EQ(inside.keysRead, (Keys{"fInput"}));
    Configuration twice;
    readText(bom + bom + "fInput 2\n", twice);
    // Only one mark is skipped. The second sticks to fInput and hides that key.
    EXPECT_EQ(twice.keysRead, Keys{});
}

TEST(ReadConfiguration, LongTextsAreKeptWhole) {
    std::string longPath = "/tmp/";
    // The folder name adds 22 characters to the first 5, so 27 rounds give 599 and one more gives
    // 621, which is then cut to exactly 600. The cut falls just after a "v", so the path doesn't
    // end in a space.
    while (longPath.size() < 600)
        longPath += "very long folder name/";
    longPath.resize(600);
    // The prefix holds no spaces, because the first space would end it.
    std::string longPrefix(400, 'p');
    Configuration cfg;
    readText("OutPath " + longPath + "\nImageStack " + longPrefix + " 3 1 0 1.0 0 3\nUseFilter " +
                 std::string(300, 'u') + "\nfInput 2\n",
             cfg);
    EXPECT_EQ(cfg.OutPath, longPath);
    EXPECT_EQ(cfg.OutPath.size(), 600u);
    EXPECT_EQ(cfg.stackPrefix, longPrefix);
    // The count is right only if the whole prefix was consumed; any remainder would stand where
    // the count is due.
    EXPECT_EQ(cfg.stackCount, 3);
    EXPECT_EQ(cfg.UseFilter.size(), 300u);
    EXPECT_EQ(cfg.fInput, 2.0f);
}

} // namespace
} // namespace lfprep

namespace lfprep {
namespace {

// The video keys: a name up to its first space, a codec word, a CRF and a
// frame rate in any of its three forms, reduced; WriteViews as a number.
TEST(ReadConfiguration, VideoKeysAndTheirFrameRates) {
    struct Case {
        const char *fps;
        int num, den; // den 0: the entry cannot be read
    };
    // Decimals become fractions and are reduced: 23.976 is 23976/1000, and dividing by 8 gives
    // 2997/125. Zero is accepted in all three forms and becomes 0/1. A sign, an exponent, a zero
    // or missing denominator, a missing whole part and the ten-digit number are refused.
    const Case cases[] = {
        {"25", 25, 1},      {"30000/1001", 30000, 1001}, {"29.97", 2997, 100}, {"50/2", 25, 1},
        {"0", 0, 1},        {"0.0", 0, 1},               {"0/7", 0, 1},        {"23.976", 2997, 125},
        {"30/0", 0, 0},     {"-25", 0, 0},               {"2.5e1", 0, 0},      {"fast", 0, 0},
        {"1234567890", 0, 0}, {".5", 0, 0},              {"25/", 0, 0},
    };
    for (const Case &c : cases) {
        Configuration cfg;
        readText(std::string("QuiltVideo out/q_{first:04} h265 20 ") + c.fps + "\nWriteViews 0\n", cfg);
        SCOPED_TRACE(c.fps);
        // True for the refused rates too: it tells that the key was given, not that its entry is
        // usable.
        EXPECT_TRUE(cfg.hasQuiltVideo());
        EXPECT_FALSE(cfg.hasPanelVideo());
        // WriteViews stands on the line after the video entry, so this shows that reading goes on
        // properly even when the rate was refused.
        EXPECT_EQ(cfg.writeViews, 0);
        if (c.den == 0) {
            EXPECT_EQ(cfg.malformedKeys, (Keys{"QuiltVideo"}));
            continue;
        }
        EXPECT_TRUE(cfg.malformedKeys.empty());
        // The braces are kept as written; reading does not expand the name.
        EXPECT_EQ(cfg.quiltVideo.name, "out/q_{first:04}");
        EXPECT_EQ(cfg.quiltVideo.codec, "h265");
        EXPECT_EQ(cfg.quiltVideo.quality, 20);
        EXPECT_EQ(cfg.quiltVideo.fps.num, c.num);
        EXPECT_EQ(cfg.quiltVideo.fps.den, c.den);
    }
    Configuration cfg;
    readText("PanelVideo p ffv1\n", cfg);
    // Quality and frame rate are both required, so a name and a codec alone make the entry
    // malformed.
    EXPECT_EQ(cfg.malformedKeys, (Keys{"PanelVideo"}));
    // Views are written unless the file says otherwise, so a missing key differs from "WriteViews
    // 0".
    EXPECT_EQ(Configuration().writeViews, 1);
}

// Quilt's size comes from its own line only: a line without one leaves the
// next entry's numbers alone, a comment after the rows is no size, and a
// size that starts as a number must be two whole numbers.
TEST(ReadConfiguration, QuiltSizeIsReadFromItsOwnLine) {
    // `sized` and `malformed` can both be true: a size was begun but is not two whole numbers. In
    // malformed cases a width or height of 0 means that the value is not checked.
    struct Case {
        const char *text;
        bool sized, malformed;
        int width, height;
    } cases[] = {
        {"Quilt 5 9 4096 4096\nnOptimizedViews 45\n", true, false, 4096, 4096},
        {"Quilt 5 9\nnOptimizedViews 45\n", false, false, 0, 0},
        {"Quilt 5 9\t3360 3360 # the display's own\r\nnOptimizedViews 45\n", true, false, 3360, 3360},
        {"Quilt 5 9 # 4096 4096\nnOptimizedViews 45\n", false, false, 0, 0},
        {"Quilt 5 9 4096\nnOptimizedViews 45\n", true, true, 4096, 0},
        {"Quilt 5 9 4096x4096\nnOptimizedViews 45\n", true, true, 0, 0},
        {"Quilt 5 9 4096 4096.5\nnOptimizedViews 45\n", true, true, 4096, 4096},
        {"Quilt 5 9 -8 100\nnOptimizedViews 45\n", true, false, -8, 100},
        {"Quilt 5 9 4096 4096\nQuilt 5 9\nnOptimizedViews 45\n", false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Configuration cfg;
        readText(c.text, cfg);
        EXPECT_EQ(cfg.quiltColumns, 5);
        EXPECT_EQ(cfg.quiltRows, 9);
        // Other numbers may continue on later lines, as those of compressDepth do. If the size did
        // so, "Quilt 5 9" would go looking for it in the nOptimizedViews line, and the 45 would be
        // lost.
        EXPECT_EQ(cfg.nOptimizedViews, 45);
        // In the last case the second Quilt entry has no size and takes back the first one's, so
        // quiltSized is false and both lengths are 0 again. The size -8 100 counts as read: the
        // reader checks the form of the numbers, not their range.
        EXPECT_EQ(cfg.quiltSized, c.sized);
        EXPECT_EQ(cfg.malformedKeys, c.malformed ? Keys{"Quilt"} : Keys{});
        // For "4096" alone the width is checked and the height is not. For "4096 4096.5" both are:
        // the height reads as 4096, yet the entry is malformed, whereas "nOptimizedViews 8.7" is
        // accepted as 8.
        if (!c.malformed || c.width) {
            EXPECT_EQ(cfg.quiltWidth, c.width);
        }
        if (!c.malformed || c.height) {
            EXPECT_EQ(cfg.quiltHeight, c.height);
        }
    }
}

} // namespace
} // namespace lfprep
