// Whole-file replacement: the final name holds either the old file or the
// whole new one, and a failed write leaves no temporary file behind.

#include "io/file_replace.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using lfprep::replaceFile;
using lftest::readFile;
using lftest::TempDir;

size_t entries(const std::filesystem::path &dir) {
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(ReplaceFile, WritesNewFilesAndReplacesOldOnes) {
    TempDir dir("replace");
    std::string name = (dir / "out.png").string();
    ASSERT_TRUE(replaceFile(name, "first", 5));
    EXPECT_EQ(readFile(name), "first");
    ASSERT_TRUE(replaceFile(name, "2", 1));
    EXPECT_EQ(readFile(name), "2");
    ASSERT_TRUE(replaceFile(name, "", 0));
    EXPECT_EQ(readFile(name), "");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplaceFile, FailsWithoutLeavingATemporaryFile) {
    TempDir dir("replace-fail");
    // A folder under the final name: the rename fails after the write.
    std::filesystem::create_directory(dir / "taken");
    EXPECT_FALSE(replaceFile((dir / "taken").string(), "data", 4));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
    // A folder that does not exist: the temporary file cannot be opened.
    EXPECT_FALSE(replaceFile((dir / "missing" / "out.png").string(), "data", 4));
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A file written over a long stretch shows under its name only once
// committed, whole; dropped or failed, it leaves nothing.
TEST(PendingFile, AppearsOnlyWhenCommitted) {
    TempDir dir("pending");
    std::string name = (dir / "video.mkv").string();
    lftest::writeFile(name, "old");
    {
        lfprep::PendingFile dropped(name);
        ASSERT_GE(dropped.fd(), 0);
        ASSERT_EQ(::write(dropped.fd(), "partial", 7), 7);
        EXPECT_EQ(entries(dir.path()), 2u);
    }
    EXPECT_EQ(readFile(name), "old");
    EXPECT_EQ(entries(dir.path()), 1u);

    lfprep::PendingFile file(name);
    ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    EXPECT_EQ(readFile(name), "old");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(file.fd(), -1);
    EXPECT_EQ(readFile(name), "new");
    EXPECT_EQ(entries(dir.path()), 1u);

    std::filesystem::create_directory(dir / "taken");
    lfprep::PendingFile blocked((dir / "taken").string());
    ASSERT_GE(blocked.fd(), 0);
    EXPECT_FALSE(blocked.commit());
    lfprep::PendingFile nowhere((dir / "missing" / "v.mkv").string());
    EXPECT_EQ(nowhere.fd(), -1);
    EXPECT_FALSE(nowhere.commit());
    EXPECT_EQ(entries(dir.path()), 2u);
}

} // namespace
