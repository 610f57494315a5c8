// With an accessibility bus present, the web panes give a screen reader their content line by line.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineView>
#include <memory>

#include "client/hall/AppStart.h"
#include "client/web/WebPane.h"
#include "server/WebPages.h"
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

// The hall's home page with two room cards, loaded into view; its pictures' address answers nothing.
void LoadHallPage(QWebEngineView &view) {
    static const std::vector<server::Room> rooms = {{.id = 1001, .name = "欢乐大厅", .district = 1},
                                                    {.id = 1002, .name = "音乐之声", .district = 2}};
    server::HallSite site;
    site.base = "http://127.0.0.1:9";
    site.rooms = &rooms;
    view.setAccessibleName("大厅首页");
    view.resize(900, 700);
    view.show();
    QEventLoop loaded;
    QObject::connect(&view, &QWebEngineView::loadFinished, &loaded, &QEventLoop::quit);
    QTimer::singleShot(kPatienceMs, &loaded, &QEventLoop::quit);
    view.setHtml(QString::fromStdString(server::HallHomePage(site)), QUrl("http://127.0.0.1:9/"));
    loaded.exec();
}

// Every link of the hall's home page says where it leads: a room card's picture link is named by its
// picture's alternative text.
TEST(WebAccessibility, EveryLinkOfTheHallPageHasAName) {
    QWebEngineView view;
    LoadHallPage(view);
    // the tree is complete once the last card's name is in it
    QElapsedTimer t;
    t.start();
    while (!Texts(&view).join("|").contains("音乐之声") && t.elapsed() < kPatienceMs)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    int links = 0;
    QStringList unnamed;
    test::WalkAccessible(QAccessible::queryAccessibleInterface(&view), [&](QAccessibleInterface *node) {
        if (node->role() != QAccessible::Link) return;
        ++links;
        if (node->text(QAccessible::Name).trimmed().isEmpty()) unnamed << node->text(QAccessible::Value);
    });
    EXPECT_GE(links, 6) << "two cards, each with a picture link, a name link and a hidden entry";
    EXPECT_TRUE(unnamed.isEmpty()) << "links without a name, to: " << unnamed.join(" ").toStdString();
}

// The hall's banner shows its whole picture: drawn at the picture's own proportions, not cut at the
// top and bottom to fit a strip.
TEST(HallPage, TheBannerShowsItsWholePicture) {
    // answers still on their way when the view goes are delivered as it goes: they outlive it
    auto box = std::make_shared<QVariant>();
    QWebEngineView view;
    LoadHallPage(view);
    // a picture of the banner's own size (880 x 200) in place of the one the address would give
    view.page()->runJavaScript(
        "const img = document.querySelector('img.banner');"
        " const c = document.createElement('canvas'); c.width = 880; c.height = 200;"
        " img.onload = () => { window.banner = [img.naturalWidth, img.naturalHeight, img.clientWidth,"
        " img.clientHeight, getComputedStyle(img).objectFit]; };"
        " img.src = c.toDataURL();");
    QElapsedTimer t;
    t.start();
    while (box->toList().isEmpty() && t.elapsed() < kPatienceMs) {
        view.page()->runJavaScript("window.banner || null", [box](const QVariant &v) { *box = v; });
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const QVariantList v = box->toList();
    ASSERT_EQ(v.size(), 5) << "no answer from the page";
    const double natural = v[0].toDouble() / v[1].toDouble(), shown = v[2].toDouble() / v[3].toDouble();
    EXPECT_NEAR(shown, natural, 0.05) << "shown " << v[2].toInt() << " x " << v[3].toInt()
                                      << " with object-fit " << v[4].toString().toStdString();
    EXPECT_GT(v[2].toInt(), 400) << "the banner spans the page";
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
