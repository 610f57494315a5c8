// Opening a room window: what the member saved reaches the room from the first request, the input
// starts clean, the level names arrive for the entry lines, a lost link empties the member views, and
// the receive windows' name menus. Offscreen, with a session fed by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <filesystem>
#include <fstream>

#include "client/messaging/WindowMessages.h"
#include "client/room/RoomUserSettings.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/GiftPanel.h"
#include "client/room/ui/MemberPanel.h"
#include "client/room/ui/MemberViews.h"
#include "platform/Paths.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/room/RoomTestSupport.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

using testing::kTestMe;
using testing::kTestRoom;

struct Sent {
    uint8_t type;
    std::vector<uint8_t> body;
};
struct BodyRecorder : ITransSender {
    std::vector<Sent> sent;
    bool SendTo(uint32_t, uint16_t, uint8_t type, const void *body, uint16_t length, uint16_t, uint32_t,
                uint32_t, uint32_t, uint8_t) override {
        const auto *p = static_cast<const uint8_t *>(body);
        sent.push_back({type, {p, p + length}});
        return true;
    }
    const Sent *Last(uint8_t type) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
};

class RoomOpeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        web_engine_ = TChatPanel::UseWebEngine;
        TChatPanel::UseWebEngine = false;
        SetProgramDirForTesting(program_.path().string());
    }
    void TearDown() override {
        form_.reset();
        TChatPanel::UseWebEngine = web_engine_;
        SetProgramDirForTesting({});
    }
    void Make(uint8_t type = 3) {
        form_ = std::make_unique<TFormBigRoom>(queue_, sender_, timers_, nullptr, nullptr);
        form_->ShowFailure = [](const QString &, const QString &) {};
        form_->SettingDir = settings_.path().string();
        form_->OpenRoom(testing::TestLogin(type));
    }
    void Deliver(const std::vector<uint8_t> &body) {
        testing::DeliverTo(form_->Session(), body);
        queue_.Pump();
    }
    void Enter(uint8_t type = 3) {
        room::EnterReply r = testing::TestEntry(type);
        r.Room.Name = "欢乐大厅";
        Deliver(room::Encode(r));
    }
    void Arrives(uint32_t id, uint8_t type, const std::string &nick) {
        room::UserRecord u;
        u.UserId = id;
        u.UserType = type;
        u.NickName = nick;
        Deliver(room::Encode(room::UserEntered{u}));
    }
    std::string Shown() { return testing::ShownIn(form_->Output()); }

    bool web_engine_ = true;
    test::ScopedTempDir settings_{"room_opening"}, program_{"room_opening_program"};
    BodyRecorder sender_;
    ManualTimers timers_;
    MessageQueue queue_;
    std::unique_ptr<TFormBigRoom> form_;
};

// What the member saved holds from the enter request on: the gift messages it turned off (byte 172
// and request 36), no enter/leave lines, and the name-link colour of the program's settings.
TEST_F(RoomOpeningTest, SavedSettingsHoldFromTheEnterRequestOn) {
    {
        TRoomUserSettings saved(settings_.path().string(), kTestMe);
        saved.SetFilter("cbNoGiftMsg", true);
        saved.SetFilter("cbNoUserLoginMsg", true);
        std::ofstream(settings_.File("ClientSetting.ini")) << "[Ombrel]\r\nhtmlurlcolor=255\r\n";
    }
    Make();
    const Sent *enter = sender_.Last(msg::kEnterRoom);
    ASSERT_NE(enter, nullptr);
    ASSERT_EQ(enter->body.size(), 180u);
    EXPECT_EQ(enter->body[172], 1);
    EXPECT_TRUE(form_->pnlChat->cbNoGiftMsg->isChecked());

    Enter();
    const Sent *off = sender_.Last(msg::kGiftMessages);
    ASSERT_NE(off, nullptr) << "the saved setting is told to the room at entry";
    const auto q = room::Decode<room::GiftMessages>(off->body.data(), off->body.size());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Off, 1);
    EXPECT_EQ(q->UserId, kTestMe);

    Arrives(10003, 3, "阿强");
    Shown();
    room::ChatMessage line;
    line.SenderId = 10003;
    line.RoomId = kTestRoom;
    line.Public = 1;
    line.Text = "宋体|你好";
    Deliver(room::Encode(line));
    const std::string chat = Shown();
    EXPECT_NE(chat.find("<Font Color=\"#FF0000\">阿强(10003)"), std::string::npos) << chat;  // the name link

    Deliver(room::Encode(room::UserLeft{10003, 0}));
    const std::string left = Shown();
    EXPECT_EQ(left.find("离开房间"), std::string::npos) << left;
}

TEST_F(RoomOpeningTest, WithoutSavedSettingsGiftMessagesStayOn) {
    Make();
    const Sent *enter = sender_.Last(msg::kEnterRoom);
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(enter->body[172], 0);
    Enter();
    EXPECT_EQ(sender_.Last(msg::kGiftMessages), nullptr);
}

// The level names are asked for after entering and name each member's level in its entry line.
TEST_F(RoomOpeningTest, LevelNamesArriveForTheEntryLines) {
    Make();
    Enter();
    const Sent *ask = sender_.Last(msg::kLevelNames);
    ASSERT_NE(ask, nullptr) << "no level names asked for";
    const auto q = room::Decode<room::LevelNamesRequest>(ask->body.data(), ask->body.size());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->EntryId, 7u);
    EXPECT_EQ(q->UserId, kTestMe);
    Deliver(room::Encode(room::LevelNamesReply{"游客|注册会员|银卡会员|金卡会员"}));
    Shown();
    Arrives(10003, 3, "阿强");
    const std::string lines = Shown();
    EXPECT_NE(lines.find("金卡会员 进入房间"), std::string::npos) << lines;

    // once they came they are not asked for again; a session tick goes on with the rest
    const size_t asked = std::count_if(sender_.sent.begin(), sender_.sent.end(),
                                       [](const Sent &s) { return s.type == msg::kLevelNames; });
    timers_.Advance(2 * TRoomSession::kSessionTickMs);
    queue_.Pump();
    EXPECT_EQ(std::count_if(sender_.sent.begin(), sender_.sent.end(),
                            [](const Sent &s) { return s.type == msg::kLevelNames; }),
              long(asked));
}

// Opening a room starts a clean input; an automatic re-entry keeps what the member was typing and to
// whom, and empties the member views with the member table at each of its ticks.
TEST_F(RoomOpeningTest, OpeningResetsTheInputReEntryKeepsItAndEmptiesTheViews) {
    Make();
    room::EnterReply refused;
    refused.Result = room::kEnterRoomFull;
    Deliver(room::Encode(refused));
    form_->pnlChat->WebEdit->setPlainText("草稿");
    form_->pnlChat->SelectTarget(10003, "阿强");
    form_->pnlChat->cbPrivateChat->setChecked(true);
    form_->pnlGift->SelectReceiver(10003, "阿强", kTestMe);
    form_->OpenRoom(testing::TestLogin(3));  // the hall opens the failed window again
    EXPECT_TRUE(form_->pnlChat->WebEdit->toPlainText().isEmpty());
    ASSERT_EQ(form_->pnlChat->cbTalk->count(), 1);
    EXPECT_EQ(form_->pnlChat->cbTalk->currentText(), "所有人");
    EXPECT_FALSE(form_->pnlChat->cbPrivateChat->isChecked());
    EXPECT_EQ(form_->pnlGift->cbGiveTarget->count(), 0);

    Enter();
    Arrives(10003, 3, "阿强");
    EXPECT_EQ(form_->pgcUsers->lvUsers->count(), 2);
    form_->pnlChat->WebEdit->setPlainText("草稿");
    form_->pnlChat->SelectTarget(10003, "阿强");
    // no keep-alive answers for more than a minute: the re-entry timer starts, then ticks
    timers_.Advance(TRoomSession::kLinkLostMs + 2 * TRoomSession::kSessionTickMs);
    queue_.Pump();
    ASSERT_TRUE(form_->Session().ReEntering());
    EXPECT_EQ(form_->pgcUsers->lvUsers->count(), 0);
    EXPECT_EQ(form_->pgcUsers->pgcUsers->tabText(0), "用户/0");
    form_->OpenRoom(testing::TestLogin(3));  // the hall found the room again
    EXPECT_EQ(form_->pnlChat->WebEdit->toPlainText(), "草稿");
    EXPECT_EQ(form_->pnlChat->Target(), 10003u);
}

// A guest's first public line waits five seconds from entering, as between two of its lines.
TEST_F(RoomOpeningTest, AGuestsFirstLineWaitsFiveSecondsFromEntry) {
    Make(0);
    Enter(0);
    Shown();
    auto say = [&] {
        TChatSend send;
        send.Text = "大家好";
        return form_->Chat().Send(send, timers_.clock().NowMs());
    };
    EXPECT_FALSE(say());
    EXPECT_NE(Shown().find("限制5秒"), std::string::npos);
    timers_.Advance(TRoomChat::kGuestPublicIntervalMs);
    EXPECT_TRUE(say());
}

TEST_F(RoomOpeningTest, TheBrandLogoShows) {
    const std::pair<int, std::string> logos[] = {
        {0, "Common/logo1.bmp"}, {1, ""}, {2, "Common/logo2.bmp"}, {5, "Common/logo5.bmp"}, {6, ""}};
    for (const auto &[brand, file] : logos) EXPECT_EQ(TFormBigRoom::LogoFile(brand), file) << brand;
    std::filesystem::create_directories(program_.path() / "Common");
    QImage logo(180, 50, QImage::Format_RGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(QString::fromStdString((program_.path() / "Common/logo2.bmp").string())));
    Make();
    EXPECT_FALSE(form_->ImgLogo->pixmap().isNull());
}

// A right click on a receive window's name (1625) opens that member's menu.
TEST_F(RoomOpeningTest, AReceiveWindowsNameOpensTheMemberMenu) {
    Make();
    Enter();
    Arrives(10003, 3, "阿强");
    PostMessage(form_->Handle(), wm::kRoomNameMenu, 10003, 0);
    queue_.Pump();
    EXPECT_TRUE(form_->pgcUsers->ppUserOpt->isVisible());
    EXPECT_EQ(form_->pgcUsers->CurrentMember, 10003u);
    form_->pgcUsers->ppUserOpt->hide();
}

}  // namespace
}  // namespace zv
