// SPDX-License-Identifier: GPL-3.0-or-later
// Connects to the X display or Wayland socket once and lets go, through the client libraries
// Qt's own platform plug-ins load, so the plug-in links against neither.
#include "plugin/display_probe.h"

#include <dlfcn.h>

#include <cstdlib>

namespace veltane {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Without the client library Qt's matching platform cannot load either.
bool XDisplayReachable() {
    void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool reached = true;
    if (connect && hasError && disconnect) {
        void* c = connect(nullptr, nullptr);
        reached = c && hasError(c) == 0;
        if (c) disconnect(c);  // an error connection is freed the same way
    }
    dlclose(lib);
    return reached;
}

bool WaylandReachable() {
    void* lib = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "wl_display_disconnect"));
    bool reached = true;
    if (connect && disconnect) {
        void* d = connect(nullptr);
        reached = d != nullptr;
        if (d) disconnect(d);
    }
    dlclose(lib);
    return reached;
}

}  // namespace

bool DisplayReachable() {
    if (Set("QT_QPA_PLATFORM")) return true;
    if (Set("DISPLAY") && XDisplayReachable()) return true;
    return Set("WAYLAND_DISPLAY") && WaylandReachable();
}

}  // namespace veltane
