// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's selectors with record fields from the fuzzer: planes, depth, filter area, row
// strides, missing buffers, handles and error texts. The fuzzer plays an honest host: it
// hands over buffers of the size it announces, so the plug-in alone decides what to accept.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QApplication>

#include "plugin/c_modal_driver.h"
#include "plugin/c_veltane_filter_app.h"
#include "plugin/host_api.h"
#include "fuzz/fuzz_support.h"

using namespace veltane;
using namespace veltane::host;

namespace {

// Largest area the host agrees to hand over: bigger requests get an advanceState error.
constexpr int64_t kMaxHostPixels = 96 * 96;

struct Reader {
    const uint8_t* p;
    size_t n;
    template <class T>
    T Take() {
        T v{};
        const size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

struct HostState {
    FilterRecord record{};
    HandleProcs procs{};
    Str255 errorText{};
    std::vector<uint8_t> in, out;
    int32_t rowPadIn = 0, rowPadOut = 0;
    bool failAdvance = false, withholdIn = false, withholdOut = false;
    bool failNew = false, failLock = false;
    int16_t imagePlanes = 3;
};
HostState* g_host = nullptr;

// Handles: a 4-byte block behind a master pointer.
Handle NewHandle(int32_t size) {
    if (g_host->failNew || size < 0 || size > 4096) return nullptr;
    auto* master = new char*(static_cast<char*>(std::calloc(1, size_t(size) + 1)));
    return master;
}
void DisposeHandle(Handle h) {
    if (!h) return;
    std::free(*h);
    delete h;
}
int32_t GetHandleSize(Handle) { return 4; }
Result SetHandleSize(Handle, int32_t) { return -1; }
char* LockHandle(Handle h, uint8_t) { return g_host->failLock || !h ? nullptr : *h; }
void UnlockHandle(Handle) {}

uint8_t InputByte(size_t i) { return uint8_t(i * 37 + (i >> 7)); }

Result AdvanceState() {
    FilterRecord& r = g_host->record;
    if (g_host->failAdvance) return -1;
    const int64_t w = int64_t(r.inRect.right) - r.inRect.left;
    const int64_t h = int64_t(r.inRect.bottom) - r.inRect.top;
    const int64_t planes = int64_t(r.inHiPlane) - r.inLoPlane + 1;
    if (w <= 0 || h <= 0 || planes <= 0 || planes > 8 || w * h > kMaxHostPixels) return -1;
    const int64_t need = w * planes;
    r.inRowBytes = int32_t(need + g_host->rowPadIn);
    r.outRowBytes = int32_t(need + g_host->rowPadOut);
    // Every announced byte exists, and so does every byte of the plain layout.
    const int64_t inRow = std::max<int64_t>(need, r.inRowBytes);
    const int64_t outRow = std::max<int64_t>(need, r.outRowBytes);
    g_host->in.assign(size_t(inRow * h), 0);
    g_host->out.assign(size_t(outRow * h), 0);
    for (size_t i = 0; i < g_host->in.size(); ++i) g_host->in[i] = InputByte(i);
    r.inData = g_host->withholdIn ? nullptr : g_host->in.data();
    r.outData = g_host->withholdOut ? nullptr : g_host->out.data();
    return noErr;
}

void Call(int16_t selector, intptr_t& dataWord, int16_t& result) {
    CVeltaneFilterApp app(PluginOptions{2, {}});
    result = noErr;
    app.PluginMain(selector, &g_host->record, &dataWord, &result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The preset library goes beside the fuzzer; keep it out of the user's data.
    setenv("XDG_DATA_HOME", fuzz::ScratchDir().c_str(), 1);
    static int argc = 1;
    static char name[] = "fuzz_plugin_start";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    HostState host;
    g_host = &host;
    FilterRecord& r = host.record;
    const uint8_t flags = in.Take<uint8_t>();
    host.failAdvance = flags & 1;
    host.withholdIn = flags & 2;
    host.withholdOut = flags & 4;
    host.failNew = flags & 8;
    host.failLock = flags & 16;
    const bool noErrorString = flags & 32;
    const bool accept = flags & 64;
    const bool dataWordSet = flags & 128;
    r.planes = in.Take<int16_t>();
    r.depth = in.Take<int16_t>();
    r.imageMode = in.Take<int16_t>();
    r.filterRect.top = in.Take<int32_t>();
    r.filterRect.left = in.Take<int32_t>();
    r.filterRect.bottom = in.Take<int32_t>();
    r.filterRect.right = in.Take<int32_t>();
    r.inputRate = in.Take<int32_t>();
    host.rowPadIn = in.Take<int8_t>();
    host.rowPadOut = in.Take<int8_t>();

    host.procs.handleProcsVersion = 1;
    host.procs.numHandleProcs = 6;
    host.procs.newProc = NewHandle;
    host.procs.disposeProc = DisposeHandle;
    host.procs.getSizeProc = GetHandleSize;
    host.procs.setSizeProc = SetHandleSize;
    host.procs.lockProc = LockHandle;
    host.procs.unlockProc = UnlockHandle;
    r.handleProcs = &host.procs;
    r.advanceState = AdvanceState;
    r.errorString = noErrorString ? nullptr : &host.errorText;

    intptr_t dataWord = 0;
    if (dataWordSet)
        dataWord = reinterpret_cast<intptr_t>(new char*(static_cast<char*>(std::calloc(1, 5))));
    CModalDriver driver(accept ? CModalDriver::Action::Accept : CModalDriver::Action::Cancel);
    driver.Start();

    int16_t result = 0;
    Call(filterSelectorParameters, dataWord, result);
    Call(filterSelectorPrepare, dataWord, result);
    Call(filterSelectorStart, dataWord, result);
    if (host.errorText[0] != 0 && noErrorString)
        fuzz::Fail("errorString written without a pointer");
    // The host's input is back in its own order after a refusal, a cancel or a success.
    for (size_t i = 0; i < host.in.size(); ++i)
        if (host.in[i] != InputByte(i)) fuzz::Fail("input buffer not restored");
    if (result == noErr) {
        Call(filterSelectorContinue, dataWord, result);
        const VRect zero{0, 0, 0, 0};
        if (std::memcmp(&r.inRect, &zero, sizeof zero) != 0)
            fuzz::Fail("Continue asked for more data");
    }
    Call(filterSelectorFinish, dataWord, result);
    if (dataWord) DisposeHandle(reinterpret_cast<Handle>(dataWord));
    g_host = nullptr;
    return 0;
}
