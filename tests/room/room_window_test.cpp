// The room window draws what its session knows: run offscreen with a session fed by hand.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>
#include <QWebEngineView>
#include <filesystem>

#include "client/foundation/Catalogues.h"
#include "client/messaging/WindowMessages.h"
#include "client/room/MemberList.h"
#include "client/room/ui/CastleMarquee.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/FoldingBar.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/GiftPanel.h"
#include "client/room/ui/MediaDock.h"
#include "client/room/ui/MemberPanel.h"
#include "client/room/ui/MemberViews.h"
#include "client/room/ui/MicSlots.h"
#include "client/room/ui/SoundPanel.h"
#include "client/web/WebPane.h"
#include "platform/Paths.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "tests/support/OnModal.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/ScopedTempDir.h"
#include "tests/support/WebClick.h"

namespace zv {
namespace {

// Stands in for the network sender. It keeps only the type byte of each message and reports every
// send as successful, so a test can check which requests the window sent and in what order.
struct Recorder : ITransSender {
    std::vector<uint8_t> types;
    bool SendTo(uint32_t, uint16_t, uint8_t type, const void *, uint16_t, uint16_t, uint32_t, uint32_t,
                uint32_t, uint8_t) override {
        types.push_back(type);
        return true;
    }
};

// Fixture that builds a room window around a hand-pumped message queue, manual timers and the
// recording sender. SetUp opens room 1001 for user 10002 and shows the window. Tests then feed
// server replies through the session's Dispatch and pump the queue themselves.
class RoomWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<TFormBigRoom>(queue_, sender_, timers_, nullptr, nullptr);
        // Both dialog hooks are replaced with recorders that store "caption|text", so failures and
        // notices can be compared as strings instead of appearing as modal boxes in an offscreen
        // run.
        form_->ShowFailure = [this](const QString &c, const QString &t) { dialogs_.push_back(c + "|" + t); };
        form_->ShowNotice = [this](const QString &c, const QString &t) { dialogs_.push_back(c + "|" + t); };
        // Set before OpenRoom, so the member's settings file is looked up in the temporary
        // directory; the first test expects Setting10002.ini there.
        form_->SettingDir = settings_.path().string();
        TRoomLoginParam p;
        p.UserId = 10002;
        p.RoomId = 1001;
        p.ServerAddr = 0x0100007f;
        p.ServerPort = 8201;
        // Opening the room sends the enter request at once, which is why the first test finds
        // exactly one recorded message before any reply.
        form_->OpenRoom(p);
        form_->show();
    }
    // Encodes the reply and dispatches it with the encoded body's first byte as the message type.
    // It then pumps the queue so that whatever the dispatch posted reaches the window before the
    // caller checks it.
    void Answer(const room::EnterReply &r) {
        const auto body = room::Encode(r);
        form_->Session().Dispatch(3, body[0], body.data(), body.size());
        queue_.Pump();
    }
    // A successful entry matching SetUp's login: same user and room ids. The balances 50000 and
    // 8000 are the values the first test expects in the labels, and three video channels match the
    // three slot windows the media tests expect.
    room::EnterReply Entered() {
        room::EnterReply r;
        r.UserId = 10002;
        r.EntryId = 77;
        r.Coins = 50000;
        r.Points = 8000;
        r.Room.RoomId = 1001;
        r.Room.Name = "欢乐大厅";
        r.Room.VideoChannels = 3;
        r.User.UserId = 10002;
        r.User.UserType = 3;
        r.User.NickName = "小雨";
        return r;
    }

    // The settings directory, sender, timers and queue are declared before form_. They are
    // therefore constructed before the form that uses them and destroyed after it, since members
    // are destroyed in reverse order.
    test::ScopedTempDir settings_{"room_window"};
    Recorder sender_;
    ManualTimers timers_;
    MessageQueue queue_;
    std::unique_ptr<TFormBigRoom> form_;
    std::vector<QString> dialogs_;
};

TEST_F(RoomWindowTest, EnteredShowsTheRoomItsBalancesMembersAndLinkQuality) {
    EXPECT_EQ(sender_.types, (std::vector<uint8_t>{msg::kEnterRoom}));
    Answer(Entered());
    EXPECT_EQ(form_->windowTitle(), "欢乐大厅");
    EXPECT_EQ(form_->lblRoomName->text(), "欢乐大厅(1001)");
    EXPECT_EQ(form_->lblMoney->text(), "50000");
    EXPECT_EQ(form_->lblUserTick->text(), "8000");
    // Right after entry the list holds only the member itself; the second entry below brings it to
    // two.
    EXPECT_EQ(form_->pgcUsers->lvUsers->count(), 1);
    ASSERT_NE(form_->UserSettings(), nullptr);
    EXPECT_EQ(form_->UserSettings()->Path(), settings_.File("Setting10002.ini"));

    room::UserRecord other;
    other.UserId = 10003;
    other.NickName = "阿强";
    const auto entered = room::Encode(room::UserEntered{other});
    form_->Session().Dispatch(4, entered[0], entered.data(), entered.size());
    queue_.Pump();
    EXPECT_EQ(form_->pgcUsers->lvUsers->count(), 2);

    // Each pair is a delay in milliseconds and the expected x of the signal image. 150 gives 24
    // and 650 gives 12. 1500 also gives 12 because, as noted, delays of 1000 ms and more leave the
    // image where the previous 650 put it, while the tooltip still shows 1500.
    const std::pair<uintptr_t, int> delays[] = {{150, 24}, {650, 12}, {1500, 12}};  // 1000 ms and more: kept
    for (const auto &[ms, x] : delays) {
        // The delay travels as the message's first parameter; the window only handles it once the
        // queue is pumped.
        PostMessage(form_->Handle(), wm::kRoomLinkQuality, ms, 0);
        queue_.Pump();
        EXPECT_EQ(form_->imgSignalTemp->x(), x) << ms;
        EXPECT_EQ(form_->imgImgSignal->toolTip(), "网络延迟：" + QString::number(ms) + "毫秒");
    }
}

TEST_F(RoomWindowTest, AFailureShowsItsDialogAndARemovalClosesTheWindow) {
    room::EnterReply refused;
    // A refused entry: the expected dialog appears only after one session tick has passed and the
    // queue has been pumped, so the check comes after both.
    refused.Result = room::kEnterWrongRoomPassword;
    Answer(refused);
    timers_.Advance(TRoomSession::kSessionTickMs);
    queue_.Pump();
    EXPECT_EQ(dialogs_, (std::vector<QString>{"登录失败|房间密码错误"}));

    dialogs_.clear();
    // The same window logs in again after the refusal and this time is let in, so the removal
    // below acts on an entered room.
    form_->Session().Login();
    Answer(Entered());
    // The expected notice for these removal parameters names a handshake timeout as the reason.
    PostMessage(form_->Handle(), wm::kRoomRemoved, 1, 1001);
    queue_.Pump();
    // The window closes only after the close delay has run out. Two pumps follow so that the
    // messages posted while closing are delivered as well.
    timers_.Advance(TRoomSession::kCloseDelayMs);
    queue_.Pump();
    queue_.Pump();
    EXPECT_EQ(dialogs_, (std::vector<QString>{"系统消息|您已经退出房间\r\n原因：握手超时。"}));
    EXPECT_FALSE(form_->isVisible());
    // Only the last recorded type is checked: after a removal no leave request may be the final
    // message.
    EXPECT_NE(sender_.types.back(), msg::kLeaveRoom) << "a removed member sends no leave";
}

// The room with a relay component that relays nothing but measures a round trip per relay port and
// records the one each sender and receiver is connected with.
class RoomMediaTest : public RoomWindowTest {
protected:
    // The fake relay library is set for the whole suite before any form exists, and cleared
    // afterwards so that later suites do not load it.
    static void SetUpTestSuite() { TMDTClientBase::SetLibraryPath(ZV_FAKE_RELAY_PATH); }
    static void TearDownTestSuite() { TMDTClientBase::SetLibraryPath(""); }
    void SetUp() override {
        // The same library is also opened here so its probe function can be called directly.
        // RTLD_NOW resolves every symbol at load time, so a broken library fails at this point
        // rather than later.
        relay_ = dlopen(ZV_FAKE_RELAY_PATH, RTLD_NOW);
        ASSERT_NE(relay_, nullptr);
        // Returns the round trip the fake relay recorded for the publishing connection.
        sender_rtt_ = reinterpret_cast<int32_t (*)()>(dlsym(relay_, "FakeRelaySenderRtt"));
        RoomWindowTest::SetUp();
    }
    void TearDown() override {
        // The form is destroyed first, while the library its media windows connect through is
        // still loaded; only then is the library unloaded.
        form_.reset();
        dlclose(relay_);
    }
    room::EnterReply WithChannels() {
        room::EnterReply r = Entered();
        // Four channel entries, each with two addresses and two ports. Entry i gets ports 9101+i
        // and 9201+i and channel number 300+i; the room uses three of them.
        for (uint16_t i = 0; i < 4; ++i)
            r.Channels[i] = {0x0100007f, 0x0200007f, uint16_t(9101 + i), uint16_t(9201 + i), 300u + i, 0};
        return r;
    }
    void *relay_ = nullptr;
    int32_t (*sender_rtt_)() = nullptr;
};

// Each slot window and the publishing window connect with the measured round trip of their first
// relay, not with 0.
TEST_F(RoomMediaTest, MediaWindowsConnectWithTheRelaysMeasuredRoundTrip) {
    Answer(WithChannels());
    const auto &windows = form_->Mic().Slots();
    // One slot window per video channel in the reply, which set three.
    ASSERT_EQ(windows.size(), 3u);
    for (size_t i = 0; i < windows.size(); ++i)
        EXPECT_EQ(windows[i]->Core().Block().RelayRtt, int32_t((101 + i) % 1000 + 7)) << "slot " << i;

    // the channel table changes: the new relays are measured
    room::ChannelNotice notice;
    notice.Channels = WithChannels().Channels;
    // Only channel 1's first port changes, so only that slot reconnects: 9555 gives 555 + 7 = 562.
    notice.Channels[1].Port1 = 9555;
    const auto body = room::Encode(notice);
    form_->Session().Dispatch(4, body[0], body.data(), body.size());
    queue_.Pump();
    EXPECT_EQ(windows[1]->Core().Block().RelayRtt, 555 + 7);

    // the user's own turn on the mic: the sender connects with its relay's round trip
    room::PublishGrant grant;
    grant.Addr1 = 0x0100007f;
    grant.Port1 = 9333;
    grant.Channel = 300;
    grant.Granted = room::kMicPublic;
    const auto granted = room::Encode(grant);
    // no camera here: the publishing window says so in a dialog, which is closed
    test::OnModal<QDialog>([](QDialog *d) { d->close(); });
    form_->Session().Dispatch(4, granted[0], granted.data(), granted.size());
    queue_.Pump();
    ASSERT_EQ(form_->Mic().Publishing(), room::kMicPublic);
    // The grant names port 9333, so the sender's recorded round trip is 333 + 7 = 340.
    EXPECT_EQ(sender_rtt_(), 333 + 7);
    EXPECT_FALSE(form_->Mic().SendForm()->Core().MicMuted());
    // Publishing is stopped inside the test, before TearDown destroys the form and unloads the
    // library.
    form_->Mic().StopPublishing();
}

// A turn on the mic starts as the microphone button shows: a user who muted it is not heard.
TEST_F(RoomMediaTest, ATurnOnTheMicStartsMutedWhenTheButtonShowsMuted) {
    Answer(WithChannels());
    // The mute is set before the grant arrives, so the test checks that the new publishing window
    // takes the button's state rather than starting unmuted.
    form_->pnlSound->pbMuteAudioIn->click();
    ASSERT_TRUE(form_->pnlSound->pbMuteAudioIn->isChecked());
    room::PublishGrant grant;
    grant.Addr1 = 0x0100007f;
    grant.Port1 = 9333;
    grant.Granted = room::kMicPublic;
    const auto granted = room::Encode(grant);
    test::OnModal<QDialog>([](QDialog *d) { d->close(); });  // no camera here
    form_->Session().Dispatch(4, granted[0], granted.data(), granted.size());
    queue_.Pump();
    ASSERT_NE(form_->Mic().SendForm(), nullptr);
    EXPECT_TRUE(form_->Mic().SendForm()->Core().MicMuted());
    form_->Mic().StopPublishing();
}

// Whenever the slot windows are filled (entry, a new channel table) both mute buttons are off again,
// and the microphone really is: the publishing window sends sound again.
TEST_F(RoomMediaTest, ANewChannelTableTurnsBothMuteButtonsOff) {
    Answer(WithChannels());
    for (QPushButton *b : {form_->pnlSound->pbMuteAudioOut, form_->pnlSound->pbMuteAudioIn}) {
        // Both mute buttons are checked directly; the channel notice that follows is expected to
        // clear both of them.
        b->setChecked(true);
        EXPECT_TRUE(b->isChecked());
    }
    room::ChannelNotice notice;
    notice.Channels = WithChannels().Channels;
    const auto body = room::Encode(notice);
    form_->Session().Dispatch(4, body[0], body.data(), body.size());
    queue_.Pump();
    EXPECT_FALSE(form_->pnlSound->pbMuteAudioOut->isChecked());
    EXPECT_FALSE(form_->pnlSound->pbMuteAudioIn->isChecked());
}

// The dock's slot frames lie exactly under the slot windows: no frame edge beside a picture.
TEST_F(RoomWindowTest, EachSlotFrameIsTheSizeOfItsSlotWindow) {
    form_->resize(TFormBigRoom::kClientWidth, TFormBigRoom::kClientHeight);
    form_->show();
    // Posted events are delivered and the layout is activated by hand, so geometries are final
    // without running an event loop.
    QCoreApplication::sendPostedEvents();
    form_->centralWidget()->layout()->activate();
    const QSize slot = TRecvForm::ModeSize(0);
    for (int i = 0; i < 3; ++i) {
        QFrame *frame = form_->pnlVideo->Slots[size_t(i)];
        // Frame i is expected at x 2 and y i*(h+2)+1, where h is the slot height: one pixel of
        // margin and two pixels between frames. With h = 100, frame 1 would start at y 103.
        EXPECT_EQ(frame->geometry(), QRect(QPoint(2, i * (slot.height() + 2) + 1), slot)) << "slot " << i;
    }
}

// At the room's own width the gift panel shows its six tabs whole, side by side, without scrolling,
// under each of the program's skins; and no layout can squeeze the panel below its tabs' width.
TEST_F(RoomWindowTest, TheGiftTabsFitTheRoomsWidth) {
    // a room with games shows the seventh tab, "游戏"
    THashList<TGame> games;
    auto game = std::make_unique<TGame>();
    game->GameID = 1;
    game->GameName = "骰子王";
    // One game in the list is enough for the seventh tab to appear.
    games.Add(1, std::move(game));
    form_->pnlGift->BuildGames(games);
    // The empty name means no style sheet, the program's default look; each listed skin file is
    // loaded from the skin directory.
    for (const char *skin : {"", "skin.skn", "skin2.skn", "skin4.skn"}) {
        SCOPED_TRACE(skin);
        QString sheet;
        if (*skin) {
            QFile file(QString(ZV_SKIN_DIR) + skin);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            sheet = QString::fromUtf8(file.readAll());
        }
        // The sheet is replaced on every pass, so one skin's rules do not leak into the next; the
        // empty sheet clears them.
        form_->setStyleSheet(sheet);
        form_->resize(TFormBigRoom::kClientWidth, TFormBigRoom::kClientHeight);
        form_->show();
        QCoreApplication::sendPostedEvents();
        form_->centralWidget()->layout()->activate();
        QTabBar *tabs = form_->pnlGift->pgcGift->tabBar();
        ASSERT_EQ(tabs->count(), 7);
        EXPECT_EQ(tabs->tabText(5), "幸运");
        EXPECT_TRUE(tabs->isTabVisible(6));
        EXPECT_LE(form_->minimumSizeHint().width(), TFormBigRoom::kClientWidth)
            << "the room outgrows its width";
        for (int i = 0; i < tabs->count(); ++i) {
            // Hidden tabs have no meaningful rectangle and are skipped.
            if (!tabs->isTabVisible(i)) continue;
            SCOPED_TRACE(tabs->tabText(i).toStdString());
            const QRect r = tabs->tabRect(i);
            EXPECT_GE(r.left(), 0);
            EXPECT_LE(r.right(), tabs->width() - 1) << "beyond the bar of " << tabs->width() << " px";
            EXPECT_GE(r.width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i))) << "text cut";
            // The tab must also end inside the tab widget's minimum size hint, so no layout that
            // shrinks the panel to that hint can cut it.
            EXPECT_LE(r.right(), form_->pnlGift->pgcGift->minimumSizeHint().width() - 1)
                << "a narrower column would cut it";
        }
    }
}

// A narrow screen: the tool buttons that do not fit are offered by "更多", in their order, and act
// as the buttons themselves; a wide window shows them all.
TEST_F(RoomWindowTest, ToolButtonsThatDoNotFitFoldIntoMore) {
    TFoldingBar *bar = form_->tbRoomTools;
    const QList<QPushButton *> all = {form_->btnCharge,  form_->btnConsumerD,  form_->btnFire,
                                      form_->btnCollect, form_->bttnAVSetting, form_->bttnAudioSet};
    EXPECT_LE(form_->minimumSizeHint().width(), TFormBigRoom::kClientWidth) << "fits its designed size";
    // A generous width, the designed width, and the narrowest width the window allows; at the last
    // one at least one button must fold.
    const int widths[] = {1600, TFormBigRoom::kClientWidth, form_->minimumSizeHint().width()};
    for (int width : widths) {
        SCOPED_TRACE(width);
        form_->resize(width, TFormBigRoom::kClientHeight);
        QCoreApplication::sendPostedEvents();
        form_->centralWidget()->layout()->activate();
        const QList<QPushButton *> folded = bar->Folded();
        // the shown ones come first, side by side inside the bar
        for (int i = 0; i < all.size(); ++i) {
            // The first all.size()-folded.size() buttons stay shown and the rest fold in their
            // order. For example, with two of six folded, buttons 0 to 3 are shown and buttons 4
            // and 5 must equal folded[0] and folded[1].
            const bool shown = i < all.size() - folded.size();
            EXPECT_EQ(all[i]->isVisibleTo(form_.get()), shown) << all[i]->text().toStdString();
            if (shown)
                EXPECT_LE(all[i]->geometry().right(), bar->width());
            else
                EXPECT_EQ(folded[i - (all.size() - folded.size())], all[i]);
        }
        EXPECT_EQ(bar->btnMore->isVisibleTo(form_.get()), !folded.isEmpty());
        if (width == 1600) EXPECT_TRUE(folded.isEmpty());
        if (width == widths[2]) EXPECT_FALSE(folded.isEmpty());
    }
    // the menu offers the folded buttons, one with a menu of its own as that menu
    form_->resize(form_->minimumSizeHint().width(), TFormBigRoom::kClientHeight);
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(bar->Folded().isEmpty());
    QMenu *more = bar->btnMore->menu();
    // The signal is emitted by hand because the menu is never opened here; the menu's actions are
    // expected to be filled in response to it.
    emit more->aboutToShow();
    QStringList texts;
    for (QAction *a : more->actions()) texts << a->text();
    QStringList expected;
    for (QPushButton *b : bar->Folded()) expected << b->text();
    EXPECT_EQ(texts, expected);
    bool clicked = false;
    QPushButton *first = bar->Folded().front();
    QObject::connect(first, &QPushButton::clicked, [&] { clicked = true; });
    // Triggering is checked only when the first folded button has no menu of its own. A button
    // with a menu is offered as that menu rather than as a click.
    if (!first->menu()) {
        more->actions().front()->trigger();
        EXPECT_TRUE(clicked);
    }
}

// Chat in the window: lines reach their panes with their headers, a hostile line stays text, a click
// on a name makes that member the chat target, and a typed line goes out and is echoed.
class RoomChatWindowTest : public RoomWindowTest {
protected:
    void SetUp() override {
        // Checks whether a font family is installed; without one, the chat tests are skipped
        // before the window is built.
        if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
        RoomWindowTest::SetUp();
        Answer(Entered());
        room::UserRecord other;
        other.UserId = 10003;
        other.UserType = 3;
        other.NickName = "阿强";
        const auto entered = room::Encode(room::UserEntered{other});
        form_->Session().Dispatch(4, entered[0], entered.data(), entered.size());
        queue_.Pump();
    }
    // Feeds a chat line from member 10003 without pumping; AwaitPane pumps. The text is sent as
    // the font name, a "|" separator, then the line itself.
    void Line(const std::string &text, uint32_t target, bool is_public) {
        room::ChatMessage m;
        m.SenderId = 10003;
        m.RoomId = 1001;
        m.TargetId = target;
        m.Public = is_public;
        m.FontColor = 0x0000FF;
        m.Text = "宋体|" + text;
        const auto body = room::Encode(m);
        form_->Session().Dispatch(4, body[0], body.data(), body.size());
    }
    // pumps both queues until the pane shows what is asked
    QString AwaitPane(QWebEngineView *view, const QString &what) {
        QElapsedTimer t;
        t.start();
        QString html;
        while (t.elapsed() < 30000) {
            queue_.Pump();
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            html = test::DocumentHtml(view);
            if (html.contains(what)) break;
        }
        return html;
    }
};

TEST_F(RoomChatWindowTest, LinesReachTheirPanesAsTextAndANameLinkPicksTheTarget) {
    TChatPanel *chat = form_->pnlChat;
    // The line mixes an emoticon code with a script element and an image whose error handler would
    // run code; the checks below expect only escaped text and the emoticon picture.
    Line("大家好[1.gif]<script>document.title='x'</script><img src=x onerror=alert(1)>", 0, true);
    const QString pub = AwaitPane(chat->wbPublic, "大家好");
    ASSERT_TRUE(pub.contains("大家好")) << pub.toStdString();
    EXPECT_TRUE(pub.contains("阿强(10003)")) << pub.toStdString();
    EXPECT_TRUE(pub.contains("对所有人说")) << pub.toStdString();
    EXPECT_TRUE(pub.contains("Emotion/1.gif")) << pub.toStdString();
    // the member's markup is shown as text: no element of it exists in the pane
    EXPECT_TRUE(pub.contains("&lt;script&gt;")) << pub.toStdString();
    EXPECT_FALSE(pub.contains("<script")) << pub.toStdString();
    EXPECT_FALSE(pub.contains("<img src=\"x\"")) << pub.toStdString();

    Line("只对你说", 10002, false);
    const QString priv = AwaitPane(chat->wbPrivate, "只对你说");
    EXPECT_TRUE(priv.contains("悄悄对 您 说")) << priv.toStdString();

    // The name link's URL carries the member id. The target is set asynchronously after the click,
    // so the loop waits up to 20 seconds for it.
    ASSERT_TRUE(test::ClickElement(chat->wbPublic, "a[href=\"zvlink://cmd/10003/\"]"));
    QElapsedTimer t;
    t.start();
    while (chat->Target() != 10003 && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(chat->Target(), 10003u);
    EXPECT_EQ(chat->cbTalk->currentText(), "阿强");

    // a typed line goes out as a chat request and is echoed in the private pane
    chat->cbPrivateChat->setChecked(true);
    chat->WebEdit->setPlainText("晚上好");
    const size_t before = sender_.types.size();
    chat->bttnSendMsg->click();
    // Exactly one message must go out for the typed line, and it must be a chat request.
    ASSERT_EQ(sender_.types.size(), before + 1);
    EXPECT_EQ(sender_.types.back(), msg::kChat);
    EXPECT_TRUE(chat->WebEdit->toPlainText().isEmpty());
    const QString echo = AwaitPane(chat->wbPrivate, "晚上好");
    EXPECT_TRUE(echo.contains("您 悄悄对 阿强 说：")) << echo.toStdString();
    // an empty editor sends nothing
    chat->bttnSendMsg->click();
    EXPECT_EQ(sender_.types.size(), before + 1);
}

// The pips of the die whose face lies in `box` of the picture: coral blobs, counted by flooding.
int Pips(const QImage &picture, const QRect &box) {
    // A pixel counts as coral when red is above 200, green is between 70 and 150 and blue is
    // between 60 and 140.
    auto coral = [&](int x, int y) {
        const QColor c = picture.pixelColor(x, y);
        return c.red() > 200 && c.green() > 70 && c.green() < 150 && c.blue() > 60 && c.blue() < 140;
    };
    // Marks are kept only for the box, not the whole picture, indexed row by row relative to the
    // box's corner.
    std::vector<bool> seen(size_t(box.width() * box.height()));
    int blobs = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            // Maps a picture pixel to its index in seen. For a box at (10,20) that is 44 wide,
            // pixel (11,21) maps to 1*44+1 = 45.
            const auto at = [&](int px, int py) {
                return size_t((py - box.top()) * box.width() + px - box.left());
            };
            if (seen[at(x, y)] || !coral(x, y)) continue;
            ++blobs;
            // Flood fill with an explicit stack over four neighbours, so each connected coral area
            // counts once. A pixel is marked when it is pushed, so no pixel is queued twice.
            std::vector<QPoint> todo{{x, y}};
            seen[at(x, y)] = true;
            while (!todo.empty()) {
                const QPoint p = todo.back();
                todo.pop_back();
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    // Neighbours outside the box are not followed, so a blob that crosses the box
                    // edge is counted only by its part inside.
                    if (!box.contains(q) || seen[at(q.x(), q.y())] || !coral(q.x(), q.y())) continue;
                    seen[at(q.x(), q.y())] = true;
                    todo.push_back(q);
                }
            }
        }
    return blobs;
}

TEST_F(RoomChatWindowTest, AThrowPlaysTheDiceMovieWithTheThrownValuesAndThePaneRunsNoScriptOfItsOwn) {
    TChatPanel *chat = form_->pnlChat;
    // Member 10003 throws the three dice 2, 5 and 3.
    const auto thrown = room::Encode(room::DiceThrown{{10003, {2, 5, 3}}});
    form_->Session().Dispatch(4, thrown[0], thrown.data(), thrown.size());
    const QString pub = AwaitPane(chat->wbPublic, "<iframe");
    EXPECT_TRUE(pub.contains("阿强(10003)")) << pub.toStdString();
    // The ampersands appear as &amp; because the pane's HTML is serialised with attribute values
    // escaped.
    EXPECT_TRUE(pub.contains("src=\"zvflash://dice/dice.html?point=2&amp;point2=5&amp;point3=3&amp;roll=1\""))
        << pub.toStdString();
    EXPECT_FALSE(pub.contains("<object")) << pub.toStdString();

    // the pane's own document runs nothing, even markup put in behind the sanitiser's back
    auto *page = static_cast<TWebPane *>(chat->wbPublic->page());
    // Inserts an image whose error handler would mark the body, bypassing the chat sanitiser. The
    // test then expects that mark to stay undefined.
    page->RunOwnScript(
        "document.body.insertAdjacentHTML('beforeend','<img id=\"probe\" src=\"none.png\" "
        "onerror=\"document.body.dataset.ran=1\">');");
    const QString probed = AwaitPane(chat->wbPublic, "id=\"probe\"");
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(test::DocumentHtml(chat->wbPublic).isEmpty());
    // The callback writes into shared storage it captures by value. "?" marks that no answer has
    // arrived yet, and the loop below waits for any other value.
    auto ran = std::make_shared<QString>("?");
    page->runJavaScript("String(document.body.dataset.ran)", QWebEngineScript::ApplicationWorld,
                        [ran](const QVariant &v) { *ran = v.toString(); });
    wait.restart();
    while (*ran == "?" && wait.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(*ran, "undefined") << "a handler of the pane's own markup ran";

    const std::string dir = ProgramDir();
    // Everything above runs even without the player files; only the check that the movie settles
    // is skipped.
    if (!std::filesystem::exists(dir + "ruffle/ruffle.js") ||
        !std::filesystem::exists(dir + "Images/Dice.swf"))
        GTEST_SKIP() << "no Flash player files or dice movie in " << dir
                     << " (scripts/setup.sh, deployment data)";
    // the movie settles on the thrown faces: 2, 5 and 3 pips, at its dice's resting places
    auto frame = std::make_shared<QRect>();
    // Reads the movie frame's rectangle in page coordinates. The callback fills it only when
    // exactly four numbers come back, so an empty rectangle means no answer yet.
    page->runJavaScript(
        "(function(){var r=document.querySelector('iframe.movie').getBoundingClientRect();"
        "return [r.left,r.top,r.width,r.height];})()",
        QWebEngineScript::ApplicationWorld, [frame](const QVariant &v) {
            const QVariantList l = v.toList();
            if (l.size() == 4)
                *frame = QRect(int(l[0].toDouble()), int(l[1].toDouble()), int(l[2].toDouble()),
                               int(l[3].toDouble()));
        });
    wait.restart();
    while (frame->isEmpty() && wait.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(frame->isEmpty());
    std::vector<int> pips;
    wait.restart();
    // Takes screenshots for up to 30 seconds until the three dice show 2, 5 and 3 pips. Die d is
    // searched in a 44-pixel square centred at the frame's left+20+70d and top+50; for example,
    // die 1 is centred at left+90, so its box starts at left+68.
    while (wait.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 100);
        const QImage shot = chat->wbPublic->grab().toImage();
        pips.clear();
        for (int die = 0; die < 3; ++die)
            pips.push_back(
                Pips(shot, QRect(frame->left() + 20 + 70 * die - 22, frame->top() + 50 - 22, 44, 44)));
        if (pips == std::vector<int>{2, 5, 3}) break;
    }
    EXPECT_EQ(pips, (std::vector<int>{2, 5, 3}));
}

// Pictures of one plain colour each, so a drawn row shows which picture landed where.
struct RowPictures {
    // Writes each picture in the format given, whatever its file extension says.
    RowPictures() {
        auto solid = [&](const std::string &rel, int w, int h, QColor c, const char *format) {
            std::filesystem::create_directories(std::filesystem::path(dir.File(rel)).parent_path());
            QImage image(w, h, QImage::Format_RGB32);
            image.fill(c);
            ASSERT_TRUE(image.save(QString::fromStdString(dir.File(rel)), format)) << rel;
        };
        solid("Images/UserGroup/3.gif", 16, 16, Qt::red, "PNG");
        solid("Images/UserGroup/5.gif", 16, 16, Qt::yellow, "PNG");
        solid("Images/Busy.bmp", 9, 9, Qt::blue, "BMP");
        solid("seal/301.bmp", 65, 32, Qt::green, "BMP");
        // mic strip: square i in its own shade, each corner white (the transparent colour)
        QImage strip(16 * 8, 16, QImage::Format_RGB32);
        for (int i = 0; i < 8; ++i) {
            const int g = 20 * i;
            for (int x = 0; x < 16; ++x)
                for (int y = 0; y < 16; ++y) strip.setPixelColor(16 * i + x, y, QColor(g, g, 255 - g));
        }
        // Only the top-left pixel of each square is white, so a pixel sampled from a square's
        // middle keeps its shade.
        for (int i = 0; i < 8; ++i) strip.setPixelColor(16 * i, 0, Qt::white);
        strip.save(QString::fromStdString(dir.File("Images/imglstMicState.bmp")), "BMP");
    }
    // The directory is a member, and members are constructed before the constructor body runs, so
    // it already exists when the pictures are written into it.
    test::ScopedTempDir dir{"member_rows"};
};

TEST(MemberRows, EachPictureAtItsOffsetAndTheStripes) {
    RowPictures pictures;
    // The icon set reads from the picture directory; the path passed ends with a slash.
    const TMemberIcons icons(pictures.dir.path().string() + "/");
    const int frame = 0;
    const TMemberDelegate delegate(icons, frame, nullptr);
    TMemberEntry m;
    m.User.UserId = 10003;
    m.User.UserType = 3;
    m.User.NickName = "阿强";
    m.User.LevelIcon = 6;  // level picture 5
    m.User.State.MicState = room::kMicPublic;
    m.User.State.OnlineStatus = 1;
    m.User.SealId = 301;

    QImage row(240, 3 * TRowLook::kRowHeight, QImage::Format_RGB32);
    row.fill(Qt::black);
    {
        QPainter p(&row);
        // Paints three rows with the same member, passing row index i; only the third is drawn as
        // selected.
        for (int i = 0; i < 3; ++i)
            delegate.PaintRow(p, QRect(0, i * TRowLook::kRowHeight, 240, TRowLook::kRowHeight), m, i, i == 2);
    }
    const int mid = TRowLook::kRowHeight + 10;  // the second row: white
    // Each picture's colour is sampled a few pixels past its x offset on the second row. The
    // expected colours are the ones RowPictures gave each file.
    EXPECT_EQ(row.pixelColor(TRowLook::kBadgeX + 8, mid), QColor(Qt::red)) << "badge";
    EXPECT_EQ(row.pixelColor(TRowLook::kMicX + 8, mid), QColor(20, 20, 235)) << "mic icon 1";
    EXPECT_EQ(row.pixelColor(TRowLook::kLevelX + 6, mid), QColor(Qt::yellow)) << "level picture";
    EXPECT_EQ(row.pixelColor(TRowLook::kStatusX + 4, mid), QColor(Qt::blue)) << "status";
    EXPECT_EQ(row.pixelColor(TRowLook::kSealX + 20, mid), QColor(Qt::green)) << "seal";
    EXPECT_EQ(row.pixelColor(TRowLook::kBadgeX - 1, mid), QColor(Qt::white)) << "nothing before the badge";
    // True when any pixel in columns from to to-1 of the row starting at y0 is dark, i.e.
    // lightness below 100, which is taken as text being drawn there.
    auto inked = [&](int from, int to, int y0) {
        for (int x = from; x < to; ++x)
            for (int y = y0; y < y0 + TRowLook::kRowHeight; ++y)
                if (row.pixelColor(x, y).lightness() < 100) return true;
        return false;
    };
    EXPECT_TRUE(inked(TRowLook::kNickX, TRowLook::kSealX, TRowLook::kRowHeight)) << "nickname";
    EXPECT_TRUE(inked(TRowLook::kIdX, 240, TRowLook::kRowHeight)) << "number";
    // The seal is 65 pixels wide, but the blank stretch is checked from 46 pixels past its offset
    // up to the id column.
    EXPECT_FALSE(inked(TRowLook::kSealX + 46, TRowLook::kIdX, TRowLook::kRowHeight))
        << "nothing between seal and id";
    // Samples near the right edge, away from icons and text, to see each row's background colour.
    EXPECT_EQ(row.pixelColor(235, 10), QColor(0xEA, 0xEA, 0xEA)) << "first row striped";
    EXPECT_EQ(row.pixelColor(235, 2 * TRowLook::kRowHeight + 10), QColor(0x28, 0x95, 0xDA)) << "selected row";
}

TEST(CastleStrip, ShowsThePagesTextInItsColoursAndMovesOnlyWhenLongerThanItself) {
    // the shipped template's shape: a style on the body and a marker in a marquee
    const std::vector<std::string> lines = {
        "<html><head><style>body{margin:0;background:linear-gradient(90deg,#102030,#405060);color:#fafafa}",
        "</style></head><body><marquee scrollamount=\"3\">★ repalce code here ★</marquee></body></html>"};
    TCastle castle;
    castle.King = 7;
    castle.KingName = "<b>阿强</b>";
    castle.Amount = 500;
    // The template's marker is replaced by the castle's text; ReadPage extracts the text and the
    // gradient and ink colours from the style.
    const auto look = TCastleMarquee::ReadPage(CastlePage(lines, castle));
    EXPECT_EQ(look.text.toStdString(), "★ 城主：<b>阿强</b>(7) 城后：虚位以待 攻城金额：500 ★")
        << "the text as the page shows it (blanks as one), markup of a name kept as text";
    EXPECT_EQ(look.from, QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(look.to, QColor(0x40, 0x50, 0x60));
    EXPECT_EQ(look.ink, QColor(0xfa, 0xfa, 0xfa));

    QWidget host;
    host.resize(1200, 26);
    // The host owns the strip as its parent and deletes it; the host is the one resized to 1200
    // here.
    auto *strip = new TCastleMarquee(&host);
    strip->resize(120, 26);  // narrower than the text
    strip->SetPage(CastlePage(lines, castle));
    EXPECT_EQ(strip->Text(), look.text);
    // Grabs the strip, runs events for ms milliseconds, and reports whether the picture is
    // unchanged.
    auto settles = [&](int ms) {  // the picture stays the same for ms
        const QImage before = strip->grab().toImage();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents();
        return strip->grab().toImage() == before;
    };
    host.show();
    const QImage first = strip->grab().toImage();
    QElapsedTimer t;
    t.start();
    while (strip->grab().toImage() == first && t.elapsed() < 5000) QApplication::processEvents();
    EXPECT_NE(strip->grab().toImage(), first) << "a text longer than the strip does not move";
    host.hide();
    // While the host is hidden, the picture is expected to stay the same for 300 ms.
    EXPECT_TRUE(settles(300)) << "a hidden strip keeps working";
    host.show();
    strip->resize(1200, 26);
    // Once the strip is as wide as the host, the picture is again expected to stand still for 300
    // ms.
    EXPECT_TRUE(settles(300)) << "a text that fits moves all the same";
    const QImage shot = strip->grab().toImage();
    int light = 0;
    // Counts bright pixels along the middle row of the 26-pixel-high strip; any count above zero
    // means text was drawn.
    for (int x = 0; x < shot.width(); ++x) light += shot.pixelColor(x, 13).lightness() > 200;
    EXPECT_GT(light, 0) << "no text drawn";
}

TEST_F(RoomChatWindowTest, PrivateMicLinksReachTheRoom) {
    TChatPanel *chat = form_->pnlChat;
    std::vector<uint32_t> offers;
    std::vector<std::pair<uint32_t, bool>> decisions;
    chat->OnPrivateMicOffer = [&](uint32_t owner) { offers.push_back(owner); };
    chat->OnPrivateMicDecision = [&](uint32_t viewer, bool accept) { decisions.push_back({viewer, accept}); };
    const std::string prefix(kChatLinkPrefix);
    // An offer link carries the owner id, so it gives an offer from 10003.
    chat->HandleLink(1, prefix + "10003/PrivateMic");
    // The decision links for viewer 10005 end in 100051 and 100052. The expectation below maps
    // these to accept and reject; 100059 and a non-numeric id produce nothing.
    chat->HandleLink(2, prefix + "10005/MicPrivateSure/100051");
    chat->HandleLink(2, prefix + "10005/MicPrivateSure/100052");
    chat->HandleLink(2, prefix + "10005/MicPrivateSure/100059");  // no such decision
    chat->HandleLink(2, prefix + "x/PrivateMic");
    EXPECT_EQ(offers, (std::vector<uint32_t>{10003}));
    EXPECT_EQ(decisions, (std::vector<std::pair<uint32_t, bool>>{{10005, true}, {10005, false}}));
}

TEST(MicSlotsGrid, FloatingWindowsFillThreeColumns) {
    const QPoint first(300, 100);
    const QSize size(232, 208);
    const std::pair<int, QPoint> places[] = {
        {2, {532, 100}}, {3, {764, 100}}, {4, {300, 308}}, {5, {532, 308}}, {7, {300, 516}}};
    // Windows go into three columns, one window size apart, starting at first. Window n sits in
    // column (n-1)%3 and row (n-1)/3, so n=4 lands at (300, 100+208) and n=7 at (300, 100+2*208).
    for (const auto &[n, at] : places) EXPECT_EQ(TMicSlots::FloatingPlace(n, first, size), at) << n;
}

}  // namespace
}  // namespace zv

// The tests build widgets, which Qt allows only once an application object exists, so the shared
// Qt runner is used instead of gtest's default main.
int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
