// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and the batch run.
#include "app/c_veltane_app.h"

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>

#include "app/c_main_frame.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_doc.h"
#include "app/c_veltane_view.h"
#include "app/local_path.h"
#include "resources/resource_ids.h"

namespace veltane {

QString MakeOutputName(const QString& a) {
    const int p = a.lastIndexOf('.');
    if (p < 0 || p < a.lastIndexOf('/')) return {};
    return a.left(p) + "_rst" + a.mid(p);
}

namespace {

// A command-line run reports each failure as one line: the file and the reason.
void Complain(const QString& file, const std::string& reason) {
    std::fprintf(stderr, "Veltane: %s: %s\n", EncodeLocalPath(file).c_str(), reason.c_str());
}

}  // namespace

bool IsBatchCommandLine(const QStringList& arguments) {
    return arguments.size() >= 2 && !MakeOutputName(arguments[0]).isEmpty();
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

CVeltaneApp::CVeltaneApp(QStringList arguments) : m_arguments(std::move(arguments)) {}

CVeltaneApp::~CVeltaneApp() { ExitInstance(); }

bool CVeltaneApp::InitInstance() {
    QCoreApplication::setOrganizationName("Veltane");
    QCoreApplication::setApplicationName("Veltane");
    m_doc = std::make_unique<CVeltaneDoc>();
    m_frame = std::make_unique<CMainFrame>(m_doc.get());
    showCommand = ShowMaximized;
    if (!ProcessCommandLine()) return false;
    // A command-line run ends through the document's posted close request.
    QObject::connect(m_doc.get(), &CVeltaneDoc::closeRequested, m_frame.get(), [this] {
        m_frame->close();
        QCoreApplication::quit();
    });
    if (showCommand == ShowMaximized) {
        // Without a window manager "maximised" means nothing: take the screen ourselves.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            m_frame->setGeometry(screen->availableGeometry());
        m_frame->showMaximized();
        // The image opened before the window had its size: fit it to the real one once the
        // window has been laid out.
        if (!m_doc->sourceImage.empty() && m_frame->ActiveView())
            QMetaObject::invokeMethod(m_frame->ActiveView(), &CVeltaneView::OnInitialUpdate, Qt::QueuedConnection);
    }
    return true;
}

bool CVeltaneApp::ProcessCommandLine() {
    if (!m_arguments.isEmpty() && !m_frame->OpenDocumentFile(m_arguments[0])) {
        if (m_arguments[0] == "HOME") {
            QDesktopServices::openUrl(QUrl(LinkAddress(ID_SYSLINK1)));
            m_homeOpened = true;
        } else {
            Complain(m_arguments[0], m_doc->openError);
        }
        return false;
    }
    if (m_arguments.isEmpty()) return true;
    const QString output = MakeOutputName(m_arguments[0]);
    if (output.isEmpty()) {
        if (m_arguments.size() >= 2)
            Complain(m_arguments[0], "no extension to name the result after: the parameter file is ignored");
        return true;
    }
    m_doc->outputPath = output;
    if (m_arguments.size() >= 2) {
        m_batch = true;
        m_doc->RunBatch(m_arguments[1]);
        showCommand = Hide;
    }
    return true;
}

int CVeltaneApp::Run() {
    const int code = QApplication::exec();
    if (code != 0) return code;
    // A run that was to write a result and did not must not look like success to a script.
    if (m_doc->outputWriteFailed) Complain(m_doc->outputPath, "cannot write the result: " + m_doc->outputError);
    if (m_batch && !m_doc->outputWritten) return 1;
    return 0;
}

int CVeltaneApp::ExitInstance() {
    m_frame.reset();  // writes the settings
    m_doc.reset();    // stops the workers, writes the preset library
    return 0;
}

}  // namespace veltane
