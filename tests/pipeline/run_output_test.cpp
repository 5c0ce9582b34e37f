// The line a run ends with: how many files it wrote, how large, where and
// in how long; the working directory's files and videos by name.
#include "pipeline/run_output.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lfprep {
namespace {

TEST(WrittenSummary, CountsTheFolderAndNamesTheRest) {
    struct Case {
        std::string outPath;
        std::vector<WrittenFile> files;
        double seconds;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"out", {{"out/rec_000.png", 1500000}, {"out/rec_001.png", 1549999}}, 3.04,
         "Wrote 2 files (3.0 MB) to out in 3.0 s"},
        {"out", {{"out/filter.png", 49999}}, 0.06, "Wrote 1 file (0.0 MB) to out in 0.1 s"},
        {"out", {}, 0.0, "Wrote 0 files (0.0 MB) to out in 0.0 s"},
        {"my out",
         {{"my out/rec_000.png", 2000000}, {"EPI_bottom.png", 100000}, {"log.txt", 0}},
         12.25,
         "Wrote 1 file (2.0 MB) to my out in 12.2 s, and 2 (0.1 MB) to the working directory: EPI_bottom.png and "
         "log.txt"},
        // In a sequence the working directory's files go into the frame's folder.
        {"out/0003", {{"out/0003/rec_000.png", 1000000}, {"out/0003/log.txt", 0}}, 1.0,
         "Wrote 2 files (1.0 MB) to out/0003 in 1.0 s"},

        // A folder whose name starts like OutPath is another folder.
        {"out", {{"output/rec_000.png", 1000000}}, 1.0,
         "Wrote 0 files (0.0 MB) to out in 1.0 s, and 1 (1.0 MB) to the working directory: output/rec_000.png"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(writtenSummary(c.outPath, c.files, c.seconds), c.expected);
    // Videos come last, by name and size; a run of videos alone names only them.
    std::vector<WrittenFile> videos = {{"demo_qs4x2a0.775.mp4", 5000000}, {"demo_panel_1536x2048.mkv", 7250000}};
    EXPECT_EQ(writtenSummary("out", {{"out/rec_000.png", 1000000}}, 2.0, videos),
              "Wrote 1 file (1.0 MB) to out in 2.0 s; and the videos demo_qs4x2a0.775.mp4 (5.0 MB) and "
              "demo_panel_1536x2048.mkv (7.2 MB)");
    EXPECT_EQ(writtenSummary("out", {}, 2.0, {videos[0]}), "Wrote the video demo_qs4x2a0.775.mp4 (5.0 MB) in 2.0 s");
    EXPECT_EQ(sequenceSummary("out/0000", "out/0003", 4, 0, 0, 9.0, {videos[0]}),
              "Wrote the video demo_qs4x2a0.775.mp4 (5.0 MB) (4 frames) in 9.0 s");
    EXPECT_EQ(sequenceSummary("out/0000", "out/0003", 4, 8, 8000000, 9.0, {videos[0]}),
              "Wrote 8 files (8.0 MB) to out/0000 ... out/0003 (4 frames) in 9.0 s; and the video "
              "demo_qs4x2a0.775.mp4 (5.0 MB)");
    EXPECT_EQ(sequenceSummary("out/0000", "out/0003", 4, 676, 10900000, 4.75),
              "Wrote 676 files (10.9 MB) to out/0000 ... out/0003 (4 frames) in 4.8 s");
    EXPECT_EQ(sequenceSummary("out/7", "out/7", 1, 1, 1000, 1.0), "Wrote 1 file (0.0 MB) to out/7 (1 frame) in 1.0 s");
}

// The files a folder wrote, once each however often, with their sizes on disk.
TEST(RunOutput, ListsEveryFileOnceWithItsSize) {
    lftest::TempDir dir("run-output");
    RunOutput out(dir.path().string(), 0);
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    ASSERT_TRUE(out.write(image, out.name("a.png")));
    ASSERT_TRUE(out.write(image, {out.name("b.png"), out.name("a.png")}));
    lftest::writeFile(dir / "log.txt", "");
    out.recordFile(out.name("log.txt"));
    ASSERT_TRUE(out.finish());
    std::vector<WrittenFile> files = out.writtenWithSizes();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].first, out.name("a.png"));
    EXPECT_EQ(files[1].first, out.name("b.png"));
    EXPECT_EQ(files[2].first, out.name("log.txt"));
    EXPECT_EQ(files[0].second, std::filesystem::file_size(dir / "a.png"));
    EXPECT_GT(files[0].second, 0u);
    EXPECT_EQ(files[2].second, 0u);
    EXPECT_EQ(out.summary().rfind("Wrote 3 files (0.0 MB) to " + dir.path().string() + " in ", 0), 0u)
        << out.summary();
}

} // namespace
} // namespace lfprep
