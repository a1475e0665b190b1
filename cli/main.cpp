// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-cli entry point.
#include "cli/cli_tool.h"

int main(int argc, char** argv) { return veltane::RunCli(argc, argv); }
