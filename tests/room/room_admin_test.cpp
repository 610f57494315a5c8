// Room staff's commands: the rights table, which menu items show and work for whom, the requests they
// send, the answers and notices as lines, and the settings dialog's fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/room/RoomAdmin.h"
#include "platform/Timers.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "tests/room/RoomTestSupport.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using I = TAdminItem;

// Sets each listed bit through room::WithRight, starting from zero; an empty list gives key 0.
uint32_t Key(std::initializer_list<unsigned> bits) {
    uint32_t k = 0;
    for (unsigned b : bits) k = room::WithRight(k, b);
    return k;
}

// One rights-table row: Line(3, 4, 7, 0) gives "3|4|7|0\r\n".
std::string Line(unsigned x, unsigned y, uint32_t a, uint32_t b) {
    return std::to_string(x) + "|" + std::to_string(y) + "|" + std::to_string(a) + "|" + std::to_string(b) +
           "\r\n";
}

// The nickname is "m" followed by the id, so shown texts can be matched, such as "m10003(10003)".
room::UserRecord User(uint32_t id, uint8_t type, uint8_t role = 0) {
    room::UserRecord u;
    u.UserId = id;
    u.UserType = type;
    u.State.RoomRole = role;
    u.NickName = "m" + std::to_string(id);
    return u;
}

// Empty text is a valid table. Blank lines and a bare "\n" ending are accepted. A pair with no row
// reads as 0.
TEST(RightsTable, AWholeTableOrNone) {
    EXPECT_TRUE(room::ParseRightsTable("").has_value());
    const auto t = room::ParseRightsTable("1|6|3|4\r\n\r\n6|6|0|8\n");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->A(1, 6), 3u);
    EXPECT_EQ(t->B(6, 6), 8u);
    EXPECT_EQ(t->B(7, 7), 0u) << "no entry: no rights";
    // Three fields, a non-number, five fields or a trailing non-row line each make the whole parse
    // fail.
    for (const char *bad : {"1|6|3\r\n", "1|6|3|x\r\n", "1|6|3|4|5\r\n", "6|6|0|8\r\nabc\r\n"})
        EXPECT_FALSE(room::ParseRightsTable(bad).has_value()) << bad;
}

TEST(RightsTable, ClassesAndMasksByThePairsOfActorAndTarget) {
    // owner (class 3) of type 6, deputy (class 4) of type 6, ordinary members of type 6
    const uint32_t kick = Key({1}), gag = Key({5});
    // The text is kept as a string too, for the lenient MayAct overload at the end.
    std::string text =
        Line(3, 4, kick | gag, 0) + Line(3, 6, kick, gag) + Line(6, 6, gag, 0) + Line(6, 4, gag, 0);
    const auto t = *room::ParseRightsTable(text);
    // All three users have type 6 and differ only by role.
    const auto owner = User(1, 6, room::kRoleOwner), deputy = User(2, 6, room::kRoleDeputy),
               member = User(3, 6);
    // owner on deputy: (A(3,4) & A(3,6)) | (A(6,6) & A(6,4))
    EXPECT_TRUE(room::MayAct(t, owner, deputy, 1));
    // A(3,4)=kick|gag with A(3,6)=kick leaves kick, and A(6,6)=gag with A(6,4)=gag leaves gag. The
    // union allows both action 1 and action 5.
    EXPECT_TRUE(room::MayAct(t, owner, deputy, 5));
    // owner on a member: B(3,6) | B(6,6)
    EXPECT_TRUE(room::MayAct(t, owner, member, 5));
    // B(3,6) is gag and B(6,6) is 0, so kick, which appears only in A(3,6), is refused.
    EXPECT_FALSE(room::MayAct(t, owner, member, 1));
    // member on deputy: B(6,4) & B(6,6); member on member: B(6,6)
    EXPECT_FALSE(room::MayAct(t, member, deputy, 5));
    // Every B mask involving the member's class is 0 here, so nothing passes.
    EXPECT_FALSE(room::MayAct(t, member, member, 5));
    // the server's lenient form skips a bad line and keeps the rest
    EXPECT_TRUE(room::MayAct(text + "junk\r\n", owner, member, 5));
}

// ---- the menu

struct MenuCase {
    // Printed with each failing expectation.
    const char *name;
    // The viewer's type, which is also its table class unless its role is owner.
    uint8_t my_type;
    // Copied both into ctx.MyKey and onto the viewer's own record.
    uint32_t my_key;
    uint8_t my_role;
    uint8_t target_type;
    uint8_t target_role;
    // The target's rights key; setting bit 25 here makes the target out of reach in the
    // castle-king cases.
    uint32_t target_key;
    // Copied into ctx.Restricted.
    bool restricted;
    uint32_t table_b;                                // B mask of the (my type, target type) pair
    std::vector<std::pair<TAdminItem, int>> expect;  // 0 hidden, 1 shown disabled, 2 shown enabled
};

TEST(AdminMenu, ItemsFollowTheKeyTheTableTheClassAndTheRestrictedFlag) {
    // Every bit except 2, 25 and 26, for the system-administrator case.
    const uint32_t all = ~Key({2, 25, 26});
    // Allows table actions 1 to 13 in the B mask.
    const uint32_t every_action = Key({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    const std::vector<MenuCase> cases = {
        {"an ordinary member sees nothing of staff",
         6,
         0,
         0,
         6,
         0,
         0,
         false,
         every_action,
         {{I::Kick, 0},
          {I::Gag, 0},
          {I::ViewAddress, 0},
          {I::RoomMenu, 0},
          {I::InviteMic, 0},
          {I::SetChatTarget, 2}}},
        {"kick shown by bit 5, each removal by its own action",
         6,
         Key({5}),
         0,
         6,
         0,
         0,
         false,
         Key({1}),
         {{I::Kick, 2}, {I::KickForbid, 1}, {I::ClearKicked, 1}, {I::KickAddress, 0}}},
        {"clearing lists needs bit 27",
         6,
         Key({5, 7, 27}),
         0,
         6,
         0,
         0,
         false,
         Key({2}),
         {{I::ClearKicked, 2}, {I::ClearBanned, 2}, {I::KickAddress, 2}, {I::Kick, 1}}},
        {"a castle king is out of reach of a manager",
         6,
         Key({5, 9, 10}),
         0,
         6,
         0,
         Key({25}),
         false,
         every_action,
         {{I::Kick, 0}, {I::KickForbid, 0}, {I::Gag, 0}, {I::InviteMic, 0}, {I::CancelMic, 0}}},
        {"but not of a super administrator",
         2,
         Key({5, 9, 10}),
         0,
         6,
         0,
         Key({25}),
         false,
         every_action,
         {{I::Kick, 2}, {I::Gag, 2}, {I::InviteMic, 2}}},
        {"restricted: a system administrator sees the commands but cannot use them",
         1,
         all,
         0,
         6,
         0,
         0,
         true,
         every_action,
         {{I::Kick, 1},
          {I::KickAddress, 1},
          {I::Gag, 1},
          {I::ViewAddress, 1},
          {I::KickMac, 1},
          {I::RoomSettings, 1},
          {I::ViewHardware, 2},
          {I::Lock, 2}}},
        {"temporary managers: made from role 0 only",
         6,
         Key({10}),
         0,
         6,
         0,
         0,
         false,
         Key({9}),
         {{I::MakeTempManager, 2}, {I::EndTempManager, 1}}},
        {"ended from role 4 only",
         6,
         Key({10}),
         0,
         6,
         room::kRoleTempManager,
         0,
         false,
         Key({9}),
         {{I::MakeTempManager, 1}, {I::EndTempManager, 2}}},
        {"neither for a room manager",
         6,
         Key({10}),
         0,
         6,
         room::kRoleManager,
         0,
         false,
         Key({9}),
         {{I::MakeTempManager, 1}, {I::EndTempManager, 1}}},
        {"the owner names room managers",
         6,
         Key({11}),
         room::kRoleOwner,
         6,
         0,
         0,
         false,
         Key({9}),
         {{I::RoomMenu, 2},
          {I::MakeManager, 2},
          {I::EndManager, 1},
          {I::Popularity, 2},
          {I::RoomSettings, 2}}},
        {"and removes them",
         6,
         Key({11}),
         room::kRoleOwner,
         6,
         room::kRoleManager,
         0,
         false,
         Key({9}),
         {{I::MakeManager, 1}, {I::EndManager, 2}}},
        {"an address look-up needs bit 22 and action 3",
         6,
         Key({22}),
         0,
         6,
         0,
         0,
         false,
         Key({1}),
         {{I::ViewAddress, 1}}},
        {"private mics of others need bit 28 and a target off the mic",
         6,
         Key({28}),
         0,
         6,
         0,
         0,
         false,
         Key({10}),
         {{I::InvitePrivate, 2}, {I::CancelPrivate, 1}}},
        {"coins, hardware bans and the speaker by their bits",
         6,
         Key({29, 30, 31}),
         0,
         6,
         0,
         0,
         false,
         Key({11, 13}),
         {{I::ViewCoins, 2},
          {I::KickMac, 1},
          {I::ForbidSpeaker, 2},
          {I::AllowSpeaker, 2},
          {I::ViewHardware, 0}}},
    };
    // Each case gets a fresh logged-in context. The viewer is id 10 and the target is id 20.
    for (const auto &c : cases) {
        TAdminContext ctx;
        ctx.LoggedIn = true;
        ctx.Restricted = c.restricted;
        ctx.MyType = c.my_type;
        ctx.MyKey = c.my_key;
        ctx.MyRole = c.my_role;
        ctx.Me = TMemberEntry{User(10, c.my_type, c.my_role)};
        ctx.Me->User.RightsKey = c.my_key;
        ctx.Target = TMemberEntry{User(20, c.target_type, c.target_role)};
        ctx.Target->User.RightsKey = c.target_key;
        // For the owner, class is 3; otherwise it is the type. Rows are written for both the type
        // pair and the class pair, so the B mask is found under either. For a non-owner the two
        // rows are identical.
        const unsigned my_class = c.my_role == room::kRoleOwner ? 3 : c.my_type;
        // A masks are 0, so only the B masks grant actions.
        ctx.Table = room::ParseRightsTable(Line(c.my_type, c.target_type, 0, c.table_b) +
                                           Line(my_class, c.target_type, 0, c.table_b));
        const TMenuState s = MenuState(ctx);
        for (const auto &[item, want] : c.expect) {
            const auto &st = s[size_t(item)];
            // Maps hidden to 0, shown but disabled to 1, and enabled to 2.
            const int got = !st.Visible ? 0 : st.Enabled ? 2 : 1;
            EXPECT_EQ(got, want) << c.name << ": item " << int(item);
        }
    }
}

TEST(AdminMenu, CaptionsFollowTheMemberAndNothingShowsLoggedOut) {
    TAdminContext ctx;
    ctx.LoggedIn = true;
    ctx.MyType = 6;
    ctx.MyKey = Key({10});
    ctx.Me = TMemberEntry{User(10, 6)};
    ctx.Target = TMemberEntry{User(20, 6)};
    // The target is gagged and masked, so the Gag and Mask captions switch to their undoing
    // wording.
    room::SetBit(ctx.Target->User.State.Flags, room::kFlagNoChat);
    ctx.TargetMasked = true;
    ctx.Table = room::ParseRightsTable(Line(6, 6, 0, Key({5})));
    TMenuState s = MenuState(ctx);
    EXPECT_EQ(s[size_t(I::Gag)].Caption, "允许该用户发言");
    EXPECT_EQ(s[size_t(I::Mask)].Caption, "撤销屏蔽该用户消息");
    // Logging out hides every listed item, though the key and the table are unchanged.
    ctx.LoggedIn = false;
    s = MenuState(ctx);
    for (TAdminItem i : {I::Gag, I::Kick, I::Lock, I::RoomMenu, I::ViewHardware})
        EXPECT_FALSE(s[size_t(i)].Visible) << int(i);
}

// ---- the session's side

struct Sent : test::SentBodies {
    // Hands back the bodies sent so far and empties the list, so each check sees only what was
    // sent since the previous Take.
    std::vector<std::vector<uint8_t>> Take() { return std::exchange(bodies, {}); }
};

class RoomAdminTest : public ::testing::Test {
protected:
    // Admin and chat hold references to the old session, so they are reset before the session is
    // replaced and none outlives it.
    void Enter(uint8_t type, uint32_t key, uint8_t role = 0, const std::string &table = {}) {
        admin_.reset();
        chat_.reset();
        session_ = std::make_unique<TRoomSession>(sent_, timers_, nullptr, nullptr);
        chat_ = std::make_unique<TRoomChat>(*session_, out_, "/zv/");
        admin_ = std::make_unique<TRoomAdmin>(*session_, *chat_, out_);
        TRoomLoginParam p = testing::TestLogin(type);
        session_->OpenRoom(false, false, false, p);
        room::EnterReply r;
        r.UserId = 10002;
        r.EntryId = 7;
        r.Room.RoomId = 1001;
        r.Room.Name = "大厅";
        // We are user 10002 with entry 7, and the given type, role and key.
        r.User = User(10002, type, role);
        r.User.RightsKey = key;
        Deliver(room::Encode(r));
        // A type-6 member 10003 and a type-1 member 10009 share the room, as targets and actors.
        Deliver(room::Encode(room::UserEntered{User(10003, 6)}));
        Deliver(room::Encode(room::UserEntered{User(10009, 1)}));
        Deliver(room::Encode(room::RightsReply{table}));
        // Bodies sent and output shown while entering are taken and dropped, so each test sees
        // only its own effects.
        sent_.Take();
        out_.TakePass();
    }
    // answers are numbered from 128, notices below
    void Deliver(const std::vector<uint8_t> &body) { testing::DeliverTo(*session_, body); }
    std::string Shown() { return testing::ShownIn(out_); }
    Sent sent_;
    ManualTimers timers_;
    THtmlQueue out_;
    std::unique_ptr<TRoomSession> session_;
    std::unique_ptr<TRoomChat> chat_;
    std::unique_ptr<TRoomAdmin> admin_;
};

TEST_F(RoomAdminTest, RemovalsCarryTheirKindAndNeedTheirRight) {
    // The table lets type 6 act on type 6 with actions 1, 2 and 4.
    Enter(6, Key({5, 7, 30}), 0, Line(6, 6, 0, Key({1, 2, 4})));
    const std::pair<TAdminItem, uint32_t> kinds[] = {
        {I::Kick, 0}, {I::KickForbid, 1}, {I::KickAddress, 2}, {I::KickMac, 3}, {I::KickDisk, 4}};
    for (const auto &[item, kind] : kinds) {
        admin_->Run(item, 10003);
        const auto sent = sent_.Take();
        ASSERT_EQ(sent.size(), 1u) << kind;
        const auto q = room::Decode<room::Manage>(sent[0]);
        ASSERT_TRUE(q);
        // Every removal uses the same action and differs only in Value.
        EXPECT_EQ(q->Action, room::kRemoveFromRoom);
        // The sender fields come from the enter reply: our id 10002 and entry 7.
        EXPECT_EQ(q->UserId, 10002u);
        EXPECT_EQ(q->EntryId, 7u);
        EXPECT_EQ(q->TargetId, 10003u);
        EXPECT_EQ(q->Value, kind);
        EXPECT_EQ(q->UserType, 6);
    }
    // Neither our own id nor an id absent from the room leads to a request.
    admin_->Run(I::Kick, 10002);
    admin_->Run(I::Kick, 10004);
    EXPECT_TRUE(sent_.Take().empty()) << "oneself, or a user who is not here";

    // Same bit 5, but the table now allows only action 4.
    Enter(6, Key({5}), 0, Line(6, 6, 0, Key({4})));
    admin_->Run(I::Kick, 10003);
    EXPECT_TRUE(sent_.Take().empty()) << "the table gives no action 1";
    // After Close, even a command the rights allow sends nothing.
    session_->Close();
    sent_.Take();
    admin_->Run(I::KickForbid, 10003);
    EXPECT_TRUE(sent_.Take().empty()) << "nothing once the room is left";
}

TEST_F(RoomAdminTest, GagTogglesTheFlagAndTellsTheOutcome) {
    Enter(6, Key({10}), 0, Line(6, 6, 0, Key({5})));
    admin_->Run(I::Gag, 10003);
    auto sent = sent_.Take();
    ASSERT_EQ(sent.size(), 1u);
    const auto q = room::Decode<room::SetUserFlags>(sent[0]);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->TargetId, 10003u);
    // The sent flags carry the no-chat bit, and a success tip is shown at once.
    EXPECT_TRUE(room::TestBit(q->Flags, room::kFlagNoChat));
    EXPECT_THAT(Shown(), HasSubstr("【提示】：操作成功。"));

    // A zero B mask refuses the gag locally, with a failure tip and no request.
    Enter(6, Key({10}), 0, Line(6, 6, 0, 0));
    admin_->Run(I::Gag, 10003);
    EXPECT_TRUE(sent_.Take().empty());
    EXPECT_THAT(Shown(), HasSubstr("【提示】：操作失败：无此权限！"));
}

TEST_F(RoomAdminTest, RoomCommandsNeedTheirBits) {
    // With bit 5 alone, ClearKicked is refused with a tip; the other four are refused silently.
    Enter(6, Key({5}), 0);
    admin_->Run(I::ClearKicked, 0);
    EXPECT_TRUE(sent_.Take().empty());
    EXPECT_THAT(Shown(), HasSubstr("操作失败：原因 您没有此项权限。"));
    admin_->Run(I::Lock, 0);
    admin_->Run(I::Popularity, 0);
    admin_->Run(I::ViewAddress, 10003);
    admin_->Run(I::MakeManager, 10003);
    EXPECT_TRUE(sent_.Take().empty());

    // Bits 10, 11 and 22 let all six commands through, one body each, in call order.
    Enter(6, Key({10, 11, 22}), 0);
    admin_->Run(I::ClearKicked, 0);
    admin_->Run(I::ClearBanned, 0);
    admin_->Run(I::Lock, 0);
    admin_->Run(I::Popularity, 0);
    admin_->Run(I::ViewAddress, 10003);
    admin_->Run(I::MakeManager, 10003);
    std::vector<uint8_t> types;
    for (const auto &b : sent_.Take()) types.push_back(b[0]);
    EXPECT_EQ(types, (std::vector<uint8_t>{msg::kClearKicked, msg::kClearBanned, msg::kLockRoom,
                                           msg::kPopularity, msg::kViewAddress, msg::kAddToList}));
    EXPECT_THAT(Shown(), HasSubstr("【提示】：清空踢出用户列表命令已发出。"));
}

TEST_F(RoomAdminTest, AnswersBecomeTipsWithAddressesMaskedForMembers) {
    // A viewer of type 0 sees the last part of the address replaced by "*"; type 1 sees it whole.
    Enter(0, 0);
    room::AddressReply a;
    a.UserId = 10003;
    a.Addr = 0x0403020a;  // 10.2.3.4
    a.Location = "本机";
    Deliver(room::Encode(a));
    std::string shown = Shown();
    EXPECT_THAT(shown, HasSubstr("IP地址: 10.2.3.*  位置:本机"));
    EXPECT_THAT(shown, HasSubstr("m10003(10003)"));
    Enter(1, 0);
    Deliver(room::Encode(a));
    EXPECT_THAT(Shown(), HasSubstr("IP地址: 10.2.3.4"));

    room::HardwareReply h;
    h.UserId = 10003;
    h.Adapter = "00AABBCCDDEE";
    // The serial "<b>x" is shown HTML-escaped, so it cannot add markup to the pane.
    h.DiskSerial = "<b>x";
    Deliver(room::Encode(h));
    shown = Shown();
    EXPECT_THAT(shown, HasSubstr("的MAC：00AABBCCDDEE 硬盘序列号为：&lt;b&gt;x"));
    // 500 coins and 20 points for member 10003.
    Deliver(room::Encode(room::CoinsReply{10003, 500, 20}));
    EXPECT_THAT(Shown(), HasSubstr("的金币数：500 积分：20</font>"));
    Deliver(room::Encode(room::LockReply{10002, 1}));
    Deliver(room::Encode(room::PopularityReply{321}));
    shown = Shown();
    EXPECT_THAT(shown, HasSubstr("【提示】：当前房间状态为：锁定"));
    EXPECT_THAT(shown, HasSubstr("【提示】： 人气指数：321"));
}

TEST_F(RoomAdminTest, ListsWelcomeTextsAndTheRoomRecordFollowTheRoom) {
    Enter(6, Key({11}), room::kRoleOwner);
    std::vector<uint8_t> received;
    admin_->OnListReceived = [&](uint8_t list) { received.push_back(list); };
    room::ListReply l;
    l.List = 1;
    // Each entry is listed as "id(name)", and OnListReceived is told the list number once.
    l.Entries = {{10003, 0, "Bob"}, {10005, 0, "艾米"}};
    Deliver(room::Encode(l));
    EXPECT_EQ(admin_->List(1), (std::vector<std::string>{"10003(Bob)", "10005(艾米)"}));
    EXPECT_EQ(received, (std::vector<uint8_t>{1}));

    // The text is split on '+', and the parts reach the chat's welcome texts after the room
    // confirms.
    EXPECT_TRUE(admin_->SendWelcome("一+二+三+悄悄话"));
    Deliver(room::Encode(room::WelcomeSetReply{1}));
    EXPECT_EQ(chat_->WelcomeParts(), (std::vector<std::string>{"一", "二", "三", "悄悄话"}));
    EXPECT_THAT(Shown(), HasSubstr("【提示】房间欢迎词更新成功"));

    room::RoomChanged c;
    c.ChangedBy = 10003;
    // Starts from the current room record, so only the name differs.
    c.Room = session_->Room();
    c.Room.Name = "新名字";
    int changed = 0;
    admin_->OnRoomChanged = [&] { ++changed; };
    Deliver(room::Encode(c));
    EXPECT_EQ(session_->Room().Name, "新名字");
    EXPECT_EQ(changed, 1);
    EXPECT_THAT(Shown(), HasSubstr("m10003(10003)</Font></a>改变了房间设置"));
    // Member 10009 has type 1, so the change is reported as a system administrator's and not by
    // name.
    c.ChangedBy = 10009;
    Deliver(room::Encode(c));
    EXPECT_THAT(Shown(), HasSubstr("【提示】：系统管理员改变了房间设置"));
}

// An invitation to the public mic reads "上公麦" while the mic list (those on a mic and those waiting in
// the order) holds fewer than four; added mic time goes on to the window showing the member.
TEST_F(RoomAdminTest, MicOrderNoticesCountTheWholeMicListAndPassOnMicTime) {
    Enter(6, 0);
    for (uint32_t id : {10004u, 10005u, 10006u}) Deliver(room::Encode(room::UserEntered{User(id, 6)}));
    room::MicOrderNotice order;
    // Three members are waiting, so inviting a fourth still reads as a public-mic invitation.
    order.Entries = {{10003, -1}, {10004, -1}, {10005, -1}};
    Deliver(room::Encode(order));
    Deliver(room::Encode(room::Managed{room::kAddToMicOrder, 10009, 10006, 0}));
    EXPECT_THAT(Shown(), HasSubstr("上公麦"));
    // With four in the list, the same notice reads as an addition to the mic order.
    order.Entries.push_back({10006, -1});
    Deliver(room::Encode(order));
    Deliver(room::Encode(room::Managed{room::kAddToMicOrder, 10009, 10002, 0}));
    EXPECT_THAT(Shown(), HasSubstr("添加到麦序中")) << "four are waiting already";

    std::vector<std::pair<uint32_t, uint32_t>> added;
    admin_->OnMicTimeAdded = [&](uint32_t id, uint32_t ms) { added.push_back({id, ms}); };
    // 180000 ms is passed on unchanged to OnMicTimeAdded and shown as 180 seconds.
    Deliver(room::Encode(room::Managed{room::kAddMicTime, 10009, 10003, 180000}));
    EXPECT_EQ(added, (std::vector<std::pair<uint32_t, uint32_t>>{{10003, 180000}}));
    EXPECT_THAT(Shown(), HasSubstr("增加麦时180秒"));
}

TEST_F(RoomAdminTest, ARemovalOfTheUserClosesTheWindowWithItsText) {
    Enter(6, 0);
    // A removal aimed at us sets the close text naming the actor and writes nothing to the panes.
    Deliver(room::Encode(room::Managed{room::kRemoveFromRoom, 10003, 10002, 0}));
    EXPECT_EQ(session_->CloseText(), "您已经被m10003(10003)请出房间");
    EXPECT_EQ(Shown(), "");
}

TEST(ManagedLines, EachActionItsTextAndPane) {
    const std::string A = "<A>", T = "<T>";
    struct Case {
        uint8_t action;
        bool to_me;
        uint8_t pane;
        std::string text;
    };
    const Case cases[] = {
        {0, false, 1, "<T>已经被<A>请出房间"},
        {1, false, 1, "<A>已经将<T>提升为临时管理员"},
        {2, true, 1, "<A>已经将<T>恢复为普通用户"},
        {3, false, 1, "<A>取消了<T>的麦序"},
        {4, false, 1, "<A>邀请<T>上公麦"},
        {5, false, 1, "<A>为<T>增加麦时180秒"},
        {6, true, 2, "您已经被Ann(9)禁止发送小喇叭"},
        {6, false, 1, "<T>已经被<A>禁止发送小喇叭"},
        {7, true, 2, "Ann(9)允许您发送小喇叭"},
        {7, false, 1, "<A>允许<T>发送小喇叭"},
        {8, false, 1, "<A>邀请<T>上私麦"},
        {9, false, 1, "<A>取消了<T>的私麦"},
        {10, true, 2, "您已经被Ann(9)禁止发言"},
        {10, false, 1, "<T>已经被<A>禁止发言"},
        {11, true, 2, "Ann(9)允许您发言"},
        {11, false, 1, "<A>允许<T>发言"},
    };
    for (const auto &c : cases) {
        // Actor 9 acts on us (id 5) or on someone else (id 6), with mic time 180000.
        const room::Managed n{c.action, 9, c.to_me ? 5u : 6u, 180000};
        // The last argument is 2, below four, so action 4 reads as a public-mic invitation.
        // Actions 6, 7, 10 and 11 aimed at us go to pane 2, naming the actor as "Ann(9)"; every
        // other line goes to pane 1.
        const TManagedLine line = TRoomAdmin::ManagedLine(n, 5, A, T, "Ann", 2);
        EXPECT_EQ(line.Pane, c.pane) << int(c.action);
        EXPECT_THAT(line.Html, HasSubstr(c.text)) << int(c.action);
    }
    // With 4 as the last argument, action 4 reads as an addition to the mic order.
    EXPECT_THAT(TRoomAdmin::ManagedLine({4, 9, 6, 0}, 5, A, T, "Ann", 4).Html,
                HasSubstr("<A>将<T>添加到麦序中"));
    EXPECT_THAT(TRoomAdmin::ManagedLine({1, 9, 6, 0}, 5, A, T, "Ann", 0).Html, HasSubstr("<div>"));
    EXPECT_THAT(TRoomAdmin::ManagedLine({5, 9, 6, 3000}, 5, A, T, "Ann", 0).Html, Not(HasSubstr("<font")))
        << "the mic time line has no wrapper";
}

// ---- the settings dialog's fields

TEST(RoomSettingsFields, LoadValidateAndSaveRoundTrip) {
    room::RoomRecord r;
    r.Name = "音乐厅";
    r.Description = "说明";
    r.GiftIntervalMs = 1000;
    r.ChatIntervalMs = 1500;
    // Rate 0 loads as list item 0.
    r.VideoFrameRate = 0;
    r.VideoChannels = 3;
    // Zeros in the black list are skipped, and each kept id is followed by a comma.
    r.BlackList = {10003, 0, 10005, 0, 0, 0};
    room::SetBit(r.Options, room::kOptNoDice);
    TRoomSettingsFields f = FieldsOf(r);
    EXPECT_EQ(f.FrameRate, 0) << "a frame rate of 0 reads as 1";
    EXPECT_EQ(f.BlackList, "10003,10005,");
    EXPECT_TRUE(f.NoDice);
    EXPECT_FALSE(CheckFields(f).has_value());

    // Whole seconds are saved as milliseconds, so 3 becomes 3000.
    f.GiftS = 3;
    f.Locked = true;
    // List item 14 saves as rate 15.
    f.FrameRate = 14;
    room::RoomRecord saved = r;
    ApplyFields(f, saved);
    EXPECT_EQ(saved.GiftIntervalMs, 3000u);
    EXPECT_EQ(saved.ChatIntervalMs, 1500u) << "an untouched interval keeps its milliseconds";
    EXPECT_EQ(saved.VideoFrameRate, 15);
    EXPECT_TRUE(saved.Option(room::kOptRoomLocked));
    EXPECT_TRUE(saved.Option(room::kOptNoDice));
    EXPECT_EQ(FieldsOf(saved).Name, "音乐厅");

    r.VideoFrameRate = 40;
    EXPECT_EQ(FieldsOf(r).FrameRate, 14) << "past the list: its last item";

    // At two bytes per character, 20 + 5×2 = 30 fills the limit exactly, so the sixth character
    // would pass it and is dropped whole.
    f.Name = std::string(20, 'a') + "一二三四五六七八";  // 36 bytes on the wire
    ApplyFields(f, saved);
    EXPECT_EQ(saved.Name, std::string(20, 'a') + "一二三四五") << "whole characters within 30 bytes";
}

TEST(RoomSettingsFields, RefusalsAndTheBlackList) {
    TRoomSettingsFields f;
    // These base fields pass; each case below changes exactly one field and must give exactly its
    // refusal text.
    f.Name = "ok";
    f.Channels = 1;
    EXPECT_FALSE(CheckFields(f));
    const std::pair<std::function<void(TRoomSettingsFields &)>, std::string> cases[] = {
        {[](auto &x) { x.Channels = 0; }, "不能设置房间视频数为0"},
        {[](auto &x) { x.Description = "a<b"; }, "您的房间说明中含有非法字符，无法设置说明."},
        {[](auto &x) { x.Name.clear(); }, "请输入改房间的名称."},
        {[](auto &x) { x.Name = "a|b"; }, "房间名不能含有字符\"|\""},
        {[](auto &x) { x.Name = "a'b"; }, "您的房间说明中含有非法字符, 无法设置房间名称."},
    };
    for (const auto &[change, text] : cases) {
        TRoomSettingsFields g = f;
        change(g);
        const auto refusal = CheckFields(g);
        ASSERT_TRUE(refusal) << text;
        EXPECT_EQ(refusal->Text, text);
    }
    // Each run of digits is one id, whatever separates it. Only the first six are kept, so 7777777
    // is dropped.
    EXPECT_EQ(ParseBlackList("1, 22 abc333;4444,x55555 666666,7777777"),
              (std::array<uint32_t, 6>{1, 22, 333, 4444, 55555, 666666}));
    // No digits give all zeros.
    EXPECT_EQ(ParseBlackList("none"), (std::array<uint32_t, 6>{}));
    // The four parts are joined with '+', so an empty part leaves "++".
    EXPECT_EQ(WelcomeComposition("a", "", "c", "d"), "a++c+d");
    // The leading digits give the id; a line starting with a name gives none.
    EXPECT_EQ(ListLineId("10003(Bob)"), 10003u);
    EXPECT_EQ(ListLineId("10005"), 10005u);
    EXPECT_FALSE(ListLineId("Bob(1)"));
}

}  // namespace
}  // namespace zv
