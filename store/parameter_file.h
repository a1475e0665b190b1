// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter file on disk: the 1052 numbers of a noise profile (the text is the profile's own,
// engine/noise_params.h).
#pragma once

#include <string>

#include "engine/noise_params.h"

namespace veltane {

// Reads the file once into memory (regular files and pipes, at most kMaxParameterFileBytes,
// never blocking on a FIFO without a writer) and takes its values in order: the first token that
// does not convert ends the reading, and everything after it keeps its value, as does everything
// past the end of a short file. `reading` (optional) says how many values were taken and where
// reading stopped. false only when the file could not be read.
bool ReadParameterFile(NoiseParams& params, const std::string& path,
                       ParameterFileReading* reading = nullptr);

// Writes the 1052 numbers so that ReadParameterFile reads back every double bit for bit.
// Replaces an existing file only once the new one is complete. `reason` (optional) says why it
// failed.
bool WriteParameterFile(const NoiseParams& params, const std::string& path,
                        std::string* reason = nullptr);

}  // namespace veltane
