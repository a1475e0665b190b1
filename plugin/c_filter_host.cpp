// SPDX-License-Identifier: GPL-3.0-or-later
// A small filter host: loads a plug-in, keeps its data word and handles, and feeds it an image.
#include "plugin/c_filter_host.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>

#include "plugin/pipl.h"

namespace veltane {

using namespace host;

namespace {

// The host whose call is under way: the plug-in's callbacks carry no context of their own.
CFilterHost* g_current = nullptr;

constexpr Result kParamErr = -50;
constexpr Result kMemFullErr = -108;
// Ends a run whose plug-in never clears its rectangles; RunFilter then returns kParamErr instead
// of looping forever.
constexpr int kMaxContinueRounds = 10000;

// A relocatable block; the handle is the address of its master pointer.
struct HostBlock {
    // Must stay the first member: a handle is the address of this field, and BlockOf() casts it
    // straight back to the block.
    char* master = nullptr;
    int32_t size = 0;
    int lockCount = 0;
    std::vector<char> bytes;
};
// Only in a standard-layout type is the address of the first member sure to be the address of the
// object, which BlockOf() relies on.
static_assert(std::is_standard_layout_v<HostBlock>);

HostBlock* BlockOf(Handle h) { return reinterpret_cast<HostBlock*>(h); }

// Only four zeros mean "nothing wanted". A rectangle such as 5, 5, 5, 5 is not empty here and
// fails Inside() instead.
bool IsEmpty(const VRect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

// Right and bottom are exclusive, so they may equal the image's width and height. Rectangles
// without area are refused.
bool Inside(const VRect& r, const cv::Mat& image) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= image.cols && r.bottom <= image.rows;
}

// Copies planes lo..hi of a rectangle into packed rows of rowBytes.
void Fetch(const cv::Mat& image, const VRect& r, int lo, int hi, int rowBytes,
           std::vector<unsigned char>& to) {
    const int planes = hi - lo + 1;
    // Zeroing the whole buffer also gives the padding at the end of each row a defined value.
    to.assign(std::size_t(rowBytes) * (r.bottom - r.top), 0);
    for (int y = r.top; y < r.bottom; ++y) {
        const unsigned char* s = image.ptr<unsigned char>(y) + 3 * r.left;
        unsigned char* d = to.data() + std::size_t(rowBytes) * (y - r.top);
        if (planes == 3) {
            std::memcpy(d, s, std::size_t(3) * (r.right - r.left));
            continue;
        }
        // With planes 1..2, pixel x = 4 takes s[13] and s[14] into d[8] and d[9]. CommitOutput()
        // does the reverse.
        for (int x = 0; x < r.right - r.left; ++x)
            for (int c = 0; c < planes; ++c) d[x * planes + c] = s[3 * x + lo + c];
    }
}

}  // namespace

// The record and the plug-in keep pointers into this object, such as the one to m_handleProcs, so
// it must stay where it is; copying is deleted for that reason too.
CFilterHost::CFilterHost() {
    m_handleProcs.handleProcsVersion = 1;
    m_handleProcs.numHandleProcs = 6;
    m_handleProcs.newProc = &NewHandle;
    m_handleProcs.disposeProc = &DisposeHandle;
    m_handleProcs.getSizeProc = &GetHandleSize;
    m_handleProcs.setSizeProc = &SetHandleSize;
    m_handleProcs.lockProc = &LockHandle;
    m_handleProcs.unlockProc = &UnlockHandle;
    ResetRecord();
}

CFilterHost::~CFilterHost() {
    // The data word must be 0 or a handle from NewHandle(), since it is deleted as a HostBlock.
    if (dataWord != 0) DisposeHandle(reinterpret_cast<Handle>(dataWord));
    if (m_module) dlclose(m_module);
}

bool CFilterHost::Load(const std::string& pluginPath, std::string& error) {
    if (!CheckPluginFile(pluginPath, error)) return false;
    std::string entryName = "PluginMain";
    std::vector<unsigned char> bytes;
    std::string sectionError;
    // A module without the section is not refused: sectionError is dropped and the entry name
    // stays PluginMain. A section that is there but can't be parsed, or names another kind, does
    // end the load.
    if (ReadElfSection(pluginPath, kPiPLSection, bytes, sectionError)) {
        PiPL list;
        if (!ParsePiPL(bytes.data(), bytes.size(), list, error)) {
            error = pluginPath + ": bad property list: " + error;
            return false;
        }
        const PiPLProperty* kind = list.Find(FourCC("kind"));
        if (!kind || kind->data.size() != 4 || std::memcmp(kind->data.data(), "MFB8", 4) != 0) {
            error = pluginPath + " is not a filter plug-in";
            return false;
        }
        if (!list.EntryPoint().empty()) entryName = list.EntryPoint();
    }
    // dlopen searches the library path for a name without a slash. "blur.so" becomes "./blur.so",
    // so the file opened is the one checked above.
    const std::string path =
        pluginPath.find('/') == std::string::npos ? "./" + pluginPath : pluginPath;
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not in the
    // middle of a filter run.
    m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) {
        error = dlerror();
        return false;
    }
    m_entry = reinterpret_cast<PluginMainProc>(dlsym(m_module, entryName.c_str()));
    if (!m_entry) {
        error = pluginPath + " has no entry point " + entryName;
        return false;
    }
    return true;
}

void CFilterHost::SetImage(const cv::Mat& rgb) {
    CV_Assert(rgb.type() == CV_8UC3);
    // A deep copy, so later changes to the caller's pixels don't reach the host. It must come
    // before ResetRecord(), which takes the filter area from m_image.
    m_image = rgb.clone();
    ResetRecord();
}

void CFilterHost::ResetRecord() {
    // Everything a caller put into the record is lost here, so fields such as runSettings have to
    // be set after SetImage().
    record = FilterRecord{};
    record.planes = 3;
    record.depth = 8;
    record.imageMode = 3;  // RGB
    record.filterRect = VRect{0, 0, m_image.rows, m_image.cols};
    record.inputRate = 1 << 16;
    record.handleProcs = &m_handleProcs;
    record.advanceState = &AdvanceStateThunk;
}

Result CFilterHost::Call(int16_t selector) {
    Result result = noErr;
    if (!m_entry) return kParamErr;
    // Cleared before each call so that ErrorText() can't return the message of an earlier one.
    std::memset(m_errorText, 0, sizeof m_errorText);
    record.errorString = giveErrorString ? &m_errorText : nullptr;
    // Saved and restored rather than cleared, so that a call made through another host during this
    // one leaves the callbacks pointing at the right host afterwards.
    CFilterHost* outer = g_current;
    g_current = this;
    m_selector = selector;
    if (selector == filterSelectorAbout) {
        AboutRecord about{};
        m_entry(selector, &about, &dataWord, &result);
    } else {
        m_entry(selector, &record, &dataWord, &result);
    }
    m_selector = -1;
    g_current = outer;
    return result;
}

Result CFilterHost::RunFilter(bool askParameters) {
    // Starting from a copy of the image means that areas the plug-in never writes keep their old
    // pixels.
    m_result = m_image.clone();
    m_haveOut = false;
    record.inData = record.outData = nullptr;
    Result r = noErr;
    if (askParameters || dataWord == 0) {
        if ((r = Call(filterSelectorParameters)) != noErr) return r;
    }
    if ((r = Call(filterSelectorPrepare)) != noErr) return r;
    if ((r = Call(filterSelectorStart)) != noErr) return r;
    // The plug-in may have called advanceState inside Start. Its last buffer is followed by no
    // further request there, so it is collected here.
    CommitOutput();
    for (int round = 0;; ++round) {
        // CVeltaneFilterApp leaves its rectangles set after Start, so one round follows: the area
        // is fetched again, Continue clears the rectangles, and the next check ends the loop.
        if (IsEmpty(record.inRect) && IsEmpty(record.outRect)) break;
        if (round == kMaxContinueRounds) return kParamErr;
        CFilterHost* outer = g_current;
        g_current = this;
        r = AdvanceState();
        g_current = outer;
        if (r != noErr) return r;
        if ((r = Call(filterSelectorContinue)) != noErr) return r;
        CommitOutput();
    }
    if ((r = Call(filterSelectorFinish)) != noErr) return r;
    // The only place where a run changes m_image. Both headers then share one buffer until the
    // clone at the start of the next run separates them.
    m_image = m_result;
    return noErr;
}

// Byte 0 holds the length and the text follows without a terminating zero, so at most 255
// characters fit.
std::string CFilterHost::ErrorText() const {
    return std::string(reinterpret_cast<const char*>(m_errorText) + 1, m_errorText[0]);
}

void CFilterHost::CommitOutput() {
    // Without a fetched buffer, or with outData pointing elsewhere, there is nothing of ours to
    // store.
    if (!m_haveOut || record.outData != outBuffer.data()) return;
    // Uses the area noted at the fetch, not record.outRect, which the plug-in may already have
    // changed for its next request.
    const VRect& r = m_fetchedOut;
    const int lo = m_fetchedLo, planes = m_fetchedHi - m_fetchedLo + 1;
    for (int y = r.top; y < r.bottom; ++y) {
        unsigned char* d = m_result.ptr<unsigned char>(y) + 3 * r.left;
        const unsigned char* s = outBuffer.data() + std::size_t(m_fetchedRowBytes) * (y - r.top);
        if (planes == 3) {
            std::memcpy(d, s, std::size_t(3) * (r.right - r.left));
            continue;
        }
        for (int x = 0; x < r.right - r.left; ++x)
            for (int c = 0; c < planes; ++c) d[3 * x + lo + c] = s[x * planes + c];
    }
    m_haveOut = false;
}

Result CFilterHost::AdvanceState() {
    ++advanceCalls;
    if (failAdvanceState) return kParamErr;
    // The previous output must be stored before outBuffer is filled anew.
    CommitOutput();
    record.inData = record.outData = nullptr;
    record.inRowBytes = record.outRowBytes = 0;
    // Reports success with null pointers, so the plug-in has to check the data and not only the
    // result.
    if (withholdData) return noErr;
    const bool wantIn = !IsEmpty(record.inRect), wantOut = !IsEmpty(record.outRect);
    if ((wantIn && (!Inside(record.inRect, m_result) || record.inLoPlane < 0 ||
                    record.inHiPlane > 2 || record.inLoPlane > record.inHiPlane)) ||
        (wantOut && (!Inside(record.outRect, m_result) || record.outLoPlane < 0 ||
                     record.outHiPlane > 2 || record.outLoPlane > record.outHiPlane)))
        return kParamErr;
    try {
        if (wantIn) {
            const VRect& r = record.inRect;
            // 100 pixels of 3 planes with a padding of 4 make 304 bytes. CVeltaneFilterApp accepts
            // only 300 there.
            const int rowBytes =
                (r.right - r.left) * (record.inHiPlane - record.inLoPlane + 1) + rowPadding;
            // Input comes from the untouched image and output from m_result, so overlapping
            // requests read unfiltered pixels but find earlier output kept.
            Fetch(m_image, r, record.inLoPlane, record.inHiPlane, rowBytes, inBuffer);
            record.inData = inBuffer.data();
            record.inRowBytes = rowBytes;
        }
        if (wantOut) {
            const VRect& r = record.outRect;
            const int rowBytes =
                (r.right - r.left) * (record.outHiPlane - record.outLoPlane + 1) + rowPadding;
            Fetch(m_result, r, record.outLoPlane, record.outHiPlane, rowBytes, outBuffer);
            record.outData = outBuffer.data();
            record.outRowBytes = rowBytes;
            m_fetchedOut = r;
            m_fetchedLo = record.outLoPlane;
            m_fetchedHi = record.outHiPlane;
            m_fetchedRowBytes = rowBytes;
            m_haveOut = true;
        }
    } catch (const std::bad_alloc&) {
        // The caller is the plug-in's code, so running out of memory is returned as a code and not
        // thrown through it.
        return kMemFullErr;
    }
    return noErr;
}

Result CFilterHost::AdvanceStateThunk() {
    return g_current ? g_current->AdvanceState() : kParamErr;
}

Handle CFilterHost::NewHandle(int32_t size) {
    if (size < 0 || (g_current && g_current->failNewHandle)) return nullptr;
    auto* block = new HostBlock;
    block->bytes.assign(std::size_t(size), 0);
    block->size = size;
    // For size 0 the master pointer may be null although the handle itself is not.
    block->master = block->bytes.data();
    if (g_current) ++g_current->handlesCreated;
    return &block->master;
}

void CFilterHost::DisposeHandle(Handle h) {
    if (h) delete BlockOf(h);
}

int32_t CFilterHost::GetHandleSize(Handle h) { return h ? BlockOf(h)->size : 0; }

Result CFilterHost::SetHandleSize(Handle h, int32_t size) {
    if (!h || size < 0) return kParamErr;
    HostBlock* block = BlockOf(h);
    if (block->lockCount > 0) return kParamErr;  // a locked block may not move
    block->bytes.resize(std::size_t(size), 0);
    block->size = size;
    // Resizing may have moved the bytes, so a pointer read from the handle earlier must not be
    // used any more.
    block->master = block->bytes.data();
    return noErr;
}

char* CFilterHost::LockHandle(Handle h, uint8_t) {
    if (!h || (g_current && g_current->failLock)) return nullptr;
    // Locks nest: while the count is above 0, SetHandleSize() refuses and the returned pointer
    // stays valid.
    ++BlockOf(h)->lockCount;
    if (g_current) ++g_current->locks;
    return *h;
}

void CFilterHost::UnlockHandle(Handle h) {
    if (!h) return;
    HostBlock* block = BlockOf(h);
    if (block->lockCount > 0) --block->lockCount;  // unlocking an unlocked block is harmless
    if (g_current) {
        // Counted even when the block was not locked, so unlocks can exceed locks:
        // CVeltaneFilterApp unlocks after every successful selector but About.
        ++g_current->unlocks;
        g_current->unlockAfter.push_back(g_current->m_selector);
    }
}

}  // namespace veltane
