// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and the batch run.
#include "app/c_veltane_app.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <new>

#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>

#include "app/c_main_frame.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_doc.h"
#include "app/c_veltane_view.h"
#include "engine/failure.h"
#include "dialogs/local_path.h"
#include "engine/printable_text.h"
#include "pipeline/run_settings.h"
#include "resources/resource_ids.h"

namespace veltane {

QString MakeOutputName(const QString& a) {
    const int p = a.lastIndexOf('.');
    if (p < 0 || p < a.lastIndexOf('/')) return {};
    return DecodeLocalPath(QByteArray::fromStdString(ResultFileName(EncodeLocalPath(a))));
}

namespace {

// A command-line run reports each failure as one line: the file and the reason, escaped so
// that neither can drive the terminal.
void Complain(const QString& file, const std::string& reason) {
    try {
        std::fprintf(stderr, "Veltane: %s\n",
                     PrintableText(EncodeLocalPath(file) + ": " + reason).c_str());
    } catch (const std::bad_alloc&) {
        // Escaping the name takes memory there is not: said without it, but said.
        std::fputs("Veltane: not enough memory\n", stderr);
    }
}

}  // namespace

bool IsBatchCommandLine(const QStringList& arguments) {
    return arguments.size() >= 2 && arguments[0] != kEditOption &&
           !MakeOutputName(arguments[0]).isEmpty();
}

const char* UsageText() {
    return "Usage: veltane [--lang zh|en] [IMAGE [PARAMS]]\n"
           "       veltane [--lang zh|en] --edit [IMAGE]\n"
           "       veltane HOME | --version | --help\n"
           "\n"
           "Photographic noise reduction.\n"
           "\n"
           "  (no argument)   open an empty window\n"
           "  --edit IMAGE    open IMAGE for editing; nothing is written until you save\n"
           "                  (the way the desktop menu and file managers open photos)\n"
           "  IMAGE           open IMAGE; the first finished denoising is also written\n"
           "                  beside it as NAME_rst.EXT and the program then ends\n"
           "  IMAGE PARAMS    batch mode: filter IMAGE with the parameter file PARAMS,\n"
           "                  write NAME_rst.EXT without a window and end\n"
           "  HOME            open the home page in the web browser\n"
           "  --lang zh|en    interface language (default: the locale's; English unless\n"
           "                  it is Chinese)\n"
           "  --version       print the version and exit\n"
           "  --help, -h      print this help and exit\n";
}

QString TakeLanguageOption(QStringList& arguments) {
    QString language;
    for (qsizetype i = 0; i < arguments.size();) {
        if (arguments[i] == "--lang") {
            language = arguments.value(i + 1);
            arguments.remove(i, std::min<qsizetype>(2, arguments.size() - i));
        } else if (arguments[i].startsWith("--lang=")) {
            language = arguments[i].mid(7);
            arguments.remove(i);
        } else {
            ++i;
        }
    }
    return language;
}

CVeltaneApp::CVeltaneApp(QStringList commandLine) : arguments(std::move(commandLine)) {}

CVeltaneApp::~CVeltaneApp() { ExitInstance(); }

bool CVeltaneApp::InitInstance() {
    QCoreApplication::setOrganizationName("Veltane");
    QCoreApplication::setApplicationName("Veltane");
    doc = std::make_unique<CVeltaneDoc>();
    if (IsBatchCommandLine(arguments)) {
        batch = true;
        showCommand = Hide;
        batchStatus = RunUnattended();
        return true;
    }
    frame = std::make_unique<CMainFrame>(doc.get());
    showCommand = ShowMaximized;
    if (!ProcessCommandLine()) return false;
    // A command-line run ends through the document's posted close request.
    QObject::connect(doc.get(), &CVeltaneDoc::closeRequested, frame.get(), [this] {
        frame->close();
        QCoreApplication::quit();
    });
    if (showCommand == ShowMaximized) {
        // Without a window manager "maximised" means nothing: take the screen ourselves.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            frame->setGeometry(screen->availableGeometry());
        frame->showMaximized();
        // The image opened before the window had its size: fit it to the real one once the
        // window has been laid out.
        if (!doc->sourceImage.empty() && frame->ActiveView())
            QMetaObject::invokeMethod(frame->ActiveView(), &CVeltaneView::OnInitialUpdate,
                                      Qt::QueuedConnection);
    }
    return true;
}

bool CVeltaneApp::ProcessCommandLine() {
    if (arguments.value(0) == kEditOption) {
        edit = true;
        if (arguments.size() > 2)
            Complain(arguments[2], "only one image opens for editing: the rest is ignored");
        if (arguments.size() < 2) return true;  // a menu entry started without a file
        if (frame->OpenDocumentFile(arguments[1])) return true;
        // The window stays: the user who chose the file sees why it did not open.
        Complain(arguments[1], doc->openError);
        return true;
    }
    if (!arguments.isEmpty() && !frame->OpenDocumentFile(arguments[0])) {
        if (arguments[0] == "HOME") {
            const QString home = LinkAddress(ID_SYSLINK1);
            homeOpened = !home.isEmpty() && QDesktopServices::openUrl(QUrl(home));
            if (!homeOpened)
                Complain(arguments[0], home.isEmpty() ? "no home page address is set"
                                                      : "nothing can open " + home.toStdString());
        } else {
            Complain(arguments[0], doc->openError);
        }
        return false;
    }
    if (arguments.isEmpty()) return true;
    const QString output = MakeOutputName(arguments[0]);
    if (output.isEmpty()) {
        if (arguments.size() >= 2)
            Complain(arguments[0],
                     "no extension to name the result after: the parameter file is ignored");
        return true;
    }
    doc->outputPath = output;
    return true;
}

int CVeltaneApp::RunUnattended() {
    const QString& input = arguments[0];
    doc->outputPath = MakeOutputName(input);
    try {
        batchConfig = std::make_unique<CSysConfig>();
        doc->settings = batchConfig.get();
        LoadedImage image;
        if (!CVeltaneDoc::ReadImageFile(input, image, &doc->openError)) {
            Complain(input, doc->openError);
            return 1;
        }
        // No status bar to carry them: what the load left out is said here.
        for (const std::string& notice : image.notices) Complain(input, notice);
        doc->TakeImage(std::move(image));
        doc->RunBatch(arguments[1]);
        while (doc->state == DocState::Filtering &&
               !doc->WaitForRun(std::chrono::milliseconds(50))) {}
        doc->FinishFiltering();
    } catch (const std::exception& e) {
        const Failure why = FailureOf(e);
        // The images go first: saying why takes memory too.
        doc->ReleaseAll();
        Complain(doc->outputPath, why.kind == FailureKind::NoMemory
                                      ? "not enough memory; nothing was written"
                                      : "cannot filter the image: " + why.text);
        return 1;
    }
    return FinalStatus();
}

int CVeltaneApp::FinalStatus() const {
    // A run that was to write a result and did not must not look like success to a script.
    if (doc->outputWriteFailed)
        Complain(doc->outputPath, "cannot write the result: " + doc->outputError);
    return batch && !doc->outputWritten ? 1 : 0;
}

int CVeltaneApp::Run() {
    if (batch) return batchStatus;
    const int code = QApplication::exec();
    return code != 0 ? code : FinalStatus();
}

void CVeltaneApp::OutOfMemory() {
    if (!doc->outputPath.isEmpty() && !doc->outputWritten) {
        Complain(doc->outputPath, "not enough memory; nothing was written");
        // Ended here: winding down (pending events, the windows, the settings) needs memory
        // that is not there, and an unattended run has nothing else to keep. Every file is
        // written atomically, so none is left half-written.
        std::fflush(stderr);
        std::_Exit(1);
    }
    doc->ReportOutOfMemory();
}

int CVeltaneApp::ExitInstance() {
    frame.reset();  // writes the settings
    doc.reset();    // stops the workers, writes the preset library
    batchConfig.reset();
    return 0;
}

}  // namespace veltane
