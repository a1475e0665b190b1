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
    if (onOutOfMemory) onOutOfMemory();
    return true;
}

}  // namespace veltane
