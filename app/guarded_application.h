// SPDX-License-Identifier: GPL-3.0-or-later
// The program's QApplication: an allocation that fails inside an event handler (a result shown,
// saved or recorded while the memory is gone) reaches onOutOfMemory instead of ending the
// process, which is what an exception escaping Qt's event loop does.
#pragma once

#include <functional>

#include <QApplication>

namespace veltane {

class CGuardedApplication : public QApplication {
public:
    CGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override;

    // Called on the UI thread after a handler ran out of memory; the handler's step is lost.
    std::function<void()> onOutOfMemory;
};

}  // namespace veltane
