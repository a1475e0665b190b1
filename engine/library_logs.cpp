// SPDX-License-Identifier: GPL-3.0-or-later
// OpenCV's log and error printing turned off.
#include "engine/library_logs.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

namespace veltane {
namespace {

// OPENCV_DUMP_ERRORS would otherwise print every error before it is thrown.
int IgnoreError(int, const char*, const char*, const char*, int, void*) { return 0; }

}  // namespace

void SilenceLibraryLogs() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::redirectError(IgnoreError);
}

}  // namespace veltane
