// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program with a photograph, as a person uses it: started with the file (as a file
// manager starts it), the time until the view first paints the image; then Denoise (estimate,
// the preview dialog, OK, the whole image) and a save, with the process's peak resident size
// after each step. A second open of the same file in the running program follows, the open a
// person makes from the File menu. Run offscreen on a full HD screen:
//
//   QT_QPA_PLATFORM=offscreen:configfile=tests/dialogs/offscreen_screen.json
//   program_bench [--open | --stages] IMAGE [THREADS] [OUTPUT.jpg]
//
// --open ends after the first paint, for a profile of the start alone; --stages ticks both
// stages after the engine in the preview dialog, as the user's last choice.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "app/c_main_frame.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_app.h"
#include "app/c_veltane_doc.h"
#include "app/c_veltane_view.h"
#include "app/save_dialog.h"
#include "dialogs/preview_dialog.h"
#include "dialogs/settings_store.h"
#include "engine/large_images.h"
#include "engine/library_logs.h"
#include "engine/processor_count.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// VmHWM: the peak resident size so far, in MB.
double PeakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

double ResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// Fresh pages cost more than their clearing on some machines: the large blocks mapped so far say
// how many a step faulted in, the spares what it kept for the next.
void Report(const char* step, double ms) {
    std::printf(
        "  %-26s %7.1f ms  resident %6.1f MB  peak %6.1f MB  mapped %6.1f MB  spare %5.1f MB\n",
        step, ms, ResidentMb(), PeakMb(), veltane::LargeBlockBytesMapped() / 1048576.0,
        veltane::SpareLargeBlockBytes() / 1048576.0);
    std::fflush(stdout);
}

// The end of the first paint of the view that shows an image: the filter sees the paint event
// before the view handles it, and a zero timer fires once that event (paint and flush) is over.
class FirstPaint : public QObject {
public:
    FirstPaint(veltane::CVeltaneView* view) : m_view(view) {
        view->viewport()->installEventFilter(this);
    }
    void Arm() { m_painted = false; }
    bool Wait(int timeoutMs) {
        QEventLoop loop;
        m_loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (!m_painted) loop.exec();
        m_loop = nullptr;
        return m_painted;
    }
    Clock::time_point at;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_painted || m_pending ||
            m_view->Document()->currentImage().empty())
            return false;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            at = Clock::now();
            m_pending = false;
            m_painted = true;
            if (m_loop) m_loop->quit();
        });
        return false;
    }

private:
    veltane::CVeltaneView* m_view;
    QEventLoop* m_loop = nullptr;
    bool m_painted = false;
    bool m_pending = false;
};

// Runs the event loop until `done` holds, or `timeoutMs` have passed.
template <typename F>
bool LoopUntil(F done, int timeoutMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Clock::time_point start = Clock::now();
    const std::string option = argc > 1 ? argv[1] : "";
    const bool openOnly = option == "--open";
    const bool stages = option == "--stages";
    if (openOnly || stages) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: program_bench [--open | --stages] IMAGE [THREADS] [OUTPUT.jpg]\n");
        return 2;
    }
    // The user's own settings, presets and recent files stay out of it.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    veltane::SilenceLibraryLogs();
    veltane::KeepLibraryThreadsOff();
    const QString input = QString::fromLocal8Bit(argv[1]);
    const int threads = veltane::WorkerCount(argc > 2 ? std::atoi(argv[2]) : 4);
    const QString output =
        argc > 3 ? QString::fromLocal8Bit(argv[3]) : QDir::temp().filePath("program_bench_out.jpg");

    QApplication app(argc, argv);
    if (stages) veltane::StoreStages({true, true});
    std::printf("%s, %d threads%s, peak after start-up %.1f MB\n", argv[1], threads,
                stages ? ", both stages" : "", PeakMb());
    veltane::CVeltaneApp program({veltane::kEditOption, input});
    const Clock::time_point opening = Clock::now();
    if (!program.InitInstance() || program.Document()->sourceImage.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], program.Document()->openError.c_str());
        return 1;
    }
    veltane::CVeltaneDoc& doc = *program.Document();
    veltane::CMainFrame& frame = *program.Frame();
    const Clock::time_point opened = Clock::now();
    FirstPaint paint(frame.ActiveView());
    if (!paint.Wait(10000)) {
        std::fprintf(stderr, "the view never painted the image\n");
        return 1;
    }
    Report("window built, file read", Ms(opening, opened));
    Report("start to first paint", Ms(start, paint.at));
    Report("file read to first paint", Ms(opened, paint.at));
    if (openOnly) return 0;

    frame.sysConfig()->coreNumber = threads;
    const Clock::time_point denoise = Clock::now();
    doc.DenoiseCommand();
    if (!LoopUntil([&] { return frame.previewDialog && frame.previewDialog->isVisible(); },
                   600000)) {
        std::fprintf(stderr, "the preview dialog never opened\n");
        return 1;
    }
    Report("estimate, preview shown", Ms(denoise, Clock::now()));
    const Clock::time_point ok = Clock::now();
    frame.previewDialog->OnOK();
    if (!LoopUntil([&] { return doc.state == veltane::DocState::Done; }, 600000)) {
        std::fprintf(stderr, "the whole image was never filtered\n");
        return 1;
    }
    Report("whole image filtered", Ms(ok, Clock::now()));
    const Clock::time_point save = Clock::now();
    QString reason;
    if (!veltane::SaveDocumentImage(doc, output, &reason)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(output), qPrintable(reason));
        return 1;
    }
    Report("saved", Ms(save, Clock::now()));
    std::printf("  open + denoise + save: peak %.1f MB (target 300 MB)\n", PeakMb());

    paint.Arm();
    const Clock::time_point reopen = Clock::now();
    if (!frame.OpenDocumentFile(input)) return 1;
    const Clock::time_point reread = Clock::now();
    if (!paint.Wait(10000)) return 1;
    Report("File Open: file read", Ms(reopen, reread));
    Report("File Open to first paint", Ms(reopen, paint.at));
    if (argc <= 3) QFile::remove(output);
    return 0;
}
