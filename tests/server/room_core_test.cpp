#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "RoomCoreFixture.h"
#include "ServerTestSupport.h"
#include "components/NembraWire.h"
#include "protocol/MessageTypes.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "server/ServerCore.h"
#include "server/room/RoomCore.h"

namespace zv::server {
namespace {

using namespace testing;
using namespace zv::room;

TEST_F(RoomCoreTest, EnteringHandsOutTheRoomAndTellsEverybody) {
    const Who a = Join(20001, "pw-one", 41001);
    const EnterReply b = Enter(ChatLogin(20002, "pw-two", Peer(41002)), "pw-two", Peer(41002));
    ASSERT_EQ(b.Result, kEntered);
    EXPECT_EQ(b.UserId, 20002u);
    EXPECT_NE(b.EntryId, 0u);
    EXPECT_NE(b.EntryId, a.entry);
    EXPECT_EQ(b.Room.RoomId, kRoom);
    EXPECT_EQ(b.Room.Name, "测试房间");
    EXPECT_EQ(b.User.UserId, 20002u);
    EXPECT_EQ(b.User.UserType, 6);
    EXPECT_EQ(b.User.NickName, "nick20002");
    EXPECT_EQ(b.Coins, 10);
    EXPECT_EQ(b.Points, 2);
    EXPECT_EQ(b.Channels[0].ChannelId, kRoom * 4);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].to, a.peer);
    EXPECT_EQ(Decode<UserEntered>(notices_[0].body)->User.UserId, 20002u);

    // the member list comes in batches to the asker only; the last says "no more"
    const auto batches = Send(Encode(MemberListRequest{}), Peer(41002));
    ASSERT_EQ(batches.size(), 1u);
    const auto batch = Decode<MemberBatch>(batches[0].body);
    EXPECT_EQ(batch->More, 0);
    EXPECT_EQ(batch->Users.size(), 2u);

    // a second visit tells the last one's time and address
    Send(Encode(LeaveRequest{a.id, a.entry}), a.peer);
    clock_.Advance(60000);
    const EnterReply again = Enter(20001, "pw-one", Peer(41001));
    EXPECT_EQ(again.LastLoginAddr, Peer(41001).addr);
    EXPECT_NEAR(DateTimeToUnixMs(again.LastLogin), kStartMs, 1);
}

TEST_F(RoomCoreTest, EveryEnterRefusalTheStoreCanDecide) {
    ChatLogin(20001, "pw-one", Peer(41001));
    ChatLogin(20002, "pw-two", Peer(41002));
    const uint32_t guest = ChatLogin(0, "", Peer(41003));
    ASSERT_GE(guest, kGuestBase);

    struct Case {
        const char *what;
        std::function<void(RoomRecord &)> setting;
        uint32_t id;
        const char *password;
        uint16_t port;
        const char *room_password;
        uint8_t result;
    } const cases[] = {
        {"wrong password", {}, 20001, "nope", 41001, "", kEnterWrongPassword},
        {"no chat session and a wrong password", {}, 20002, "pw-one", 41009, "", kEnterWrongPassword},
        {"a guest number without a guest session", {}, guest + 1, "", 41003, "", kEnterWrongPassword},
        {"banned account", {}, 20003, "pw-three", 41004, "", kEnterBannedEverywhere},
        {"locked room", [](RoomRecord &r) { SetBit(r.Options, kOptRoomLocked); }, 20001, "pw-one", 41001, "",
         kEnterRoomLocked},
        {"vip room", [](RoomRecord &r) { SetBit(r.Options, kOptVipRoom); }, 20002, "pw-two", 41002, "",
         kEnterVipOnly},
        {"level", [](RoomRecord &r) { r.MinLevel = 2; }, 20002, "pw-two", 41002, "", kEnterLevelTooLow},
        {"room password", {}, 20001, "pw-one", 41001, "7777", kEnterWrongRoomPassword},
        {"the right room password", {}, 20001, "pw-one", 41001, "8888", kEntered},
        {"black list", [](RoomRecord &r) { r.BlackList[2] = 20001; }, 20001, "pw-one", 41001, "",
         kEnterBlackListed},
        {"coins", [](RoomRecord &r) { r.MinCoins = 5001; }, 20001, "pw-one", 41001, "", kEnterTooFewCoins},
        {"enough coins", [](RoomRecord &r) { r.MinCoins = 5000; }, 20001, "pw-one", 41001, "", kEntered},
        {"guest with a live session", {}, guest, "", 41003, "", kEntered},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // the rooms table keeps the room's password
        RoomFields password;
        password.password = std::string(c.room_password).empty() ? "" : "8888";
        store_->UpdateRoom(kRoom, password);
        SetRecord([&](RoomRecord &r) {
            r = RoomRecord{};
            r.VideoChannels = 3;
            r.MaxUsers = 100;
            if (c.setting) c.setting(r);
        });
        const EnterReply reply = Enter(c.id, c.password, Peer(c.port), c.room_password);
        EXPECT_EQ(reply.Result, c.result);
        if (c.result == kEnterWrongPassword) {
            EXPECT_EQ(reply.UserId, 0u);
        }
        if (c.result != kEntered) {
            EXPECT_TRUE(notices_.empty());
        }
        if (c.result == kEntered) Send(Encode(LeaveRequest{reply.UserId, reply.EntryId}), Peer(c.port));
    }

    // a locked password room is no hurdle for staff
    SetRecord([](RoomRecord &r) { SetBit(r.Options, kOptRoomLocked); });
    EXPECT_EQ(ChatLogin(20009, "pw-staff", Peer(41009)), 20009u);
    const EnterReply staff_in = Enter(20009, "pw-staff", Peer(41009));
    EXPECT_EQ(staff_in.Result, kEntered);
    EXPECT_EQ(staff_in.User.UserType, 1);

    // full room: the second member finds no seat
    SetRecord([](RoomRecord &r) {
        r = RoomRecord{};
        r.MaxUsers = 1;
    });
    EXPECT_EQ(Enter(20001, "pw-one", Peer(41001), "8888").Result, kEntered);
    EXPECT_EQ(Enter(20002, "pw-two", Peer(41002)).Result, kEnterRoomFull);
}

TEST_F(RoomCoreTest, AnEntryFromElsewhereEndsTheOlderOneAndRoomsAreCounted) {
    const Who a = Join(20002, "pw-two", 41001);  // max_rooms of the test accounts is 3
    const Who b = Join(20001, "pw-one", 41002);
    // the same member from another address: the first entry is told why it ends
    ASSERT_EQ(ChatLogin(20002, "pw-two", Peer(41005)), 20002u);
    const EnterReply moved = Enter(20002, "pw-two", Peer(41005));
    ASSERT_EQ(moved.Result, kEntered);
    bool told_old = false, told_b = false;
    for (const auto &n : notices_) {
        if (n.type() != msg::kUserLeft) continue;
        const auto left = Decode<UserLeft>(n.body);
        EXPECT_EQ(left->UserId, 20002u);
        EXPECT_EQ(left->Reason, kOtherRoom);
        told_old |= n.to == a.peer;
        told_b |= n.to == b.peer;
    }
    EXPECT_TRUE(told_old);
    EXPECT_TRUE(told_b);
    EXPECT_EQ(Room().MemberCount(), 2u);
    // the old address is no member any more
    EXPECT_TRUE(Send(Encode(KeepAlive{a.id, a.entry}), a.peer).empty());

    // a guest may be in one room: a second room refuses it
    const uint32_t guest = ChatLogin(0, "", Peer(41007));
    ASSERT_TRUE(core_.JoinRoom(guest, 999, 1));
    EXPECT_EQ(Enter(guest, "", Peer(41007)).Result, kEnterInOtherRoom);
}

TEST_F(RoomCoreTest, RequestsCountOnlyFromTheMembersOwnAddressAndIdentity) {
    const Who a = Join(20001, "pw-one", 41001);
    const Who b = Join(20002, "pw-two", 41002);
    struct Case {
        const char *what;
        KeepAlive q;
        Endpoint from;
        bool answered;
    } const cases[] = {
        {"own", {a.id, a.entry}, a.peer, true},
        {"another member's id", {b.id, b.entry}, a.peer, false},
        {"wrong entry id", {a.id, a.entry + 1}, a.peer, false},
        {"right ids from another address", {a.id, a.entry}, Peer(41999), false},
        {"before entering", {20003, 1}, Peer(41003), false},
    };
    for (const auto &c : cases) {
        const auto out = Send(Encode(c.q), c.from);
        EXPECT_EQ(out.size(), c.answered ? 1u : 0u) << c.what;
        if (c.answered) {
            EXPECT_EQ(Decode<KeepAliveReply>(out[0].body)->UserId, a.id);
        }
    }

    // somebody else's leave changes nothing; the own one is acknowledged and told to the others
    EXPECT_EQ(Send(Encode(LeaveRequest{b.id, b.entry}), a.peer).size(), 1u);
    EXPECT_EQ(Room().MemberCount(), 2u);
    const auto left = Send(Encode(LeaveRequest{b.id, b.entry}), b.peer);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].type(), msg::kLeaveAnswer);
    EXPECT_EQ(left[1].to, a.peer);
    EXPECT_EQ(Decode<UserLeft>(left[1].body)->Reason, kLeftByItself);
    EXPECT_EQ(Room().MemberCount(), 1u);

    // a chat line with a stale ticket or another room's number is dropped
    ChatMessage m = Line(a, "hi");
    m.ServerTicket ^= 1;
    EXPECT_EQ(Say(m, a.peer).result, -1);
    m = Line(a, "hi");
    m.RoomId = kRoom + 1;
    EXPECT_EQ(Say(m, a.peer).result, -1);
}

TEST_F(RoomCoreTest, ChatRulesAreTheServersOwn) {
    options_.filtered_words = {"坏话"};
    const Who vip = Join(20001, "pw-one", 41001);    // type 3
    const Who basic = Join(20002, "pw-two", 41002);  // type 6
    const uint32_t gid = ChatLogin(0, "", Peer(41003));
    const EnterReply g = Enter(gid, "", Peer(41003));
    const Who guest{g.UserId, g.EntryId, g.ServerTicket, Peer(41003)};

    // public: everybody hears it, filtered
    Said s = Say(Line(vip, "你好坏话"), vip.peer);
    EXPECT_EQ(s.result, kChatSent);
    EXPECT_EQ(s.heard.size(), 3u);
    EXPECT_EQ(s.text, "宋体|你好*");
    // whisper: only the two
    clock_.Advance(2000);
    s = Say(Line(vip, "悄悄", basic.id, false), vip.peer);
    EXPECT_EQ(s.result, kChatSent);
    EXPECT_EQ(s.heard, (std::vector<Endpoint>{vip.peer, basic.peer}));

    struct Case {
        const char *what;
        Who who;
        ChatMessage m;
        int64_t wait_ms;
        uint8_t result;
    } const cases[] = {
        {"basic members may not whisper", basic, Line(basic, "x", vip.id, false), 10000, kChatSenderBanned},
        {"guests write 100 bytes at most", guest, Line(guest, std::string(101, 'a')), 10000, kChatTooLong},
        {"100 bytes are fine", guest, Line(guest, std::string(100, 'a')), 10000, kChatSent},
        {"and then 5 s of silence", guest, Line(guest, "again"), 4000, kChatTooSoon},
        {"a whisper to nobody present", vip, Line(vip, "x", 31337, false), 10000, kChatRoomForbids},
        {"room interval", vip, Line(vip, "a"), 10000, kChatSent},
        {"room interval, too soon", vip, Line(vip, "b"), 500, kChatTooSoon},
        {"bulletins need their right", vip,
         [&] {
             ChatMessage m = Line(vip, "公告");
             m.Kind = kBulletin;
             return m;
         }(),
         10000, kChatSenderBanned},
    };
    for (const auto &c : cases) {
        clock_.Advance(c.wait_ms);
        EXPECT_EQ(Say(c.m, c.who.peer).result, c.result) << c.what;
    }

    // the room switches public chat off; the sender's own type is what the others see
    SetRecord([](RoomRecord &r) {
        SetBit(r.Options, kOptNoPublicChat);
        r.ChatIntervalMs = 0;
    });
    const Who v2 = Join(20001, "pw-one", 41011);
    EXPECT_EQ(Say(Line(v2, "x"), v2.peer).result, kChatRoomForbids);
}

// Acclaims: the server's own checks, the price in one statement, the count kept on the target.
TEST_F(RoomCoreTest, AcclaimsAreCheckedPricedAndCounted) {
    options_.acclaim_coins = 100;
    const Who vip = Join(20001, "pw-one", 41001);    // type 3, 5000 coins
    const Who basic = Join(20002, "pw-two", 41002);  // type 6, 10 coins
    const uint32_t gid = ChatLogin(0, "", Peer(41003));
    const EnterReply g = Enter(gid, "", Peer(41003));
    const auto acclaim = [&](const Who &from, uint32_t target, uint32_t id = 2) {
        Acclaim q;
        q.UserId = from.id;
        q.EntryId = from.entry;
        q.AcclaimId = id;
        q.Value = target;
        struct Result {
            int result = -1;
            int64_t coins = -1;
            std::vector<Acclaimed> notices;
            bool acknowledged = false;
        } r;
        for (auto &d : Send(Encode(q), from.peer)) {
            r.acknowledged = r.acknowledged || d.body == EncodeAck(msg::kAcclaimAnswer);
            if (d.type() == msg::kAcclaimAnswer && d.body != EncodeAck(msg::kAcclaimAnswer)) {
                const auto a = *Decode<AcclaimReply>(d.body);
                r.result = a.Result;
                r.coins = a.Coins;
            }
            if (d.type() == msg::kAcclaimed) r.notices.push_back(*Decode<Acclaimed>(d.body));
        }
        return r;
    };
    auto r = acclaim(vip, basic.id);
    EXPECT_EQ(r.result, kAcclaimDone);
    EXPECT_EQ(r.coins, 4900);
    ASSERT_EQ(r.notices.size(), 3u);  // everybody hears it, with the target's new count
    EXPECT_EQ(r.notices[0].Value, 1u);
    EXPECT_EQ(store_->GetBalances(20001)->gold, 4900);

    struct Case {
        const char *what;
        Who from;
        uint32_t target;
        int64_t wait_ms;
        int result;
    } const cases[] = {
        {"a member at most once a second", vip, basic.id, 999, kAcclaimRefused},
        {"exactly a second is too soon", vip, basic.id, 1, kAcclaimRefused},
        {"then again", vip, basic.id, 1, kAcclaimDone},
        {"never a guest", vip, g.UserId, 1000, kAcclaimRefused},
        {"nobody absent", vip, 31337, 1000, kAcclaimRefused},
        {"not oneself", vip, vip.id, 1000, kAcclaimRefused},
        {"too few coins, nothing moves", basic, vip.id, 1000, kAcclaimTooFewCoins},
    };
    for (const auto &c : cases) {
        clock_.Advance(c.wait_ms);
        EXPECT_EQ(acclaim(c.from, c.target).result, c.result) << c.what;
    }
    EXPECT_EQ(store_->GetBalances(20001)->gold, 4800);
    EXPECT_EQ(store_->GetBalances(20002)->gold, 10);

    // a link report goes to the others as it is, for nothing
    const auto report = acclaim(vip, 250, kLinkReport);
    EXPECT_EQ(report.result, -1);
    EXPECT_FALSE(report.acknowledged) << "it travels unreliably: nothing answers it";
    ASSERT_EQ(report.notices.size(), 2u);
    EXPECT_EQ(report.notices[0].TargetId, 250u);
    EXPECT_EQ(store_->GetBalances(20001)->gold, 4800);

    SetRecord([](RoomRecord &r) { SetBit(r.Options, kOptNoAcclaim); });
    const Who v2 = Join(20001, "pw-one", 41011);
    const Who b2 = Join(20002, "pw-two", 41012);
    EXPECT_EQ(acclaim(v2, b2.id).result, kAcclaimRoomForbids);
}

TEST_F(RoomCoreTest, SilentMembersAreRemovedAndEverybodyIsTold) {
    const Who a = Join(20001, "pw-one", 41001);
    const Who b = Join(20002, "pw-two", 41002);
    clock_.Advance(50000);
    Send(Encode(KeepAlive{a.id, a.entry}), a.peer);
    clock_.Advance(11000);
    const auto out = Room().Tick();
    EXPECT_EQ(Room().MemberCount(), 1u);
    std::vector<Endpoint> told;
    for (const auto &d : out) {
        ASSERT_EQ(d.type(), msg::kUserLeft);
        const auto left = Decode<UserLeft>(d.body);
        EXPECT_EQ(left->UserId, b.id);
        EXPECT_EQ(left->Reason, kHandshakeTimeout);
        told.push_back(d.to);
    }
    EXPECT_EQ(told, (std::vector<Endpoint>{a.peer, b.peer}));
    // the room no longer counts the removed member anywhere
    EXPECT_TRUE(core_.JoinRoom(b.id, 1, 1));
}

// A restart brings everybody back at once: logins with the right password and room entries are
// booked in memory and written once a tick, not with a commit each.
TEST_F(RoomCoreTest, AnEntryStormCostsOneCommitATick) {
    for (uint32_t id = 21000; id < 21020; ++id) {
        AccountFields f;
        f.password_md5 = Md5("pw");
        f.group = 3;
        store_->AddAccount(id, f);
    }
    Room();
    const int before = database_.transactions;
    // each from an address of its own: logins are rationed per address
    auto at = [](uint32_t id) { return Endpoint{0x0100007f + ((id - 21000) << 24), 43000}; };
    for (uint32_t id = 21000; id < 21020; ++id)
        EXPECT_EQ(Enter(ChatLogin(id, "pw", at(id)), "pw", at(id)).Result, kEntered);
    EXPECT_EQ(database_.transactions - before, 0);
    Room().Tick();
    EXPECT_LE(database_.transactions - before, 1);
    EXPECT_EQ(store_->RoomEntries(kRoom), 20u);
    // a re-entry is told the entry before it, booked or not
    const EnterReply again = Enter(21000, "pw", at(21000));
    EXPECT_NE(again.LastLogin, 0.0);
    EXPECT_EQ(again.LastLoginAddr, at(21000).addr);
}

// A line's notice is read by every member: the sender's ticket and entry id in it would let anyone
// forge datagrams as the sender.
TEST_F(RoomCoreTest, ChatNoticesCarryNeitherTheSendersTicketNorItsEntry) {
    const Who a = Join(20001, "pw-one", 41001), b = Join(20009, "pw-staff", 41009);
    for (const ChatMessage &line : {Line(a, "public"), Line(a, "private", b.id, false)}) {
        clock_.Advance(10000);  // past the chat interval
        int notices = 0;
        for (const auto &d : Send(Encode(line), a.peer)) {
            if (d.type() != msg::kChat || d.answer) continue;
            const auto told = Decode<ChatMessage>(d.body);
            EXPECT_EQ(told->SenderId, a.id);
            EXPECT_EQ(told->ServerTicket, 0u);
            EXPECT_EQ(told->EntryId, 0u);
            ++notices;
        }
        EXPECT_EQ(notices, 2) << line.Text;
    }
}

TEST_F(RoomCoreTest, PresenceTurnsIntoPointsByTheRoomsRate) {
    SetRecord([](RoomRecord &r) { r.MsPerPoint = -60000; });  // a point a minute is charged
    const Who a = Join(20002, "pw-two", 41002);               // 2 points
    Room().Tick();
    clock_.Advance(60000);
    std::vector<Outgoing> out = Room().Tick();
    ASSERT_EQ(out.size(), 1u);
    const auto balance = Decode<BalanceNotice>(out[0].body);
    EXPECT_EQ(balance->Points, 1);
    EXPECT_EQ(store_->GetBalances(20002)->points, 1);
    Send(Encode(KeepAlive{a.id, a.entry}), a.peer);
    clock_.Advance(59000);
    Room().Tick();
    Send(Encode(KeepAlive{a.id, a.entry}), a.peer);
    clock_.Advance(59000);
    out = Room().Tick();  // the second point goes
    EXPECT_EQ(store_->GetBalances(20002)->points, 0);
    Send(Encode(KeepAlive{a.id, a.entry}), a.peer);
    clock_.Advance(60000);
    out = Room().Tick();  // none left: the member has to go
    EXPECT_EQ(Room().MemberCount(), 0u);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Decode<UserLeft>(out.back().body)->Reason, kTooFewCoinsLeft);
    EXPECT_EQ(store_->GetBalances(20002)->points, 0);
}

TEST_F(RoomCoreTest, FetchSequenceAnswersTheMemberOnly) {
    const Who a = Join(20001, "pw-one", 41001);
    auto one = [&](const Body &q, Endpoint from) {
        const auto out = Send(q, from);
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? Outgoing{} : out[0];
    };
    const auto rights = one(Encode(RightsRequest{a.entry, a.id, 0, 3}), a.peer);
    EXPECT_NE(Decode<RightsReply>(rights.body)->Text.find("|"), std::string::npos);
    EXPECT_EQ(Decode<WelcomeReply>(one(Encode(WelcomeRequest{}), a.peer).body)->Text,
              "欢迎来到本房间+请文明聊天");
    const auto names = Decode<LevelNamesReply>(one(Encode(LevelNamesRequest{a.entry, a.id}), a.peer).body);
    EXPECT_EQ(names->Text.substr(0, names->Text.find('|')), "游客");
    // types 0..22 by the first 23 items, then 26, 27, ... by the rest
    std::vector<std::string> items(1);
    for (char ch : names->Text) {
        if (ch == '|')
            items.emplace_back();
        else
            items.back().push_back(ch);
    }
    EXPECT_GE(items.size(), 25u);
    EXPECT_EQ(items[1], "系统管理员");
    for (const auto &item : items) EXPECT_FALSE(item.empty()) << names->Text;
    EXPECT_EQ(one(Encode(MicOrderRequest{a.id}), a.peer).type(), msg::kMicOrderNotice);
    EXPECT_EQ(one(Encode(CastleRequest{}), a.peer).type(), msg::kCastleAnswer);
    EXPECT_EQ(one(Encode(GiftHistoryRequest{}), a.peer).type(), msg::kGiftHistoryAnswer);
    // strangers learn nothing
    for (const Body &q :
         {Encode(WelcomeRequest{}), Encode(MemberListRequest{}), Encode(RightsRequest{a.entry, a.id, 0, 3})})
        EXPECT_TRUE(Send(q, Peer(41999)).empty());
}

// The member list's marks come from the store: star ranks and vehicle from the account, the castle
// bits from the room's castle record alone.
TEST_F(RoomCoreTest, EntrantsCarryTheirMarksAndOnlyTheCastleCrowns) {
    AccountFields marks;
    marks.week_star = 3;
    marks.month_star = 5;
    marks.vehicle = 12;
    store_->UpdateAccount(20001, marks);
    store_->SetCastle(kRoom, {.king = 20001, .queen = 20002, .amount = 777}, kStartMs - 1000);
    const uint32_t gid = ChatLogin(0, "", Peer(41003));
    ASSERT_EQ(ChatLogin(20009, "pw-staff", Peer(41009)), 20009u);

    struct Case {
        const char *what;
        uint32_t id;
        const char *password;
        uint16_t port;
        uint8_t week, month;
        uint32_t vehicle;
        bool king, queen;
    } const cases[] = {
        {"king with marks", 20001, "pw-one", 41001, 3, 5, 12, true, false},
        {"queen", 20002, "pw-two", 41002, 0, 0, 0, false, true},
        {"an administrator is no king", 20009, "pw-staff", 41009, 0, 0, 0, false, false},
        {"guest", gid, "", 41003, 0, 0, 0, false, false},
    };
    std::vector<UserRecord> entered;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const EnterReply r = Enter(c.id, c.password, Peer(c.port));
        ASSERT_EQ(r.Result, kEntered);
        const UserRecord &u = r.User;
        EXPECT_EQ(std::tuple(u.WeekStar, u.MonthStar, u.VehicleId), std::tuple(c.week, c.month, c.vehicle));
        EXPECT_EQ(TestRight(u.RightsKey, kRightCastleKing), c.king);
        EXPECT_EQ(TestRight(u.RightsKey, kRightCastleQueen), c.queen);
        for (const auto &n : notices_) {
            const auto told = Decode<UserEntered>(n.body);
            ASSERT_TRUE(told);
            EXPECT_EQ(told->User.RightsKey, u.RightsKey);
            EXPECT_EQ(told->User.VehicleId, u.VehicleId);
        }
        entered.push_back(u);
    }
    EXPECT_TRUE(TestRight(entered[2].RightsKey, kRightSystem)) << "still an administrator";

    const auto batch = Decode<MemberBatch>(Send(Encode(MemberListRequest{}), Peer(41003)).at(0).body);
    ASSERT_EQ(batch->Users.size(), 4u);
    for (const auto &u : batch->Users) {
        const auto same = std::find_if(entered.begin(), entered.end(),
                                       [&](const UserRecord &e) { return e.UserId == u.UserId; });
        ASSERT_NE(same, entered.end());
        EXPECT_EQ(u.RightsKey, same->RightsKey);
        EXPECT_EQ(u.MonthStar, same->MonthStar);
    }

    const auto castle = Decode<CastleReply>(Send(Encode(CastleRequest{}), Peer(41003)).at(0).body);
    EXPECT_EQ(
        std::tuple(castle->KingId, castle->KingName, castle->QueenId, castle->QueenName, castle->Amount),
        std::tuple(20001u, "nick20001", 20002u, "nick20002", 777u));
    EXPECT_NEAR(DateTimeToUnixMs(castle->Since), kStartMs - 1000, 1);
}

TEST_F(RoomCoreTest, ACastleChangedWhileServingIsToldOnceAndCrownsThosePresent) {
    store_->SetCastle(kRoom, {.king = 20001}, kStartMs - 1000);
    const Who a = Join(20001, "pw-one", 41001);
    const Who b = Join(20002, "pw-two", 41002);
    const Who s = Join(20009, "pw-staff", 41009);
    const auto stay = [&] {
        for (const Who &w : {a, b, s}) Send(Encode(KeepAlive{w.id, w.entry}), w.peer);
    };
    // the administration writes while the room serves
    store_->SetCastle(kRoom, {.king = 20002, .queen = 20009, .amount = 900}, kStartMs + 100);
    const auto changes = [](const std::vector<Outgoing> &out) {
        std::vector<std::pair<Endpoint, CastleChanged>> seen;
        for (const auto &d : out)
            if (d.type() == msg::kCastleChanged) seen.emplace_back(d.to, *Decode<CastleChanged>(d.body));
        return seen;
    };
    std::vector<Endpoint> told;
    for (int tick = 0; tick < 4; ++tick) {
        clock_.Advance(2500);
        stay();
        for (const auto &[to, n] : changes(Room().Tick())) {
            told.push_back(to);
            EXPECT_EQ(std::tuple(n.OldKing, n.OldQueen, n.NewKing, n.NewQueen, n.Amount),
                      std::tuple(20001u, 0u, 20002u, 20009u, 900u));
            EXPECT_NEAR(DateTimeToUnixMs(n.Since), kStartMs + 100, 1);
        }
    }
    EXPECT_EQ(told, (std::vector<Endpoint>{a.peer, b.peer, s.peer})) << "once to each member";

    // the stored records follow, so member lists and entry notices carry the new crowns
    const auto batch = Decode<MemberBatch>(Send(Encode(MemberListRequest{}), a.peer).at(0).body);
    ASSERT_EQ(batch->Users.size(), 3u);
    const std::pair<bool, bool> crowns[] = {{false, false}, {true, false}, {false, true}};  // by id
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t key = batch->Users[i].RightsKey;
        EXPECT_EQ(std::pair(TestRight(key, kRightCastleKing), TestRight(key, kRightCastleQueen)), crowns[i])
            << batch->Users[i].UserId;
    }
    const auto castle = Decode<CastleReply>(Send(Encode(CastleRequest{}), a.peer).at(0).body);
    EXPECT_EQ(std::tuple(castle->KingId, castle->QueenName), std::tuple(20002u, "站长"));

    // an entry right after a change sees it at once; the others hear of it then, and only then
    store_->SetCastle(kRoom, {.king = 20001}, kStartMs + 20000);
    ASSERT_EQ(ChatLogin(20001, "pw-one", Peer(41011)), 20001u);
    const EnterReply again = Enter(20001, "pw-one", Peer(41011));
    EXPECT_TRUE(TestRight(again.User.RightsKey, kRightCastleKing));
    EXPECT_EQ(changes(notices_).size(), 3u);
    clock_.Advance(5000);
    EXPECT_TRUE(changes(Room().Tick()).empty());
}

TEST_F(RoomCoreTest, AnyBytesAreRefusedWithoutHarm) {
    const Who a = Join(20001, "pw-one", 41001);
    Body body = Encode(Line(a, "hello"));
    for (size_t len = 0; len < body.size(); ++len) Room().Handle(msg::kChat, body.data(), len, a.peer);
    Body wrong_type = Encode(KeepAlive{a.id, a.entry});
    wrong_type[0] = msg::kLeaveRoom;  // a body whose type disagrees with the datagram's
    EXPECT_TRUE(Room().Handle(msg::kKeepAlive, wrong_type.data(), wrong_type.size(), a.peer).empty());
    for (int type = 0; type < 256; ++type)
        Room().Handle(uint8_t(type), body.data(), body.size(), Peer(41999));
    EXPECT_EQ(Room().MemberCount(), 1u);
}

// Two public slots with a minute of mic time each, ten seconds between asks; 20011 owns the room,
// 20012 is a deputy owner, 20013..20016 are members of type 5 and no room role.
class RoomMicTest : public RoomCoreTest {
protected:
    RoomMicTest() {
        for (uint32_t id = 20011; id <= 20016; ++id) {
            AccountFields f;
            f.password_md5 = Md5("pw-mic");
            f.group = 5;
            f.nickname = "mic" + std::to_string(id);
            store_->AddAccount(id, f);
        }
        store_->SetRoomStaff(kRoom, 20012, kOwnerList, true);
        secret_.bytes.fill(7);
        options_.relay = {0x0200000a, 9000};
        options_.relay_secret = secret_;
        options_.keepalive_timeout_ms = 3600000;
        SetRecord([](RoomRecord &r) {
            r.VideoChannels = 2;
            r.MicTimeMs = 60000;
            r.MicGrabIntervalMs = 10000;
            r.OwnerId = 20011;
        });
    }
    Who Mic(uint32_t id) { return Join(id, "pw-mic", uint16_t(id + 20000)); }

    // The answer to a mic request (-1: none), with everything else it caused in out_.
    int Ask(const Who &w, uint8_t state) {
        out_ = Send(Encode(MicRequest{w.id, w.entry, state}), w.peer);
        int result = -1;
        for (auto &d : out_)
            if (d.type() == msg::kMicAnswer) result = Decode<MicReply>(d.body)->Result;
        return result;
    }
    void Do(const Body &body, const Who &w) { out_ = Send(body, w.peer); }
    void TickAt(int64_t ms_from_start) {
        clock_.Advance(kStartMs + ms_from_start - clock_.NowMs());
        out_ = Room().Tick();
    }

    // The last notice of type T sent to w in out_.
    template <class T>
    std::optional<T> To(const Who &w) {
        std::optional<T> found;
        for (auto &d : out_)
            if (d.to == w.peer && d.type() == T::kType && !d.answer) found = Decode<T>(d.body);
        return found;
    }
    // The order everybody was last told: (user, slot) pairs, -1 waiting.
    std::vector<std::pair<uint32_t, int32_t>> Order(const Who &w) {
        const auto n = To<MicOrderNotice>(w);
        if (!n) return {{0, 99}};
        std::vector<std::pair<uint32_t, int32_t>> v;
        for (auto &e : n->Entries) v.emplace_back(e.UserId, e.Channel);
        return v;
    }
    uint32_t Unmask(uint32_t key, const Who &w) const { return key ^ ~w.ticket; }
    bool Verifies(RelayRole role, uint32_t channel, uint32_t key) const {
        return VerifyRelayKey(secret_, role, channel, key, clock_.NowMs() / 1000);
    }

    RelaySecret secret_;
    std::vector<Outgoing> out_;
};

using Turns = std::vector<std::pair<uint32_t, int32_t>>;

// Channel keys live a day; a room on the mic for two days keeps handing its members keys the relay
// takes: the viewers fresh channel keys, the speaker its grant again with a fresh publish key, so a
// viewer or a sender that connects again late still gets through and the speaker is still seen.
TEST_F(RoomMicTest, ChannelKeysAreRefreshedBeforeTheyExpire) {
    SetRecord([](RoomRecord &r) { r.MicTimeMs = 0; });  // the speaker stays
    const Who viewer = Mic(20011), speaker = Mic(20013);
    ASSERT_EQ(Ask(speaker, kMicPublic), kMicGranted);
    const auto first_grant = To<PublishGrant>(speaker);
    ASSERT_TRUE(first_grant);
    const uint32_t channel = kRoom * 4;
    std::optional<ChannelNotice> latest;
    PublishGrant grant = *first_grant;
    // on the same clock, the relay the room hands out
    RelayCore relay(secret_, {}, [this] { return clock_.NowMs() / 1000; });
    uint32_t session = 0;
    // A sender or viewer connecting (again) with a key: whether the relay lets it in.
    const auto connects = [&](RelayRole role, uint32_t key) {
        nembra::Packet hello{nembra::Type::kHello, channel};
        hello.key = key;
        hello.session = ++session;
        hello.role = static_cast<nembra::Role>(role);
        const RelayEndpoint from{0x0100007f, uint16_t(3000 + session)};
        const auto bytes = nembra::Encode(hello);
        relay.Receive(from, bytes.data(), bytes.size(), clock_.NowMs() * 1000);
        std::vector<RelayOut> out;
        relay.Collect(clock_.NowMs() * 1000, out);
        for (const auto &o : out)
            if (const auto p = nembra::Parse(o.datagram->data(), o.datagram->size());
                o.to == from && p && p->type == nembra::Type::kWelcome) {
                // gone again at once: a reconnect finds the channel as a sender left it
                auto bye = nembra::Encode(nembra::Packet{nembra::Type::kBye, channel, p->cookie});
                if (p->result == nembra::kAccepted) relay.Receive(from, bye.data(), bye.size(), 0);
                return p->result == nembra::kAccepted;
            }
        return false;
    };
    for (int half_hour = 1; half_hour <= 96; ++half_hour) {
        for (const Who &w : {viewer, speaker}) Send(Encode(KeepAlive{w.id, w.entry}), w.peer);
        TickAt(int64_t{half_hour} * 1800 * 1000);
        if (auto n = To<ChannelNotice>(viewer)) latest = n;
        if (auto g = To<PublishGrant>(speaker)) {
            EXPECT_EQ(g->Granted, kMicPublic) << "the same grant, not a new one";
            EXPECT_EQ(g->Channel, channel);
            EXPECT_EQ(g->Slot, 0);
            grant = *g;
        }
        EXPECT_FALSE(To<PublishGrant>(viewer)) << "a viewer publishes nothing";
        ASSERT_TRUE(latest || half_hour < 24) << "no fresh keys at hour " << half_hour / 2;
        EXPECT_TRUE(connects(RelayRole::kPublish, Unmask(grant.Key, speaker))) << "hour " << half_hour / 2;
        if (latest)
            EXPECT_TRUE(connects(RelayRole::kView, Unmask(latest->Channels[0].ChannelKey, viewer)))
                << "hour " << half_hour / 2;
    }
    EXPECT_EQ(Room().MemberCount(), 2u);
    ASSERT_TRUE(latest) << "no fresh keys in two days";
    for (uint32_t slot = 0; slot < 2; ++slot) {
        const auto &entry = latest->Channels[slot];
        EXPECT_EQ(entry.ChannelId, kRoom * 4 + slot);
        EXPECT_TRUE(Verifies(RelayRole::kView, entry.ChannelId, Unmask(entry.ChannelKey, viewer))) << slot;
    }
    EXPECT_FALSE(connects(RelayRole::kPublish, Unmask(first_grant->Key, speaker)))
        << "the first key has long expired";
}

TEST_F(RoomMicTest, SpeakersTakeTheSlotsInTurnForTheirMicTime) {
    const Who owner = Mic(20011), b = Mic(20013), c = Mic(20014), d = Mic(20015);
    EXPECT_EQ(Ask(b, kMicPublic), kMicGranted);
    EXPECT_EQ(Order(owner), (Turns{{b.id, 0}}));
    EXPECT_EQ(To<UserState>(owner)->State.MicState, kMicPublic);
    const auto grant = To<PublishGrant>(b);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->Granted, kMicPublic);
    EXPECT_EQ(grant->Slot, 0);
    EXPECT_EQ(grant->Channel, kRoom * 4);
    EXPECT_EQ(grant->Addr1, 0x0200000au);
    EXPECT_EQ(grant->Port1, 9000);
    EXPECT_FALSE(To<PublishGrant>(owner));

    clock_.Advance(1000);
    Ask(c, kMicPublic);
    Ask(d, kMicPublic);
    EXPECT_EQ(Order(owner), (Turns{{b.id, 0}, {c.id, 1}, {d.id, -1}}));
    EXPECT_EQ(To<UserState>(owner)->State.MicState, kMicPublic);  // waiting is being on the public mic
    EXPECT_FALSE(To<PublishGrant>(d));

    // b's minute runs out: d takes slot 0
    TickAt(59999);
    EXPECT_TRUE(out_.empty());
    TickAt(60000);
    EXPECT_EQ(To<PublishGrant>(b)->Granted, kMicNone);
    EXPECT_EQ(To<PublishGrant>(d)->Slot, 0);
    EXPECT_EQ(Order(owner), (Turns{{c.id, 1}, {d.id, 0}}));

    // c leaves the mic; the owner, unlimited, gets slot 1 and keeps it
    Do(Encode(LeaveMic{c.id, c.entry}), c);
    EXPECT_EQ(To<PublishGrant>(c)->Granted, kMicNone);
    EXPECT_EQ(To<UserState>(owner)->State.MicState, kMicNone);
    EXPECT_EQ(Ask(owner, kMicPublic), kMicGranted);
    EXPECT_EQ(To<PublishGrant>(owner)->Slot, 1);
    TickAt(120000);
    EXPECT_EQ(Order(owner), (Turns{{owner.id, 1}}));  // d's minute is over, the owner's is not

    // leaving the room or falling silent leaves the mic
    Ask(b, kMicPublic);
    EXPECT_EQ(Order(owner), (Turns{{owner.id, 1}, {b.id, 0}}));
    Do(Encode(LeaveRequest{b.id, b.entry}), b);
    EXPECT_EQ(Order(owner), (Turns{{owner.id, 1}}));
    clock_.Advance(3600001);
    out_ = Room().Tick();
    EXPECT_EQ(Room().MemberCount(), 0u);
    EXPECT_EQ(Order(c), Turns{});
}

// Viewers switch a speaker's picture and sound by these flags, so a seat starts with what the publishing
// window starts with (picture on, sound off) and then follows the speaker's switches.
TEST_F(RoomMicTest, ASeatedSpeakerIsShownPublishingItsPictureUntilItSwitches) {
    const Who owner = Mic(20011), b = Mic(20013), c = Mic(20014), d = Mic(20015);
    // the flags of `id` in the last state notice about it that `w` got in out_; nullopt: none
    auto flags = [&](const Who &w, uint32_t id) -> std::optional<std::pair<int, int>> {
        std::optional<std::pair<int, int>> f;
        for (auto &o : out_)
            if (o.to == w.peer && o.type() == msg::kUserState && !o.answer)
                if (const auto n = Decode<UserState>(o.body); n && n->UserId == id)
                    f = {{n->State.PublishesVideo, n->State.PublishesAudio}};
        return f;
    };
    using Flags = std::optional<std::pair<int, int>>;
    Ask(b, kMicPublic);
    EXPECT_EQ(flags(owner, b.id), (Flags{{1, 0}})) << "seated at once";
    clock_.Advance(1000);
    Ask(c, kMicPublic);
    EXPECT_EQ(flags(owner, c.id), (Flags{{1, 0}}));
    clock_.Advance(1000);
    Ask(d, kMicPublic);
    EXPECT_EQ(flags(owner, d.id), (Flags{{0, 0}})) << "waiting in the order publishes nothing";

    Do(Encode(MediaSwitch{b.id, b.entry, 0, 1}), b);
    EXPECT_EQ(flags(c, b.id), (Flags{{0, 1}}));
    Do(Encode(MediaSwitch{b.id, b.entry, 1, 1}), b);
    EXPECT_EQ(flags(d, b.id), (Flags{{1, 1}}));
    // b leaves: d takes the seat with the starting flags, b's are cleared
    Do(Encode(LeaveMic{b.id, b.entry}), b);
    EXPECT_EQ(flags(owner, b.id), (Flags{{0, 0}}));
    EXPECT_EQ(flags(owner, d.id), (Flags{{1, 0}}));
    // the live broadcast and private mics publish at once
    EXPECT_EQ(Ask(owner, kMicLive), kMicGranted);
    EXPECT_EQ(flags(c, owner.id), (Flags{{1, 0}}));
    clock_.Advance(11000);
    Do(Encode(LeaveMic{b.id, b.entry}), b);
    EXPECT_EQ(Ask(owner, kMicPrivateAccepted), kMicGranted);
    EXPECT_EQ(flags(c, owner.id), (Flags{{1, 0}}));
}

TEST_F(RoomMicTest, AskingForThePublicMicIsCheckedAgain) {
    const Who owner = Mic(20011), b = Mic(20013);
    const Who basic = Join(20002, "pw-two", 41002);
    EXPECT_EQ(Ask(b, kMicPublic), kMicGranted);
    EXPECT_EQ(Ask(b, kMicPublic), kMicGranted);  // already there: nothing changes
    EXPECT_EQ(Order(owner), (Turns{{0, 99}}));
    Do(Encode(LeaveMic{b.id, b.entry}), b);
    clock_.Advance(9999);
    EXPECT_EQ(Ask(b, kMicPublic), kMicTooSoon);
    clock_.Advance(1);
    EXPECT_EQ(Ask(b, kMicPublic), kMicGranted);
    EXPECT_EQ(Ask(basic, kMicPublic), kMicNotAllowed);
    EXPECT_EQ(Ask(b, 3), kMicNotAllowed);
    // a forged entry id gets no answer at all
    out_ = Send(Encode(MicRequest{owner.id, owner.entry + 1, kMicPublic}), owner.peer);
    EXPECT_TRUE(out_.empty());

    // manual order: only the unlimited may ask
    SetRecord([](RoomRecord &r) { SetBit(r.Options, kOptManualMicOrder); });
    const Who b2 = Mic(20014), owner2 = Mic(20011);
    EXPECT_EQ(Ask(b2, kMicPublic), kMicNotAllowed);
    EXPECT_EQ(Ask(owner2, kMicPublic), kMicGranted);
}

TEST_F(RoomMicTest, KeysUnmaskToTheirChannelAndRoleAndAReEntryIsGrantedAgain) {
    const Who b = Mic(20013);
    const EnterReply in = Enter(20014, "pw-mic", Peer(40014));
    const Who c{in.UserId, in.EntryId, in.ServerTicket, Peer(40014)};
    for (uint32_t slot : {0, 1, 3}) {  // the room has two public slots
        const ChannelEntry &ch = in.Channels[slot];
        SCOPED_TRACE(slot);
        EXPECT_TRUE(Verifies(RelayRole::kView, ch.ChannelId, Unmask(ch.ChannelKey, c)));
        EXPECT_FALSE(Verifies(RelayRole::kView, ch.ChannelId, ch.ChannelKey));
        EXPECT_FALSE(Verifies(RelayRole::kPublish, ch.ChannelId, Unmask(ch.ChannelKey, c)));
    }
    Ask(b, kMicPublic);
    Ask(c, kMicPublic);
    const auto grant = To<PublishGrant>(c);
    ASSERT_TRUE(grant);
    const uint32_t key = Unmask(grant->Key, c);
    EXPECT_TRUE(Verifies(RelayRole::kPublish, grant->Channel, key));
    EXPECT_FALSE(Verifies(RelayRole::kView, grant->Channel, key));
    EXPECT_FALSE(Verifies(RelayRole::kPublish, grant->Channel - 1, key));

    // the same member again from the same address keeps its slot and hears it anew under its new ticket
    const EnterReply again = Enter(20014, "pw-mic", c.peer);
    ASSERT_EQ(again.Result, kEntered);
    EXPECT_EQ(again.User.State.MicState, kMicPublic);
    const Who c2{again.UserId, again.EntryId, again.ServerTicket, c.peer};
    out_ = notices_;
    EXPECT_EQ(Order(c2), (Turns{{b.id, 0}, {c.id, 1}}));
    const auto regrant = To<PublishGrant>(c2);
    ASSERT_TRUE(regrant);
    EXPECT_EQ(regrant->Slot, 1);
    EXPECT_TRUE(Verifies(RelayRole::kPublish, regrant->Channel, Unmask(regrant->Key, c2)));
    EXPECT_TRUE(
        Verifies(RelayRole::kView, again.Channels[1].ChannelId, Unmask(again.Channels[1].ChannelKey, c2)));
}

TEST_F(RoomMicTest, TheLiveBroadcastNeedsTheRightAndIsOneAtATime) {
    const Who owner = Mic(20011), b = Mic(20013), staff = Join(20009, "pw-staff", 41009);
    EXPECT_EQ(Ask(b, kMicLive), kNoLiveRight);
    Ask(owner, kMicPublic);
    EXPECT_EQ(Ask(owner, kMicLive), kMicGranted);  // off the public mic and onto the live channel
    EXPECT_EQ(To<PublishGrant>(owner)->Channel, kRoom * 4 + 3);
    EXPECT_EQ(To<PublishGrant>(owner)->Granted, kMicLive);
    EXPECT_EQ(Order(b), Turns{});
    EXPECT_EQ(Ask(staff, kMicLive), kLiveBusy);
    Do(Encode(LeaveMic{owner.id, owner.entry}), owner);
    EXPECT_EQ(To<PublishGrant>(owner)->Granted, kMicNone);
    EXPECT_EQ(Ask(staff, kMicLive), kMicGranted);
}

TEST_F(RoomMicTest, PrivateMicsNeedTheRightAndViewersTheOwnersYes) {
    const Who owner = Mic(20011), b = Mic(20013), c = Mic(20014);
    EXPECT_EQ(Ask(b, kMicPrivateAccepted), kMicNotAllowed);
    EXPECT_EQ(Ask(owner, kMicPrivateAccepted), kMicGranted);
    const auto grant = To<PublishGrant>(owner);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->Granted, kMicPrivateAccepted);
    const uint32_t channel = grant->Channel;
    EXPECT_GE(channel, 0x8000u);
    EXPECT_TRUE(Verifies(RelayRole::kPublish, channel, Unmask(grant->Key, owner)));

    // a viewer asks, the owner hears; an answer for somebody who did not ask does nothing
    Do(Encode(PrivateMicAsk{b.id, b.entry, owner.id}), b);
    ASSERT_TRUE(To<PrivateMicAsk>(owner));
    EXPECT_EQ(To<PrivateMicAsk>(owner)->UserId, b.id);
    Do(Encode(PrivateMicAnswer{owner.id, owner.entry, c.id, 1}), owner);
    EXPECT_TRUE(out_.empty());
    Do(Encode(PrivateMicAnswer{owner.id, owner.entry, b.id, 1}), owner);
    const auto yes = To<PrivateMicGrant>(b);
    ASSERT_TRUE(yes);
    EXPECT_EQ(yes->Accepted, 1);
    EXPECT_EQ(yes->Channel, channel);
    EXPECT_TRUE(Verifies(RelayRole::kView, channel, Unmask(yes->Key, b)));
    EXPECT_FALSE(Verifies(RelayRole::kPublish, channel, Unmask(yes->Key, b)));

    // a day on, the viewer watches on with a fresh key, the owner publishes with one; nobody else is
    // handed a key to the private mic
    std::optional<PrivateMicGrant> renewed;
    std::optional<PublishGrant> republished;
    for (int half_hour = 1; half_hour <= 50; ++half_hour) {
        for (const Who &w : {owner, b, c}) Send(Encode(KeepAlive{w.id, w.entry}), w.peer);
        TickAt(int64_t{half_hour} * 1800 * 1000);
        if (auto g = To<PrivateMicGrant>(b)) renewed = g;
        if (auto g = To<PublishGrant>(owner)) republished = g;
        EXPECT_FALSE(To<PrivateMicGrant>(c));
        EXPECT_FALSE(To<PrivateMicGrant>(owner));
    }
    ASSERT_TRUE(renewed && republished);
    EXPECT_EQ(renewed->Accepted, 1);
    EXPECT_EQ(renewed->Channel, channel);
    EXPECT_TRUE(Verifies(RelayRole::kView, channel, Unmask(renewed->Key, b)));
    EXPECT_FALSE(Verifies(RelayRole::kView, channel, Unmask(yes->Key, b))) << "the first key has expired";
    EXPECT_EQ(republished->Granted, kMicPrivateAccepted);
    EXPECT_TRUE(Verifies(RelayRole::kPublish, channel, Unmask(republished->Key, owner)));

    // link states go to the other side only as far as they are true
    Do(Encode(PrivateMicLink{b.id, b.entry, owner.id, 0}), b);
    EXPECT_EQ(To<PrivateMicLink>(owner)->OtherId, owner.id);
    Do(Encode(PrivateMicLink{c.id, c.entry, owner.id, 0}), c);
    EXPECT_TRUE(out_.empty());
    Do(Encode(PrivateMicLink{owner.id, owner.entry, b.id, 2}), owner);
    EXPECT_EQ(To<PrivateMicLink>(b)->State, 2);

    // VIP viewers only: no owner to ask, the right decides
    EXPECT_EQ(Ask(owner, kMicPrivateVip), kMicGranted);
    Do(Encode(PrivateMicAsk{c.id, c.entry, owner.id}), c);
    EXPECT_TRUE(out_.empty());

    // invitations need rights-table action 10 over the target; the invited may open one without bit 13
    PrivateMicInvite invite;
    invite.UserId = b.id;
    invite.EntryId = b.entry;
    invite.TargetId = c.id;
    Do(Encode(invite), b);
    EXPECT_EQ(Decode<InviteReply>(out_.at(0).body)->Result, 1);
    invite.UserId = owner.id;
    invite.EntryId = owner.entry;
    Do(Encode(invite), owner);
    EXPECT_EQ(Decode<InviteReply>(out_.at(0).body)->Result, 0);
    EXPECT_TRUE(std::any_of(out_.begin(), out_.end(),
                            [&](auto &d) { return d.to == c.peer && d.type() == msg::kPrivateMicInvite; }));
    EXPECT_EQ(Ask(c, kMicPrivateVip), kMicGranted);
    EndPrivateMic end;
    end.UserId = b.id;
    end.EntryId = b.entry;
    end.TargetId = c.id;
    Do(Encode(end), b);
    EXPECT_TRUE(out_.empty());
    end.UserId = owner.id;
    end.EntryId = owner.entry;
    Do(Encode(end), owner);
    EXPECT_TRUE(To<OffMic>(c));
    EXPECT_EQ(To<PublishGrant>(c)->Granted, kMicNone);
}

TEST_F(RoomMicTest, ManagersMoveMembersOnAndOffTheOrderWithTheRight) {
    const Who owner = Mic(20011), deputy = Mic(20012), b = Mic(20013), c = Mic(20014);
    auto manage = [&](const Who &actor, uint8_t action, const Who &target, uint32_t value = 0) {
        room::Manage m;
        m.Action = action;
        m.UserId = actor.id;
        m.EntryId = actor.entry;
        m.TargetId = target.id;
        m.Value = value;
        Do(Encode(m), actor);
        return To<Managed>(owner);
    };
    EXPECT_FALSE(manage(b, 4, c));  // no rights-table action 6 between plain members
    ASSERT_TRUE(manage(owner, 4, c));
    EXPECT_EQ(Order(owner), (Turns{{c.id, 0}}));
    EXPECT_EQ(To<PublishGrant>(c)->Slot, 0);
    EXPECT_FALSE(manage(owner, 4, c));  // already there

    // added mic time is capped at three minutes
    const auto added = manage(deputy, 5, c, 999999);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Ms, 180000u);
    TickAt(239999);
    EXPECT_FALSE(To<PublishGrant>(c));
    TickAt(240000);
    EXPECT_EQ(To<PublishGrant>(c)->Granted, kMicNone);

    ASSERT_TRUE(manage(owner, 4, b));
    ASSERT_TRUE(manage(deputy, 3, b));
    EXPECT_TRUE(To<OffMic>(b));
    EXPECT_EQ(Order(owner), Turns{});
    EXPECT_FALSE(manage(deputy, 3, b));  // not in the order any more

    // with a manual order only the owner and staff invite
    SetRecord([](RoomRecord &r) { SetBit(r.Options, kOptManualMicOrder); });
    const Who owner2 = Mic(20011), deputy2 = Mic(20012), b2 = Mic(20013);
    room::Manage m;
    m.Action = 4;
    m.UserId = deputy2.id;
    m.EntryId = deputy2.entry;
    m.TargetId = b2.id;
    Do(Encode(m), deputy2);
    EXPECT_TRUE(out_.empty());
    m.UserId = owner2.id;
    m.EntryId = owner2.entry;
    Do(Encode(m), owner2);
    EXPECT_EQ(Order(b2), (Turns{{b2.id, 0}}));
}

// An entry without a live chat session needs the slow password check: it runs on the hash workers, so
// the room's thread answers everybody meanwhile, and the entry is answered later under its own
// sequence. Entries beyond the address's ration are told the server is busy, never a wrong password.
TEST(RoomEntryChecks, RunOnTheHashWorkersAndBusyIsNeverAWrongPassword) {
    auto store = MakeStore();
    store->AddRoom(kRoom, RoomFields{.name = "测试房间", .server_addr = "127.0.0.1", .server_port = 8700});
    ManualTimers clock{kStartMs};
    CountingRandom random;
    ServerCore core(*store, clock, random, CoreOptions{.hash_workers = 1, .log = [](const std::string &) {}});
    core.SetDeferredSend([](const Listener &, std::vector<Outgoing>) {});
    RoomCore room(kRoom, core, clock, random, RoomOptions{.log = [](const std::string &) {}});
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Outgoing> sent;
    room.SetSend([&](const std::vector<Outgoing> &out) {
        std::lock_guard lock(mutex);
        sent.insert(sent.end(), out.begin(), out.end());
        arrived.notify_all();
    });
    auto enter = [&](Endpoint from, uint32_t sequence) {
        EnterRequest q;
        q.UserId = 20001;
        q.PasswordHash = Md5("pw-one");
        const Body body = Encode(q);
        const auto out = room.Handle(body[0], body.data(), body.size(), from, sequence);
        return out.empty() ? -1 : int(Decode<EnterReply>(out.at(0).body)->Result);
    };
    const Endpoint last{0x0200007f, 50099};
    // the rooms held meanwhile: a check may run, but no entry can be answered
    core.ForEachRoom([&](RoomCore &) {
        std::vector<int> at_once;
        for (uint16_t i = 0; i < 12; ++i) at_once.push_back(enter(Peer(50000 + i), 100 + i));
        EXPECT_EQ(std::count(at_once.begin(), at_once.end(), -1), 10) << "checked later, on a worker";
        EXPECT_EQ(std::count(at_once.begin(), at_once.end(), int(kEnterServerFull)), 2) << "busy, unchecked";
        // the transport sends a request again while it is checked: no second check, no second answer
        EXPECT_EQ(enter(Peer(50000), 100), -1);
        // from elsewhere, checked after everything queued before it
        EXPECT_EQ(enter(last, 199), -1);
    });

    std::unique_lock lock(mutex);
    auto answers = [&] {
        std::vector<Outgoing> found;
        for (const auto &d : sent)
            if (d.type() == msg::kEnterAnswer) found.push_back(d);
        return found;
    };
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] {
        const auto found = answers();
        return std::any_of(found.begin(), found.end(), [&](const Outgoing &d) { return d.to == last; });
    }));
    EXPECT_EQ(answers().size(), 11u) << "one answer each";
    for (const auto &d : answers()) {
        if (d.to == last) continue;
        EXPECT_TRUE(d.answer);
        EXPECT_EQ(d.sequence, 100u + (d.to.port - 50000)) << "answers its own request";
        EXPECT_EQ(Decode<EnterReply>(d.body)->Result, kEntered);
    }
}

}  // namespace
}  // namespace zv::server
