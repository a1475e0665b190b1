// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the document, the main frame, the command line and the unattended batch run.
#pragma once

#include <memory>

#include <QString>
#include <QStringList>

namespace veltane {

class CMainFrame;
class CVeltaneDoc;
class CSysConfig;

// A with "_rst" inserted before the last "." of its file name; empty when the file name has no
// "." (a "." in a folder name does not count).
QString MakeOutputName(const QString& a);

// Whether a command line asks for the unattended run: an image name with a "." and a second
// argument. Decided before the GUI starts, to pick the offscreen platform without a display.
bool IsBatchCommandLine(const QStringList& arguments);

// The option a desktop entry or file manager uses: the image opens for editing like in any
// editor, with no result written on its own and no end after the first denoising.
inline constexpr const char* kEditOption = "--edit";

// What "--help" prints: the command lines and options.
const char* UsageText();

// Removes "--lang X" or "--lang=X" from the arguments wherever it stands and returns X (empty
// when absent), so the image and parameter file keep their places.
QString TakeLanguageOption(QStringList& arguments);

// The program itself: start-up, command line and event loop.
class CVeltaneApp {
public:
    enum ShowCommand { ShowMaximized, Hide };

    // arguments: the command line without the program name (Qt's own options removed).
    explicit CVeltaneApp(QStringList commandLine);
    ~CVeltaneApp();  // frame first (it writes the settings), then the document

    // False: end the program at once (unreadable image, "HOME").
    bool InitInstance();
    bool ProcessCommandLine();
    // Runs the event loop (the unattended run has none); the exit status: 0, or 1 when a
    // command-line run did not write its result (unreadable image, failed write, window closed
    // before the end).
    int Run();
    int ExitInstance();
    // An event handler ran out of memory: a run that was to write its result and has not ends
    // with status 1 and one line saying so; a person at the window is told in the status bar.
    void OutOfMemory();

    CVeltaneDoc* Document() const { return doc.get(); }
    CMainFrame* Frame() const { return frame.get(); }
    bool BatchMode() const { return batch; }
    // Started with kEditOption: no result is written on its own.
    bool EditMode() const { return edit; }
    // "HOME" ends the program at once, but it did what was asked.
    bool HomeOpened() const { return homeOpened; }

    ShowCommand showCommand = ShowMaximized;

private:
    // The unattended run, without a window: the main thread only waits while the workers
    // filter, so that no event handler can run out of the memory they take. The exit status.
    int RunUnattended();
    int FinalStatus() const;

    QStringList arguments;
    std::unique_ptr<CVeltaneDoc> doc;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<CSysConfig> batchConfig;  // the settings when there is no window
    bool batch = false;
    int batchStatus = 1;
    bool edit = false;
    bool homeOpened = false;
};

}  // namespace veltane
