// The real lfprep run from the outside, for the end-to-end tests of its
// command line, messages and warnings: a configuration built entry by entry,
// and a workspace in which each run has a working directory of its own (the
// default task writes fixed names there) holding the output folder out/,
// with the views beside it in ../views.
#pragma once

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lftest::cli {

namespace fs = std::filesystem;

// A configuration file as its entries, in file order.
class Config {
  public:
    Config &set(const std::string &key, const std::string &value) {
        for (auto &entry : entries)
            if (entry.first == key) {
                entry.second = value;
                return *this;
            }
        entries.emplace_back(key, value);
        return *this;
    }
    Config &erase(const std::string &key) {
        std::erase_if(entries, [&](const auto &entry) { return entry.first == key; });
        return *this;
    }
    std::string text(const std::string &lineEnd = "\n") const {
        std::string text;
        for (const auto &[key, value] : entries)
            text += key + " " + value + lineEnd;
        return text;
    }

  private:
    std::vector<std::pair<std::string, std::string>> entries;
};

// Nine views of 48 x 32, four display views; every display ray finds a
// camera, and with the prefilter widened to the cameras' spacing (at the
// compression scales 1 and 0.5) every ray has support, so views are not
// black for want of either.
inline Config baseConfig() {
    return Config()
        .set("ImageStack", "../views/cam_ 9 1 0 1.0 0 3")
        .set("fovInput", "30")
        .set("fInput", "1.0")
        .set("nOptimizedViews", "4")
        .set("fovPhysDisplay", "8")
        .set("fovViewing", "20")
        .set("fViewing", "1.0")
        .set("compressDepth", "1 1.0")
        .set("WideApertureFilter", "1 0 0 1 0.2")
        .set("ChaiFilter", "1 0 0 1 0.1")
        .set("UseFilter", "display_prefilter")
        .set("prefilterScaleV", "10.1")
        .set("OutPath", "out");
}

// Every entry under dir, relative to it; folders end in "/".
inline std::set<std::string> entries(const fs::path &dir) {
    std::set<std::string> names;
    if (!fs::exists(dir))
        return names;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string() + (entry.is_directory() ? "/" : ""));
    return names;
}

struct Outcome {
    CommandResult result;
    fs::path cwd, out;

    std::set<std::string> outFiles() const { return entries(out); }
    // What the run wrote into its working directory itself, out/ aside.
    std::set<std::string> workingFiles() const {
        std::set<std::string> names;
        for (const std::string &name : entries(cwd))
            if (name.rfind("out/", 0) != 0)
                names.insert(name);
        return names;
    }
};

inline std::string describe(const Outcome &run) { return "stdout:\n" + run.result.output; }

class Workspace {
  public:
    Workspace() : root("cli") {}

    fs::path path() const { return root.path(); }
    fs::path views() const { return root / "views"; }
    fs::path view(int number) const { return lftest::viewFile(views(), "cam_", number); }

    // lfgen's layered scene as views/cam_000.png ...
    void makeViews(const std::string &arguments = "--views 9 --width 48 --height 32") {
        CommandResult made = lftest::runLfgen(views(), "--prefix cam_ " + arguments);
        ASSERT_EQ(made.exitStatus, 0) << made.output;
    }

    // lfprep in the working directory `name`/ (with an empty out/ in it),
    // the configuration written to ../`name`.cfg; %c in `arguments` stands
    // for the configuration's path. `environment` prefixes the command.
    Outcome runWith(const std::string &name, const Config &config, std::string arguments,
                    const std::string &lineEnd = "\n", const std::string &environment = "") {
        return runText(name, config.text(lineEnd), arguments, environment);
    }
    // The same with the configuration file's text given byte for byte.
    Outcome runText(const std::string &name, const std::string &text, std::string arguments,
                    const std::string &environment = "") {
        Outcome run;
        run.cwd = root / name;
        run.out = run.cwd / "out";
        fs::create_directories(run.out);
        lftest::writeFile(root / (name + ".cfg"), text);
        for (size_t at; (at = arguments.find("%c")) != std::string::npos;)
            arguments.replace(at, 2, "../" + name + ".cfg");
        run.result = lftest::takeSummaries(lftest::runCommand("cd " + shellQuote(run.cwd.string()) + " && " +
                                                              environment + shellQuote(LFPREP_EXE) + " " +
                                                              arguments));
        EXPECT_EQ(run.result.errorOutput, "") << "standard error of run " << name;
        return run;
    }
    Outcome run(const std::string &name, const Config &config, const std::string &options = "") {
        return runWith(name, config, options + " %c");
    }

  private:
    lftest::TempDir root;
};

// The standard output of a run that succeeds: one announcement and its view
// lines per compression scale, then an empty line.
inline std::string progress(const std::vector<std::pair<std::string, int>> &passes) {
    std::string text = "Loading image stack...done.\n";
    for (const auto &[scale, views] : passes) {
        text += "Processing depth compression scale " + scale + "\n";
        for (int j = 0; j < views; ++j)
            text += "View " + std::to_string(j) + " of " + std::to_string(views) + "\n";
    }
    return text + "\n";
}

inline std::set<std::string> numbered(const std::string &prefix, int count) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i)
        names.insert(lftest::viewFile("", prefix, i).string());
    return names;
}

inline std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string> &b) {
    a.insert(b.begin(), b.end());
    return a;
}

const std::set<std::string> kInputEPIs = {"EPI_InputViews_bottom.png", "EPI_InputViews_bottom_2.png",
                                          "EPI_InputViews_middle.png", "EPI_InputViews_top.png"};
const std::set<std::string> kFilterFiles = {"EPI_InputViews_middle_filtered.png",
                                            "gaussian.png",
                                            "gaussianSheared.png",
                                            "gaussian_chai.png",
                                            "gaussian_stewart.png",
                                            "gaussian_wideaperture.png"};
const std::set<std::string> kDisplayWorkingFiles = {
    "EPI_bottom.png",         "EPI_middle.png",      "EPI_top.png", "EPI_display_bottom.png",
    "EPI_display_middle.png", "EPI_display_top.png", "log.txt"};

inline void expectNothingWritten(const Outcome &run, const std::string &context) {
    EXPECT_EQ(run.outFiles(), std::set<std::string>()) << context;
    EXPECT_EQ(run.workingFiles(), std::set<std::string>()) << context;
}

} // namespace lftest::cli
