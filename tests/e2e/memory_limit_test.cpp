// lfprep on a small light field under a sweep of address-space limits, from
// the least it starts with to well above what it needs: every run either
// writes exactly the files of a run without a limit, or ends with status 1
// and one line about memory. A run never ends by a signal or hangs.
#include "images_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace lftest;
using namespace lftest::images;

constexpr long kMiB = 1 << 20;

// lfprep in `work` under an address-space limit of `bytes`, stopped if it
// runs for more than two minutes (status 124).
CommandResult runLimited(const TempDir &work, const Settings &settings, long bytes, int threads) {
    std::filesystem::create_directories(work / "out");
    writeFile(work / "run.cfg", settings.text());
    return runCommand("cd " + shellQuote(work.path().string()) + " && timeout 120 prlimit --as=" +
                      std::to_string(bytes) + " " + shellQuote(lfprepExe()) + " --threads " +
                      std::to_string(threads) + " run.cfg");
}

// The least limit, to a MiB, under which lfprep starts at all: below it the
// dynamic loader cannot map the libraries, before lfprep runs.
long startingLimit() {
    long low = 1, high = 1024; // in MiB; low fails, high starts
    while (high - low > 1) {
        long mid = (low + high) / 2;
        CommandResult r = runCommand("prlimit --as=" + std::to_string(mid * kMiB) + " " +
                                     shellQuote(lfprepExe()) + " --version");
        (r.exitStatus == 0 ? high : low) = mid;
    }
    return high * kMiB;
}

std::map<std::string, std::string> filesIn(const std::filesystem::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

bool mentionsMemory(std::string line) {
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    return line.find("memory") != std::string::npos;
}

TEST(MemoryLimit, EveryRunSucceedsOrEndsWithOneMessageAboutMemory) {
#ifdef LFPREP_SANITIZED
    GTEST_SKIP() << "a sanitized lfprep cannot start under a lowered address-space limit";
#else
    if (std::system("prlimit --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs prlimit (util-linux) to lower the limit";
    auto scene = makeScene("memory", "--views 17 --width 480 --height 360 --depths 12,4");
    ASSERT_FALSE(scene->files.empty());
    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = scene->views();

    TempDir reference("memory-reference");
    CommandResult full = runLfprep(reference, settings);
    ASSERT_EQ(full.exitStatus, 0) << full.output;
    std::map<std::string, std::string> expected = filesIn(reference / "out");

    long floor = startingLimit();
    int succeeded = 0, refused = 0;
    for (int threads : {1, 4}) {
        for (long limit = floor; limit <= floor + 100 * kMiB; limit += 10 * kMiB) {
            SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(limit / kMiB) + " MiB");
            TempDir work("memory-run");
            CommandResult r = runLimited(work, settings, limit, threads);
            ASSERT_NE(r.exitStatus, 124) << "no answer within two minutes:\n" << r.output;
            ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 1) << "status " << r.exitStatus << ":\n" << r.output;

            // A filter picture there is no memory for is skipped with a line
            // of its own, and the run goes on.
            std::istringstream lines(r.output);
            std::string line;
            int aboutMemory = 0;
            std::vector<std::string> skipped;
            while (std::getline(lines, line)) {
                if (line.rfind("Filter picture ", 0) == 0)
                    skipped.push_back(std::filesystem::path(line.substr(15, line.find(' ', 15) - 15)).filename());
                else if (mentionsMemory(line))
                    ++aboutMemory;
            }
            if (r.exitStatus == 1) {
                ++refused;
                EXPECT_EQ(aboutMemory, 1) << r.output;
                continue;
            }
            ++succeeded;
            EXPECT_EQ(aboutMemory, 0) << r.output;
            std::map<std::string, std::string> got = filesIn(work / "out");
            for (const auto &[name, bytes] : expected) {
                if (std::find(skipped.begin(), skipped.end(), name) != skipped.end())
                    continue;
                auto file = got.find(name);
                if (file == got.end())
                    ADD_FAILURE() << name << " missing:\n" << r.output;
                else if (file->second != bytes)
                    ADD_FAILURE() << name << " differs from the run without a limit";
            }
            EXPECT_LE(got.size(), expected.size());
        }
    }
    // The sweep reaches both sides: runs that fit and runs that do not.
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(refused, 0);
#endif
}

} // namespace
