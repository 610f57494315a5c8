// zvserver started as a program with a fresh data folder; the login window logs a demo member in.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <regex>

#include "client/hall/LoginWindow.h"
#include "client/messaging/TransCenter.h"
#include "tests/support/TempDir.h"

extern char **environ;

namespace zv {
namespace {

// The server process, its stdout read until it names its chat port.
class ServerProcess {
public:
    explicit ServerProcess(const std::string &data_dir) {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        // the server ends with this process (its stdin closes) and never holds the test's output open
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 2, (data_dir + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {ZV_SERVER_PATH, "--data",     data_dir, "--chat-port", "0",
                                         "--hall-port",  "0",          "--hash-iterations", "1000", "--web-port", "0",
                                         "--relay-port", "0", "--stop-on-eof"};
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ZV_SERVER_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stdout_) ::fclose(stdout_);
        if (stdin_ >= 0) ::close(stdin_);
    }
    // the chat server's port, once the server says it listens (0 when it ends first)
    uint16_t ChatPort() {
        char line[512];
        const std::regex chat("chat.* listening on 127\\.0\\.0\\.1:([0-9]+)");
        while (stdout_ && std::fgets(line, sizeof line, stdout_)) {
            std::cmatch m;
            if (std::regex_search(line, m, chat)) return static_cast<uint16_t>(std::stoi(m[1]));
        }
        return 0;
    }

private:
    pid_t pid_ = 0;
    FILE *stdout_ = nullptr;
    int stdin_ = -1;
};

class EndToEnd : public test::TempDirTest {};

TEST_F(EndToEnd, ADemoMemberLogsInThroughTheLoginWindow) {
    ServerProcess server(P("zvdata"));
    const uint16_t port = server.ChatPort();
    ASSERT_NE(port, 0);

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
    TfrmLogin login(client, settings, TLoginPaths{P("Setting/Server.xml"), P("Setting/UserList.ini"), P("setup.xml")},
                    queue);
    std::vector<QString> errors;
    login.ShowError = [&](const QString &text) { errors.push_back(text); };
    login.show();

    login.cbUserID->setEditText("10001");
    login.edtPassword->setText("wrong");
    login.bttnLogin->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "登陆失败，请检查号码和密码是否正确!");

    login.edtPassword->setText("admin10001");
    login.bttnLogin->click();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_EQ(client.LoginState(), lsLoggedIn);
    EXPECT_EQ(client.UserId(), 10001u);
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
