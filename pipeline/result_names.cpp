// SPDX-License-Identifier: GPL-3.0-or-later
// The names a run gives what it writes beside its input: the format table knows the extensions.
#include <string>

#include "imageio/image_formats.h"
#include "pipeline/run_settings.h"

namespace veltane {

std::string ResultFileName(const std::string& input) { return TaggedResultName(input, kResultTag); }

std::string ParamsFileName(const std::string& input) {
    return PathWithoutExtension(input) + "_params.txt";
}

}  // namespace veltane
