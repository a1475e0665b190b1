// SPDX-License-Identifier: GPL-3.0-or-later
// Quiet libraries: the tools' standard error carries their own one line per problem.
#pragma once

namespace veltane {

// Turns off OpenCV's own log and error printing for the whole process; its failures still reach
// the caller as exceptions and results, which the tools report in their own words. Call once at
// start-up, before any other OpenCV call.
void SilenceLibraryLogs();

}  // namespace veltane
