/*
 * Drives the hall main window TAVRoom_MainForm through room entry, refusals, the room limit,
 * timeouts, focus, hidden entry, the user panel, relay lists, notices and dialogs. ScriptedHall
 * implements ITransSender: it records each message type and body sent, and while answer is set it
 * delivers the servers' replies at once, into the hall entry or the client. HallWindowTest owns a
 * temporary program directory, manual timers and a message queue. Open builds the form on them,
 * swaps its boxes and questions for recorders, logs in and pumps, so each test starts logged in
 * with an empty send list. Queued work runs only on Pump, and timeouts only on Advance.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QStackedWidget>
#include <thread>

#include "client/hall/MainForm.h"
#include "client/hall/OptionForm.h"
#include "client/hall/SafeBox.h"
#include "client/hall/UserWindows.h"
#include "client/media/AVDevices.h"
#include "client/messaging/WindowMessages.h"
#include "client/room/ui/ChatPanel.h"
#include "platform/Paths.h"
#include "protocol/MessageTypes.h"
#include "protocol/room/RoomSession.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

constexpr uint32_t kRoomServer = 0x0100007F;  // 127.0.0.1
// Every located room reports this port. Room check answers are accepted only from kRoomServer on
// this port.
constexpr uint16_t kRoomPort = 8201;

// Answers the hall and room requests at once, as the servers would.
class ScriptedHall : public ITransSender {
public:
    // Open sets entry and client once the form exists. Deliver dereferences them, so nothing may
    // be delivered before Open.
    THallEntry *entry = nullptr;
    TClient *client = nullptr;
    // The type byte of each send, in order, so tests can assert the exact request sequence.
    std::vector<uint8_t> sent;
    // last_body, last_addr and last_port keep the most recent send, so a test can decode the
    // request and answer from the endpoint it went to.
    std::vector<uint8_t> last_body;
    uint32_t last_addr = 0;
    uint16_t last_port = 0;
    // When false, sends are still recorded but never answered. The timeout and reply-source tests
    // rely on this.
    bool answer = true;
    // Template for room-location answers. The tests show that a zero server address refuses the
    // room, a nonzero fourth value raises the charge question, and a fifth value of 1 asks for a
    // password.
    hall::RoomLocationAnswer location{0, kRoomServer, kRoomPort, 0, 0};
    // The reply is delivered inside SendTo, before it returns, so the whole chain runs within one
    // Pump. The location answer comes from 0x0200007F:3000. The other answers come back from the
    // endpoint that was addressed.
    bool SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *body, uint16_t length, uint16_t,
                uint32_t, uint32_t, uint32_t, uint8_t) override {
        sent.push_back(type);
        const auto *p = static_cast<const uint8_t *>(body);
        last_body.assign(p, p + length);
        last_addr = addr;
        last_port = port;
        if (!answer) return true;
        if (type == msg::kRoomLocation) {
            auto a = location;
            // The room id is copied from the request so the answer matches whichever room was
            // asked for.
            a.RoomId = hall::DecodeRoomLocationRequest(p, length)->RoomId;
            Deliver(msg::kRoomLocationAnswer, hall::Encode(a), 0x0200007F, 3000);
        } else if (type == msg::kRoomCheck) {
            Deliver(msg::kRoomCheckAnswer, hall::EncodeRoomCheckAnswer(0xBEEF), addr, port);
        } else if (type == msg::kOnlineCount) {
            Deliver(msg::kOnlineCountAnswer, hall::EncodeOnlineCountAnswer(500), addr, port);
        } else if (type == msg::kLogin) {
            // The login answer carries the trial and group fields, which is how Open(group) and a
            // test's trial setting shape the logged-in user.
            Deliver(msg::kLoginAnswer, hall::Encode(hall::LoginAnswer{0, 10001, 9, trial, 0, 0, group, ""}),
                    addr, port);
        }
        return true;
    }
    // Types 217 to 220 go to the hall entry and every other type goes to the client.
    void Deliver(uint8_t type, const hall::Body &body, uint32_t addr, uint16_t port) {
        const TTransMsg m{3, type, body.data(), body.size(), addr, port};
        if (type >= 217 && type <= 220)
            entry->OnMessage(m);
        else
            client->OnMessage(m);
    }
    // Read when the login answer is built. Open sets group before logging in.
    uint8_t group = 3;
    uint8_t trial = 0;
};

class HallWindowTest : public test::TempDirTest {
protected:
    // Turns off the web engine for the main form and the chat panel and points the program
    // directory at the temporary one. It then writes a default server line into the settings file
    // the form reads.
    void SetUp() override {
        TempDirTest::SetUp();
        TAVRoom_MainForm::UseWebEngine = false;
        TChatPanel::UseWebEngine = false;
        SetProgramDirForTesting(dir_.string());
        TClientSettings settings(P("Setting/ClientSetting.ini"), P("keys"));
        settings.WriteServerLine(TServerLine{});
    }
    // The window is destroyed before the temporary directory is removed.
    void TearDown() override {
        form_.reset();
        TempDirTest::TearDown();
    }
    // entry and client are wired before Login so the login reply reaches the form. AskEntryCharge
    // answers with accept_charge_. AskRoomPassword counts its calls, fills in "8888" and answers
    // with give_password_. Clearing sent after the pump leaves each test only its own requests.
    void Open(uint8_t group = 3) {
        server_.group = group;
        form_ = std::make_unique<TAVRoom_MainForm>(
            queue_,
            TMainFormPaths{{P("Setting/ClientSetting.ini"), P("IM/Users.58"), P("setup.xml"), P("keys")},
                           P("Setting/Collection.58")},
            &server_, &timers_);
        server_.entry = &form_->Entry();
        server_.client = &form_->Client();
        form_->ShowSysMessage = [this](const QString &text) { boxes_.push_back({"系统消息", text}); };
        form_->ShowBox = [this](const QString &caption, const QString &text) {
            boxes_.push_back({caption, text});
        };
        form_->AskEntryCharge = [this](const QString &q) {
            questions_.push_back(q);
            return accept_charge_;
        };
        form_->AskRoomPassword = [this](QString &password) {
            ++password_asks_;
            password = "8888";
            return give_password_;
        };
        form_->OnRoomOpened = [this](const TRoomLoginParam &p) { opened_.push_back(p); };
        form_->Client().Login("10001", "pw");
        form_->show();
        queue_.Pump();
        server_.sent.clear();
    }
    // Because ScriptedHall answers synchronously, one Pump carries the location, the check and the
    // room window's own enter request.
    void Enter(uint32_t room) {
        form_->EnterRoom(room);
        queue_.Pump();
    }
    // The room server's answer to the room window's enter request.
    void AnswerEntry(uint32_t room, uint8_t result = room::kEntered) {
        // The result byte decides admission: kEntered shows the window, and kEnterRoomFull, for
        // example, refuses it.
        room::EnterReply r;
        r.UserId = 10001;
        r.EntryId = 5;
        r.Result = result;
        r.Room.RoomId = room;
        r.Room.Name = "欢乐大厅";
        r.Room.VideoChannels = 2;
        r.User.UserId = 10001;
        r.User.UserType = 3;
        r.User.NickName = "小明";
        const auto body = room::Encode(r);
        // The first byte of the encoded reply is passed as its message type. The room window must
        // already exist, so Enter has to run first.
        form_->RoomWindow(room)->Session().Dispatch(3, body[0], body.data(), body.size());
        queue_.Pump();
    }

    // form_ is declared after server_, timers_ and queue_, so on destruction the form goes before
    // what it points at.
    ScriptedHall server_;
    ManualTimers timers_;
    MessageQueue queue_;
    std::unique_ptr<TAVRoom_MainForm> form_;
    std::vector<std::pair<QString, QString>> boxes_;
    std::vector<QString> questions_;
    std::vector<TRoomLoginParam> opened_;
    bool accept_charge_ = true, give_password_ = true;
    int password_asks_ = 0;
};

// The room key 0xBEEF comes from the check answer and the port from the location answer. The
// window stays hidden and the login hint shown until AnswerEntry admits the member.
TEST_F(HallWindowTest, EntryRunsThroughHallAndRoomServerToTheRoomWindow) {
    Open();
    Enter(1001);
    // hall server, room check, then the room window's own enter request to the room server
    EXPECT_EQ(server_.sent, (std::vector<uint8_t>{msg::kRoomLocation, msg::kRoomCheck, msg::kEnterRoom}));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].RoomId, 1001u);
    EXPECT_EQ(opened_[0].RoomKey, 0xBEEFu);
    EXPECT_EQ(opened_[0].ServerPort, kRoomPort);
    EXPECT_EQ(opened_[0].UserId, 10001u);
    TFormBigRoom *room = form_->RoomWindow(1001);
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(boxes_.empty());
    // the room window shows once the room admitted the member
    EXPECT_FALSE(room->isVisible());
    EXPECT_FALSE(form_->pnlLoginHint->isHidden());
    AnswerEntry(1001);
    EXPECT_TRUE(room->isVisible());
    EXPECT_TRUE(form_->pnlLoginHint->isHidden());
    EXPECT_EQ(form_->CurrentRoom, 1001u);

    // an open room is only raised
    server_.sent.clear();
    Enter(1001);
    EXPECT_TRUE(server_.sent.empty());
    EXPECT_EQ(opened_.size(), 1u);

    // the 5-second timer stays quiet after a complete entry
    timers_.Advance(6000);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(HallWindowTest, RefusalsAndQuestions) {
    Open();
    server_.location.ServerAddr = 0;  // no server for the room
    Enter(1002);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], (std::pair<QString, QString>{"提示信息", "该房间没有开启。"}));

    // re-locating a room without a server shows nothing
    boxes_.clear();
    // The room number travels in the last parameter. With no server, relocating stays silent
    // instead of repeating the box.
    PostMessage(form_->Handle(), wm::kRelocateRoom, 0, 1002);
    queue_.Pump();
    EXPECT_TRUE(boxes_.empty());

    // A charge of -6000 raises the question. Refusing it opens no room and hides the login hint.
    server_.location = {0, kRoomServer, kRoomPort, -6000, 0};
    accept_charge_ = false;
    Enter(1003);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], "进入该房间每 60 秒会扣除 10 点积分，确定要进入吗？");
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(form_->pnlLoginHint->isHidden());

    // The fifth field asks for a password. Refusing stops the entry, and supplying it puts "8888"
    // into RoomPassword.
    server_.location = {0, kRoomServer, kRoomPort, 0, 1};
    give_password_ = false;
    Enter(1004);
    EXPECT_EQ(password_asks_, 1);
    EXPECT_TRUE(opened_.empty());
    give_password_ = true;
    Enter(1004);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].RoomPassword, "8888");
}

TEST_F(HallWindowTest, RoomLimitAndSilentServers) {
    Open();
    Enter(1001);  // members may open 1 room until the user information says more
    server_.sent.clear();
    // The second room is refused with a box before any request is sent.
    Enter(2002);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second, "您不能进入更多的房间了，请提升您的会员级别!");
    EXPECT_TRUE(server_.sent.empty());

    form_->CloseRoomWindow(1001);
    boxes_.clear();
    // With the servers silent, the hint stays up until the 5000 ms timer shows the login-failed
    // box and hides it.
    server_.answer = false;
    Enter(2002);
    EXPECT_FALSE(form_->pnlLoginHint->isHidden());
    timers_.Advance(5000);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], (std::pair<QString, QString>{"提示信息", "登录失败，请重新登录"}));
    EXPECT_TRUE(form_->pnlLoginHint->isHidden());
}

// A trial account enters restricted (no administration); user flag B watches private mics at once.
TEST_F(HallWindowTest, TrialAccountAndFlagBReachTheRoom) {
    // Runs once with trial 0 and once with trial 1. The user information is delivered before
    // entry, and form_ is reset at the end so the next Open builds a fresh window.
    for (const uint8_t trial : {0, 1}) {
        server_.trial = trial;
        Open();
        auto info = hall::Encode(hall::UserInfoAnswer{10001, 0, trial, 3, "UserGroup=3"});
        form_->Client().OnMessage(TTransMsg{3, msg::kUserInfoAnswer, info.data(), info.size(), 0, 0});
        Enter(1001);
        TFormBigRoom *room = form_->RoomWindow(1001);
        ASSERT_NE(room, nullptr);
        // Restricted is true only for trial accounts. TakeFirstMicOrder yields true for trial and
        // false otherwise.
        EXPECT_EQ(room->Session().Restricted(), trial != 0);
        EXPECT_EQ(room->Session().TakeFirstMicOrder(), std::optional<bool>(trial != 0));
        form_.reset();
    }
}

// A room that refuses the member leaves no empty room window behind, only its refusal.
TEST_F(HallWindowTest, ARefusedEntryShowsNoRoomWindow) {
    Open();
    Enter(1001);
    TFormBigRoom *room = form_->RoomWindow(1001);
    ASSERT_NE(room, nullptr);
    std::vector<QString> failures;
    room->ShowFailure = [&](const QString &caption, const QString &text) {
        failures.push_back(caption + "|" + text);
    };
    // After the full-room refusal, one session tick lets the session report the failure through
    // ShowFailure. The window stays hidden and CurrentRoom returns to 0.
    AnswerEntry(1001, room::kEnterRoomFull);
    timers_.Advance(TRoomSession::kSessionTickMs);
    queue_.Pump();
    EXPECT_EQ(failures, (std::vector<QString>{"登录失败|房间已满"}));
    EXPECT_FALSE(room->isVisible());
    EXPECT_TRUE(form_->pnlLoginHint->isHidden());
    EXPECT_EQ(form_->CurrentRoom, 0u);
}

// The room's "视频设置" and "高级调节" open the options window through the hall (1333).
TEST_F(HallWindowTest, TheRoomOpensTheOptionsWindow) {
    Open();
    std::vector<QString> dialogs;
    // Dialogs are recorded by object name instead of being run modally.
    form_->ExecDialog = [&dialogs](QDialog &d) { dialogs.push_back(d.objectName()); };
    Enter(1001);
    AnswerEntry(1001);
    form_->RoomWindow(1001)->bttnAVSetting->click();
    queue_.Pump();
    EXPECT_EQ(dialogs, (std::vector<QString>{"frmOption"}));
}

// Floating windows of a room cover other programs only while the program has the focus, and only for
// the room the user is in.
TEST_F(HallWindowTest, RoomFloatingWindowsAreTopmostOnlyWhileTheirRoomHasTheFocus) {
    // Every floating window of the room is topmost while the room has focus. Focus going to
    // another program or to the hall clears the flag, and focus on one of the room's own zoom
    // windows sets it again.
    Open();
    Enter(1001);
    AnswerEntry(1001);
    TFormBigRoom *room = form_->RoomWindow(1001);
    const auto floating = room->FloatingWindows();
    ASSERT_FALSE(floating.empty());  // the slots' zoom windows
    auto topmost = [&] {
        int n = 0;
        for (QWidget *w : room->FloatingWindows()) n += bool(w->windowFlags() & Qt::WindowStaysOnTopHint);
        return n;
    };
    EXPECT_EQ(topmost(), int(floating.size()));
    form_->FocusChanged(false, nullptr);  // another program
    EXPECT_EQ(topmost(), 0);
    form_->FocusChanged(true, room);
    EXPECT_EQ(topmost(), int(floating.size()));
    form_->FocusChanged(true, form_.get());  // the hall
    EXPECT_EQ(topmost(), 0);
    form_->FocusChanged(true, floating.front());  // the room's own zoom window
    EXPECT_EQ(topmost(), int(floating.size()));
}

TEST_F(HallWindowTest, HiddenEntryOnlyWhenGranted) {
    Open();
    // A false return means the browser does not load the room link. The entry still happens
    // through the queue. Although the link ends in "&1", LastEnterFlag stays false until user flag
    // A is set.
    EXPECT_FALSE(form_->HallLink("http://1001&1/"));  // the browser does not go there
    queue_.Pump();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_FALSE(form_->LastEnterFlag);  // UserFlagA is clear: the hidden entry was not granted

    // The second field set to 1 sets flag A, so the next "&1" link enters with the flag. An
    // ordinary web address returns true and loads.
    auto info = hall::Encode(hall::UserInfoAnswer{10001, 1, 0, 3, "UserGroup=3"});
    form_->Client().OnMessage(TTransMsg{3, msg::kUserInfoAnswer, info.data(), info.size(), 0, 0});
    EXPECT_FALSE(form_->HallLink("http://1002&1/"));
    queue_.Pump();
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_TRUE(form_->LastEnterFlag);
    EXPECT_TRUE(form_->HallLink("http://www.example.test/"));
}

TEST_F(HallWindowTest, OnlineCountFavouritesAndTheUserPanel) {
    Open();
    // The count arrives in the last parameter and is shown as sent.
    PostMessage(form_->Handle(), wm::kOnlineCount, 1, 500);
    queue_.Pump();
    EXPECT_EQ(form_->lblCurUserOnline->text(), "500");  // the number online, never doubled

    PostMessage(form_->Handle(), wm::kAddFavourite, 1001, 0);
    PostMessage(form_->Handle(), wm::kAddFavourite, 1001, 0);  // updated in place
    queue_.Pump();
    ASSERT_EQ(form_->tvCollection->topLevelItemCount(), 1);
    // Writes the favourites file in GBK. The "abc" line has a non-numeric key and is skipped,
    // leaving two items. Double-clicking the first enters room 1001.
    PutGbk("Setting/Collection.58", "1001=欢乐大厅(1001)\r\nabc=x\r\n2002=音乐(2002)\r\n");
    form_->LoadFavourites();
    ASSERT_EQ(form_->tvCollection->topLevelItemCount(), 2);
    EXPECT_EQ(form_->tvCollection->topLevelItem(1)->text(0), "音乐(2002)");
    emit form_->tvCollection->itemDoubleClicked(form_->tvCollection->topLevelItem(0), 0);
    queue_.Pump();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].RoomId, 1001u);

    // member panel from the user information; guest panel with zero balances
    auto info = hall::Encode(
        hall::UserInfoAnswer{10001, 0, 0, 3, "UserGroup=3\r\nNickName=小明\r\nUserMoney=500\r\nUserTick=60"});
    form_->Client().OnMessage(TTransMsg{3, msg::kUserInfoAnswer, info.data(), info.size(), 0, 0});
    queue_.Pump();
    EXPECT_EQ(form_->lblMyID->text(), "小明(10001)");
    EXPECT_EQ(form_->lblJingBi->text(), "500");
    EXPECT_EQ(form_->lblUserTick->text(), "60");
}

// Deliveries on another thread only queue work: nothing reaches OnRelayList or the boxes until the
// test thread pumps, and the callback then runs on that thread.
TEST_F(HallWindowTest, RelayListsAndNoticesReachTheWindowThreadWithTheirValues) {
    Open();
    std::vector<hall::RelayEntry> relays;
    std::thread::id ran_on;
    form_->OnRelayList = [&](const std::vector<hall::RelayEntry> &list) {
        relays = list;
        ran_on = std::this_thread::get_id();
    };
    std::thread delivery([&] {
        server_.Deliver(msg::kRelayListAnswer,
                        hall::EncodeRelayList({{0x0100007F, 8300}, {0x0200007F, 8301}}), 0x0200007F, 3000);
        // a notice counts only from the servers the client talks to
        form_->Client().SetHallEndpoint(0x0200007F, 3000);
        const auto forged = hall::EncodeServerNotice("请访问 <a href=\"file:///etc\">这里</a>");
        // Notices from address 0, from another address or from another port than the hall endpoint
        // 0x0200007F:3000 are dropped.
        for (const auto &[addr, port] :
             {std::pair<uint32_t, uint16_t>{0, 0}, {0x0300007F, 3000}, {0x0200007F, 3001}})
            form_->Client().OnMessage(
                TTransMsg{4, msg::kServerNotice, forged.data(), forged.size(), addr, port});
        const auto notice = hall::EncodeServerNotice("今晚维护");
        form_->Client().OnMessage(
            TTransMsg{4, msg::kServerNotice, notice.data(), notice.size(), 0x0200007F, 3000});
    });
    delivery.join();
    EXPECT_TRUE(relays.empty());
    EXPECT_TRUE(boxes_.empty());
    queue_.Pump();
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_EQ(relays[1].Addr, 0x0200007Fu);
    EXPECT_EQ(relays[1].Port, 8301);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], (std::pair<QString, QString>{"系统消息", "今晚维护"}))
        << "the system message window";
    // 2027 with 0 shows the last notice again
    PostMessage(form_->Handle(), wm::kShowSystemMessage, 0, 0);
    queue_.Pump();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].second, "今晚维护");
}

// Every relay with both address and port goes to the media relay component, in order, one it
// refuses (port 1) not stopping the rest.
TEST_F(HallWindowTest, RelaysWithAddressAndPortGoToTheMediaRelay) {
    // The fake relay path is set before Open so the window loads that library. The first take
    // drains anything already recorded.
    TMDTClientBase::SetLibraryPath(ZV_FAKE_RELAY_PATH);
    Open();
    LibraryLoader fake(ZV_FAKE_RELAY_PATH);
    ASSERT_TRUE(fake.Acquire());
    const Export<int32_t(uint64_t *, int32_t)> take(fake, "FakeRelayTakeTransers");
    uint64_t got[8];
    take(got, 8);
    // Entries with a zero address or a zero port are not forwarded. The rest go out in order, and
    // the one the fake refuses (port 1) doesn't stop the last.
    server_.Deliver(
        msg::kRelayListAnswer,
        hall::EncodeRelayList(
            {{0x0100007F, 8300}, {0, 8301}, {0x0200007F, 0}, {0x0300007F, 1}, {0x0400007F, 8302}}),
        0x0200007F, 3000);
    queue_.Pump();
    ASSERT_EQ(take(got, 8), 3);
    // Each forwarded relay is packed as address shifted left 16 bits OR port, so 0x0100007F with
    // 8300 gives 0x0100007F<<16|8300.
    EXPECT_EQ(std::vector<uint64_t>(got, got + 3),
              (std::vector<uint64_t>{0x0100007Full << 16 | 8300, 0x0300007Full << 16 | 1,
                                     0x0400007Full << 16 | 8302}));
    // RelayList still keeps all five entries, including the ones not forwarded. The form is
    // destroyed before the path is cleared.
    EXPECT_EQ(form_->RelayList().size(), 5u);
    form_.reset();
    TMDTClientBase::SetLibraryPath("");
}

TEST_F(HallWindowTest, TheDeviceLibraryIsLoadedWhileTheWindowLives) {
    // The device library is loaded while the window exists and unloaded once the window is
    // destroyed.
    TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    Open();
    EXPECT_TRUE(TAVDevices::Loaded());
    EXPECT_NE(TAVDevices::NewAudioPlayer(), nullptr);
    form_.reset();
    EXPECT_FALSE(TAVDevices::Loaded());
    TAVDevicesBase::SetLibraryPath("");
}

// Only the room server being entered may answer the room check.
TEST_F(HallWindowTest, RoomCheckAnswersFromAnyoneElseAreIgnored) {
    Open();
    // With replies turned off, the location answer is delivered by hand. The check answers are
    // then sent from the right address on the wrong port and from the wrong address on the right
    // port, and both must be ignored.
    server_.answer = false;
    Enter(1001);
    server_.Deliver(msg::kRoomLocationAnswer,
                    hall::Encode(hall::RoomLocationAnswer{1001, kRoomServer, kRoomPort, 0, 0}), 0x0200007F,
                    3000);
    const auto answer = hall::EncodeRoomCheckAnswer(0xBAD);
    server_.Deliver(msg::kRoomCheckAnswer, answer, kRoomServer, kRoomPort + 1);
    server_.Deliver(msg::kRoomCheckAnswer, answer, 0x0300007F, kRoomPort);
    queue_.Pump();
    EXPECT_TRUE(opened_.empty());
    server_.Deliver(msg::kRoomCheckAnswer, hall::EncodeRoomCheckAnswer(0xBEEF), kRoomServer, kRoomPort);
    queue_.Pump();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].RoomKey, 0xBEEFu);
}

TEST_F(HallWindowTest, ExemptGroupsEnterPasswordRoomsUnasked) {
    // The location is set before Open. Group 1 is exempt, so the password is neither asked for nor
    // sent.
    server_.location = {0, kRoomServer, kRoomPort, 0, 1};
    Open(1);
    Enter(1002);
    EXPECT_EQ(password_asks_, 0);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].RoomPassword, "");
}

TEST_F(HallWindowTest, GuestPanelAndGuestOnlyButtons) {
    // Group 0 is a guest: the panel shows the guest label with the id and a zero balance, and the
    // first button refuses with a box.
    Open(0);
    form_->RefreshUserPanel();
    EXPECT_EQ(form_->lblMyID->text(), "游客10001");
    EXPECT_EQ(form_->lblJingBi->text(), "0");
    form_->RzBmpButton1->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second, "只有VIP及以上用户才可以使用");
}

TEST_F(HallWindowTest, ButtonsOpenTheirWindowsAndUserInformationOpensByNumber) {
    // For a member the first button opens the safe box on its first page and registers the safe
    // box's handle with the client. The other button opens the options window, and neither shows
    // the not-yet-open box.
    Open();
    std::vector<QString> dialogs;
    form_->ExecDialog = [&dialogs](QDialog &d) { dialogs.push_back(d.objectName()); };
    form_->RzBmpButton1->click();
    form_->btnXiaLia->click();
    EXPECT_EQ(dialogs, (std::vector<QString>{"fmSafeBox", "frmOption"}));
    ASSERT_NE(form_->SafeBox(), nullptr);
    EXPECT_EQ(form_->SafeBox()->pages->currentWidget(), form_->SafeBox()->ts1);
    EXPECT_EQ(form_->Client().SafeBoxWindow, form_->SafeBox()->Handle());
    for (const auto &box : boxes_) EXPECT_FALSE(box.second.contains("暂未开放")) << box.second.toStdString();

    // the room window's member menu posts 1534 with the member's number
    PostMessage(form_->Handle(), wm::kShowUserInfo, 20002, 0);
    queue_.Pump();
    TUserInfoForm *info = form_->UserInfoForm();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    // The request names 20002 as its target. The answer goes back from the same endpoint and fills
    // the information window, not the user's own information values.
    ASSERT_EQ(server_.sent.back(), msg::kUserInfo);
    EXPECT_EQ(hall::DecodeUserInfoRequest(server_.last_body.data(), server_.last_body.size())->TargetId,
              20002u);
    hall::UserInfoAnswer a;
    a.UserId = 20002;
    a.Text = "NickName=Bob\r\n";
    server_.Deliver(msg::kUserInfoAnswer, hall::Encode(a), server_.last_addr, server_.last_port);
    queue_.Pump();
    EXPECT_EQ(info->NickName->text(), "Bob");
    EXPECT_EQ(info->UserID->text(), "20002");
    EXPECT_TRUE(form_->Client().UserInfoValue("NickName").empty());  // not the own information
}

}  // namespace
}  // namespace zv

// the options window shows web pages
int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
