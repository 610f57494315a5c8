// The game view in the web engine (offscreen): the page's bridge hands the movie's fscommand to the
// host, and an XML invoke request reaches the function the movie exposed.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>
#include <functional>

#include "players/flash/FlashView.h"
#include "tests/players/flash/PageWait.h"
#include "tests/support/ScopedTempDir.h"
#include "tools/assets/Swf.h"

namespace zv::flash {
namespace {

const std::string kViewProgramDir = ZV_PROGRAM_DIR;

using testing::Eval;
using testing::WaitFor;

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
    ASSERT_TRUE(WaitFor([&] { return Eval(page, "window.zvFlash&&zvFlash.state").toString() == "loaded"; }))
        << Eval(page, "window.zvFlash&&zvFlash.state").toString().toStdString();

    // what the player does for the movie's fscommand, and a function the movie exposed
    const QString player = "document.getElementById('stage').firstChild";
    Eval(page, player + ".onFSCommand('GameStart','x\\ny');" + player +
                   ".CanExcute=function(a,b){window.zvGot=a+','+b;};console.info('GameOver');");
    ASSERT_TRUE(WaitFor([&] { return !commands.empty(); }));
    EXPECT_EQ(commands, (std::vector<std::pair<std::string, std::string>>{{"GameStart", "x\ny"}}));
    view.Invoke(
        "<invoke name=\"CanExcute\" returntype=\"integer\"><arguments><string>YES</string>"
        "<string>4242</string></arguments></invoke>");
    EXPECT_TRUE(WaitFor([&] { return Eval(page, "window.zvGot").toString() == "YES,4242"; }))
        << Eval(page, "window.zvGot").toString().toStdString();

    view.Stop();
    EXPECT_TRUE(WaitFor([&] { return page->url() == QUrl("about:blank"); }));
}

// A movie's own fscommand, run by the player itself (not a call into the page's handler): the player
// hands it to the page only when the page lets it, which the call above does not show.
TEST(KestioView, TheMoviesOwnFsCommandReachesTheHost) {
    if (!std::filesystem::exists(kViewProgramDir + kPlayerFolder + "/ruffle.js"))
        GTEST_SKIP() << "the Flash player files are absent; the bridge needs the player";
    test::ScopedTempDir dir("kestio_fscommand");
    std::filesystem::create_directory_symlink(std::filesystem::canonical(kViewProgramDir + kPlayerFolder),
                                              dir.path() / kPlayerFolder);
    std::filesystem::create_directories(dir.path() / "GameItem");
    assets::SwfMovie swf(400, 300, 20);
    swf.Action(
        assets::SwfActions().GetUrl("FSCommand:GameStart", "7").GetUrl("FSCommand:GameOver", "").Stop());
    swf.ShowFrame();
    std::ofstream(dir.File("GameItem/9.swf"), std::ios::binary) << swf.Finish();
    const std::string program_dir = dir.path().string() + "/";
    const auto movie = ConfineMovie(program_dir, program_dir + "GameItem/9.swf");
    ASSERT_TRUE(movie);

    TFlashView view(program_dir, 745, 471);
    std::vector<std::pair<std::string, std::string>> commands;
    view.on_command = [&](const std::string &c, const std::string &a) { commands.push_back({c, a}); };
    view.resize(745, 471);
    view.show();
    view.Play(*movie);
    EXPECT_TRUE(WaitFor([&] { return commands.size() >= 2; }))
        << Eval(view.view()->page(), "window.zvFlash&&zvFlash.state").toString().toStdString();
    EXPECT_EQ(commands,
              (std::vector<std::pair<std::string, std::string>>{{"GameStart", "7"}, {"GameOver", ""}}));
}

}  // namespace
}  // namespace zv::flash
