// The test binary's one application object, made on first use by whichever window test runs first.
#pragma once

#include <QApplication>
#include <QCoreApplication>

namespace zt::test {

inline QApplication& TestApp() {
    if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return *a;
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace zt::test
