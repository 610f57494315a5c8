// With an accessibility bus present, the web panes give a screen reader their content line by line.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineView>

#include "client/hall/AppStart.h"
#include "client/web/WebPane.h"
#include "tests/support/AccessibleTree.h"

namespace zv {
namespace {

// Only a failing test waits this long: the web engine starts slowly on a busy machine.
constexpr int kPatienceMs = 120000;

QStringList Texts(QWidget *view) {
    QStringList texts;
    test::WalkAccessible(QAccessible::queryAccessibleInterface(view), [&](QAccessibleInterface *node) {
        const QString t = node->text(QAccessible::Name).trimmed();
        if (!t.isEmpty()) texts << t;
    });
    return texts;
}

TEST(WebAccessibility, AChatPaneIsReadLineByLine) {
    QWebEngineView view;
    view.setAccessibleName("公聊");
    TWebPane::Rules rules;
    rules.PageScripts = false;
    auto *pane = new TWebPane(&view, rules);
    view.setPage(pane);
    view.resize(400, 300);
    view.show();
    QEventLoop loaded;
    QObject::connect(pane, &QWebEnginePage::loadFinished, &loaded, &QEventLoop::quit);
    QTimer::singleShot(kPatienceMs, &loaded, &QEventLoop::quit);
    pane->ShowDocument("<div>【系统消息】：星光进入房间</div><div>小雨 对 所有人说：大家好</div>",
                       QUrl("about:blank"));
    loaded.exec();
    const QStringList lines = {"【系统消息】：星光进入房间", "小雨 对 所有人说：大家好"};
    QElapsedTimer t;
    t.start();
    while (!(Texts(&view).contains(lines[0]) && Texts(&view).contains(lines[1])) && t.elapsed() < kPatienceMs)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const QStringList texts = Texts(&view);
    for (const QString &line : lines) EXPECT_TRUE(texts.contains(line)) << texts.join(" | ").toStdString();
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");  // tests may run as root, where the sandbox refuses
    // a screen reader's bus, as the desktop announces it
    qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/at-spi-bus");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (!zv::EnableWebAccessibilityWhenAssisted()) return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
