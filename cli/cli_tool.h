// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-cli: noise estimation, parameter files and whole-image denoising from a terminal.
#pragma once

#include <string>
#include <vector>

#include "pipeline/run_settings.h"

namespace veltane {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;        // bad options or arguments; nothing was processed
constexpr int kExitInputFailed = 2;  // some image failed; the others were processed

// The whole tool; returns the exit status.
int RunCli(int argc, char** argv);

}  // namespace veltane
