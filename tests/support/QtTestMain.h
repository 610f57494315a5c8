// The main of a test program with windows and web panes: offscreen unless a display is asked for,
// the web engine set up before the application exists.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

namespace zv::test {

inline int RunQtTests(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");  // tests may run as root, where the sandbox refuses
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zv::test
