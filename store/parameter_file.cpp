// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/parameter_file.h"

#include "store/file_writer.h"

namespace veltane {

bool ReadParameterFile(NoiseParams& params, const std::string& path,
                       ParameterFileReading* reading) {
    std::string text, error;
    if (!ReadBoundedFile(path, kMaxParameterFileBytes, ReadableKinds::RegularOrPipe, text, error)) {
        if (reading) {
            *reading = ParameterFileReading{};
            reading->error = error;
        }
        return false;
    }
    params.ReadParameterText(text, reading);
    return true;
}

bool WriteParameterFile(const NoiseParams& params, const std::string& path, std::string* reason) {
    return WriteFileAtomically(path, params.ParameterFileText(), reason);
}

}  // namespace veltane
