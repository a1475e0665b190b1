// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-cli entry point.
#include "cli/cli_tool.h"
#include "engine/library_logs.h"
#include "engine/processor_count.h"

int main(int argc, char** argv) {
    veltane::SilenceLibraryLogs();
    veltane::KeepLibraryThreadsOff();
    return veltane::RunCli(argc, argv);
}
