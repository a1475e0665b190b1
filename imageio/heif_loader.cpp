// SPDX-License-Identifier: GPL-3.0-or-later
// DecodeHeif, ReadHeifMetadata, EncodeAvif and their colour-box variants for the tools: the
// module that holds them is loaded on the first HEIF or AVIF file, so that no other run pays for
// libheif's codec libraries.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "store/preset_library.h"
#include "imageio/heif_module.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

// The file that holds this code: the executable, or a library such as the Python module.
fs::path OwnFile() {
    Dl_info info{};
    std::error_code ec;
    if (::dladdr(reinterpret_cast<void*>(&OwnFile), &info) && info.dli_fname &&
        info.dli_fname[0] == '/')
        return fs::canonical(info.dli_fname, ec);
    return fs::read_symlink("/proc/self/exe", ec);
}

// An installed program loads only the installed module; a build-tree one the module built
// beside it.
fs::path ModulePath() {
    const fs::path own = OwnFile();
    if (own.empty() || IsInstalledFolder(own.parent_path().string()))
        return VELTANE_HEIF_MODULE_INSTALLED;
    return VELTANE_HEIF_MODULE_BUILT;
}

struct Loaded {
    const HeifEntryPoints* points = nullptr;
    std::string why;
};

const Loaded& Module() {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        const fs::path path = ModulePath();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            loaded.why =
                "HEIF and AVIF support is not available (" + path.string() + " cannot be loaded)";
            return;
        }
        using Entry = const HeifEntryPoints* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "veltane_heif_entry_points"));
        const HeifEntryPoints* points = entry ? entry() : nullptr;
        if (!points || points->version != kHeifModuleVersion) {
            loaded.why = "HEIF and AVIF support is not available (" + path.string() +
                         " is of another version)";
            return;
        }
        loaded.points = points;  // never unloaded: images it allocated may outlive any caller
    });
    return loaded;
}

}  // namespace

bool DecodeHeif(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                DecodedImage& image, Failure& why) {
    const Loaded& m = Module();
    if (!m.points) return Fail(&why, FailureKind::Unsupported, m.why);
    return m.points->decode(data, size, options, image, why);
}

bool ReadHeifMetadata(const unsigned char* data, std::size_t size, RawMetadata& metadata,
                      std::string& reason) {
    const Loaded& m = Module();
    if (!m.points) return reason = m.why, false;
    return m.points->readMetadata(data, size, metadata, reason);
}

bool EncodeAvif(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why) {
    const Loaded& m = Module();
    if (!m.points) return Fail(&why, FailureKind::Unsupported, m.why);
    return m.points->encodeAvif(image, options, file, why);
}

bool ReadHeifColour(const unsigned char* data, std::size_t size, std::optional<ColourCodes>& codes,
                    std::string& reason) {
    const Loaded& m = Module();
    if (!m.points) return reason = m.why, false;
    return m.points->readColour(data, size, codes, reason);
}

bool EncodeAvifStating(const cv::Mat& image, const EncodeOptions& options, const ColourCodes* nclx,
                       std::vector<unsigned char>& file, Failure& why) {
    const Loaded& m = Module();
    if (!m.points) return Fail(&why, FailureKind::Unsupported, m.why);
    return m.points->encodeAvifStating(image, options, nclx, file, why);
}

}  // namespace veltane
