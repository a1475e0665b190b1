// SPDX-License-Identifier: GPL-3.0-or-later
// What both GIMP bridges do alike: load the filter, run it on a drawable, judge stored settings.
#include "gimp/gimp_bridge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "plugin/c_filter_host.h"

namespace veltane {

namespace {

// The environment's choice, then the library beside this executable, then the installed one.
std::string FilterPluginPath() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("VELTANE_FILTER_PLUGIN"); env && *env) return env;
    std::error_code ec;
    const fs::path beside =
        fs::read_symlink("/proc/self/exe", ec).parent_path() / "libVeltaneFilter.so";
    if (!ec && fs::exists(beside, ec)) return beside.string();
    return std::string(VELTANE_PLUGIN_DIR) + "/libVeltaneFilter.so";
}

void ShowProgress(int32_t done, int32_t total) {
    if (total > 0) gimp_progress_update(double(done) / total);
}

// Runs the filter's selectors on the area; on success the area's rgb holds the result.
Outcome FilterArea(GimpArea& area, host::RunSettings& settings) {
    CFilterHost filter;
    std::string error;
    if (!filter.Load(FilterPluginPath(), error))
        return Failed("Veltane: cannot load the filter: " + error);
    filter.SetImage(area.rgb);
    filter.record.runSettings = &settings;
    filter.record.progressProc = &ShowProgress;
    gimp_progress_init("Veltane denoising");
    const host::Result r = filter.RunFilter();
    if (r == host::userCanceledErr) return Failed({}, GIMP_PDB_CANCEL);
    if (r == host::errReportString) return Failed("Veltane: " + filter.ErrorText());
    if (r != host::noErr)
        return Failed("Veltane: the filter failed with code " + std::to_string(r));
    gimp_progress_update(1.0);
    filter.Image().copyTo(area.rgb);
    return {};
}

// Why GIMP would not take pixels written to this drawable, or empty: a group's pixels are
// made from its layers, and locked pixels (its own or an enclosing group's) stay as they are.
std::string UnwritableDrawable(DrawableRef drawable) {
    const ItemRef self = ItemOf(drawable);
    if (!IsValid(self) || !gimp_item_is_drawable(self)) return "Veltane: no drawable to filter";
    if (gimp_item_is_group(self))
        return "Veltane cannot filter a layer group: choose a layer inside it";
    for (ItemRef item = self; IsValid(item); item = gimp_item_get_parent(item))
        if (gimp_item_get_lock_content(item))
            return "Veltane cannot filter this layer: its pixels are locked";
    return {};
}

}  // namespace

host::RunSettings PresetSettings(bool showDialog) {
    host::RunSettings s{};
    s.version = host::runSettingsVersion;
    s.showDialog = showDialog;
    for (int32_t& value : s.settings) value = host::keepPresetValue;
    return s;
}

std::vector<guint8> LastValues(const host::RunSettings& s) {
    std::int32_t values[host::runSettingCount + kStageCount];
    std::copy(std::begin(s.settings), std::end(s.settings), values);
    values[host::runSettingCount] = s.guidedChroma;
    values[host::runSettingCount + 1] = s.darkBias;
    const auto* bytes = reinterpret_cast<const guint8*>(values);
    return std::vector<guint8>(bytes, bytes + sizeof values);
}

void TakeLastValues(const std::vector<guint8>& bytes, host::RunSettings& s) {
    if (bytes.empty()) return;  // no run before this one
    constexpr std::size_t kSettingsBytes = host::runSettingCount * sizeof(std::int32_t);
    std::int32_t stored[host::runSettingCount + kStageCount] = {};
    const bool sized = bytes.size() == kSettingsBytes ||
                       bytes.size() == kSettingsBytes + sizeof(std::int32_t) * kStageCount;
    if (sized) std::memcpy(stored, bytes.data(), bytes.size());
    const auto setting = [](int32_t v) {
        return v == host::keepPresetValue || v == host::autoValue || (v >= 0 && v <= 100);
    };
    const auto stage = [](int32_t v) { return v == 0 || v == 1; };
    const bool inRange = sized && std::all_of(stored, stored + host::runSettingCount, setting) &&
                         std::all_of(stored + host::runSettingCount, std::end(stored), stage);
    if (!inRange) {
        gimp_message(("Veltane: the last values GIMP holds (" + std::to_string(bytes.size()) +
                      " bytes) are not settings of this plug-in; the presets' values are used")
                         .c_str());
        return;
    }
    std::copy(stored, stored + host::runSettingCount, s.settings);
    s.guidedChroma = static_cast<uint8_t>(stored[host::runSettingCount]);
    s.darkBias = static_cast<uint8_t>(stored[host::runSettingCount + 1]);
}

Outcome TakeStages(int32_t guidedChroma, int32_t darkBias, host::RunSettings& s) {
    for (int32_t v : {guidedChroma, darkBias})
        if (v != 0 && v != 1)
            return Failed(
                "Veltane: guided-chroma and dark-bias are 0 or 1, not " + std::to_string(v),
                GIMP_PDB_CALLING_ERROR);
    s.guidedChroma = static_cast<uint8_t>(guidedChroma);
    s.darkBias = static_cast<uint8_t>(darkBias);
    return {};
}

Outcome DenoiseDrawable(ImageRef image, DrawableRef drawable, host::RunSettings& settings) {
    if (const std::string why = UnwritableDrawable(drawable); !why.empty()) return Failed(why);
    if (!gimp_drawable_is_rgb(drawable)) return Failed("Veltane filters RGB images only");

    GimpArea area;
    if (!FindArea(drawable, area)) return {};  // the selection misses this drawable: nothing to do
    ReadArea(area);
    Outcome o = FilterArea(area, settings);
    if (o.status != GIMP_PDB_SUCCESS) return o;
    gimp_image_undo_group_start(image);
    const bool written = WriteArea(area);
    gimp_image_undo_group_end(image);
    if (!written) return Failed("Veltane: GIMP did not take the filtered pixels");
    return o;
}

}  // namespace veltane
