// The game view in the web engine (offscreen): the page's bridge hands the movie's fscommand to the
// host, and an XML invoke request reaches the function the movie exposed.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <functional>

#include "players/flash/FlashView.h"

namespace zv::flash {
namespace {

const std::string kViewProgramDir = ZV_PROGRAM_DIR;

// Patience on a loaded machine; no result depends on being quick.
bool Until(const std::function<bool()> &done, int patience_ms = 90'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > patience_ms) return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QVariant Script(QWebEnginePage *page, const QString &script) {
    QVariant result;
    bool answered = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        answered = true;
    });
    Until([&] { return answered; }, 10'000);
    return result;
}

TEST(KestioView, CommandsComeOutAndInvokeRequestsGoIn) {
    if (!std::filesystem::exists(kViewProgramDir + kPlayerFolder + "/ruffle.js"))
        GTEST_SKIP() << "the Flash player files are absent; the bridge needs the player";
    const auto movie = ConfineMovie(kViewProgramDir, kViewProgramDir + "GameItem/102.swf");
    ASSERT_TRUE(movie);
    TFlashView view(kViewProgramDir, 745, 471);
    std::vector<std::pair<std::string, std::string>> commands;
    view.on_command = [&](const std::string &c, const std::string &a) { commands.push_back({c, a}); };
    view.resize(745, 471);
    view.show();
    view.Play(*movie);
    QWebEnginePage *page = view.view()->page();
    ASSERT_TRUE(Until([&] { return Script(page, "window.zvFlash&&zvFlash.state").toString() == "loaded"; }))
        << Script(page, "window.zvFlash&&zvFlash.state").toString().toStdString();

    // what the player does for the movie's fscommand, and a function the movie exposed
    const QString player = "document.getElementById('stage').firstChild";
    Script(page, player + ".onFSCommand('GameStart','x\\ny');" + player +
                     ".CanExcute=function(a,b){window.zvGot=a+','+b;};console.info('GameOver');");
    ASSERT_TRUE(Until([&] { return !commands.empty(); }));
    EXPECT_EQ(commands, (std::vector<std::pair<std::string, std::string>>{{"GameStart", "x\ny"}}));
    view.Invoke(
        "<invoke name=\"CanExcute\" returntype=\"integer\"><arguments><string>YES</string>"
        "<string>4242</string></arguments></invoke>");
    EXPECT_TRUE(Until([&] { return Script(page, "window.zvGot").toString() == "YES,4242"; }))
        << Script(page, "window.zvGot").toString().toStdString();

    view.Stop();
    EXPECT_TRUE(Until([&] { return page->url() == QUrl("about:blank"); }));
}

}  // namespace
}  // namespace zv::flash
