// lfprep when the outside world stops it: a file system that fills up under
// the run, and a SIGINT or SIGTERM while it writes. Either way every file
// under a final name is whole and no temporary file is left behind.
#include "e2e/images_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::CommandResult;
using lftest::shellQuote;
using lftest::TempDir;
using lftest::images::lfprepExe;
using lftest::images::Settings;

bool isTemporary(const std::string &name) { return name.find(".tmp") != std::string::npos; }

// Every file under dir, relative to it.
std::set<std::string> files(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory())
            names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// What a stopped run left under dir: no temporary file, and every file under
// a final name whole (a PNG that decodes; log.txt, which is always empty).
void expectOnlyWholeFiles(const fs::path &dir, const std::string &context) {
    for (const std::string &name : files(dir)) {
        EXPECT_FALSE(isTemporary(name)) << context << "\nleft behind: " << name;
        if (name.ends_with(".png")) {
            EXPECT_FALSE(lftest::loadPng(dir / name).isNull()) << context << "\nnot a whole PNG: " << name;
        } else if (!isTemporary(name)) {
            EXPECT_EQ(name, "log.txt") << context;
        }
    }
}

std::string lastLine(const std::string &text) {
    size_t start = text.size() >= 2 ? text.rfind('\n', text.size() - 2) + 1 : 0;
    std::string line = text.substr(start);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// Nine lfgen views of the given size in root/views, and a default-task run
// on them whose display rays all find a camera.
Settings nineViews(const TempDir &root, const std::string &size) {
    CommandResult made = lftest::runLfgen(root / "views", "--prefix cam_ --views 9 " + size);
    EXPECT_EQ(made.exitStatus, 0) << made.output;
    Settings settings;
    settings.prefix = (root / "views" / "cam_").string();
    settings.views = 9;
    settings.fInput = 1.0;
    settings.fovViewing = 20.0;
    settings.fViewing = 1.0;
    return settings;
}

// ---- A full file system ----------------------------------------------------

// Runs `script` in a mount namespace of its own, where MOUNT stands for a
// fresh mount point: nothing it mounts outlives it.
CommandResult inMountNamespace(const fs::path &mountPoint, const std::string &script) {
    fs::create_directories(mountPoint);
    std::string text = script;
    for (size_t at; (at = text.find("MOUNT")) != std::string::npos;)
        text.replace(at, 5, shellQuote(mountPoint.string()));
    return lftest::runCommand("unshare -m sh -c " + shellQuote(text));
}

// The run's working directory (which the default task writes into) and its
// OutPath lie on a tmpfs too small for the run. The run stops at the first
// file that does not fit, names it, and leaves every earlier file whole and
// no temporary file. The tmpfs lives only as long as its namespace, so the
// script copies what the run left to kept/ before it ends.
TEST(LfprepOutput, AFullFileSystemStopsTheRunAtTheFileThatDoesNotFit) {
    TempDir root("full");
    CommandResult probe = inMountNamespace(root / "probe", "mount -t tmpfs -o size=64k tmpfs MOUNT");
    if (probe.exitStatus != 0)
        GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of its own here (needs root or "
                        "CAP_SYS_ADMIN, and unshare): "
                     << probe.output << probe.errorOutput;

    Settings settings = nineViews(root, "--width 48 --height 32");
    ASSERT_FALSE(HasFailure());
    lftest::writeFile(root / "run.cfg", settings.text());

    struct Case {
        std::string options; // tmpfs mount options
        int threads;
    };
    // The run writes 153 files, about 600 kB in whole pages. These sizes fill
    // the disk in the views, the optimised views and the simulated views,
    // and the inode count runs out just at log.txt (the root, out/ and the
    // 25 files before it, with one thread).
    const std::vector<Case> cases = {
        {"size=40k", 1},  {"size=40k", 4},  {"size=100k", 1},      {"size=100k", 4},
        {"size=300k", 1}, {"size=300k", 4}, {"nr_inodes=27", 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        std::string context = c.options + ", --threads " + std::to_string(c.threads);
        fs::path kept = root / ("kept" + std::to_string(i));
        fs::create_directories(kept);
        CommandResult run = inMountNamespace(
            root / "disk", "mount -t tmpfs -o " + c.options + " tmpfs MOUNT && cd MOUNT && mkdir out && " +
                               shellQuote(lfprepExe()) + " --threads " + std::to_string(c.threads) + " " +
                               shellQuote((root / "run.cfg").string()) + "; echo \"status $?\"; cp -a . " +
                               shellQuote(kept.string()));
        context += "\nstdout:\n" + run.output;
        ASSERT_EQ(run.exitStatus, 0) << context << run.errorOutput;
        std::string output = run.output;
        EXPECT_EQ(lastLine(output), "status 1") << context;
        output.erase(output.size() - lastLine(output).size() - 1);

        // One message, the last line, naming a file of the run that is not there.
        std::string message = lastLine(output);
        EXPECT_EQ(output.find("Could not write"), output.size() - message.size() - 1) << context;
        std::string named;
        for (const std::string prefix : {"Could not write image ", "Could not write "})
            if (named.empty() && message.rfind(prefix, 0) == 0)
                named = message.substr(prefix.size(), message.find(' ', prefix.size()) - prefix.size());
        ASSERT_FALSE(named.empty()) << context;
        EXPECT_FALSE(fs::exists(kept / named)) << context;
        // With writer threads, which file meets the full disk varies a little.
        if (c.options == "nr_inodes=27") {
            EXPECT_EQ(message, "Could not write log.txt in the working directory") << context;
        } else if (c.threads == 1) {
            EXPECT_EQ(named.rfind("out/", 0), 0u) << context << "\nthe outputs in OutPath fill the disk";
        }
        expectOnlyWholeFiles(kept, context);
    }
}

// ---- Signals ---------------------------------------------------------------

// Files created, removed and renamed away in a few folders, as inotify tells.
class FolderWatch {
  public:
    explicit FolderWatch(const std::vector<fs::path> &dirs) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const fs::path &dir : dirs)
            inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM);
    }
    ~FolderWatch() { close(fd); }
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    bool ok() const { return fd >= 0; }

    // Waits at most timeoutMs for events and counts them.
    void read(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return;
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            for (char *at = buffer; at < buffer + n;) {
                auto *event = reinterpret_cast<inotify_event *>(at);
                if (event->len > 0 && isTemporary(event->name)) {
                    if (event->mask & IN_CREATE)
                        ++temporariesCreated;
                    if (event->mask & IN_DELETE)
                        ++temporariesRemoved;
                }
                at += sizeof(inotify_event) + event->len;
            }
    }

    int temporariesCreated = 0;
    int temporariesRemoved = 0; // removed, not renamed to their final names

  private:
    int fd;
};

// lfprep in cwd on ../run.cfg, its standard output to ../stdout, with the
// default actions of SIGINT and SIGTERM whatever this process has.
pid_t startLfprep(const fs::path &cwd) {
    pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        int out = open((cwd / ".." / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(cwd.c_str()) != 0 || out < 0 || dup2(out, 1) < 0)
            _exit(127);
        std::string exe = lfprepExe();
        execl(exe.c_str(), exe.c_str(), "../run.cfg", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// A signal that arrives while lfprep writes ends it by that signal (status
// 128 + n in a shell). The files it finished stay, whole; the temporary files
// it was writing are removed. The signal is sent as soon as the run has
// created a given number of temporary files, so that it lands while writes
// are under way; the watch also sees whether any temporary file was removed
// rather than renamed, which shows that the signal caught writes halfway.
TEST(LfprepSignals, AnInterruptedRunEndsByTheSignalAndLeavesNoTemporaryFile) {
    TempDir root("signals");
    // Views large enough that each file takes a while to encode and write.
    Settings settings = nineViews(root, "--width 640 --height 400");
    ASSERT_FALSE(HasFailure());

    int caughtHalfway = 0;
    for (int signal : {SIGTERM, SIGINT}) {
        for (int after : {1, 8, 40, 120}) {
            std::string context = std::string(strsignal(signal)) + " after " + std::to_string(after) +
                                  " temporary files";
            TempDir work("signals-run");
            fs::path cwd = work / "run";
            fs::create_directories(cwd / "out");
            lftest::writeFile(work / "run.cfg", settings.text());
            FolderWatch watch({cwd, cwd / "out"});
            ASSERT_TRUE(watch.ok());

            pid_t pid = startLfprep(cwd);
            ASSERT_GT(pid, 0);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            int status = 0;
            bool signalled = false, ended = false;
            while (!ended && std::chrono::steady_clock::now() < deadline) {
                watch.read(10);
                if (!signalled && watch.temporariesCreated >= after) {
                    kill(pid, signal);
                    signalled = true;
                }
                ended = waitpid(pid, &status, WNOHANG) == pid;
            }
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << context << ": lfprep did not end";
            }
            watch.read(0);
            context += "\nstdout:\n" + lftest::readFile(work / "stdout");
            if (!signalled) {
                // The run ended before it wrote that many files: nothing to interrupt.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << context;
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(status)) << context << "\nstatus " << status;
            EXPECT_EQ(WTERMSIG(status), signal) << context;
            expectOnlyWholeFiles(cwd, context);
            caughtHalfway += watch.temporariesRemoved > 0;
        }
    }
    EXPECT_GT(caughtHalfway, 0) << "no signal landed while a file was being written";
}

} // namespace
