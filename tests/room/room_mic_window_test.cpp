// The room window's mic side, offscreen with a session fed by hand: who sits on which slot window, the
// counters and mic time those windows keep, the viewer's side of private mics and its refusal; and the
// chat panes' right click and line breaking.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QMenu>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "client/messaging/WindowMessages.h"
#include "client/room/ChatHtml.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/GiftPanel.h"
#include "client/room/ui/MemberPanel.h"
#include "client/room/ui/MicSlots.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomRights.h"
#include "protocol/room/RoomSession.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

constexpr uint32_t kMe = 10002, kSinger = 10003, kOther = 10004, kOwner = 10005;
// Five minutes of mic time per speaker. Adding 180000 ms later gives 480000 ms, shown as 8
// minutes.
constexpr uint32_t kMicTimeMs = 300000;

// Keeps a copy of every request body. Take returns those of one type and clears all of them.
struct Recorder : ITransSender {
    std::vector<std::vector<uint8_t>> bodies;
    bool SendTo(uint32_t, uint16_t, uint8_t, const void *body, uint16_t length, uint16_t, uint32_t, uint32_t,
                uint32_t, uint8_t) override {
        const auto *p = static_cast<const uint8_t *>(body);
        bodies.emplace_back(p, p + length);
        return true;
    }
    std::vector<std::vector<uint8_t>> Take(uint8_t type) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &b : bodies)
            if (b[0] == type) out.push_back(b);
        bodies.clear();
        return out;
    }
};

room::UserRecord Member(uint32_t id, const char *nick, uint8_t mic_state = 0, uint8_t type = 3) {
    room::UserRecord u;
    u.UserId = id;
    u.UserType = type;
    u.NickName = nick;
    u.State.MicState = mic_state;
    return u;
}

class MicWindowTest : public ::testing::Test {
protected:
    // The user (of the given type and rights) in a room of three slots with three members: a singer,
    // another member and one on a VIP private mic.
    void Enter(uint8_t type, uint32_t rights = 0, bool auto_receive = false) {
        // Failure and notice boxes are silenced, and link dialogs are recorded as
        // caption|text|link so the tests can compare them.
        form_ = std::make_unique<TFormBigRoom>(queue_, sender_, timers_, nullptr, nullptr);
        form_->ShowFailure = [](const QString &, const QString &) {};
        form_->ShowNotice = [](const QString &, const QString &) {};
        form_->ShowLinkDialog = [this](const QString &caption, const QString &text, const QString &link,
                                       const QString &) {
            dialogs_.push_back(caption + "|" + text + "|" + link);
        };
        form_->SettingDir = settings_.path().string();
        TRoomLoginParam p;
        p.UserId = kMe;
        p.RoomId = 1001;
        p.ServerAddr = 0x0100007f;
        p.ServerPort = 8201;
        // The last flag stands for the hall asking the room to start watching VIP private mics on
        // its own.
        form_->OpenRoom(p, false, auto_receive);
        form_->show();
        room::EnterReply r;
        r.UserId = kMe;
        r.EntryId = 77;
        r.Room.RoomId = 1001;
        // Three video channels give the three slot windows.
        r.Room.VideoChannels = 3;
        r.Room.MicTimeMs = kMicTimeMs;
        r.User = Member(kMe, "小雨", 0, type);
        r.User.RightsKey = rights;
        Deliver(3, room::Encode(r));
        for (const auto &u :
             {Member(kSinger, "阿强"), Member(kOther, "小美"), Member(kOwner, "房主", room::kMicPrivateVip)})
            Deliver(4, room::Encode(room::UserEntered{u}));
        sender_.bodies.clear();
    }
    // Handling a notice posts window messages, so the queue is pumped after each dispatch for
    // their effects to show.
    void Deliver(int code, const std::vector<uint8_t> &body) {
        form_->Session().Dispatch(code, body[0], body.data(), body.size());
        queue_.Pump();
    }
    // Each entry is a member id with its slot; −1 means waiting without a slot.
    void Order(std::vector<room::MicOrderEntry> entries) {
        room::MicOrderNotice n;
        n.Entries = std::move(entries);
        Deliver(4, room::Encode(n));
    }
    void Rights(const std::string &table) { Deliver(3, room::Encode(room::RightsReply{table})); }
    // The member id on each slot window, with 0 for an empty one.
    std::vector<uint32_t> Shown() const {
        std::vector<uint32_t> out;
        for (TRecvForm *w : form_->Mic().Slots()) out.push_back(w->UserId());
        return out;
    }
    // The member ids offered as gift receivers, in the combo's order.
    std::vector<uint32_t> Receivers() const {
        std::vector<uint32_t> out;
        for (int i = 0; i < form_->pnlGift->cbGiveTarget->count(); ++i)
            out.push_back(form_->pnlGift->cbGiveTarget->itemData(i).toUInt());
        return out;
    }
    // A rights word with only the given action's bit set.
    static std::string VipAction(unsigned action) { return std::to_string(room::WithRight(0, action)); }

    test::ScopedTempDir settings_{"room_mic_window"};
    Recorder sender_;
    ManualTimers timers_;
    MessageQueue queue_;
    std::unique_ptr<TFormBigRoom> form_;
    std::vector<QString> dialogs_;
};

TEST_F(MicWindowTest, TheMicOrderSeatsMembersAndMakesThemGiftReceivers) {
    Enter(3);
    ASSERT_EQ(form_->Mic().Slots().size(), 3u);
    // the user's own slot stays empty under the publishing window; a waiting member sits nowhere
    Order({{kSinger, 0}, {kMe, 1}, {kOther, -1}});
    // Only the singer is seated: the user's own slot 1 shows 0, and the waiting member has no
    // window.
    EXPECT_EQ(Shown(), (std::vector<uint32_t>{kSinger, 0, 0}));
    EXPECT_EQ(form_->Mic().Slots()[0]->MicTimeMs(), kMicTimeMs) << "the room's mic time per speaker";
    EXPECT_EQ(Receivers(), (std::vector<uint32_t>{kSinger}));
    // the waiting member moves up; the singer leaves the slots but stays a receiver
    Order({{kOther, 0}, {kSinger, 2}});
    EXPECT_EQ(Shown(), (std::vector<uint32_t>{kOther, 0, kSinger}));
    // Receivers are appended as members first appear, so the singer stays first.
    EXPECT_EQ(Receivers(), (std::vector<uint32_t>{kSinger, kOther}));
    // An empty order clears every slot.
    Order({});
    EXPECT_EQ(Shown(), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(MicWindowTest, AcclaimCountsAndAddedMicTimeReachTheWindowShowingTheMember) {
    Enter(3);
    Order({{kSinger, 1}});
    // Acclaim from kOther for the singer, with a count of 5. The second pump lets the window
    // message posted for the slot land.
    Deliver(4, room::Encode(room::Acclaimed{kOther, 2, kSinger, 5}));
    queue_.Pump();
    EXPECT_EQ(form_->Mic().Slots()[1]->btnGift->text(), "5");
    EXPECT_EQ(form_->Mic().Slots()[0]->btnGift->text(), "0") << "only the window showing the target";

    room::Managed more;
    more.Action = room::kAddMicTime;
    more.ActorId = kOther;
    more.TargetId = kSinger;
    // Adds 180000 ms to the singer's mic time, reaching the window in slot 1.
    more.Ms = 180000;
    Deliver(4, room::Encode(more));
    queue_.Pump();
    EXPECT_EQ(form_->Mic().Slots()[1]->MicTimeMs(), kMicTimeMs + 180000);
    EXPECT_EQ(form_->Mic().Slots()[1]->lblUserName->toolTip(), "麦时：8分00秒");
}

TEST_F(MicWindowTest, WatchingAVipPrivateMicNeedsTheRight) {
    struct Case {
        const char *what;
        uint32_t rights;
        std::string table;
        bool asked;
    } const cases[] = {
        {"no right at all", 0, "", false},
        {"the rights table lets type 3 watch type 3", 0, "3|3|0|" + VipAction(7) + "\r\n", true},
        {"another action of the table is not enough", 0, "3|3|0|" + VipAction(6) + "\r\n", false},
        {"rights bit 18", room::WithRight(0, room::kRightNoLimits), "", true},
    };
    // Each case enters anew so that rights and tables do not carry over from the previous case.
    for (const auto &c : cases) {
        Enter(3, c.rights);
        if (!c.table.empty()) Rights(c.table);
        dialogs_.clear();
        sender_.bodies.clear();
        // The offer either sends one ask or, lacking the right, opens the VIP link dialog instead.
        form_->pnlChat->OnPrivateMicOffer(kOwner);  // "点击接收" of the offer line
        EXPECT_EQ(sender_.Take(msg::kPrivateMicAsk).size(), c.asked ? 1u : 0u) << c.what;
        EXPECT_EQ(dialogs_,
                  c.asked
                      ? std::vector<QString>{}
                      : std::vector<QString>{"提示信息|您没有接收VIP私麦的权限!|办理VIP会员自由享受私麦权限"})
            << c.what;
    }
}

TEST_F(MicWindowTest, TheFirstOrderWatchesVipPrivateMicsOnceWhenTheHallAsks) {
    // The last argument makes the hall ask. The first order then sends one ask, for the member
    // already on a VIP private mic.
    Enter(3, room::WithRight(0, room::kRightNoLimits), true);
    Order({});
    const auto asks = sender_.Take(msg::kPrivateMicAsk);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(room::Decode<room::PrivateMicAsk>(asks[0])->OwnerId, kOwner);
    Order({});
    EXPECT_TRUE(sender_.Take(msg::kPrivateMicAsk).empty()) << "only the first order after opening";

    Enter(3, room::WithRight(0, room::kRightNoLimits), false);
    Order({});
    EXPECT_TRUE(sender_.Take(msg::kPrivateMicAsk).empty()) << "the hall did not ask";
}

TEST_F(MicWindowTest, AnOwnersAnswerOpensAFloatingWindowForTheViewer) {
    Enter(3, room::WithRight(0, room::kRightNoLimits));
    room::PrivateMicGrant refused;
    refused.OwnerId = kOwner;
    // Accepted is left at its default, so the owner's answer counts as a refusal and opens
    // nothing.
    Deliver(4, room::Encode(refused));
    EXPECT_TRUE(form_->Mic().Floating().empty());
    EXPECT_TRUE(sender_.Take(msg::kPrivateMicLink).empty());

    room::PrivateMicGrant accepted = refused;
    accepted.Accepted = 1;
    accepted.Addr1 = 0x0100007f;
    accepted.Port1 = 9000;
    accepted.Channel = 42;
    Deliver(4, room::Encode(accepted));
    ASSERT_EQ(form_->Mic().Floating().size(), 1u);
    TRecvForm *w = form_->Mic().Floating()[0];
    EXPECT_EQ(w->UserId(), kOwner);
    EXPECT_TRUE(w->Floating());
    EXPECT_EQ(form_->Mic().FloatingCount(), 1);
    const auto links = sender_.Take(msg::kPrivateMicLink);
    ASSERT_EQ(links.size(), 1u);
    // State 0 tells the room the user is now watching. The owner also becomes a gift receiver.
    EXPECT_EQ(room::Decode<room::PrivateMicLink>(links[0])->State, 0) << "now watching";
    EXPECT_EQ(Receivers(), (std::vector<uint32_t>{kOwner}));
    // the same answer again changes nothing; closing tells the owner and frees the window for reuse
    Deliver(4, room::Encode(accepted));
    EXPECT_EQ(form_->Mic().FloatingCount(), 1);
    // Closing through the window message releases the floating window (its user id back to 0) and
    // sends state 1.
    PostMessage(form_->Handle(), wm::kRoomCloseReceiver, kOwner, 0);
    queue_.Pump();
    EXPECT_EQ(form_->Mic().FloatingCount(), 0);
    EXPECT_EQ(w->UserId(), 0u);
    EXPECT_EQ(room::Decode<room::PrivateMicLink>(sender_.Take(msg::kPrivateMicLink).at(0))->State, 1);
}

TEST_F(MicWindowTest, APublicGrantWithoutASlotStartsNothing) {
    Enter(3);
    room::PublishGrant g;
    g.Granted = room::kMicPublic;
    // The grant names no slot. Publishing stays off, no send form appears and no media switch goes
    // out.
    g.Slot = TMicSlots::kNoSlot;
    g.Addr1 = 0x0100007f;
    g.Port1 = 9000;
    Deliver(4, room::Encode(g));
    queue_.Pump();
    EXPECT_EQ(form_->Mic().Publishing(), 0);
    EXPECT_EQ(form_->Mic().SendForm(), nullptr);
    EXPECT_TRUE(sender_.Take(msg::kMediaSwitch).empty());
}

TEST_F(MicWindowTest, TheMenusOfTheMic) {
    Enter(3);
    TMemberPanel *panel = form_->pgcUsers;
    // "断开" cuts a viewer off from the private-mic viewers' own menu, not the member menu
    EXPECT_FALSE(panel->ppUserOpt->actions().contains(panel->acDropPrivateMicUser));
    EXPECT_TRUE(panel->ppPrivateUsers->actions().contains(panel->acDropPrivateMicUser));
    panel->CurrentMember = kSinger;
    // Dropping a viewer sends a private-mic link request with state 2 for the current member.
    panel->acDropPrivateMicUser->trigger();
    const auto links = sender_.Take(msg::kPrivateMicLink);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(room::Decode<room::PrivateMicLink>(links[0])->OtherId, kSinger);
    EXPECT_EQ(room::Decode<room::PrivateMicLink>(links[0])->State, 2);
    // how the user goes on the mic
    const auto items = form_->ppMicOrder->actions();
    EXPECT_TRUE(items.contains(form_->cbTakeVideo));
    EXPECT_TRUE(items.contains(form_->cbTakeAudio));
    EXPECT_EQ(form_->cbTakeVideo->text(), "带视频上麦");
    EXPECT_EQ(form_->cbTakeAudio->text(), "带音频上麦");
    // Taking video is checked from the start.
    EXPECT_TRUE(form_->cbTakeVideo->isChecked());
}

// A right click on a name in a pane: nothing for one's own, the chat and gift target and the member
// menu for another member's, the pane's own menu anywhere else.
TEST_F(MicWindowTest, ARightClickOnANameInAPane) {
    Enter(3);
    TChatPanel *chat = form_->pnlChat;
    const std::string prefix(kChatLinkPrefix);
    // The first argument picks the pane, and the link is the chat prefix followed by the member id
    // and a slash.
    chat->SetHovered(1, QString::fromStdString(prefix + std::to_string(kMe) + "/"));
    chat->PaneMenu(1, QPoint(50, 50));
    EXPECT_FALSE(chat->ppBrowser->isVisible());
    EXPECT_FALSE(form_->pgcUsers->ppUserOpt->isVisible());
    // The user's own name opens nothing and leaves the chat target unset.
    EXPECT_EQ(chat->Target(), 0u);

    chat->SetHovered(2, QString::fromStdString(prefix + std::to_string(kSinger) + "/"));
    // Another member's name sets the chat target, the talk box and the gift receiver together, and
    // opens the member menu instead of the pane menu.
    chat->PaneMenu(2, QPoint(50, 50));
    EXPECT_EQ(chat->Target(), kSinger);
    EXPECT_EQ(chat->cbTalk->currentText(), "阿强");
    EXPECT_EQ(form_->pnlGift->Receiver(), kSinger);
    EXPECT_EQ(form_->pgcUsers->CurrentMember, kSinger);
    EXPECT_TRUE(form_->pgcUsers->ppUserOpt->isVisible());
    form_->pgcUsers->ppUserOpt->hide();
    EXPECT_FALSE(chat->ppBrowser->isVisible());

    chat->SetHovered(1, QString());
    // With no link hovered, the pane's own menu opens.
    chat->PaneMenu(1, QPoint(50, 50));
    EXPECT_TRUE(chat->ppBrowser->isVisible());
    chat->ppBrowser->hide();
}

// The panes break lines between words and between Chinese characters, never inside a number or a time.
TEST_F(MicWindowTest, PaneLinesNeverBreakInsideNumbers) {
    // Without any font, line measurements are meaningless, so the test is skipped.
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    Enter(3);
    QWebEngineView *pane = form_->pnlChat->wbPublic;
    ASSERT_NE(pane, nullptr);
    // words that are split show on more than one line at some width of the line
    const QString script = R"((function(){
        if (!document.body || document.styleSheets.length == 0) return null;
        var d = document.createElement('div');
        d.className = 'ChatMsg';
        document.body.appendChild(d);
        var text = '播放进度(16:53 / 4:53) 已下载165 / 413个文件';
        d.textContent = text;
        var t = d.firstChild, bad = [];
        function lines(from, to) {
            var r = document.createRange();
            r.setStart(t, from);
            r.setEnd(t, to);
            var tops = {}, rects = r.getClientRects();
            for (var k = 0; k < rects.length; k++) tops[Math.round(rects[k].top)] = 1;
            return Object.keys(tops).length;
        }
        for (var w = 60; w <= 260; w += 2) {
            d.style.width = w + 'px';
            ['16:53', '4:53', '165', '413'].forEach(function(x) {
                var i = text.indexOf(x);
                if (lines(i, i + x.length) > 1) bad.push(x + '@' + w);
            });
        }
        d.style.width = '60px';
        var chinese = lines(0, 6) > 1;
        d.remove();
        return JSON.stringify({bad: bad.join(','), chinese: chinese});
    })())";
    QString answer;
    QElapsedTimer t;
    t.start();
    // The script returns null until the page has a body and a style sheet, which reads as an empty
    // answer. The check is therefore retried until it answers or 30 seconds have passed.
    while (answer.isEmpty() && t.elapsed() < 30000) {
        bool done = false;
        pane->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
            answer = v.toString();
            done = true;
        });
        // runJavaScript answers asynchronously, so both the test's queue and Qt's events are
        // pumped until the callback has run.
        while (!done && t.elapsed() < 30000) {
            queue_.Pump();
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    ASSERT_FALSE(answer.isEmpty()) << "the pane never loaded";
    // An empty list means no number or time spanned two lines at any width from 60 to 260 px.
    EXPECT_TRUE(answer.contains("\"bad\":\"\"")) << answer.toStdString();
    // At 60 px the first six characters must span more than one line, showing that breaking
    // between Chinese characters still works.
    EXPECT_TRUE(answer.contains("\"chinese\":true"))
        << "Chinese text still breaks between characters: " << answer.toStdString();
}

}  // namespace
}  // namespace zv
