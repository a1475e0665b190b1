// SPDX-License-Identifier: GPL-3.0-or-later
// The one symbol the plug-in exports: the host calls it once per selector.
#include "engine/processor_count.h"
#include "plugin/c_veltane_filter_app.h"
#include "plugin/host_api.h"

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* record,
                                                                  intptr_t* data, int16_t* result) {
    veltane::KeepLibraryThreadsOff();
    veltane::CVeltaneFilterApp app;
    app.PluginMain(selector, record, data, result);
}
