// Shared pieces of the main-window and sign-in window tests: the application object, waiting for a
// condition while events run, and acting on the next modal dialog of a type.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "uikit/ui/server_page.h"

namespace zt::test {

// The embedded browser's settings must be in place before any test creates the application.
inline const bool kServerPageEnvironmentReady = (uikit::PrepareServerPageEnvironment(), true);

inline QApplication& MainWinApp() {
    if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return *a;
    uikit::PrepareServerPageEnvironment();
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs events until pred holds or timeoutMs passed; returns pred().
template <class Pred>
bool RunUntil(Pred pred, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // windows closed meanwhile
    }
    return pred();
}

// Calls act with the next modal dialog of type D once it is shown (polling every 20 ms; gives up
// after timeoutMs). The returned flag tells whether it was seen.
template <class D>
std::shared_ptr<bool> OnModal(std::function<void(D*)> act, int timeoutMs = 30000) {
    auto seen = std::make_shared<bool>(false);
    auto* timer = new QTimer(QCoreApplication::instance());
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, seen, elapsed, timeoutMs] {
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget()); d && d->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            act(d);
            return;
        }
        if (elapsed->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return seen;
}

}  // namespace zt::test
