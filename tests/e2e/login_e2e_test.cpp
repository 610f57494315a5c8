// zvserver started as a program with a fresh data folder; the login window logs a demo member in.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>
#include <regex>

#include "client/hall/LoginWindow.h"
#include "client/messaging/TransCenter.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserInput.h"

namespace zv {
namespace {

class EndToEnd : public test::TempDirTest {};

TEST_F(EndToEnd, ADemoMemberLogsInThroughTheLoginWindow) {
    test::ServerProcess server(P("zvdata"), {"--hash-iterations", "1000"});
    const std::string chat = server.Await(std::regex("chat.* listening on 127\\.0\\.0\\.1:([0-9]+)"));
    ASSERT_FALSE(chat.empty());
    const uint16_t port = static_cast<uint16_t>(std::stoi(chat));

    TServerList list;
    list.Lines.resize(1);
    list.Lines[0].ChatServerPort = std::to_string(port);
    PutRaw("Setting/Server.xml", TServerList::ToScrambledText(list));
    TSorvikBase::SetLibraryPath(ZV_SORVIK_PATH);
    MessageQueue queue;
    ManualTimers timers;
    TClientPaths paths{P("Setting/ClientSetting.ini"), P("IM/Users.58"), P("setup.xml"), P("keys")};
    TClientSettings settings(paths.Settings, paths.KeyDir);
    TTransCenter center;
    ASSERT_TRUE(center.HasNetwork());
    TClient client(center, timers, paths, &center);
    TfrmLogin::UseWebEngine = false;
    TfrmLogin::LoginWaitRounds = 24000;  // two minutes: the server process is slow on a busy machine
    TfrmLogin login(client, settings,
                    TLoginPaths{P("Setting/Server.xml"), P("Setting/UserList.ini"), P("setup.xml")}, queue);
    std::vector<QString> errors;
    login.ShowError = [&](const QString &text) { errors.push_back(text); };
    login.show();

    auto log_in = [&](const QString &password) {
        test::Retype(login.cbUserID->lineEdit(), "10001");
        test::Retype(login.edtPassword, password);
        test::Click(login.bttnLogin);
    };
    log_in("wrong");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "登陆失败，请检查号码和密码是否正确!");

    log_in("admin10001");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_EQ(client.LoginState(), lsLoggedIn);
    EXPECT_EQ(client.UserId(), 10001u);
    client.Logout();

    // a guest, then a flood of guests the server rations: the log of all of it names no address or port
    test::Click(login.bttnGuest);
    EXPECT_EQ(client.LoginState(), lsLoggedIn);
    // the flood comes from a client that does not wait: the window's button waits for each answer
    for (int i = 0; i < 30; ++i) client.GuestLogin();
    log_in("admin10001");  // answered after the flood: the log holds all of it
    EXPECT_EQ(client.LoginState(), lsLoggedIn);
    std::ifstream log(P("zvdata") + ".log");
    ASSERT_TRUE(log);
    const std::string client_port = std::to_string(center.LocalPort());
    int lines = 0;
    // the server names its own endpoints; the client shares their loopback address, so its port tells it
    for (std::string line; std::getline(log, line); ++lines)
        EXPECT_FALSE(std::regex_search(line, std::regex("\\b" + client_port + "\\b"))) << line;
    EXPECT_GT(lines, 2) << "the logins were logged";
    client.Logout();
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
