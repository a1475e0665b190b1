// SPDX-License-Identifier: GPL-3.0-or-later
// A small filter host: loads a plug-in, keeps its data word and handles, and feeds it an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "plugin/host_api.h"

namespace veltane {

// The host side of a plug-in call, for veltane-host, the GIMP bridge and the tests.
class CFilterHost {
public:
    CFilterHost();
    ~CFilterHost();  // disposes the parameter handle and unloads the plug-in
    CFilterHost(const CFilterHost&) = delete;
    CFilterHost& operator=(const CFilterHost&) = delete;

    // dlopen, then the entry point that the module's property list names (PluginMain without one);
    // anything but a regular file is refused first (CheckPluginFile).
    bool Load(const std::string& pluginPath, std::string& error);
    // Calls an entry point linked in directly instead.
    void SetEntry(host::PluginMainProc entry) { m_entry = entry; }

    // The image to filter: 8-bit, 3 channels, RGB order. The filter area is all of it.
    void SetImage(const cv::Mat& rgb);
    // The image as the plug-in left it after the last completed run (RGB).
    const cv::Mat& Image() const { return m_image; }

    // One selector; About gets an about record, the others the filter record.
    host::Result Call(int16_t selector);
    // Parameters when no handle is kept yet (or always when asked), Prepare, Start, the
    // Continue loop and Finish. The image takes the output only when every step succeeded.
    host::Result RunFilter(bool askParameters = false);

    // The text behind errorString, empty when none was written.
    std::string ErrorText() const;

    host::FilterRecord record{};
    intptr_t dataWord = 0;
    std::vector<unsigned char> inBuffer;   // what inData points to
    std::vector<unsigned char> outBuffer;  // what outData points to

    // Ways to misbehave, for tests of the plug-in's error paths.
    bool failAdvanceState = false;
    bool withholdData = false;
    bool giveErrorString = true;
    bool failNewHandle = false;
    bool failLock = false;
    int rowPadding = 0;  // extra bytes at the end of every buffer row

    // What the plug-in asked of the host.
    int handlesCreated = 0;
    int locks = 0;
    int unlocks = 0;
    int advanceCalls = 0;
    std::vector<int16_t> unlockAfter;  // the selector running at each unlock

private:
    static host::Result AdvanceStateThunk();
    static host::Handle NewHandle(int32_t size);
    static void DisposeHandle(host::Handle h);
    static int32_t GetHandleSize(host::Handle h);
    static host::Result SetHandleSize(host::Handle h, int32_t size);
    static char* LockHandle(host::Handle h, uint8_t moveHigh);
    static void UnlockHandle(host::Handle h);

    host::Result AdvanceState();
    void ResetRecord();
    void CommitOutput();

    void* m_module = nullptr;
    host::PluginMainProc m_entry = nullptr;
    host::HandleProcs m_handleProcs{};
    host::Str255 m_errorText{};
    cv::Mat m_image;             // the document's pixels (RGB)
    cv::Mat m_result;            // output being collected during a run
    host::VRect m_fetchedOut{};  // outRect, planes and row length that outBuffer holds
    int m_fetchedLo = 0;
    int m_fetchedHi = 2;
    int m_fetchedRowBytes = 0;
    bool m_haveOut = false;
    int16_t m_selector = -1;
};

}  // namespace veltane
