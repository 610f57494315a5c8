// Room staff in the room window: the member menu shows what the rights allow, a command asks first,
// and the room settings dialog loads, checks and sends the room record and runs the manager lists.
#include <gtest/gtest.h>

#include <QApplication>

#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/MemberPanel.h"
#include "client/room/ui/RoomSettingForm.h"
#include "platform/MessageQueue.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/support/ScopedTempDir.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

uint32_t Key(std::initializer_list<unsigned> bits) {
    uint32_t k = 0;
    for (unsigned b : bits) k = room::WithRight(k, b);
    return k;
}

class RoomAdminWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The form sends through sent_, so its requests collect in sent_.bodies.
        form_ = std::make_unique<TFormBigRoom>(queue_, sent_, timers_, nullptr, nullptr);
        form_->ShowNotice = [](const QString &, const QString &) {};
        form_->SettingDir = settings_.path().string();
        // Each question is recorded and answered with answer_, which stays false until a test sets
        // it.
        form_->Confirm = [this](const QString &q) {
            questions_.push_back(q);
            return answer_;
        };
        TRoomLoginParam p;
        p.UserId = 10002;
        p.RoomId = 1001;
        p.UserGroup = 6;
        p.ServerAddr = 0x0100007f;
        p.ServerPort = 8201;
        form_->OpenRoom(p);
        room::EnterReply r;
        r.UserId = 10002;
        r.EntryId = 77;
        r.Room.RoomId = 1001;
        r.Room.OwnerId = 10002;
        r.Room.Name = "欢乐大厅";
        r.Room.VideoChannels = 3;
        r.Room.GiftIntervalMs = 1000;
        r.User.UserId = 10002;
        r.User.UserType = 6;
        r.User.NickName = "房主";
        r.User.State.RoomRole = room::kRoleOwner;
        // We are the owner of room 1001, type 6, with these key bits.
        r.User.RightsKey = Key({5, 7, 9, 10, 11, 27});
        Deliver(room::Encode(r));
        room::UserRecord other;
        other.UserId = 10003;
        other.UserType = 6;
        other.NickName = "阿强";
        Deliver(room::Encode(room::UserEntered{other}));
        // The row for class 3 acting on type 6 allows actions 1, 2, 4, 5 and 9 in both masks.
        const uint32_t actions = Key({1, 2, 4, 5, 9});
        Deliver(room::Encode(
            room::RightsReply{"3|6|" + std::to_string(actions) + "|" + std::to_string(actions) + "\r\n"}));
        // Pumping first lets the form handle the entry; then what entering sent is dropped.
        queue_.Pump();
        sent_.bodies.clear();
    }
    // Only dispatches; callers pump the queue when the form must catch up.
    void Deliver(const std::vector<uint8_t> &body) {
        form_->Session().Dispatch(body[0] >= 128 ? 3 : 4, body[0], body.data(), body.size());
    }
    // The first byte of each sent body, in order; the bodies are then cleared.
    std::vector<uint8_t> Types() {
        std::vector<uint8_t> t;
        for (const auto &b : sent_.bodies) t.push_back(b[0]);
        sent_.bodies.clear();
        return t;
    }
    // Finds a menu action by object name in the member panel's popup menu.
    QAction *Item(const char *name) { return form_->pgcUsers->ppUserOpt->findChild<QAction *>(name); }

    test::ScopedTempDir settings_{"room_admin_window"};
    test::SentBodies sent_;
    ManualTimers timers_;
    MessageQueue queue_;
    std::unique_ptr<TFormBigRoom> form_;
    std::vector<QString> questions_;
    bool answer_ = false;
};

TEST_F(RoomAdminWindowTest, TheMemberMenuFollowsTheRightsAndACommandAsksFirst) {
    TMemberPanel *panel = form_->pgcUsers;
    panel->CurrentMember = 10003;
    panel->ApplyMenuState(10003, true);
    for (const char *shown :
         {"acKickUser", "acKickAndForbid", "acKickAndBlockIP", "acForbidChat", "acSetTempMng", "acSetRoomMng",
          "acClearKickList", "acClearIPList", "acRoomPopularity"}) {
        ASSERT_NE(Item(shown), nullptr) << shown;
        EXPECT_TRUE(Item(shown)->isVisible() && Item(shown)->isEnabled()) << shown;
    }
    // The owner's key lacks the bits these items need, so they stay hidden.
    for (const char *hidden : {"acKickAndBlockMac", "acViewIP", "acViewCoins", "acForbidSpeaker"})
        EXPECT_FALSE(Item(hidden)->isVisible()) << hidden;
    EXPECT_FALSE(Item("acCancelTempMng")->isEnabled()) << "the member is no temporary manager";
    EXPECT_EQ(Item("acForbidChat")->text(), "禁止该用户发言");

    // Answering no records the question and sends nothing.
    Item("acKickUser")->trigger();
    EXPECT_EQ(questions_, (std::vector<QString>{"确定要将此人请出房间吗？"}));
    EXPECT_TRUE(Types().empty()) << "not confirmed";
    answer_ = true;
    Item("acKickUser")->trigger();
    ASSERT_EQ(sent_.bodies.size(), 1u);
    // Once confirmed, the request targets 10003 and carries our entry 77.
    const auto q = room::Decode<room::Manage>(sent_.bodies[0]);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->TargetId, 10003u);
    EXPECT_EQ(q->EntryId, 77u);
    sent_.bodies.clear();

    // the room's notice: gagged; the menu's caption follows the member's flag
    room::UserState s;
    s.UserId = 10003;
    room::SetBit(s.State.Flags, room::kFlagNoChat);
    // The notice gags 10003. After pumping, reapplying the menu state switches the caption to its
    // allowing wording.
    Deliver(room::Encode(s));
    queue_.Pump();
    panel->ApplyMenuState(10003, true);
    EXPECT_EQ(Item("acForbidChat")->text(), "允许该用户发言");
}

TEST_F(RoomAdminWindowTest, SettingsLoadCheckAndSendTheRoomRecord) {
    form_->OpenRoomSettings();
    TRoomSettingForm *d = form_->SettingForm();
    ASSERT_NE(d, nullptr);
    std::vector<QString> messages;
    d->Message = [&](const QString &c, const QString &t) { messages.push_back(c + "|" + t); };
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "房间设置");
    EXPECT_EQ(d->edtRoomName->text(), "欢乐大厅");
    // The gift interval of 1000 ms shows as 1 second.
    EXPECT_EQ(d->neFlower->value(), 1);
    EXPECT_FALSE(d->pcRoomInfo->isTabVisible(d->pcRoomInfo->indexOf(d->tsAdvance))) << "bit 12 is not held";
    EXPECT_FALSE(d->pcRoomInfo->isTabVisible(d->pcRoomInfo->indexOf(d->tsAVSet)));

    // A name with '|' is refused through Message, and nothing is sent.
    d->edtRoomName->setText("a|b");
    d->btnOK->click();
    EXPECT_EQ(messages, (std::vector<QString>{"提示信息|房间名不能含有字符\"|\""}));
    EXPECT_TRUE(Types().empty());

    d->edtRoomName->setText("新的大厅");
    // 3 seconds are sent as 3000 ms.
    d->neFlower->setValue(3);
    d->cbNoDice->setChecked(true);
    d->btnOK->click();
    ASSERT_EQ(sent_.bodies.size(), 1u);
    const auto q = room::Decode<room::RoomSettings>(sent_.bodies[0]);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Room.Name, "新的大厅");
    EXPECT_EQ(q->Room.GiftIntervalMs, 3000u);
    EXPECT_TRUE(q->Room.Option(room::kOptNoDice));
    EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
    sent_.bodies.clear();

    // the room's notice renames the window
    room::RoomChanged c;
    c.ChangedBy = 10002;
    c.Room = q->Room;
    // The form renames its window and shows the name with the room id in brackets.
    Deliver(room::Encode(c));
    queue_.Pump();
    EXPECT_EQ(form_->windowTitle(), "新的大厅");
    EXPECT_EQ(form_->lblRoomName->text(), "新的大厅(1001)");

    // The first welcome text and the private text are filled and the two between are left empty,
    // so the parts joined with '+' leave three in a row.
    d->edtSalutatory1->setPlainText("欢迎");
    d->edtSysPrivate->setPlainText("你好");
    d->btnSaveSysMsg->click();
    ASSERT_EQ(sent_.bodies.size(), 1u);
    EXPECT_EQ(room::Decode<room::SetWelcomeTexts>(sent_.bodies[0])->Text, "欢迎+++你好");
}

TEST_F(RoomAdminWindowTest, TheManagerListIsReadBeforeItChanges) {
    form_->OpenRoomSettings();
    TRoomSettingForm *d = form_->SettingForm();
    std::vector<QString> messages;
    QString typed;
    d->Message = [&](const QString &c, const QString &t) { messages.push_back(c + "|" + t); };
    d->Ask = [&](const QString &, const QString &, QString &text) {
        text = typed;
        return true;
    };
    // For the manager list, button 0 reads it, button 1 adds and button 2 removes the selected
    // row.
    auto &managers = d->ListButtons[0];
    managers[1]->click();
    EXPECT_EQ(messages, (std::vector<QString>{"提示信息|请先读取管理员名单。"}));
    messages.clear();

    // Reading sends one list request, and the reply fills the list box.
    managers[0]->click();
    EXPECT_EQ(Types(), (std::vector<uint8_t>{msg::kListRequest}));
    room::ListReply l;
    l.List = 1;
    l.Entries = {{10003, 0, "阿强"}};
    Deliver(room::Encode(l));
    queue_.Pump();
    ASSERT_EQ(d->lbMngList->count(), 1);
    EXPECT_EQ(d->lbMngList->item(0)->text(), "10003(阿强)");

    // A non-number and 0 are input errors, and an id already listed is refused; none of them sends
    // anything.
    const std::pair<QString, QString> refused[] = {{"abc", "输入错误|请输入正确的用户号码（为半角数字）。"},
                                                   {"0", "输入错误|请输入正确的用户号码（为半角数字）。"},
                                                   {"10003", "提示信息|此用户已经是房间管理员。"}};
    for (const auto &[text, message] : refused) {
        typed = text;
        managers[1]->click();
        ASSERT_EQ(messages.size(), 1u) << text.toStdString();
        EXPECT_EQ(messages.back(), message);
        messages.clear();
    }
    EXPECT_TRUE(Types().empty());
    typed = "10007";
    managers[1]->click();
    ASSERT_EQ(sent_.bodies.size(), 1u);
    const auto add = room::Decode<room::AddToList>(sent_.bodies[0]);
    EXPECT_EQ(add->List, 1);
    EXPECT_EQ(add->TargetId, 10007u);
    sent_.bodies.clear();

    // A confirmed addition is appended; removing row 0 sends that row's id, 10003.
    Deliver(room::Encode(room::ListAdded{1, 10007}));
    queue_.Pump();
    EXPECT_EQ(d->lbMngList->count(), 2);
    d->lbMngList->setCurrentRow(0);
    managers[2]->click();
    EXPECT_EQ(room::Decode<room::RemoveFromList>(sent_.bodies.at(0))->TargetId, 10003u);
    Deliver(room::Encode(room::ListRemoved{1, 10003}));
    queue_.Pump();
    EXPECT_EQ(d->lbMngList->count(), 1);
    // A removal naming id 0 empties the whole list.
    Deliver(room::Encode(room::ListRemoved{1, 0}));
    queue_.Pump();
    EXPECT_EQ(d->lbMngList->count(), 0) << "0 removed: the list was emptied";
}

}  // namespace
}  // namespace zv
