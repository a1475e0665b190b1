// SPDX-License-Identifier: GPL-3.0-or-later
// Answers a plug-in's modal windows without a user: the host's --auto-ok and --cancel.
#include "plugin/c_modal_driver.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace veltane {

namespace {

// A pre-routine takes no arguments, so the action reaches StartArmedDriver() through this
// variable; the last one armed counts.
CModalDriver::Action g_armedAction = CModalDriver::Action::Accept;

void StartArmedDriver() {
    // Runs inside the application's constructor: start once its event loop turns.
    QCoreApplication* app = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        app, [app] { (new CModalDriver(g_armedAction, app))->Start(); }, Qt::QueuedConnection);
}

QPushButton* DefaultButton(QDialog* dialog) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->isDefault() && b->isEnabled() && b->isVisible()) return b;
    return nullptr;
}

}  // namespace

CModalDriver::CModalDriver(Action action, QObject* parent) : QObject(parent), m_action(action) {}

void CModalDriver::Start() {
    // A repeated Start() only restarts the timer; a second connection would answer twice per tick.
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &CModalDriver::Tick);
    }
    m_timer->start(50);
}

void CModalDriver::ArmForPluginApplications(Action action) {
    g_armedAction = action;
    qAddPreRoutine(&StartArmedDriver);
}

void CModalDriver::Tick() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog && dialog->isVisible()) Answer(dialog);
}

void CModalDriver::Answer(QDialog* dialog) {
    // Runs on every tick that finds the dialog, so a dialog that stays open is seen more than
    // once.
    if (inspect) inspect(dialog);
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        messages << box->text();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        // A box without an OK button is rejected whatever the action.
        if (m_action != Action::Cancel && ok)
            ok->click();
        else
            box->reject();
        return;
    }
    if (m_action == Action::Cancel) {
        dialog->reject();
        return;
    }
    // Ticks keep coming while the dialog filters, and OK must be pressed only once. The QPointer
    // turns null when the dialog is deleted, so a new one at the same address still gets its
    // click.
    if (m_accepted != dialog) {
        m_accepted = dialog;
        // A click runs the dialog's own handler for the button, which accept() would bypass.
        if (QPushButton* ok = DefaultButton(dialog))
            ok->click();
        else
            dialog->accept();
    }
    // The plug-in's dialog stays open while the whole image is filtered.
    if (m_action == Action::CancelAfterAccept && dialog->isVisible()) dialog->reject();
}

}  // namespace veltane
