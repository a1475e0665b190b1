// SPDX-License-Identifier: GPL-3.0-or-later
// What the GIMP 2.10 and GIMP 3 bridge tests share: the images, the host's references, processes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/deep_samples.h"

namespace veltane::gimp_test {

namespace fs = std::filesystem;

inline const cv::Rect kSelection(40, 30, 200, 150);
inline constexpr char kSettingList[] = "--settings=70,40,80,50,50,30,20";
// kSettingList with both stages.
inline constexpr char kStagesList[] = "--settings=70,40,80,50,50,30,20,1,1";

// Runs a program with some variables set ("NAME=value") or removed ("NAME"); output to a file.
inline int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const fs::path& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) {
            const auto eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The settings store of a test's folder `dir`, for GIMP's runs and the host's alike: the
// stages the user chose last (and so the dialog's) are never the machine's.
inline std::string StoreVariable(const fs::path& dir) {
    return "XDG_CONFIG_HOME=" + (dir / "config").string();
}

// gimp-console with Script-Fu `batch`, its own profile in `profile` (GIMP2_DIRECTORY or
// GIMP3_DIRECTORY as `profileVariable` names it, inside the test's folder) and the filter
// library `filter`; what it said.
// gimp-console exits 0 whatever the commands did: its output and the files tell.
inline std::string RunGimpBatch(std::vector<std::string> argv, const std::string& profileVariable,
                                const fs::path& profile, const std::vector<std::string>& batch,
                                const std::string& filter, const fs::path& log) {
    for (const std::string& b : batch) {
        argv.push_back("-b");
        argv.push_back(b);
    }
    const std::vector<std::string> env{profileVariable + "=" + profile.string(),
                                       "VELTANE_FILTER_PLUGIN=" + filter,
                                       StoreVariable(profile.parent_path()),
                                       "DISPLAY",
                                       "WAYLAND_DISPLAY",
                                       "QT_QPA_PLATFORM"};
    RunProgram(argv, env, log);
    return ReadText(log);
}

inline std::string Quote(const fs::path& p) {
    std::string quoted = p.string();
    quoted.insert(quoted.begin(), '"');
    return quoted += '"';
}

inline bool Same(const cv::Mat& a, const cv::Mat& b) {
    return !a.empty() && a.size() == b.size() && a.type() == b.type() &&
           cv::norm(a, b, cv::NORM_INF) == 0;
}

// veltane-host on `in` (in dir) with `setting` ("--auto-ok" or "--settings=...") into `out`.
inline void RunHost(const fs::path& dir, const std::string& setting, const std::string& in,
                    const std::string& out) {
    RunProgram({VELTANE_HOST_PATH, setting, VELTANE_PLUGIN_PATH, (dir / in).string(),
                (dir / out).string()},
               {"QT_QPA_PLATFORM=offscreen", StoreVariable(dir)}, dir / "host.log");
}

// The 16-bit rule's result for `deep`, from the host's 8-bit result on its reduced image.
inline cv::Mat DeepReference(const fs::path& dir, const cv::Mat& deep, const std::string& setting,
                             const std::string& name) {
    cv::Mat shallow, expected;
    MakeShallowImage(deep, shallow);
    cv::imwrite((dir / (name + "_in.png")).string(), shallow);
    RunHost(dir, setting, name + "_in.png", name + ".png");
    const cv::Mat filtered = cv::imread((dir / (name + ".png")).string(), cv::IMREAD_COLOR);
    if (!ApplyShallowCorrection(deep, filtered, expected)) expected.release();
    return expected;
}

// The test images, written into dir: plain.png, alpha.png (8-bit with alpha), crop.png (the
// selection's bounds of plain.png) and deep.png (16-bit with alpha).
struct Fixtures {
    cv::Mat source, alpha, deep;
};

inline Fixtures MakeFixtures(const fs::path& dir, const cv::Mat& source) {
    Fixtures f;
    f.source = source;
    cv::imwrite((dir / "plain.png").string(), source);
    // Alpha from 64 to 255 across: no pixel fully transparent, so the colours survive saving.
    f.alpha.create(source.size(), CV_8UC1);
    for (int x = 0; x < source.cols; ++x) f.alpha.col(x).setTo(64 + 191 * x / (source.cols - 1));
    cv::Mat bgra;
    cv::merge(std::vector<cv::Mat>{source, f.alpha}, bgra);
    cv::imwrite((dir / "alpha.png").string(), bgra);
    cv::imwrite((dir / "crop.png").string(), source(kSelection));
    // 16 bits with detail below one 8-bit level, which a pass through 8 bits would lose.
    cv::Mat offsets(source.size(), CV_32SC4), wide;
    cv::RNG(16).fill(offsets, cv::RNG::UNIFORM, -128, 129);
    bgra.convertTo(wide, CV_32SC4, kDeepLevelsPerLevel);
    cv::Mat(wide + offsets).convertTo(f.deep, CV_16UC4);  // saturates at 0 and 65535
    cv::imwrite((dir / "deep.png").string(), f.deep);
    return f;
}

}  // namespace veltane::gimp_test
