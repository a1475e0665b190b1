// SPDX-License-Identifier: GPL-3.0-or-later
// The filter plug-in's selectors: parameter handle, host exchange, estimation, preview, filtering.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "plugin/host_api.h"

namespace veltane {

class CWholeImageFilter;

struct PluginOptions {
    int processorCount = 0;  // 0: what the system reports
    // Called after the preview dialog closed and before the workers are stopped (tests).
    std::function<void(const CWholeImageFilter&)> afterDialog;
};

// Errors thrown inside a call and turned into result codes at its end.
struct TextError {
    std::string text;
};
struct NumericError {
    host::Result code;
};

// The module's application object: handles one call of PluginMain.
class CVeltaneFilterApp {
public:
    explicit CVeltaneFilterApp(PluginOptions options = {});

    // Dispatches on the selector and catches every error; writes result only on failure.
    void PluginMain(int16_t selector, void* record, intptr_t* data, int16_t* result);

private:
    void About();
    void Parameters();
    void Prepare();
    void Start();
    cv::Size RequestWholeArea();
    void Continue();
    void CheckRunSettings(const host::RunSettings& wanted) const;
    void FilterWithoutDialog(cv::Mat& source, cv::Mat& destination, host::RunSettings& wanted);
    void ReportProgress(int percent);
    void UnlockParameterHandle();
    void ReportText(const std::string& text, int16_t* result);

    PluginOptions m_options;
    host::FilterRecord* m_record = nullptr;
    intptr_t* m_data = nullptr;
};

// Processors the plug-in may use, 1..32.
int PluginThreadCount(int processorCount);
// Swaps the first and third channel of an 8-bit 3-channel image in place, copying nothing.
void SwapRedBlue(cv::Mat& image);
// The preset library: next to the host's executable, or in the user's data directory when
// that directory is not writable.
std::string PluginPresetLibraryPath();

}  // namespace veltane
