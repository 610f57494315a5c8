// zvserver as its own process: a member logs in, the hall page it serves is shown in the hall
// browser, a click on a room link there runs the entry through the hall and room servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QWebEngineView>
#include <memory>
#include <regex>

#include "client/foundation/QtMessagePump.h"
#include "client/hall/HttpClient.h"
#include "client/hall/LoginWindow.h"
#include "client/hall/MainForm.h"
#include "client/room/ui/MemberPanel.h"
#include "platform/Paths.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserInput.h"
#include "tests/support/WebClick.h"
#include "transport/Wire.h"

namespace zv {
namespace {

// A guest speaking datagrams itself from a socket of its own.
class DatagramPeer {
public:
    DatagramPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&me), sizeof me);
        timeval patience{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~DatagramPeer() { ::close(fd_); }
    // A reliable request and its answer (other datagrams meanwhile are kept for Next).
    std::vector<uint8_t> Ask(uint16_t port, std::vector<uint8_t> body) {
        UDPPacket rec{};
        rec.Sequence = ++sequence_;
        rec.MsgType = body[0];
        rec.SendState = SORVIK_STATE_RELIABLE;
        rec.TotalLength = uint16_t(SORVIK_HEADER_SIZE + body.size());
        rec.Payload = body.data();
        uint8_t datagram[2048];
        const size_t n = sorvik::EncodeDatagram(rec, datagram);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(fd_, datagram, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        if (auto answer = Next(msg::AnswerOf(body[0]), 600)) return *answer;
        return {};
    }
    std::optional<std::vector<uint8_t>> Next(uint8_t type, int rounds) {
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if ((*it)[0] == type) {
                auto body = *it;
                kept_.erase(it);
                return body;
            }
        for (int i = 0; i < rounds; ++i) {
            uint8_t in[2048];
            const ssize_t got = ::recv(fd_, in, sizeof in, 0);
            if (got < ssize_t(SORVIK_HEADER_SIZE)) continue;
            std::vector<uint8_t> body(in + SORVIK_HEADER_SIZE, in + got);
            if (body.empty()) continue;
            if (in[9] == type) return body;
            kept_.push_back(std::move(body));
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    uint32_t sequence_ = 0;
    std::vector<std::vector<uint8_t>> kept_;
};

// Pumps events until pred holds; the bound is for a failing test only, and generous because the
// embedded browser and a server process start slowly on a busy machine with sanitizers.
template <class Pred>
bool WaitFor(Pred pred, int patience_ms = 120000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < patience_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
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

    // the member logs in through the login window, as the program starts it
    PutRaw("Setting/Server.xml", list_text.body);
    TfrmLogin::UseWebEngine = false;
    TfrmLogin::LoginWaitRounds = 24000;  // two minutes: the server process is slow on a busy machine
    TfrmLogin login_window(form->Client(), settings,
                           TLoginPaths{P("Setting/Server.xml"), P("Setting/UserList.ini"), P("setup.xml")},
                           queue);
    login_window.ShowError = [](const QString &text) { ADD_FAILURE() << text.toStdString(); };
    login_window.show();
    test::Retype(login_window.cbUserID->lineEdit(), "30001");
    test::Retype(login_window.edtPassword, "pw");
    test::Click(login_window.bttnLogin);
    ASSERT_TRUE(WaitFor([&] { return form->Client().LoginState() != lsWaiting; })) << "no login answer";
    ASSERT_EQ(form->Client().LoginState(), lsLoggedIn);
    ASSERT_TRUE(WaitFor([&] { return form->Client().MaxRooms() > 1; })) << "no own information";

    // Ask the page itself whether the room link is there: load signals may have come and gone
    // (about:blank first, the hall page perhaps before this point) on a busy machine.
    form->show();
    auto found = std::make_shared<bool>(false);
    QElapsedTimer since_ask;
    since_ask.start();
    bool asked = false;
    ASSERT_TRUE(WaitFor([&] {
        if (!asked || since_ask.elapsed() > 200) {
            asked = true;
            since_ask.restart();
            form->wbHall->page()->runJavaScript(
                "document.querySelector('a[href=\"http://5001&0/\"]') !== null",
                [found](const QVariant &v) { *found = *found || v.toBool(); });
        }
        return *found;
    })) << "the hall page never showed the room link";
    // the page's own script clicking the link enters nothing; a person's click does
    form->wbHall->page()->runJavaScript("document.querySelector('a[href=\"http://5001&0/\"]').click();");
    WaitFor([] { return false; }, 1500);
    EXPECT_TRUE(opened.empty()) << "a scripted click entered the room";
    ASSERT_TRUE(test::ClickElement(form->wbHall, "a[href=\"http://5001&0/\"]"));
    ASSERT_TRUE(WaitFor([&] { return !opened.empty(); })) << "the room link opened nothing";
    EXPECT_EQ(opened[0].RoomId, 5001u);
    EXPECT_NE(opened[0].RoomKey, 0u);
    EXPECT_NE(opened[0].ServerPort, 0);
    EXPECT_EQ(opened[0].UserId, 30001u);
    TFormBigRoom *room = form->RoomWindow(5001);
    ASSERT_NE(room, nullptr);

    // in the room: its name, and one member, then two when a guest comes in
    ASSERT_TRUE(WaitFor([&] { return room->Session().LoginState() == TRoomLoginState::InRoom; }))
        << "the room was not entered: " << room->Session().FailureText();
    // the window takes the entry from its message queue a moment after the session
    EXPECT_TRUE(WaitFor([&] { return room->lblRoomName->text() == "测试房间(5001)"; }))
        << room->lblRoomName->text().toStdString();
    ASSERT_TRUE(WaitFor([&] { return room->pgcUsers->lvUsers->count() == 1; }));
    DatagramPeer guest;
    const uint16_t chat_port = uint16_t(std::stoi(list.Lines[0].ChatServerPort));
    const auto login_body = guest.Ask(chat_port, hall::Encode(hall::LoginRequest{}));
    const auto login = hall::DecodeLoginAnswer(login_body.data(), login_body.size());
    ASSERT_TRUE(login && login->Result == 0);
    room::EnterRequest enter;
    enter.UserId = login->UserId;
    const auto entered = room::Decode<room::EnterReply>(guest.Ask(opened[0].ServerPort, room::Encode(enter)));
    ASSERT_TRUE(entered && entered->Result == room::kEntered);
    ASSERT_TRUE(WaitFor([&] { return room->pgcUsers->lvUsers->count() == 2; })) << "the guest never showed";

    // leaving: the server tells the guest that the member left
    room->close();
    bool left = false;
    for (int i = 0; i < 200 && !left; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        const auto notice = guest.Next(msg::kUserLeft, 100);
        left = notice && room::Decode<room::UserLeft>(*notice)->UserId == 30001u;
    }
    EXPECT_TRUE(left) << "the server never saw the leave";
    form.reset();
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
