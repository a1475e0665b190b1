// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/guarded_application.h"

#include <new>

#include <opencv2/core.hpp>

namespace veltane {

bool CGuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) throw;
    }
    // Saying so may run out of memory too; that must not end the program with an abort.
    try {
        if (onOutOfMemory) onOutOfMemory();
    } catch (const std::bad_alloc&) {}
    return true;
}

}  // namespace veltane
