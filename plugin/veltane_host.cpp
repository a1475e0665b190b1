// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-host: runs a filter plug-in on an image file, or prints a plug-in's property list.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <QtGlobal>
#include <opencv2/imgproc.hpp>

#include "engine/library_logs.h"
#include "engine/processor_count.h"
#include "engine/printable_text.h"
#include "imageio/image_file.h"
#include "plugin/c_filter_host.h"
#include "plugin/c_modal_driver.h"
#include "plugin/pipl.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;
constexpr int kExitCancelled = 3;

// One line on stderr; names and the plug-in's text escaped, so that they cannot drive the terminal.
void Say(const std::string& text) {
    std::fprintf(stderr, "veltane-host: %s\n", veltane::PrintableText(text).c_str());
}

// Qt's remarks (the runtime folder, the offscreen platform's window hints) are no problem of the
// run; only what Qt reports as critical gets a line.
void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) Say("Qt: " + text.toStdString());
}

int Usage() {
    std::fputs(
        "usage: veltane-host [--auto-ok | --cancel] [--about] [PLUGIN] INPUT OUTPUT\n"
        "       veltane-host --settings=L,C,O,S,H,R,D[,G,K] [PLUGIN] INPUT OUTPUT\n"
        "       veltane-host --pipl [PLUGIN]\n"
        "       veltane-host --version\n"
        "Without PLUGIN: " VELTANE_PLUGIN_FILE " beside veltane-host, else in " VELTANE_PLUGIN_DIR
        "\n",
        stderr);
    return kExitUsage;
}

// The build tree keeps the plug-in beside the host; an installed host finds it in the library folder.
std::string DefaultPlugin() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path() / VELTANE_PLUGIN_FILE;
        if (fs::exists(beside, ec)) return beside.string();
    }
    return (fs::path(VELTANE_PLUGIN_DIR) / VELTANE_PLUGIN_FILE).string();
}

int DumpPiPL(const std::string& plugin) {
    std::vector<unsigned char> bytes;
    std::string error;
    veltane::PiPL list;
    if (!veltane::ReadElfSection(plugin, veltane::kPiPLSection, bytes, error) ||
        !veltane::ParsePiPL(bytes.data(), bytes.size(), list, error)) {
        Say(error);
        return kExitFailed;
    }
    std::fputs(veltane::DescribePiPL(list).c_str(), stdout);
    std::printf("%zu bytes:", bytes.size());
    for (unsigned char c : bytes) std::printf(" %02x", c);
    std::printf("\n");
    return kExitOk;
}

// Seven integers separated by commas, or nine: then G and K, 0 or 1, turn the stages on. The
// plug-in checks the seven's range. False with the reason.
bool ParseSettings(const std::string& list, veltane::host::RunSettings& s, std::string& error) {
    s.version = veltane::host::runSettingsVersion;
    s.showDialog = 0;
    std::vector<int32_t> values;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, end - at);
        char* stop = nullptr;
        errno = 0;
        const long value = std::strtol(item.c_str(), &stop, 10);
        if (item.empty() || *stop || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
            error = "--settings: \"" + item + "\" is not an integer";
            return false;
        }
        values.push_back(static_cast<int32_t>(value));
        at = end + 1;
    }
    constexpr int n = veltane::host::runSettingCount;
    if (values.size() != n && values.size() != n + 2) {
        error = "--settings: expected 7 values (L,C,O,S,H,R,D) or 9 (and G,K), not " +
                std::to_string(values.size());
        return false;
    }
    std::copy_n(values.begin(), n, s.settings);
    if (values.size() == n) return true;  // the stages stay off
    for (int i = n; i < n + 2; ++i) {
        if (values[i] != 0 && values[i] != 1) {
            error = std::string("--settings: ") + (i == n ? "G" : "K") + " (the " +
                    (i == n ? "guided-chroma" : "dark-bias") + " stage) is 0 or 1, not " +
                    std::to_string(values[i]);
            return false;
        }
    }
    s.guidedChroma = static_cast<uint8_t>(values[n]);
    s.darkBias = static_cast<uint8_t>(values[n + 1]);
    return true;
}

int NoMemory() {
    Say("not enough memory for this image; nothing written");
    return kExitFailed;
}

// Reads the input, runs the plug-in on it and writes the result: an exit status.
int FilterFile(const std::string& plugin, const std::string& input, const std::string& output,
               bool about, bool automate, veltane::CModalDriver::Action action,
               veltane::host::RunSettings* settings) {
    // The program's reader and writer: the same refusals, and the input's metadata carried.
    veltane::ImageMetadata metadata;
    cv::Mat bgr;
    std::string error;
    std::vector<std::string> notices;
    if (veltane::Failure why; !veltane::LoadImageFile(metadata, bgr, input, &why, &notices)) {
        Say("cannot read image " + input + ": " + why.text);
        return kExitFailed;
    }
    for (const std::string& notice : notices) Say(input + ": " + notice);
    veltane::CFilterHost host;
    if (!host.Load(plugin, error)) {
        Say(error);
        return kExitFailed;
    }
    // This host has no Qt application of its own: the plug-in makes one for each call.
    if (automate) veltane::CModalDriver::ArmForPluginApplications(action);

    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    host.SetImage(rgb);
    if (settings) host.record.runSettings = settings;
    if (about) {
        const veltane::host::Result r = host.Call(veltane::host::filterSelectorAbout);
        if (r != veltane::host::noErr) {
            Say("About failed with " + std::to_string(r));
            return kExitFailed;
        }
    }
    const veltane::host::Result r = host.RunFilter();
    if (r == veltane::host::userCanceledErr) {
        Say("cancelled, nothing written");
        return kExitCancelled;
    }
    if (r == veltane::host::memFullErr) return NoMemory();
    if (r != veltane::host::noErr) {
        Say("the filter failed with " + std::to_string(r) +
            (r == veltane::host::errReportString ? ": " : "") + host.ErrorText());
        return kExitFailed;
    }
    cv::cvtColor(host.Image(), bgr, cv::COLOR_RGB2BGR);
    std::vector<std::string> warnings;
    if (veltane::Failure why;
        !veltane::SaveImageFile(metadata, bgr, output, 100, &why, &warnings)) {
        Say("cannot write " + output + ": " + why.text);
        return kExitFailed;
    }
    for (const std::string& warning : warnings) Say(output + ": " + warning);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    veltane::SilenceLibraryLogs();
    veltane::KeepLibraryThreadsOff();
    qInstallMessageHandler(QtMessage);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("veltane-host %s\n", VELTANE_VERSION);
        return kExitOk;
    }
    if (!args.empty() && args[0] == "--pipl" && args.size() <= 2)
        return DumpPiPL(args.size() == 2 ? args[1] : DefaultPlugin());

    bool about = false, automate = false;
    veltane::host::RunSettings settings{};
    bool withSettings = false;
    auto action = veltane::CModalDriver::Action::Accept;
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (a == "--auto-ok" || a == "--cancel") {
            if (automate) return Usage();
            automate = true;
            action = a == "--cancel" ? veltane::CModalDriver::Action::Cancel
                                     : veltane::CModalDriver::Action::Accept;
        } else if (a.rfind("--settings=", 0) == 0) {
            if (withSettings) return Usage();
            if (std::string error; !ParseSettings(a.substr(11), settings, error)) {
                Say(error);
                return Usage();
            }
            withSettings = true;
        } else if (a == "--about") {
            about = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() == 2) files.insert(files.begin(), DefaultPlugin());
    if (files.size() != 3 || (withSettings && (automate || about))) return Usage();
    const std::string& plugin = files[0];
    const std::string& input = files[1];
    const std::string& output = files[2];

    // A host's own copies can run out of memory too, and OpenCV's thread pool (TBB) can fail to
    // start a thread: that fails the run, it never aborts it.
    try {
        return FilterFile(plugin, input, output, about, automate, action,
                          withSettings ? &settings : nullptr);
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) throw;
    } catch (const std::runtime_error& e) {
        if (std::strstr(e.what(), "pthread_create") == nullptr) throw;
    }
    return NoMemory();
}
