// SPDX-License-Identifier: GPL-3.0-or-later
// An event handler that runs out of memory is reported, and the program goes on.
#include <new>

#include <QTest>
#include <QTimer>
#include <opencv2/core.hpp>

#include "app/guarded_application.h"

namespace {

class Throwing : public QObject {
public:
    int kind = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        if (kind == 0) throw std::bad_alloc();
        CV_Error(cv::Error::StsNoMem, "no memory for the picture");
    }
};

}  // namespace

class TestGuardedApplication : public QObject {
    Q_OBJECT

private slots:
    void outOfMemoryInAHandlerIsReportedAndTheLoopGoesOn() {
        auto* app = static_cast<veltane::CGuardedApplication*>(QCoreApplication::instance());
        int reported = 0;
        app->onOutOfMemory = [&reported] { ++reported; };
        Throwing allocation, picture;  // std::bad_alloc, OpenCV's no-memory error
        picture.kind = 1;
        for (Throwing* target : {&allocation, &picture})
            QCoreApplication::postEvent(target, new QEvent(QEvent::User));
        bool later = false;
        QTimer::singleShot(0, [&later] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(reported, 2);
        app->onOutOfMemory = nullptr;
    }
};

int main(int argc, char** argv) {
    veltane::CGuardedApplication app(argc, argv);
    TestGuardedApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_guarded_application.moc"
