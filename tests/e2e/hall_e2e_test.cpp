// zvserver as its own process: a member logs in, the hall page it serves is shown in the hall
// browser, a click on a room link there runs the entry through the hall and room servers.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineView>
#include <cstdio>
#include <regex>

#include "client/foundation/QtMessagePump.h"
#include "client/hall/HttpClient.h"
#include "client/hall/MainForm.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

extern char **environ;

namespace zv {
namespace {

// The server ends with this process (its stdin closes) and never holds the test's output open.
pid_t Spawn(const std::vector<std::string> &args, int stdout_fd, int stdin_fd = -1,
            const std::string &log = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, ZV_SERVER_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int RunServerCommand(const std::vector<std::string> &args) {
    const pid_t pid = Spawn(args, -1);
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return status;
}

template <class Pred>
bool WaitFor(Pred pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

class HallEndToEnd : public test::TempDirTest {
protected:
    void TearDown() override {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            int status = 0;
            ::waitpid(server_, &status, 0);
        }
        if (out_) ::fclose(out_);
        if (in_ >= 0) ::close(in_);
        TempDirTest::TearDown();
    }
    // the web server's base address, once the server says it listens
    std::string StartServer(const std::string &data) {
        int fds[2], in[2];
        if (::pipe2(fds, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return {};
        server_ = Spawn({ZV_SERVER_PATH, "--data", data, "--chat-port", "0", "--hall-port", "0", "--web-port", "0",
                         "--relay-port", "0", "--stop-on-eof"},
                        fds[1], in[0], data + ".log");
        ::close(fds[1]);
        ::close(in[0]);
        in_ = in[1];
        out_ = ::fdopen(fds[0], "r");
        const std::regex web("web server listening on (http://[0-9.:]+)");
        char line[512];
        while (server_ > 0 && std::fgets(line, sizeof line, out_)) {
            std::cmatch m;
            if (std::regex_search(line, m, web)) return m[1];
        }
        return {};
    }
    pid_t server_ = 0;
    FILE *out_ = nullptr;
    int in_ = -1;
};

TEST_F(HallEndToEnd, ARoomLinkOnTheServedHallPageOpensTheRoom) {
    const std::string data = P("zvdata");
    // a member and a room whose server takes any free port, so parallel runs never collide
    ASSERT_EQ(RunServerCommand({ZV_SERVER_PATH, "account", "add", "--id", "30001", "--password", "pw", "--group", "3", "--data",
                   data}),
              0);
    ASSERT_EQ(RunServerCommand({ZV_SERVER_PATH, "room", "add", "--id", "5001", "--name", "测试房间", "--district", "1", "--server",
                   "127.0.0.1:0", "--data", data}),
              0);
    const std::string base = StartServer(data);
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
    ASSERT_TRUE(WaitFor([&] { return form->Client().LoginState() != lsWaiting; }, 5000));
    ASSERT_EQ(form->Client().LoginState(), lsLoggedIn);
    ASSERT_TRUE(WaitFor([&] { return form->Client().MaxRooms() > 1; }, 5000));  // own information arrived

    bool loaded = false;
    QObject::connect(form->wbHall, &QWebEngineView::loadFinished, [&](bool ok) { loaded = loaded || ok; });
    form->show();
    ASSERT_TRUE(WaitFor([&] { return loaded; }, 20000));
    form->wbHall->page()->runJavaScript("document.querySelector('a[href=\"http://5001&0/\"]').click();");
    ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }, 10000));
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
