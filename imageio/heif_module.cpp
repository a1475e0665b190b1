// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF/AVIF codec as a module loaded on first use: libheif brings the HEVC and AV1 codec
// libraries, whose loading would otherwise cost every start-up of every tool.
#include "imageio/heif_module.h"

extern "C" __attribute__((visibility("default"))) const veltane::HeifEntryPoints*
veltane_heif_entry_points() {
    static const veltane::HeifEntryPoints points{
        veltane::kHeifModuleVersion, veltane::DecodeHeif,     veltane::ReadHeifMetadata,
        veltane::EncodeAvif,         veltane::ReadHeifColour, veltane::EncodeAvifStating};
    return &points;
}
