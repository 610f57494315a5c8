// Two members, each a client of its own (transport, hall login, room entry, room window), chat in a
// room of a zvserver process: public lines and whispers reach the other's panes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QListWidget>
#include <QStackedWidget>
#include <QWebEngineView>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>

#include "client/foundation/QtMessagePump.h"
#include "client/foundation/TextUtils.h"
#include "client/hall/HallEntry.h"
#include "client/hall/HttpClient.h"
#include "client/hall/OptionForm.h"
#include "client/hall/SafeBox.h"
#include "client/media/AVDevices.h"
#include "client/media/VideoPanel.h"
#include "client/messaging/HallClient.h"
#include "client/messaging/TransCenter.h"
#include "client/messaging/WindowMessages.h"
#include "client/room/RoomEffects.h"
#include "client/room/RoomGifts.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/EffectDialogs.h"
#include "client/room/ui/FoldingBar.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/GiftDialogs.h"
#include "client/room/ui/GiftPanel.h"
#include "client/room/ui/MemberPanel.h"
#include "client/room/ui/MicSlots.h"
#include "client/room/ui/RoomSettingForm.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"
#include "protocol/Digest.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/ColourBars.h"
#include "tests/support/PgCluster.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserInput.h"
#include "tests/support/WebClick.h"

namespace zv {
namespace {

template <class Pred>
bool WaitFor(Pred pred, int patience_ms = 120000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < patience_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// One member's whole client: its own socket, hall login, room entry and room window.
struct Member {
    Member(MessageQueue &queue, const std::string &dir) : queue(queue), rooms(&center) {
        TClientPaths paths{dir + "/ClientSetting.ini", dir + "/Users.58", dir + "/setup.xml", dir + "/keys"};
        settings_path = paths.Settings;
        client = std::make_unique<TClient>(center, queue, paths, &center);
        entry = std::make_unique<THallEntry>(center, queue);
        window = std::make_unique<Window>(queue, [this](uint32_t m, uintptr_t, intptr_t l) {
            if (m == wm::kRoomAnswered) answered_room = uint32_t(l);
            seen.push_back({m, l});
            return intptr_t(0);
        });
        entry->MainWindow = window->handle();
        center.Register(TransSlot::MainForm, [this](const TTransMsg &m) { entry->OnMessage(m); });
        setting_dir = dir;
    }
    ~Member() {
        room.reset();
        center.Unregister(TransSlot::MainForm);
        entry.reset();
        client.reset();
    }

    bool Enter(const std::string &account, const std::string &password, uint32_t room_id) {
        if (client->LoginState() != lsLoggedIn) {
            client->ReloadEndpoint();
            client->Login(account, password);
            if (!WaitFor([&] { return client->LoginState() != lsWaiting; }) ||
                client->LoginState() != lsLoggedIn)
                return false;
        }
        TClientSettings settings(settings_path);
        entry->HallAddr = ResolveHost(settings.HallServerIP());
        entry->HallPort = settings.HallServerPort();
        entry->StartEntry(room_id, 0, client->UserId(), client->PasswordHash());
        if (!WaitFor([&] { return answered_room == room_id; })) return false;
        TRoomLoginParam block = entry->LoginBlock();
        block.UserGroup = client->UserGroup();
        room = std::make_unique<TFormBigRoom>(queue, center, queue, &rooms, window->handle());
        room->SettingDir = setting_dir;
        room->ShowFailure = [](const QString &, const QString &) {};
        room->OpenRoom(block);
        room->show();
        WaitFor([&] {
            const auto state = room->Session().LoginState();
            return state == TRoomLoginState::InRoom || state == TRoomLoginState::Failed;
        });
        return room->Session().LoginState() == TRoomLoginState::InRoom;
    }

    // A click on the member's row of the user list: the chat target and the gift's receiver.
    void Pick(uint32_t id) {
        TMemberView *list = room->pgcUsers->lvUsers;
        ASSERT_TRUE(test::ShowTab(room->pgcUsers->pgcUsers, room->pgcUsers->tsUsers));
        // the list follows the member table a moment later, from the window's queue
        ASSERT_TRUE(WaitFor([&] { return RowOf(id).isValid(); })) << id << " is not in the list";
        ASSERT_TRUE(test::ClickRow(list, RowOf(id)));
    }
    // A right click on the member's row: the member menu, open on the screen.
    QMenu *MenuOn(uint32_t id) {
        TMemberView *list = room->pgcUsers->lvUsers;
        test::ShowTab(room->pgcUsers->pgcUsers, room->pgcUsers->tsUsers);
        if (!WaitFor([&] { return RowOf(id).isValid(); })) return nullptr;
        test::RightClickRow(list, RowOf(id));
        QMenu *menu = room->pgcUsers->ppUserOpt;
        return WaitFor([&] { return menu->isVisible(); }, 5000) ? menu : nullptr;
    }
    QModelIndex RowOf(uint32_t id) {
        TMemberView *list = room->pgcUsers->lvUsers;
        for (int row = 0; row < list->count(); ++row)
            if (list->IdAt(row) == id) return list->model()->index(row, 0);
        return {};
    }

    // The target (a member's row, or "所有人" from the box's keys), the whisper box, the line typed
    // and "发送".
    void Say(const QString &text, uint32_t to = 0) {
        TChatPanel *chat = room->pnlChat;
        if (to) {
            Pick(to);
        } else {
            chat->cbTalk->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(chat->cbTalk, Qt::Key_Home);
        }
        ASSERT_EQ(chat->Target(), to);
        if (chat->cbPrivateChat->isChecked() != (to != 0)) test::ClickBox(chat->cbPrivateChat);
        ASSERT_EQ(chat->cbPrivateChat->isChecked(), to != 0);
        test::Type(chat->WebEdit, text);
        test::Click(chat->bttnSendMsg);
    }

    bool Shows(QWebEngineView *pane, const QString &what) {
        return WaitFor([&] { return test::DocumentHtml(pane, 2000).contains(what); }, 60000);
    }

    MessageQueue &queue;
    TTransCenter center;
    TRoomControlCenter rooms;
    std::unique_ptr<TClient> client;
    std::unique_ptr<THallEntry> entry;
    std::unique_ptr<Window> window;
    std::unique_ptr<TFormBigRoom> room;
    std::string settings_path, setting_dir;
    uint32_t answered_room = 0;
    std::vector<std::pair<uint32_t, intptr_t>>
        seen;  // the messages the hall client posted: (message, lParam)
    bool Saw(uint32_t message, std::optional<intptr_t> l = std::nullopt) {
        return WaitFor([&] {
            return std::any_of(seen.begin(), seen.end(),
                               [&](const auto &m) { return m.first == message && (!l || m.second == *l); });
        });
    }
};

class RoomChatEndToEnd : public test::TempDirTest {
protected:
    // zvserver with two accounts and a room, and two clients ready to log in; owner: the room's owner
    void Start(const char *owner = nullptr, const char *gold = "0", const char *safe_password = nullptr) {
        data_ = P("zvdata");
        for (const char *id : {"30001", "30002"})
            ASSERT_EQ(test::RunServerCommand({"account", "add", "--id", id, "--password", "pw", "--group",
                                              "3", "--nick", id[4] == '1' ? "甲" : "乙", "--gold", gold,
                                              "--data", data_}),
                      0);
        ASSERT_EQ(test::RunServerCommand({"room", "add", "--id", "5001", "--name", "聊天测试", "--district",
                                          "1", "--server", "127.0.0.1:0", "--data", data_}),
                  0);
        ASSERT_EQ(test::RunServerCommand({"room", "add", "--id", "5002", "--name", "隔壁", "--district", "1",
                                          "--server", "127.0.0.1:0", "--data", data_}),
                  0);
        if (owner)
            ASSERT_EQ(
                test::RunServerCommand({"room", "set", "--id", "5001", "--owner", owner, "--data", data_}),
                0);
        if (safe_password)
            ASSERT_EQ(test::RunServerCommand({"account", "set", "--id", "30001", "--safe-password",
                                              safe_password, "--data", data_}),
                      0);
        server_ = std::make_unique<test::ServerProcess>(data_);
        const std::string base = server_->Await(std::regex("web server listening on (http://[0-9.:]+)"));
        ASSERT_FALSE(base.empty());
        StartClients(base);
    }
    // The community on three hosts sharing one PostgreSQL database: chat, hall and web on 127.0.0.1,
    // the rooms on 127.0.0.2, the media relay on 127.0.0.3.
    void StartHosts(const std::string &database, const char *gold) {
        data_ = P("h1");
        const std::vector<std::string> db = {"--database", database};
        auto on = [&](const char *host, const char *roles) {
            std::vector<std::string> args = {"--address", host, "--roles", roles};
            args.insert(args.end(), db.begin(), db.end());
            return args;
        };
        // the relay first: it makes the community's database and announces itself there
        hosts_.push_back(std::make_unique<test::ServerProcess>(P("h3"), on("127.0.0.3", "relay")));
        ASSERT_FALSE(hosts_.back()->Await(std::regex("media relay listening on (127.0.0.3:[0-9]+)")).empty());
        auto admin = [&](std::vector<std::string> args) {
            args.insert(args.end(), {"--data", data_, "--database", database});
            return test::RunServerCommand(args);
        };
        for (const char *id : {"30001", "30002"})
            ASSERT_EQ(admin({"account", "add", "--id", id, "--password", "pw", "--group", "3", "--nick",
                             id[4] == '1' ? "甲" : "乙", "--gold", gold}),
                      0);
        ASSERT_EQ(admin({"room", "add", "--id", "5001", "--name", "聊天测试", "--district", "1", "--server",
                         "127.0.0.2:0"}),
                  0);
        hosts_.push_back(std::make_unique<test::ServerProcess>(data_, on("127.0.0.1", "chat,hall,web")));
        const std::string base =
            hosts_.back()->Await(std::regex("web server listening on (http://[0-9.:]+)"));
        ASSERT_FALSE(base.empty());
        // the rooms' host admits the relay's channel keys with the relay's secret, copied over
        std::filesystem::create_directories(P("h2"));
        std::filesystem::copy_file(P("h3") + "/relay.secret", P("h2") + "/relay.secret");
        hosts_.push_back(std::make_unique<test::ServerProcess>(P("h2"), on("127.0.0.2", "rooms")));
        ASSERT_FALSE(
            hosts_.back()->Await(std::regex("room 5001 server listening on (127.0.0.2:[0-9]+)")).empty());
        StartClients(base);
    }
    // the synthetic camera and microphone and the media libraries, before Start
    static void UseMediaLibraries() {
        setenv("ZV_SYNTHETIC_DEVICES", "camera,microphone,only", 1);
        TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
        TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
        TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
        TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH);
        TMDTClientBase::SetLibraryPath(ZV_NEMBRA_PATH);
        TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    }
    // The viewer's slot window that took the member, once it shows its colour bars.
    static TRecvForm *Seen(Member &viewer, uint32_t id) {
        TRecvForm *slot = nullptr;
        if (!WaitFor([&] {
                for (TRecvForm *w : viewer.room->Mic().Slots())
                    if (w->UserId() == id) slot = w;
                return slot != nullptr;
            })) {
            ADD_FAILURE() << "no slot window took " << id;
            return nullptr;
        }
        EXPECT_TRUE(WaitFor([&] { return test::ShowsColourBars(slot->pnlVideo->Picture()); }))
            << "no picture of " << id;
        return slot;
    }
    static bool Heard(TRecvForm *slot) {
        return WaitFor([&] {
            const auto l = slot->pnlMeter->Levels();
            return *std::max_element(l.begin(), l.end()) > 0;
        });
    }
    // The picture of a dialog's pages whose item carries the id: its tab, then the picture, clicked.
    static bool ChooseIn(QTabWidget *pages, int32_t id) {
        for (int i = 0; i < pages->count(); ++i)
            if (auto *list = qobject_cast<QListWidget *>(pages->widget(i)))
                for (int row = 0; row < list->count(); ++row)
                    if (list->item(row)->data(Qt::UserRole).toInt() == id)
                        return test::ShowTab(pages, list) &&
                               test::ClickRow(list, list->model()->index(row, 0)) &&
                               list->item(row)->isSelected();
        return false;
    }
    // 排麦 → 上公麦 from the menu of a's button; the publishing window starts with its picture on.
    void PublicMic(Member &m) {
        ASSERT_TRUE(test::ChooseFromButtonMenu(m.room->bttnMicMng, m.room->acPublicMic)) << "no 上公麦";
        ASSERT_TRUE(WaitFor([&] { return m.room->Mic().Publishing() == room::kMicPublic; })) << "not seated";
        ASSERT_NE(m.room->Mic().SendForm(), nullptr);
    }
    // A rose from a to b from a's gift panel (price 100 of a's 150000 gold, 80 % to b as points): b
    // picked in a's list, the rose clicked; both windows show the new balances.
    void GiveARose() {
        TGiftPanel *panel = a->room->pnlGift;
        QListWidgetItem *rose = panel->ItemOf(101);
        ASSERT_NE(rose, nullptr) << "the panel has no rose";
        a->Pick(30002);
        ASSERT_EQ(panel->Receiver(), 30002u) << "the receiver box";
        ASSERT_TRUE(test::ShowTab(panel->pgcGift, rose->listWidget()));
        ASSERT_TRUE(test::ClickRow(rose->listWidget(), rose->listWidget()->indexFromItem(rose)));
        EXPECT_TRUE(WaitFor([&] { return a->room->lblMoney->text() == "149900"; }))
            << a->room->lblMoney->text().toStdString();
        EXPECT_TRUE(WaitFor([&] { return b->room->lblUserTick->text() == "80"; }))
            << b->room->lblUserTick->text().toStdString();
    }
    void StartClients(const std::string &base) {
        THttpRequest rq;
        rq.url = base + "/Server.xml";
        const THttpResponse list_text = HttpGet(rq);
        ASSERT_TRUE(list_text.ok()) << list_text.message;
        const TServerList list = TServerList::FromScrambledText(list_text.body);

        SetProgramDirForTesting(dir_.string());
        TSorvikBase::SetLibraryPath(ZV_SORVIK_PATH);
        pump_ = std::make_unique<TQtMessagePump>(queue_);
        for (auto *member : {&a, &b}) {
            const std::string dir = P(member == &a ? "a" : "b");
            std::filesystem::create_directories(dir);
            TClientSettings settings(dir + "/ClientSetting.ini");
            ASSERT_TRUE(CopyServerLine(list, 0, settings));
            *member = std::make_unique<Member>(queue_, dir);
        }
    }
    void TearDown() override {
        a.reset();
        b.reset();
        pump_.reset();
        server_.reset();
        hosts_.clear();
    }

    std::string data_;
    std::unique_ptr<test::ServerProcess> server_;
    std::vector<std::unique_ptr<test::ServerProcess>> hosts_;
    MessageQueue queue_;
    std::unique_ptr<TQtMessagePump> pump_;
    std::unique_ptr<Member> a, b;
};

TEST_F(RoomChatEndToEnd, TwoMembersChatInPublicAndInPrivate) {
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    Start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    ASSERT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
    // each knows the other before a word is said: lines of unknown senders are not shown
    ASSERT_TRUE(WaitFor([&] {
        return a->room->Session().Member(30002).has_value() && b->room->Session().Member(30001).has_value();
    }));

    // in public: the other sees it in the public pane, the sender its echo in the private pane
    a->Say("大家晚上好");
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPublic, "大家晚上好")) << "the public line never reached b";
    EXPECT_TRUE(a->Shows(a->room->pnlChat->wbPrivate, "您 对 所有人说：")) << "no echo for a";

    // a whisper reaches only its addressee, in the private pane
    b->Say("只告诉你", 30001);
    EXPECT_TRUE(a->Shows(a->room->pnlChat->wbPrivate, "只告诉你")) << "the whisper never reached a";
    EXPECT_TRUE(test::DocumentHtml(a->room->pnlChat->wbPrivate).contains("悄悄对 您 说"));
    EXPECT_FALSE(test::DocumentHtml(b->room->pnlChat->wbPublic).contains("只告诉你"));

    // and back: a whispers to b, once the room's chat interval since a's last line has passed
    QElapsedTimer since;
    since.start();
    const int64_t interval = a->room->Session().Room().ChatIntervalMs;
    WaitFor([&] { return since.elapsed() > interval + 200; }, int(interval) + 1000);
    a->Say("收到", 30002);
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPrivate, "收到"))
        << test::DocumentHtml(a->room->pnlChat->wbPrivate).toStdString();
}

TEST_F(RoomChatEndToEnd, ASecondMemberArrivesIsCrownedAndLeaves) {
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    Start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    TMemberPanel *list = a->room->pgcUsers;
    ASSERT_TRUE(WaitFor([&] { return list->lvUsers->count() == 1; }));

    ASSERT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
    ASSERT_TRUE(WaitFor([&] { return list->lvUsers->count() == 2; })) << "b never showed in a's list";
    EXPECT_EQ(list->pgcUsers->tabText(0), "用户/2");
    EXPECT_EQ(list->lvUsers->IdAt(0), 30001u) << "same order key: by number";
    EXPECT_TRUE(a->Shows(a->room->pnlChat->wbPublic, "乙(30002)")) << "no greeting for b";
    EXPECT_TRUE(test::DocumentHtml(a->room->pnlChat->wbPublic).contains("进入房间"));
    // b was there before it: b's list holds both from the member batches
    EXPECT_TRUE(WaitFor([&] { return b->room->pgcUsers->lvUsers->count() == 2; }));

    // crowned by the administration while the room runs: first in every list, drawn red
    ASSERT_EQ(test::RunServerCommand({"room", "castle", "--id", "5001", "--king", "30002", "--data", data_}),
              0);
    ASSERT_TRUE(WaitFor([&] { return list->lvUsers->IdAt(0) == 30002u; }, 30000)) << "the king is not first";
    EXPECT_TRUE(WaitFor([&] { return b->room->pgcUsers->lvUsers->IdAt(0) == 30002u; }));

    b.reset();
    ASSERT_TRUE(WaitFor([&] { return list->lvUsers->count() == 1; })) << "b never left a's list";
    EXPECT_EQ(list->pgcUsers->tabText(0), "用户/1");
    EXPECT_TRUE(a->Shows(a->room->pnlChat->wbPublic, "离开房间")) << "no leave line";
}

TEST_F(RoomChatEndToEnd, AMemberOnTheMicIsSeenAndHeardByTheOther) {
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    UseMediaLibraries();
    Start();
    if (HasFatalFailure()) return;
    // the audio codec driver the converters load from the program directory
    std::filesystem::copy_file(ZV_QUORRA_PATH, dir_ / std::filesystem::path(ZV_QUORRA_PATH).filename());
    Window host(queue_, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(0); });
    ASSERT_TRUE(TAVDevices::Load(host.handle()));
    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    ASSERT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
    ASSERT_TRUE(WaitFor([&] { return b->room->Mic().Slots().size() == 3; })) << "no slot windows";
    // b's member list is complete before a moves, so b sees the move as a change
    ASSERT_TRUE(WaitFor([&] { return b->room->Session().Member(30001).has_value(); }));

    // a asks for the public mic from its menu, is seated and publishes
    PublicMic(*a);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitFor([&] { return a->room->btnDownMic->isVisibleTo(a->room.get()); }))
        << "the down-mic button";
    // a's own slot window stays empty under its publishing window
    const int seat = a->room->Session().Grant().Slot;
    ASSERT_LT(size_t(seat), a->room->Mic().Slots().size());
    EXPECT_EQ(a->room->Mic().Slots()[size_t(seat)]->UserId(), 0u);
    EXPECT_EQ(a->room->Mic().SendForm()->pos(), a->room->Mic().Slots()[size_t(seat)]->pos());

    // b's slot window shows a's colour bars before a touches anything; a's sound switch brings a's tone
    TRecvForm *slot = Seen(*b, 30001);
    ASSERT_NE(slot, nullptr);
    test::Click(a->room->Mic().SendForm()->pbAudio);
    EXPECT_TRUE(Heard(slot)) << "no sound of a";
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPublic, "已上公麦"));
    if (const char *shot = std::getenv("ZV_MIC_SCREENSHOT")) {
        WaitFor([] { return false; }, 1500);
        b->room->grab().save(shot);
    }

    // a leaves the mic: b's slot window clears
    test::Click(a->room->btnDownMic);
    EXPECT_TRUE(WaitFor([&] { return slot->UserId() == 0; })) << "b's slot still shows a";
    EXPECT_EQ(a->room->Mic().Publishing(), room::kMicNone);
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPublic, "已下公麦"));
    a.reset();
    b.reset();
    TAVDevices::Unload();
}

// The owner runs the room: a gag holds on the server too, a new name reaches every window, a removal
// closes the member's window with its text and keeps it out until the owner clears the list.
TEST_F(RoomChatEndToEnd, TheOwnerGagsRenamesAndRemovesAMember) {
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    Start("30001");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    ASSERT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
    ASSERT_TRUE(WaitFor([&] {
        return a->room->Session().Member(30002).has_value() && a->room->Session().Rights().has_value() &&
               b->room->Session().Member(30001).has_value();
    }));
    TMemberPanel *members = a->room->pgcUsers;
    auto item = [&](const char *name) { return members->ppUserOpt->findChild<QAction *>(name); };
    QMenu *menu = a->MenuOn(30002);
    ASSERT_NE(menu, nullptr) << "no member menu on b's row";
    ASSERT_TRUE(item("acForbidChat")->isVisible() && item("acForbidChat")->isEnabled());
    ASSERT_TRUE(item("acKickUser")->isVisible() && item("acKickUser")->isEnabled());

    // the gag: b is told, and a line b's window would not send is refused by the room as well
    ASSERT_TRUE(test::ChooseFromOpenMenu(menu, item("acForbidChat")));
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPrivate, "您已经被甲(30001)禁止发言"));
    EXPECT_TRUE(a->Shows(a->room->pnlChat->wbPublic, "已经被"));
    ASSERT_TRUE(WaitFor([&] {
        const auto me = b->room->Session().Member(30002);
        return me && room::TestBit(me->User.State.Flags, room::kFlagNoChat);
    }));
    b->Say("窗口里说一句");
    // a modified client sends it anyway
    b->room->Session().SendChat(0, "宋体|偷偷说一句", room::kChatLine, true, 10, 0, false, false, false);
    QElapsedTimer settle;
    settle.start();
    WaitFor([&] { return settle.elapsed() > 2000; }, 3000);
    EXPECT_FALSE(test::DocumentHtml(a->room->pnlChat->wbPublic).contains("偷偷说一句"));
    EXPECT_FALSE(test::DocumentHtml(a->room->pnlChat->wbPublic).contains("窗口里说一句"));

    // a new name: both captions follow
    ASSERT_TRUE(test::ChooseFromButtonMenu(a->room->bttnRoomMng, a->room->acSetRoomInfo));
    TRoomSettingForm *settings = a->room->SettingForm();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(WaitFor([&] { return settings->isVisible(); }, 5000));
    test::Retype(settings->edtRoomName, "改名大厅");
    test::Click(settings->btnOK);
    EXPECT_TRUE(WaitFor([&] { return b->room->windowTitle() == "改名大厅"; })) << "b's caption";
    EXPECT_TRUE(WaitFor([&] { return a->room->lblRoomName->text() == "改名大厅(5001)"; }));
    settings->close();

    // removed and kept out: b's window closes with the owner's text
    std::vector<QString> closed;
    b->room->ShowNotice = [&](const QString &caption, const QString &text) {
        closed.push_back(caption + "|" + text);
    };
    menu = a->MenuOn(30002);
    ASSERT_NE(menu, nullptr);
    test::AnswerNextQuestion("确定");
    ASSERT_TRUE(test::ChooseFromOpenMenu(menu, item("acKickAndForbid")));
    ASSERT_TRUE(WaitFor([&] { return !closed.empty(); })) << "b's window never heard of its removal";
    EXPECT_EQ(closed.front(), "系统消息|您已经被甲(30001)请出房间");
    EXPECT_TRUE(WaitFor([&] { return !b->room->isVisible(); }));
    EXPECT_TRUE(WaitFor([&] { return !a->room->Session().Member(30002).has_value(); }));

    b->room.reset();
    b->answered_room = 0;
    EXPECT_FALSE(b->Enter("30002", "pw", 5001));
    EXPECT_EQ(b->room->Session().FailureText(), "您被禁止进入本房间");
    menu = a->MenuOn(30001);
    ASSERT_NE(menu, nullptr) << "no member menu on a's own row";
    ASSERT_TRUE(test::ChooseFromOpenMenu(menu, item("acClearKickList")));
    EXPECT_TRUE(a->Shows(a->room->pnlChat->wbPrivate, "清空踢出用户列表命令已发出"));
    b->room.reset();
    b->answered_room = 0;
    EXPECT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
}

// A gift from a to b moves the catalogue's amounts in the store and on both screens, and fireworks
// start the player on both clients.
TEST_F(RoomChatEndToEnd, AGiftPaysByTheCatalogueAndFireworksBloomForEverybody) {
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    Start(nullptr, "150000");
    if (HasFatalFailure()) return;
    // the program directory's gift pictures, catalogue, fireworks and player
    for (const char *folder : {"GiftImage", "Fireworks"})
        std::filesystem::copy(std::string(ZV_PROGRAM_DIR) + "/" + folder, dir_ / folder,
                              std::filesystem::copy_options::recursive);
    std::filesystem::copy(ZV_BRAXEL_PATH, dir_ / "Braxel");
    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    ASSERT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
    ASSERT_TRUE(WaitFor([&] {
        return a->room->Session().Member(30002).has_value() && b->room->Session().Member(30001).has_value();
    }));
    std::vector<std::string> players;
    for (auto *m : {&a, &b})
        (*m)->room->StartPlayer = [&players, who = m == &a ? "a " : "b "](
                                      const std::string &path, const std::vector<std::string> &args) {
            players.push_back(who + path + " " + (args.empty() ? std::string() : args[0]));
        };

    // a rose (price 100, 80% to the receiver as points)
    GiveARose();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPrivate, "送给你 1 朵玫瑰"));
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPublic, "共"));
    EXPECT_TRUE(a->Shows(a->room->pnlChat->wbPrivate, "【玫瑰】数量1朵"));
    const std::string listed = test::ServerCommandOutput({"account", "list", "--data", data_});
    EXPECT_NE(listed.find("甲  group 3  gold 149900  points 0"), std::string::npos) << listed;
    EXPECT_NE(listed.find("gold 150000  points 80"), std::string::npos) << listed;

    // small fireworks from the dialog: nobody to share with, so all of it is the house's; both clients
    // play them, the buyer once for its purchase and once for the room's notice
    // 烟花 in the tool bar, or in its 更多 menu when the bar is too narrow for it
    if (a->room->btnFire->isVisible()) {
        test::Click(a->room->btnFire);
    } else {
        QToolButton *more = a->room->tbRoomTools->btnMore;
        ASSERT_TRUE(more->isVisible());
        ASSERT_TRUE(test::ChooseFromButtonMenu(more, more->menu(), [](QMenu *m) {
            return test::ActionCaptioned(m, "烟花");
        })) << "no 烟花 under 更多";
    }
    TfmFireworks *dialog = a->room->FireworksDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitFor([&] { return dialog->isVisible(); }, 5000));
    EXPECT_TRUE(dialog->rbCurRoom->isChecked()) << "the small fireworks, for this room";
    test::ClickBox(dialog->rb2);
    ASSERT_TRUE(dialog->rb2->isChecked());
    test::Type(dialog->mmoReword, "  祝大家快乐 ");
    test::Click(dialog->btnSend);
    EXPECT_TRUE(WaitFor([&] { return players.size() >= 3; })) << players.size();
    EXPECT_EQ(std::count_if(players.begin(), players.end(), [](const std::string &p) { return p[0] == 'b'; }),
              1);
    EXPECT_TRUE(WaitFor([&] { return a->room->lblMoney->text() == "49900"; }));
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPrivate, "房间绽放一束生日烟花"));
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPrivate, "祝大家快乐"));
    for (const auto &p : players) EXPECT_NE(p.find("Braxel "), std::string::npos) << p;
    const std::string last = players.back().substr(2);
    const std::string description = last.substr(last.find(' ') + 1);
    const auto xml = ReadWholeFile(description.substr(0, description.find(',')));
    ASSERT_TRUE(xml) << description;
    EXPECT_NE(xml->find("Fireworks/2-1.png"), std::string::npos);
}

// Three hosts, one PostgreSQL database: both members log in through the first host's chat server and
// enter a room of the second; a publishes through the third host's relay and b sees and hears it; a
// gift between them moves exactly the catalogue's money, whichever host asks the database.
TEST_F(RoomChatEndToEnd, ACommunityOnThreeHostsSharesOneDatabase) {
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    testing::PgCluster cluster;
    ASSERT_TRUE(cluster.available()) << cluster.why();
    UseMediaLibraries();
    StartHosts(cluster.Address(), "150000");
    if (HasFatalFailure()) return;
    std::filesystem::copy_file(ZV_QUORRA_PATH, dir_ / std::filesystem::path(ZV_QUORRA_PATH).filename());
    std::filesystem::copy(std::string(ZV_PROGRAM_DIR) + "/GiftImage", dir_ / "GiftImage",
                          std::filesystem::copy_options::recursive);
    Window host(queue_, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(0); });
    ASSERT_TRUE(TAVDevices::Load(host.handle()));

    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    ASSERT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
    ASSERT_TRUE(WaitFor([&] {
        return a->room->Session().Member(30002).has_value() && b->room->Session().Member(30001).has_value();
    })) << "the members do not see each other";

    // a on the mic: its picture and sound reach b through the relay of the third host
    ASSERT_TRUE(WaitFor([&] { return b->room->Mic().Slots().size() == 3; })) << "no slot windows";
    PublicMic(*a);
    if (HasFatalFailure()) return;
    TRecvForm *slot = Seen(*b, 30001);
    ASSERT_NE(slot, nullptr);
    test::Click(a->room->Mic().SendForm()->pbAudio);
    EXPECT_TRUE(Heard(slot)) << "no sound of a";

    // a rose from a to b: 100 gold from a, 80 points to b, in the one database every host uses
    GiveARose();
    if (HasFatalFailure()) return;
    const std::string listed =
        test::ServerCommandOutput({"account", "list", "--data", data_, "--database", cluster.Address()});
    EXPECT_NE(listed.find("甲  group 3  gold 149900  points 0"), std::string::npos) << listed;
    EXPECT_NE(listed.find("gold 150000  points 80"), std::string::npos) << listed;

    test::Click(a->room->btnDownMic);
    a.reset();
    b.reset();
    TAVDevices::Unload();
}

// A magic emotion plays for its receiver, a seal shows in both member lists until it is paid off, and
// a speaker message reaches a member of another room.
TEST_F(RoomChatEndToEnd, EffectsReachTheirMembersAndTheSpeakerReachesAnotherRoom) {
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    Start(nullptr, "200000");
    if (HasFatalFailure()) return;
    for (const char *folder : {"MigFace", "Seal", "seal"})
        std::filesystem::copy(std::string(ZV_PROGRAM_DIR) + "/" + folder, dir_ / folder,
                              std::filesystem::copy_options::recursive);
    std::ofstream(dir_ / "Kestio") << "";  // the animation window's program: its start is recorded
    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    ASSERT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
    ASSERT_TRUE(WaitFor([&] {
        return a->room->Session().Member(30002).has_value() && b->room->Session().Member(30001).has_value();
    }));
    std::vector<std::string> movies;
    b->room->StartPlayer = [&](const std::string &path, const std::vector<std::string> &args) {
        movies.push_back(path + " " + (args.empty() ? "" : args[0]));
    };

    // a picks b, opens 魔法表情, clicks the emotion and 确定
    a->Pick(30002);
    test::Click(a->room->btnMagicFace);
    TfrmMagicEmotion *magic = a->room->MagicDialog();
    ASSERT_NE(magic, nullptr);
    ASSERT_TRUE(ChooseIn(magic->pgcEmotion, 101)) << "no emotion 101";
    test::Click(magic->btn2);
    ASSERT_TRUE(WaitFor([&] { return !movies.empty(); })) << "no animation on b's side";
    EXPECT_NE(movies[0].find("Kestio \""), std::string::npos) << movies[0];
    EXPECT_NE(movies[0].find("MigFace/101.swf\""), std::string::npos) << movies[0];
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPrivate, "给你发送了一个魔法表情"));

    // b is still the target: 盖章, the seal, 确定
    test::Click(a->room->btnSeal);
    TfmSeal *seals = a->room->SealDialog();
    ASSERT_NE(seals, nullptr);
    ASSERT_TRUE(ChooseIn(seals->pgcSeal, 101)) << "no seal 101";
    test::Click(seals->btnOK);
    auto sealed = [&](Member &m) {
        const auto e = m.room->Session().Member(30002);
        return e ? e->User.SealId : 0u;
    };
    EXPECT_TRUE(WaitFor([&] { return sealed(*a) == 101 && sealed(*b) == 101; })) << "the seal on b";
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPrivate, "鉴定为"));
    // 清除印章 from b's row, and 确定 in the question it asks
    QMenu *menu = a->MenuOn(30002);
    ASSERT_NE(menu, nullptr);
    test::AnswerNextQuestion("确定");
    ASSERT_TRUE(test::ChooseFromOpenMenu(menu, a->room->pgcUsers->actCancelSeal));
    EXPECT_TRUE(WaitFor([&] { return sealed(*a) == 0 && sealed(*b) == 0; })) << "the seal paid off";

    // b moves to the room next door; a's speaker is heard there
    b->room.reset();
    b->answered_room = 0;
    ASSERT_TRUE(b->Enter("30002", "pw", 5002)) << b->room->Session().FailureText();
    test::Click(a->room->bttnSpeaker);
    TfrmSpeakerMsgEditor *speaker = a->room->SpeakerEditor();
    ASSERT_NE(speaker, nullptr);
    ASSERT_TRUE(WaitFor([&] { return speaker->isVisible(); }, 5000));
    test::Type(speaker->WebEdit, "隔壁的朋友你们好");
    test::Click(speaker->bttnSendMsg);
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbSpeaker, "隔壁的朋友你们好"))
        << "the speaker never reached room 5002";
    EXPECT_TRUE(a->Shows(a->room->pnlChat->wbPrivate, "小喇叭信息发布成功"));
}

// The safe box keeps gold apart, a die thrown in the room reaches the other member, a new nickname
// shows in the room, and a password changes only with the old one.
TEST_F(RoomChatEndToEnd, SafeBoxDiceNicknameAndPassword) {
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    Start(nullptr, "5000", "box-pw");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    ASSERT_TRUE(b->Enter("30002", "pw", 5001)) << b->room->Session().FailureText();
    ASSERT_TRUE(WaitFor([&] {
        return a->room->Session().Member(30002).has_value() && b->room->Session().Member(30001).has_value();
    }));

    // the safe box window: 1000 in from 存款, 400 out from 取款 behind the box's own password
    {
        TfmSafeBox box(queue_, *a->client);
        std::vector<QString> told;
        box.ShowBox = [&](const QString &caption, const QString &text) {
            told.push_back(caption + "|" + text);
        };
        box.Prepare();
        box.show();
        auto said = [&](const QString &what) {
            return WaitFor([&] { return std::find(told.begin(), told.end(), what) != told.end(); });
        };
        ASSERT_TRUE(test::ClickRow(box.lvLeft, box.lvLeft->model()->index(1, 0)));
        ASSERT_TRUE(WaitFor([&] { return box.pages->currentWidget() == box.ts2; })) << "no deposit page";
        test::Retype(box.edtCMoney, "1000");
        test::Click(box.btnCMoney);
        ASSERT_TRUE(said("存款提示|存款成功！")) << (told.empty() ? "" : told.back().toStdString());
        ASSERT_TRUE(test::ClickRow(box.lvLeft, box.lvLeft->model()->index(2, 0)));
        ASSERT_TRUE(WaitFor([&] { return box.pages->currentWidget() == box.ts3; })) << "no password page";
        test::Retype(box.edtLevel2Pass, "box-pw");
        test::Click(box.btnSureLevel2Pass);
        ASSERT_TRUE(WaitFor([&] { return box.pages->currentWidget() == box.ts4; })) << "the box stayed shut";
        test::Retype(box.edtQMoney, "400");
        test::Click(box.btnQMoney);
        ASSERT_TRUE(said("取款提示|取款成功！")) << (told.empty() ? "" : told.back().toStdString());
    }
    const std::string listed = test::ServerCommandOutput({"account", "list", "--data", data_});
    EXPECT_NE(listed.find("甲  group 3  gold 4400  points 0  safe box 600/0"), std::string::npos) << listed;

    // a die: b sees the throw in its public pane
    test::Click(a->room->btnDice);
    EXPECT_TRUE(b->Shows(b->room->pnlChat->wbPublic, "掷出骰子")) << "b never saw the die";

    // a new nickname from the options window: the room shows it from a's next entry
    TfrmOption options(
        queue_, *a->client,
        TClientPaths{P("a/ClientSetting.ini"), P("a/Users.58"), P("a/setup.xml"), P("a/keys")});
    std::vector<QString> options_told;
    options.ShowBox = [&](const QString &text) { options_told.push_back(text); };
    options.ListCameras = [] { return std::vector<std::string>{}; };
    auto accepted = [&] {
        const bool ok = WaitFor([&] { return !options_told.empty(); });
        const QString last = ok ? options_told.back() : QString();
        options_told.clear();
        return last == "服务器已经接受您的更新。" ? std::string() : "told: " + last.toStdString();
    };
    options.show();
    ASSERT_TRUE(WaitFor([&] { return options.NickName->text() == "甲"; })) << "the profile page";
    test::Retype(options.NickName, "新甲");
    test::Click(options.btnSaveInfo);
    ASSERT_EQ(accepted(), "") << "the profile change was refused";
    a->room.reset();
    a->answered_room = 0;
    ASSERT_TRUE(a->Enter("30001", "pw", 5001)) << a->room->Session().FailureText();
    EXPECT_TRUE(WaitFor([&] {
        const auto m = b->room->Session().Member(30001);
        return m && m->User.NickName == "新甲";
    })) << "b's room never showed the new nickname";

    // the password: never without the right old one; the window refuses a wrong one itself, and the
    // server refuses it from a modified client
    auto hash = [](const std::string &password) { return MD5Hex(ToGbk(password)); };
    ASSERT_TRUE(test::ClickRow(options.ListViewLeft, options.ListViewLeft->model()->index(4, 0)));
    ASSERT_EQ(options.PageControlEM->currentWidget(), options.tbPassword);
    auto change_password = [&](const QString &old_password) {
        if (!options.cbChangePassword->isChecked()) test::ClickBox(options.cbChangePassword);
        test::Retype(options.edtOldPassword, old_password);
        test::Retype(options.edtNewPassword, "new-pw");
        test::Retype(options.edtRepPassword, "new-pw");
        test::Click(options.btnSavePassword);
    };
    change_password("wrong");
    EXPECT_NE(accepted(), "") << "the window sent a wrong old password";
    a->client->OptionsWindow = a->window->handle();
    a->seen.clear();
    ASSERT_TRUE(
        a->client->UpdateProfile("OldPass=" + hash("wrong") + "\r\nUserPass=" + hash("new-pw") + "\r\n"));
    EXPECT_TRUE(a->Saw(wm::kOptionsProfileResult, 1)) << "a wrong old password was taken";
    change_password("pw");
    EXPECT_EQ(accepted(), "") << "the password change was refused";
    for (const char *dir : {"c", "d"}) std::filesystem::create_directories(P(dir));
    Member old_password(queue_, P("c")), new_password(queue_, P("d"));
    for (Member *m : {&old_password, &new_password})
        std::filesystem::copy_file(P("a") + "/ClientSetting.ini", m->setting_dir + "/ClientSetting.ini",
                                   std::filesystem::copy_options::overwrite_existing);
    EXPECT_FALSE(old_password.Enter("30001", "pw", 5002)) << "the old password still logs in";
    EXPECT_TRUE(new_password.Enter("30001", "new-pw", 5002)) << "the new password does not log in";
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
