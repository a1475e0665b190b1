// SPDX-License-Identifier: GPL-3.0-or-later
// What the filter plug-in and a host exchange: record, rectangles, handles, selectors, results.
// Only the parts the plug-in uses are here; hosts and plug-in are built from this one header.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

namespace veltane::host {

using Result = int16_t;  // 0 is no error

constexpr int16_t filterSelectorAbout = 0;
constexpr int16_t filterSelectorParameters = 1;
constexpr int16_t filterSelectorPrepare = 2;
constexpr int16_t filterSelectorStart = 3;
constexpr int16_t filterSelectorContinue = 4;
constexpr int16_t filterSelectorFinish = 5;

constexpr Result noErr = 0;
constexpr Result userCanceledErr = -128;
constexpr Result memFullErr = -108;
constexpr Result errReportString = -30904;  // the host shows the text behind errorString

// Image rectangle in host pixel coordinates, right and bottom exclusive.
struct VRect {
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
};

// A relocatable block: a pointer to the master pointer, as hosts hand them out.
using Handle = char**;

using NewHandleProc = Handle (*)(int32_t size);
using DisposeHandleProc = void (*)(Handle h);
using GetHandleSizeProc = int32_t (*)(Handle h);
using SetHandleSizeProc = Result (*)(Handle h, int32_t newSize);
// moveHigh: a hint that the block will stay locked for a while.
using LockHandleProc = char* (*)(Handle h, uint8_t moveHigh);
using UnlockHandleProc = void (*)(Handle h);

struct HandleProcs {
    int16_t handleProcsVersion;
    int16_t numHandleProcs;
    NewHandleProc newProc;
    DisposeHandleProc disposeProc;
    GetHandleSizeProc getSizeProc;
    SetHandleSizeProc setSizeProc;
    LockHandleProc lockProc;
    UnlockHandleProc unlockProc;
};

// Asks the host to fill inData/outData for the rectangles and planes just requested.
using AdvanceStateProc = Result (*)();
using TestAbortProc = uint8_t (*)();
using ProgressProc = void (*)(int32_t done, int32_t total);

// A length-prefixed text: one length byte, then up to 255 characters.
using Str255 = unsigned char[256];

// Our hosts' addition: run settings given by the host instead of, or as well as, the dialog.
// A host that leaves FilterRecord::runSettings null gets the plug-in's plain behaviour.
// Version 2 added the stages at the end; a version 1 record (which ends before them) is still
// taken, with the stages off.
constexpr int16_t runSettingsVersion = 2;
constexpr int16_t runSettingsFirstVersion = 1;
constexpr int runSettingCount = 7;  // lumaAmount .. detailBoost, in the preset order
constexpr int32_t keepPresetValue = -1;
constexpr int32_t autoValue = -2;  // the value Auto chooses for the image being filtered

struct RunSettings {
    int16_t version;     // runSettingsVersion
    uint8_t showDialog;  // 0: filter at once with `settings`; needs no display
    // In (without the dialog): 0..100, keepPresetValue for the first preset's value, or
    // autoValue for Auto's.
    // Out, after a run that succeeded: the settings the area was filtered with.
    int32_t settings[runSettingCount];
    // From version 2. In (without the dialog): 0 or 1, the stages after the engine (the chroma
    // through a guided filter, the darks' clipping bias). Out: the stages the run applied.
    uint8_t guidedChroma;
    uint8_t darkBias;
};
// Where a version 1 record ends: the fields before it keep their places.
constexpr std::size_t runSettingsVersion1Size = offsetof(RunSettings, guidedChroma);
static_assert(runSettingsVersion1Size == 32);

// Selector 0 gets this instead of a FilterRecord; it carries no handle suite.
struct AboutRecord {
    void* platformData;
};

struct FilterRecord {
    // Read by the plug-in.
    int16_t planes;  // interleaved 8-bit planes per pixel
    int16_t depth;   // bits per plane: 8 or 16
    int16_t imageMode;
    VRect filterRect;
    int32_t inputRate;  // 16.16 fixed point
    void* inData;
    void* outData;
    int32_t inRowBytes;  // row strides of inData and outData, set by advanceState
    int32_t outRowBytes;
    HandleProcs* handleProcs;
    AdvanceStateProc advanceState;
    Str255* errorString;  // may be null
    Handle parameters;
    TestAbortProc abortProc;
    ProgressProc progressProc;

    // Written by the plug-in before advanceState.
    VRect inRect;
    VRect outRect;
    VRect maskRect;
    int16_t inLoPlane;
    int16_t inHiPlane;
    int16_t outLoPlane;
    int16_t outHiPlane;
    int32_t maskRate;
    int16_t inputPadding;  // 255: no padding wanted outside the image
    int16_t outputPadding;
    int16_t maskPadding;

    // Read by the plug-in when not null. A host that gives it also gets progressProc calls
    // while the whole area is filtered, and without the dialog abortProc is polled.
    RunSettings* runSettings;
};

// The plug-in's entry point, exported by name.
using PluginMainProc = void (*)(int16_t selector, void* record, intptr_t* data, int16_t* result);

}  // namespace veltane::host

}  // extern "C"
