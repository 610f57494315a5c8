// Gifts and paid effects in the room window offscreen, where the window ties them together: the gift
// interval after a magic emotion or a seal, the shake of a rocket broadcast, the effect of the first
// banner after opening and after an automatic re-entry.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "client/room/RoomEffects.h"
#include "client/room/RoomGifts.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/EffectDialogs.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/GiftDialogs.h"
#include "client/room/ui/GiftPanel.h"
#include "client/room/ui/MemberPanel.h"
#include "platform/Paths.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/support/ScopedTempDir.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

// The ids match the lists written in SetUp: rose 11 and rocket 511 in GiftList.xml, emotion 7 in
// migface.xml and seal 101 in SealList.xml.
constexpr uint32_t kMe = 10002, kOther = 10003, kRose = 11, kRocket = 511, kEmotion = 7, kSeal = 101;
// The room's gift interval, handed over in the entry reply.
constexpr uint32_t kIntervalMs = 10000;

class RoomGiftWindowTest : public ::testing::Test {
protected:
    // The lists, two gift movies and the player program are written into the temporary folder
    // first. Only then is the program folder pointed at it, before the window is built, so the
    // window reads these files. The previous folder is kept for TearDown.
    void SetUp() override {
        saved_dir_ = ProgramDir();
        Write("GiftImage/GiftList.xml",
              "<G><g GiftID=\"11\" GiftPrice=\"100\" GiftName=\"Rose\" GroupID=\"1\" Notick=\"0\" "
              "GiftUnit=\"u\"/>"
              "<g GiftID=\"511\" GiftPrice=\"5000\" GiftName=\"Rocket\" GroupID=\"5\" Notick=\"0\" "
              "GiftUnit=\"u\"/></G>");
        Write("MigFace/migface.xml",
              "<M><e><index>7</index><Price>5</Price><PStrName>Kiss</PStrName><FContent>hi</FContent>"
              "<nType>1</nType></e></M>");
        Write("Seal/SealList.xml",
              "<S><Seal SealID=\"101\" SealPrice=\"500\" SealName=\"Good\" GroupID=\"1\"/></S>");
        Write("GiftImage/511.swf", "movie");
        Write("GiftImage/11.swf", "movie");
        Write(PlatformFileName("Kestio.exe"), "player");
        SetProgramDirForTesting(dir_.path().string() + "/");

        form_ = std::make_unique<TFormBigRoom>(queue_, sender_, timers_, nullptr, nullptr);
        form_->ShowFailure = [](const QString &, const QString &) {};
        // Records each player start as its path plus first argument instead of launching anything.
        form_->StartPlayer = [this](const std::string &path, const std::vector<std::string> &args) {
            started_.push_back(path + " " + (args.empty() ? "" : args[0]));
        };
        form_->OpenRoom(Login());
        Deliver(room::Encode(Entry()));
        room::UserRecord other;
        other.UserId = kOther;
        other.UserType = 3;
        other.NickName = "other";
        // A second member gives gifts, emotions and seals a receiver other than oneself.
        Deliver(room::Encode(room::UserEntered{other}));
        sender_.bodies.clear();
        form_->Output().TakePass();
    }
    // The window is destroyed before the program folder it was built with is restored.
    void TearDown() override {
        form_.reset();
        SetProgramDirForTesting(saved_dir_);
    }
    void Write(const std::string &name, const std::string &text) {
        // Parent folders are created first, since names such as GiftImage/11.swf sit in
        // subfolders.
        std::filesystem::create_directories(std::filesystem::path(dir_.File(name)).parent_path());
        std::ofstream(dir_.File(name)) << text;
    }
    static TRoomLoginParam Login() {
        TRoomLoginParam p;
        p.UserId = kMe;
        p.RoomId = 1001;
        p.UserGroup = 3;
        p.ServerAddr = 0x0100007f;
        p.ServerPort = 8201;
        return p;
    }
    static room::EnterReply Entry() {
        room::EnterReply r;
        r.UserId = kMe;
        r.EntryId = 77;
        r.Coins = 50000;
        r.Room.RoomId = 1001;
        r.Room.GiftIntervalMs = kIntervalMs;
        r.User.UserId = kMe;
        r.User.UserType = 3;
        return r;
    }
    void Deliver(const std::vector<uint8_t> &body) {
        // Types of 128 and up go on channel 3 and the rest on 4; the pump runs the window's queued
        // work.
        form_->Session().Dispatch(body[0] >= 128 ? 3 : 4, body[0], body.data(), body.size());
        queue_.Pump();
    }
    // Delivers one gift from the other member to this user, carrying message as its text.
    void Broadcast(uint32_t gift_id, const std::string &message) {
        room::GiftBroadcast b;
        b.Current.SenderId = kOther;
        b.Current.SenderName = "other";
        b.Current.ReceiverId = kMe;
        b.Current.GiftId = gift_id;
        b.Current.Quantity = 1;
        b.Current.Message = message;
        Deliver(room::Encode(b));
    }
    std::string Shown() {
        std::string all;
        // Drains the output one line per step, so each call sees only what arrived since the last.
        for (const auto &step : form_->Output().TakePass()) all += step.Html + "\n";
        return all;
    }

    std::string saved_dir_;
    test::ScopedTempDir dir_{"room_gift_window"};
    test::SentBodies sender_;
    ManualTimers timers_{1'000'000};
    MessageQueue queue_;
    std::unique_ptr<TFormBigRoom> form_;
    std::vector<std::string> started_;
};

TEST_F(RoomGiftWindowTest, AMagicEmotionOrASealHoldsTheGiftThatFollows) {
    const std::pair<const char *, std::function<bool()>> paid[] = {
        {"magic emotion", [&] { return form_->Effects().SendMagicEmotion(kOther, kEmotion); }},
        {"seal", [&] { return form_->Effects().PutSeal(kOther, kSeal); }},
    };
    // Each paid action is sent after a full interval has passed, so the wait that follows is its
    // own. Right after it, a gift of 2 is refused with the waiting tip, while a gift of 1 goes out
    // at the same tick.
    for (const auto &[what, send] : paid) {
        timers_.Advance(kIntervalMs);
        ASSERT_TRUE(send()) << what;
        // Drains the action's own lines so the tip check sees only the refused gift.
        Shown();
        const int64_t now = timers_.clock().NowMs();
        EXPECT_EQ(form_->Gifts().ClickGift(kRose, kOther, "2", now), TRoomGifts::TClick::Refused) << what;
        EXPECT_NE(Shown().find("间隔时间未到，请稍候……"), std::string::npos) << what;
        EXPECT_EQ(form_->Gifts().ClickGift(kRose, kOther, "1", now), TRoomGifts::TClick::Sent)
            << what << ": a single gift never waits";
    }
    // Two gifts in all: the single one after each paid action.
    EXPECT_EQ(sender_.Count(msg::kSendGift), 2u);
}

TEST_F(RoomGiftWindowTest, ARocketBroadcastShakesWithoutAShakeLineAndAMembersShakeKeepsItsLine) {
    form_->pnlChat->cbNoShake->setChecked(true);  // the window stays put; only the lines matter here
    Broadcast(kRose, "first");                    // the first after entering only shows the entry line
    Shown();
    // The rocket's line announces the launch without a shake line. Below, a member's Shake message
    // still gets its own line naming the sender.
    Broadcast(kRocket, "second");
    const std::string rocket = Shown();
    EXPECT_NE(rocket.find("发射了"), std::string::npos) << rocket;
    EXPECT_EQ(rocket.find("窗口抖动"), std::string::npos) << rocket;

    Deliver(room::Encode(room::Shake{kOther, 0, kMe}));
    EXPECT_NE(Shown().find("other给你发送了一个窗口抖动"), std::string::npos);
}

TEST_F(RoomGiftWindowTest, OnlyTheFirstBannerAfterOpeningPlaysNoEffectNotOneAfterAnAutomaticReEntry) {
    // The rose is the first banner after opening and starts no player. The rocket then starts one
    // with its movie GiftImage/511.swf.
    Broadcast(kRose, "first");
    EXPECT_TRUE(started_.empty()) << "the first banner after opening";
    Broadcast(kRocket, "second");
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_NE(started_[0].find("GiftImage/511.swf"), std::string::npos);

    // the link goes quiet; the session starts its automatic re-entry and the hall opens the room again
    for (int i = 0; i < 20 && !form_->Session().ReEntering(); ++i) {
        // Session ticks advance until the session reports re-entry, at most 20 times. A session
        // that never re-enters therefore fails the assert below instead of looping.
        timers_.Advance(TRoomSession::kSessionTickMs);
        queue_.Pump();
    }
    ASSERT_TRUE(form_->Session().ReEntering());
    // The room is opened again with the same login and entry; started_ is then cleared so only the
    // next banner counts.
    form_->OpenRoom(Login());
    Deliver(room::Encode(Entry()));
    started_.clear();
    // The rose, now the first banner after the re-entry, does play its effect.
    Broadcast(kRose, "third");
    EXPECT_EQ(started_.size(), 1u) << "the first banner after an automatic re-entry plays its effect";
}

TEST_F(RoomGiftWindowTest, MemberMenuItemsPickTheReceiverAndTheGiftListActionOpensTheGiftBox) {
    TMemberPanel *users = form_->pgcUsers;
    const std::pair<const char *, const char *> items[] = {
        {"acSetGiveTarget", "设为赠与对象"}, {"acSelectGive", "选中赠送"}, {"acSelectChat", "选中聊天"}};
    uint32_t id = 20001;
    // Each action is tried on a freshly entered member. Triggering it with that member current
    // makes them the receiver, and triggering it again with oneself current leaves that receiver
    // in place.
    for (const auto &[name, text] : items) {
        room::UserRecord u;
        u.UserId = ++id;
        u.UserType = 3;
        u.NickName = "m" + std::to_string(id);
        Deliver(room::Encode(room::UserEntered{u}));
        // The action may not be a child object of the menu, so the menu's action list is also
        // searched by object name.
        auto *action = users->ppUserOpt->findChild<QAction *>(name);
        if (!action)
            for (QAction *a : users->ppUserOpt->actions())
                if (a->objectName() == name) action = a;
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->text(), QString::fromUtf8(text));
        users->CurrentMember = id;
        action->trigger();
        EXPECT_EQ(form_->pnlGift->Receiver(), id) << name;
        users->CurrentMember = kMe;  // oneself is never a receiver
        action->trigger();
        EXPECT_EQ(form_->pnlGift->Receiver(), id) << name;
    }

    // The gift viewer exists only after Ac_GiftView is triggered the first time.
    EXPECT_EQ(form_->GiftViewer(), nullptr);
    EXPECT_EQ(form_->Ac_GiftView->text(), "礼物赠送列表");
    form_->Ac_GiftView->trigger();
    ASSERT_NE(form_->GiftViewer(), nullptr);
    EXPECT_TRUE(form_->GiftViewer()->isVisible());
}

TEST_F(RoomGiftWindowTest, ABatchGoesOutOneGiftAStrideApartOnTheWindowsClock) {
    // With these two and the other member, select-all lists three receivers.
    for (uint32_t id : {20001u, 20002u}) {
        room::UserRecord u;
        u.UserId = id;
        u.UserType = 3;
        u.NickName = "m" + std::to_string(id);
        Deliver(room::Encode(room::UserEntered{u}));
    }
    form_->OpenBatchGifts();
    TfmBatchGift *dialog = form_->BatchDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->cbSelectAll->click();
    ASSERT_EQ(dialog->lvUsers->count(), 3);
    sender_.bodies.clear();
    // Decodes the sent bodies that are SendGift requests, skipping the rest, and checks that each
    // one uses group 1.
    auto receivers = [&] {
        std::vector<uint32_t> out;
        for (const auto &b : sender_.bodies)
            if (const auto g = room::Decode<room::SendGift>(b)) {
                EXPECT_EQ(g->GroupId, 1) << "the chosen group";
                out.push_back(g->ReceiverId);
            }
        return out;
    };
    // The first gift goes at once and each later one kBatchStepMs after the previous. One
    // millisecond short, the count holds; at the full step, it grows.
    dialog->btnSendGift->click();
    EXPECT_EQ(receivers().size(), 1u) << "the first at once";
    timers_.Advance(TRoomGifts::kBatchStepMs - 1);
    EXPECT_EQ(receivers().size(), 1u);
    timers_.Advance(1);
    EXPECT_EQ(receivers().size(), 2u);

    // a second batch while the first runs keeps the stride
    form_->OpenBatchGifts();
    dialog->cbSelectAll->click();
    dialog->btnSendGift->click();
    EXPECT_EQ(receivers().size(), 2u);
    for (size_t sent = 3; sent <= 6; ++sent) {
        timers_.Advance(TRoomGifts::kBatchStepMs - 1);
        EXPECT_EQ(receivers().size(), sent - 1);
        timers_.Advance(1);
        EXPECT_EQ(receivers().size(), sent);
    }
    // With the queue empty, one more stride stops the stepping timer, so one fewer timer is active
    // and no seventh gift goes out.
    const size_t running = timers_.ActiveTimers();
    timers_.Advance(TRoomGifts::kBatchStepMs);
    EXPECT_EQ(timers_.ActiveTimers(), running - 1) << "an empty queue ends the stride";
    EXPECT_EQ(receivers().size(), 6u);
}

TEST_F(RoomGiftWindowTest, TheSpeakerEditorOpensFromItsButtonLabelAndActionAndTheWindowKnowsWhenItIsOpen) {
    // The speaker and bulletin entries carry these texts before anything is opened.
    EXPECT_EQ(form_->acSpeaker->text(), "发布小喇叭");
    EXPECT_EQ(form_->acMngMsg->text(), "发布系统公告");
    EXPECT_EQ(form_->pnlChat->lblSendSpeaker->accessibleName(), "发送喇叭");
    EXPECT_FALSE(form_->SpeakerEditorOpen());
    // Each of the three openers makes the editor visible and SpeakerEditorOpen true, and closing
    // the editor turns the flag false again.
    const std::function<void()> openers[] = {
        [&] { form_->bttnSpeaker->click(); },
        [&] { emit form_->pnlChat->lblSendSpeaker->linkActivated("#"); },
        [&] { form_->acSpeaker->trigger(); },
    };
    for (const auto &open : openers) {
        open();
        ASSERT_NE(form_->SpeakerEditor(), nullptr);
        EXPECT_TRUE(form_->SpeakerEditor()->isVisible());
        EXPECT_TRUE(form_->SpeakerEditorOpen());
        form_->SpeakerEditor()->close();
        EXPECT_FALSE(form_->SpeakerEditorOpen());
    }

    // the bulletin editor needs its right; the window records it open only when it opens
    form_->acMngMsg->trigger();
    EXPECT_NE(Shown().find("您没有此权限"), std::string::npos);
    EXPECT_FALSE(form_->BulletinEditorOpen());
    // A user state carrying the replace-rights marker swaps this user's rights key for one holding
    // the bulletin right.
    room::UserState manager{kMe, {}};
    manager.State.Marker = room::kReplaceRightsMarker;
    manager.State.NewRightsKey = room::WithRight(0, room::kRightBulletin);
    Deliver(room::Encode(manager));
    // With the right, the button and then the action both open the bulletin editor, and the open
    // flag follows its close.
    form_->btnGongGao->click();
    ASSERT_NE(form_->BulletinEditor(), nullptr);
    EXPECT_TRUE(form_->BulletinEditorOpen());
    form_->BulletinEditor()->close();
    EXPECT_FALSE(form_->BulletinEditorOpen());
    form_->acMngMsg->trigger();
    EXPECT_TRUE(form_->BulletinEditorOpen());
}

}  // namespace
}  // namespace zv
