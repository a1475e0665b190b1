// SPDX-License-Identifier: GPL-3.0-or-later
// Answers a plug-in's modal windows without a user: the host's --auto-ok and --cancel.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QStringList>

class QDialog;
class QTimer;

namespace veltane {

// Closes a plug-in's dialogs when no user is there.
class CModalDriver : public QObject {
    Q_OBJECT

public:
    enum class Action {
        Accept,             // OK once the window is up; a running filter is left to finish
        Cancel,             // Cancel once the window is up
        CancelAfterAccept,  // OK, then Cancel at once while the filtering runs
    };

    explicit CModalDriver(Action action, QObject* parent = nullptr);

    // Polls Qt's active modal widget every 50 ms. Needs a Qt application.
    void Start();
    // For a host without a Qt application: starts a driver in the application that a
    // plug-in creates later, and in every one after it (at once when one exists already).
    static void ArmForPluginApplications(Action action);

    QStringList messages;                   // texts of the message boxes answered
    std::function<void(QDialog*)> inspect;  // sees each dialog before it is answered

private:
    void Tick();
    void Answer(QDialog* dialog);

    Action m_action;
    QTimer* m_timer = nullptr;
    QPointer<QDialog> m_accepted;  // the dialog whose OK was pressed
};

}  // namespace veltane
