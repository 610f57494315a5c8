// zvserver as its own process: a member logs in, the hall page it serves is shown in the hall
// browser, a click on a room link there runs the entry through the hall and room servers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QWebEngineView>
#include <regex>

#include "client/foundation/QtMessagePump.h"
#include "client/hall/HttpClient.h"
#include "client/hall/MainForm.h"
#include "platform/Paths.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

// Pumps events until pred holds; the bound is for a failing test only, and generous because the
// embedded browser and a server process start slowly on a busy machine with sanitizers.
template <class Pred>
bool WaitFor(Pred pred) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

class HallEndToEnd : public test::TempDirTest {};

TEST_F(HallEndToEnd, ARoomLinkOnTheServedHallPageOpensTheRoom) {
    // without a font the browser shows no page
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    const std::string data = P("zvdata");
    // a member and a room whose server takes any free port, so parallel runs never collide
    ASSERT_EQ(test::RunServerCommand(
                  {"account", "add", "--id", "30001", "--password", "pw", "--group", "3", "--data", data}),
              0);
    ASSERT_EQ(test::RunServerCommand({"room", "add", "--id", "5001", "--name", "测试房间", "--district", "1",
                                      "--server", "127.0.0.1:0", "--data", data}),
              0);
    test::ServerProcess server(data);
    const std::string base = server.Await(std::regex("web server listening on (http://[0-9.:]+)"));
    ASSERT_FALSE(base.empty());

    // the program directory: the server list published by the server
    SetProgramDirForTesting(dir_.string());
    THttpRequest rq;
    rq.url = base + "/Server.xml";
    const THttpResponse list_text = HttpGet(rq);
    ASSERT_TRUE(list_text.ok()) << list_text.message;
    const TServerList list = TServerList::FromScrambledText(list_text.body);
    ASSERT_EQ(list.Lines.size(), 1u);
    TWebAddresses &web = WebAddresses();
    web.SelectBrand(2);
    web.BuildUrls();
    web.ApplyOverrides(list.Urls);
    TMainFormPaths paths{{P("Setting/ClientSetting.ini"), P("IM/Users.58"), P("setup.xml"), P("keys")},
                         P("Setting/Collection.58")};
    TClientSettings settings(paths.Client.Settings, paths.Client.KeyDir);
    ASSERT_TRUE(CopyServerLine(list, 0, settings));

    TSorvikBase::SetLibraryPath(ZV_SORVIK_PATH);
    MessageQueue queue;
    TQtMessagePump pump(queue);
    TAVRoom_MainForm::UseWebEngine = true;
    auto form = std::make_unique<TAVRoom_MainForm>(queue, paths);
    std::vector<TRoomLoginParam> opened;
    form->OnRoomOpened = [&](const TRoomLoginParam &p) { opened.push_back(p); };
    form->ShowBox = [](const QString &caption, const QString &text) { ADD_FAILURE() << text.toStdString(); };

    form->Client().Login("30001", "pw");
    ASSERT_TRUE(WaitFor([&] { return form->Client().LoginState() != lsWaiting; }));
    ASSERT_EQ(form->Client().LoginState(), lsLoggedIn);
    ASSERT_TRUE(WaitFor([&] { return form->Client().MaxRooms() > 1; }));  // own information arrived

    bool loaded = false;
    QObject::connect(form->wbHall, &QWebEngineView::loadFinished, [&](bool ok) { loaded = loaded || ok; });
    form->show();
    ASSERT_TRUE(WaitFor([&] { return loaded; }));
    form->wbHall->page()->runJavaScript("document.querySelector('a[href=\"http://5001&0/\"]').click();");
    ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0].RoomId, 5001u);
    EXPECT_NE(opened[0].RoomKey, 0u);
    EXPECT_NE(opened[0].ServerPort, 0);
    EXPECT_EQ(opened[0].UserId, 30001u);
    ASSERT_NE(form->RoomWindow(5001), nullptr);
    form.reset();
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
