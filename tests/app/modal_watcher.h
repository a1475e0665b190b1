// SPDX-License-Identifier: GPL-3.0-or-later
// Answers the modal dialog a command opens, from inside the dialog's own loop.
#pragma once

#include <functional>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace veltane::test {

// Runs `action` on the first modal dialog of type T that appears.
template <typename T>
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(T*)> action) : m_action(std::move(action)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
                m_timer.stop();
                ++seen;
                m_action(d);
            }
        });
        m_timer.start(20);
    }
    int seen = 0;

private:
    std::function<void(T*)> m_action;
    QTimer m_timer;
};

}  // namespace veltane::test
