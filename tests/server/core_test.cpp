/*
 * Tests ServerCore, the request handler behind the chat, hall and room-server listeners. Each test
 * feeds encoded request bodies to Handle with a listener and a sending endpoint, then reads back
 * the Outgoing datagrams, which carry type, addressee, body and an answer flag. CoreTest builds
 * the core over an in-memory store from MakeStore plus two rooms and a relay. Its ManualTimers
 * clock is moved by hand to drive session time-outs, login rations and key lifetimes, and
 * CountingRandom makes session and room keys predictable. The later free tests build their own
 * cores with changed CoreOptions for rationing, guest caps and two processes sharing one database
 * file.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ServerTestSupport.h"
#include "protocol/MessageTypes.h"
#include "server/ServerCore.h"

namespace zv::server {
namespace {

using namespace testing;
using hall::Body;

// Both peers carry the same address field and differ only by port. The tests use them as two
// separate clients, and the core tells them apart.
const Endpoint kPeer{0x0100007f, 40000};
const Endpoint kOtherPeer{0x0100007f, 40001};
// Port 8201 is room 300's server_port, so a room-server listener bound here hosts room 300 and not
// room 301.
const Endpoint kRoomHost{0x0100007f, 8201};
const Listener kChat{kChatService, {}};
const Listener kHall{kHallService, {}};
// Only the room-server listener is bound to an endpoint; the chat and hall listeners leave theirs
// empty.
const Listener kRoomServer{kRoomService, kRoomHost};

// A core over an in-memory store with a clock the test moves.
class CoreTest : public ::testing::Test {
protected:
    // Room 300 has a password and an entry charge of -3000. Room 301 copies its fields but gets
    // port 0 and no password.
    CoreTest() {
        RoomFields room;
        room.name = "Room";
        room.district = 2;
        room.server_addr = "127.0.0.1";
        room.server_port = 8201;
        room.entry_charge = -3000;
        room.password = "pw";
        store_->AddRoom(300, room);
        room.server_port = 0;  // a room server on a free port
        room.password = "";
        store_->AddRoom(301, room);
        store_->AddRelay("10.0.0.9", 5000);
    }

    std::vector<Outgoing> Send(const Listener &l, const Body &body, Endpoint from = kPeer) {
        // An empty body passes type 0 rather than reading body[0] past the end.
        return core_.Handle(l, body.empty() ? 0 : body[0], body.data(), body.size(), from);
    }

    // The one answer of a request, checked for its type and addressee.
    Body Answer(const Listener &l, const Body &body, Endpoint from = kPeer) {
        const auto out = Send(l, body, from);
        // Each request tested this way must yield exactly one datagram. Otherwise an empty body
        // comes back, and the caller's decode fails.
        EXPECT_EQ(out.size(), 1u) << "request " << int(body[0]);
        if (out.size() != 1) return {};
        // The answer's type is the request type's AnswerOf, the flag marks it as an answer, and it
        // goes back to the sender.
        EXPECT_EQ(out[0].type(), msg::AnswerOf(body[0]));
        EXPECT_TRUE(out[0].answer);
        EXPECT_EQ(out[0].to, from);
        return out[0].body;
    }

    hall::LoginAnswer Login(uint32_t id, const std::string &password, Endpoint from = kPeer) {
        hall::LoginRequest q;
        q.UserId = id;
        q.Account = id ? std::to_string(id) : "";
        q.PasswordHash = password.empty() ? "" : Md5(password);
        const Body a = Answer(kChat, hall::Encode(q), from);
        // A body that fails to decode gives a default LoginAnswer, so later checks fail instead of
        // crashing.
        return hall::DecodeLoginAnswer(a.data(), a.size()).value_or(hall::LoginAnswer{});
    }

    // Members are built in declaration order: store_, clock_ and random_ must exist before core_
    // takes references to them.
    std::unique_ptr<Store> store_ = MakeStore();
    ManualTimers clock_{kStartMs};
    CountingRandom random_;
    std::vector<std::string> log_;
    ServerCore core_{*store_, clock_, random_,
                     CoreOptions{.log = [this](const std::string &l) { log_.push_back(l); }}};
};

// Result codes seen here: 0 for success, 1 for a wrong password or an unknown number, 2 for
// banned, and 3 for locked.
TEST_F(CoreTest, LoginAnswersTellEachOutcome) {
    struct Case {
        const char *what;
        uint32_t id;
        const char *password;
        uint8_t result;
        bool names_user;
        uint8_t group;
    } const cases[] = {
        {"member", 20001, "pw-one", 0, true, 3},
        {"wrong password", 20002, "nope", 1, false, 0},
        {"unknown number", 29999, "pw-one", 1, false, 0},
        {"banned", 20003, "pw-three", 2, true, 0},
    };
    for (const auto &c : cases) {
        const auto a = Login(c.id, c.password);
        EXPECT_EQ(a.Result, c.result) << c.what;
        // An unknown number gets the same answer as a wrong password, result 1 and user 0, so the
        // answer does not reveal which numbers exist.
        EXPECT_EQ(a.UserId, c.names_user ? c.id : 0u) << c.what;
        EXPECT_EQ(a.UserGroup, c.group) << c.what;
        // A session key is given out only for result 0.
        EXPECT_EQ(a.SessionKey != 0, c.result == 0) << c.what;
    }
    // The table already held one wrong try for 20002; four more make five. After that even the
    // right password gets result 3.
    for (int i = 0; i < 4; ++i) Login(20002, "nope");
    const auto locked = Login(20002, "pw-two");
    EXPECT_EQ(locked.Result, 3);
    EXPECT_EQ(locked.UserId, 20002u) << "the client enters its locked state only for a named user";

    // kPeer has made nine logins by now. A second on the clock refills its ration before two guest
    // logins from the same endpoint.
    clock_.Advance(1000);  // guests share the address's ration of logins
    const auto guest = Login(0, "");
    const auto guest2 = Login(0, "");
    EXPECT_EQ(guest.Result, 0);
    EXPECT_GE(guest.UserId, kGuestIdBase);
    EXPECT_NE(guest.UserId, guest2.UserId);
    EXPECT_EQ(guest.UserGroup, 0);
    // There are three sessions: 20001 from the table and two guests. The banned, wrong and locked
    // logins got no key, so they hold none.
    EXPECT_EQ(core_.LiveSessions(), 3u);

    // No log line may contain the password digest that was sent.
    for (const auto &line : log_) EXPECT_EQ(line.find(Md5("pw-one")), std::string::npos) << line;
}

TEST_F(CoreTest, SessionRequestsNeedTheLiveSessionKey) {
    const auto me = Login(20001, "pw-one");
    ASSERT_EQ(me.Result, 0);
    // Every request below carries a key one off the live one and must go unanswered, with no side
    // effect.
    const uint32_t wrong = me.SessionKey + 1;
    const Body with_wrong_key[] = {
        hall::Encode(hall::UserInfoRequest{20001, 20001, wrong}),
        hall::Encode(hall::ProfileRequest{20001, wrong, "NickName=x"}),
        hall::Encode(hall::OpenSafeBoxRequest{20001, wrong, Md5("box-one")}),
        hall::Encode(hall::SafeBoxTransferRequest{20001, wrong, kDeposit, 1, 1}),
        hall::Encode(hall::LogoutRequest{20001, wrong}),
        hall::Encode(hall::InstallReport{wrong, 20001, "agent", "", ""}),
        hall::Encode(hall::UserInfoRequest{20002, 20001, me.SessionKey}),  // another user's number
    };
    for (const auto &body : with_wrong_key) EXPECT_TRUE(Send(kChat, body).empty()) << int(body[0]);
    // The refused profile and safe-box requests changed nothing in the store.
    EXPECT_EQ(store_->FindAccount(20001)->nickname, "nick20001");
    EXPECT_EQ(store_->GetBalances(20001)->safe_gold, 100);

    const Body info = hall::Encode(hall::UserInfoRequest{20001, 20001, me.SessionKey});
    const Body heartbeat = hall::Encode(hall::HeartbeatRequest{20001, Md5("pw-one")});
    EXPECT_TRUE(Send(kChat, heartbeat, kOtherPeer).empty())
        << "a heartbeat counts only from the session's address";
    // 50 s after login a heartbeat renews the session, so at 100 s it is still alive. Then 60,001
    // ms more of silence passes the 60 s limit, and the session is gone.
    clock_.Advance(50'000);
    Answer(kChat, heartbeat);
    clock_.Advance(50'000);
    EXPECT_EQ(Send(kChat, info).size(), 1u) << "the heartbeat kept it alive";
    clock_.Advance(60'001);
    EXPECT_TRUE(Send(kChat, info).empty()) << "silent for over 60 s";
    // A heartbeat cannot revive an expired session, which leaves no live session at all.
    EXPECT_TRUE(Send(kChat, heartbeat).empty());
    EXPECT_EQ(core_.LiveSessions(), 0u);

    const auto again = Login(20001, "pw-one");
    // A logout gets no answer, and it ends the session at once.
    EXPECT_TRUE(Send(kChat, hall::Encode(hall::LogoutRequest{20001, again.SessionKey})).empty());
    EXPECT_TRUE(Send(kChat, hall::Encode(hall::UserInfoRequest{20001, 20001, again.SessionKey})).empty())
        << "logged out";
}

// Splits text into key=value pairs at CRLF boundaries. Lines without '=' are skipped, the last
// line may lack CRLF, and a repeated key keeps its last value. start = end + 2 steps past the CRLF
// and also past the end of the text, which ends the loop.
std::map<std::string, std::string> Lines(const std::string &text) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (const size_t eq = line.find('='); eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 2;
    }
    return out;
}

// Guessing session keys costs the guesser: its address is not listened to for a minute.
TEST_F(CoreTest, AnAddressGuessingSessionKeysIsIgnoredForAMinute) {
    const auto me = Login(20001, "pw-one");
    const Endpoint guesser{0x0A000009, 5000};
    const Body right = hall::Encode(hall::UserInfoRequest{20001, 20001, me.SessionKey});
    // Thirty wrong keys from one endpoint set the guesser's penalty off.
    for (uint32_t guess = 1; guess <= 30; ++guess)
        EXPECT_TRUE(
            Send(kChat, hall::Encode(hall::UserInfoRequest{20001, 20001, me.SessionKey + guess}), guesser)
                .empty());
    // The penalty covers the whole endpoint, whatever key it sends.
    EXPECT_TRUE(Send(kChat, right, guesser).empty()) << "even a right guess now goes unheard";
    EXPECT_EQ(Send(kChat, right).size(), 1u) << "the member's own address is not hurt";
    // After 61 s the penalty has lapsed, but so has the session: nothing kept it alive.
    clock_.Advance(61'000);
    Login(20001, "pw-one");  // the session timed out meanwhile
    // QueryLine needs no session, so an answer shows the guesser's address is heard again.
    EXPECT_EQ(Send(kChat, hall::EncodeQueryLine(), guesser).size(), 1u) << "a minute later";
}

TEST_F(CoreTest, UserInformationShowsBalancesOnlyToTheirOwner) {
    const auto me = Login(20001, "pw-one");
    const auto guest = Login(0, "", kOtherPeer);
    // Each asker sends from the endpoint it logged in from, since a session counts only from its
    // own endpoint.
    auto info = [&](uint32_t asker, uint32_t key, uint32_t target) {
        const Body b = Answer(kChat, hall::Encode(hall::UserInfoRequest{asker, target, key}),
                              asker == me.UserId ? kPeer : kOtherPeer);
        return hall::DecodeUserInfoAnswer(b.data(), b.size()).value_or(hall::UserInfoAnswer{});
    };

    const auto own = info(20001, me.SessionKey, 20001);
    EXPECT_EQ(own.UserId, 20001u);
    // The group 3 member gets MaxRooms 3; the guest below gets 1.
    EXPECT_EQ(own.MaxRooms, 3u);
    const auto lines = Lines(own.Text);
    EXPECT_EQ(lines.at("UserGroup"), "3");
    EXPECT_EQ(lines.at("NickName"), "nick20001");
    // FaceIndex 1 is what a fresh account shows; no profile update has run yet.
    EXPECT_EQ(lines.at("FaceIndex"), "1");
    EXPECT_EQ(lines.at("UserMoney"), "5000");
    EXPECT_EQ(lines.at("UserTick"), "700");

    const auto other = Lines(info(20001, me.SessionKey, 20002).Text);
    EXPECT_EQ(other.at("NickName"), "nick20002");
    // Another user's information leaves out the money and points lines entirely.
    EXPECT_FALSE(other.contains("UserMoney"));
    EXPECT_FALSE(other.contains("UserTick"));

    const auto guest_own = info(guest.UserId, guest.SessionKey, guest.UserId);
    EXPECT_EQ(Lines(guest_own.Text).at("UserGroup"), "0");
    EXPECT_EQ(guest_own.MaxRooms, 1u);
    // An unknown target gets no answer at all, not an empty one.
    EXPECT_TRUE(Send(kChat, hall::Encode(hall::UserInfoRequest{20001, 29999, me.SessionKey})).empty())
        << "nobody by that number";
}

TEST_F(CoreTest, ProfileUpdateAppliesAllLinesOrNone) {
    const auto me = Login(20001, "pw-one");
    auto update = [&](const std::string &text) {
        const Body b = Answer(kChat, hall::Encode(hall::ProfileRequest{20001, me.SessionKey, text}));
        return hall::DecodeProfileAnswer(b.data(), b.size()).value_or(99);
    };
    // The bad FaceIndex refuses the whole request, so the NickName line after it is not applied
    // either.
    EXPECT_EQ(update("FaceIndex=abc\r\nNickName=late"), 1u);
    // A UserPass that is not a digest refuses the NickName before it, too.
    EXPECT_EQ(update("NickName=late\r\nUserPass=not-a-digest"), 1u);
    EXPECT_EQ(store_->FindAccount(20001)->nickname, "nick20001") << "a refused update changes nothing";

    // A request with the right OldPass may carry a new UserPass alongside other fields, and all of
    // them apply together.
    EXPECT_EQ(update("FaceIndex=12\r\nNickName=新名字\r\nSound=1\r\nOldPass=" + Md5("pw-one") +
                     "\r\nUserPass=" + Md5("new-pw") + "\r\n"),
              0u);
    const auto a = *store_->FindAccount(20001);
    EXPECT_EQ(a.face, 12);
    EXPECT_EQ(a.nickname, "新名字");
    EXPECT_EQ(Login(20001, "pw-one", kOtherPeer).Result, 1);
    EXPECT_EQ(Login(20001, "new-pw").Result, 0);

    const auto guest = Login(0, "", kOtherPeer);
    const Body g = Answer(
        kChat, hall::Encode(hall::ProfileRequest{guest.UserId, guest.SessionKey, "FaceIndex=2"}), kOtherPeer);
    // A guest's profile update is always refused with result 1.
    EXPECT_EQ(hall::DecodeProfileAnswer(g.data(), g.size()), 1u) << "guests have no profile";
}

TEST_F(CoreTest, ProfileFieldsAreCheckedAndOnlyPublicOnesShownToOthers) {
    const auto me = Login(20001, "pw-one");
    auto update = [&](const std::string &text) {
        const Body b = Answer(kChat, hall::Encode(hall::ProfileRequest{20001, me.SessionKey, text}));
        return hall::DecodeProfileAnswer(b.data(), b.size()).value_or(99);
    };
    // The byte counts in the notes are two per Chinese character, so 11 characters make 22 bytes
    // and are refused, while the 10 accepted below make 20. FaceIndex must lie within 1..80, since
    // 0 and 81 are refused and 80 is accepted. Age 151 is refused and 30 is accepted.
    const char *const refused[] = {
        "NickName=",
        "NickName=a<b",
        "NickName=a/b",
        "NickName=&lt;b",
        "NickName=一二三四五六七八九十一",  // 22 bytes
        "FaceIndex=0",
        "FaceIndex=81",
        "Sex=x",
        "Age=151",
        "Age=abc",
        "RealName=一二三四五六七八九十x",  // 21 bytes
        "Email="
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "FaceIndex=2\r\nSex=x",  // one bad line refuses the good ones
    };
    for (const char *text : refused) {
        EXPECT_EQ(update(text), 1u) << text;
        const auto a = *store_->FindAccount(20001);
        EXPECT_EQ(a.nickname, "nick20001") << text;
        EXPECT_EQ(a.face, 1) << text;
        // A refused update leaves no profile row at all.
        EXPECT_TRUE(store_->Profile(20001).empty()) << text;
    }
    // A UserID line giving the member's own number is accepted along with the other fields.
    EXPECT_EQ(update("UserID=20001\r\nNickName=一二三四五六七八九十\r\nFaceIndex=80\r\nSex=女\r\nRealName=王"
                     "\r\nAge=30\r\nHomePage=http://x.example\r\nEmail=a@x.example\r\nMobileCode=139"),
              0u);
    EXPECT_EQ(store_->FindAccount(20001)->face, 80);

    const auto other = Login(20002, "pw-two", kOtherPeer);
    const Body b =
        Answer(kChat, hall::Encode(hall::UserInfoRequest{20002, 20001, other.SessionKey}), kOtherPeer);
    const auto seen = Lines(hall::DecodeUserInfoAnswer(b.data(), b.size())->Text);
    EXPECT_EQ(seen.at("NickName"), "一二三四五六七八九十");
    EXPECT_EQ(seen.at("Sex"), "女");
    EXPECT_EQ(seen.at("RealName"), "王");
    EXPECT_EQ(seen.at("Age"), "30");
    EXPECT_EQ(seen.at("HomePage"), "http://x.example");
    // Email and MobileCode are kept from other users, along with the balances and password; the
    // owner sees Email below.
    for (const char *secret : {"Email", "MobileCode", "UserMoney", "UserTick", "UserPass"})
        EXPECT_FALSE(seen.contains(secret)) << secret;
    const Body own = Answer(kChat, hall::Encode(hall::UserInfoRequest{20001, 20001, me.SessionKey}));
    EXPECT_EQ(Lines(hall::DecodeUserInfoAnswer(own.data(), own.size())->Text).at("Email"), "a@x.example");
}

TEST_F(CoreTest, PasswordChangeNeedsTheOldPasswordAndKeepsTheSession) {
    const auto me = Login(20001, "pw-one");
    auto change = [&](const std::string &text, Endpoint from = kPeer) {
        const Body b = Answer(kChat, hall::Encode(hall::ProfileRequest{20001, me.SessionKey, text}), from);
        return hall::DecodeProfileAnswer(b.data(), b.size()).value_or(99);
    };
    const std::string to_new = "UserPass=" + Md5("new-pw");
    struct Case {
        const char *what;
        std::string text;
        Endpoint from;
    } const refused[] = {
        {"wrong old password", "NickName=x\r\nOldPass=" + Md5("guess") + "\r\n" + to_new, kPeer},
        {"no old password", to_new, kPeer},
        {"another address with the session's key", "OldPass=" + Md5("pw-one") + "\r\n" + to_new, kOtherPeer},
        {"not a digest", "UserPass=short", kPeer},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(change(c.text, c.from), 1u) << c.what;
        EXPECT_EQ(store_->FindAccount(20001)->nickname, "nick20001") << c.what;
        // The old password still logs in after each refused change.
        EXPECT_EQ(store_->CheckLogin(20001, "20001", Md5("pw-one"), clock_.NowMs()).result, LoginResult::Ok)
            << c.what;
    }
    EXPECT_EQ(change("OldPass=" + Md5("pw-one") + "\r\n" + to_new), 0u);
    // The live session's stored password follows the change, so a room entry from the same
    // endpoint checks against the new digest.
    EXPECT_EQ(core_.CheckRoomEntrant(20001, Md5("new-pw"), kPeer).result, RoomEntrant::Check::Ok)
        << "the session goes on with the new password";
    EXPECT_EQ(Send(kChat, hall::Encode(hall::UserInfoRequest{20001, 20001, me.SessionKey})).size(), 1u);
    EXPECT_EQ(Login(20001, "pw-one", kOtherPeer).Result, 1) << "the old password no longer logs in";
    EXPECT_EQ(Login(20001, "new-pw").Result, 0);
}

TEST_F(CoreTest, SafeBoxRefusalsChangeNothingAndMovesAreBooked) {
    const auto me = Login(20001, "pw-one");
    auto open = [&](const std::string &password) {
        const Body b =
            Answer(kChat, hall::Encode(hall::OpenSafeBoxRequest{20001, me.SessionKey, Md5(password)}));
        return hall::DecodeSafeBoxAnswer(b.data(), b.size())->Result;
    };
    struct Case {
        const char *what;
        // The cases run in order over one balance. 20001 starts with 5000 gold and 700 points in
        // hand and 100 gold and 10 points in the box. A failed open leaves the box closed.
        // Depositing 1000 gold and 100 points makes 4000/600 in hand and 1100/110 in the box.
        // After "box-one" opens it, 1101 gold and 111 points are each one too many, and 600 gold
        // comes out.
        const char *password;  // opened with before it; nullptr: as it is
        uint8_t op;
        int64_t gold, points;
        uint8_t error;
    } const cases[] = {
        {"withdraw after a wrong second password", "box-two", kWithdraw, 10, 0, kSafeBoxClosed},
        {"nothing to deposit", nullptr, kDeposit, 0, 0, kBadAmount},
        {"a negative amount", nullptr, kDeposit, -5, 0, kBadAmount},
        {"more gold than held", nullptr, kDeposit, 5001, 0, kDepositGoldShort},
        {"more points than held", nullptr, kDeposit, 0, 701, kDepositPointsShort},
        {"an unknown operation", nullptr, 7, 1, 1, kUnknownOperation},
        {"deposit", nullptr, kDeposit, 1000, 100, kTransferOk},
        {"more gold than the box holds", "box-one", kWithdraw, 1101, 0, kWithdrawGoldShort},
        {"more points than the box holds", nullptr, kWithdraw, 0, 111, kWithdrawPointsShort},
        {"withdraw", nullptr, kWithdraw, 600, 0, kTransferOk},
    };
    Balances books = *store_->GetBalances(20001);
    for (const auto &c : cases) {
        if (c.password) open(c.password);
        // A refused transfer must add no ledger line and move no balance.
        const size_t lines = store_->Ledger().size();
        const Body b = Answer(
            kChat, hall::Encode(hall::SafeBoxTransferRequest{20001, me.SessionKey, c.op, c.gold, c.points}));
        EXPECT_EQ(hall::DecodeSafeBoxTransferAnswer(b.data(), b.size())->Error, c.error) << c.what;
        const Balances now = *store_->GetBalances(20001);
        if (c.error != kTransferOk) {
            EXPECT_EQ(store_->Ledger().size(), lines) << c.what;
            EXPECT_EQ(now.gold, books.gold) << c.what;
            EXPECT_EQ(now.safe_points, books.safe_points) << c.what;
            continue;
        }
        // A deposit moves gold from hand to box, and a withdrawal moves it back, so the sign flips
        // both changes.
        const int64_t sign = c.op == kDeposit ? 1 : -1;
        EXPECT_EQ(now.gold, books.gold - sign * c.gold) << c.what;
        EXPECT_EQ(now.safe_gold, books.safe_gold + sign * c.gold) << c.what;
        // Points move between hand and box, so their total never changes.
        EXPECT_EQ(now.points + now.safe_points, books.points + books.safe_points) << c.what;
        const auto line = store_->Ledger().back();
        EXPECT_EQ(line.kind, c.op == kDeposit ? kLedgerSafeDeposit : kLedgerSafeWithdraw) << c.what;
        EXPECT_EQ(line.from_user, 20001u);
        EXPECT_EQ(line.to_user, 20001u) << "no house money";
        EXPECT_EQ(line.gold, c.gold);
        EXPECT_EQ(line.points, c.points);
        books = now;
    }
}

TEST_F(CoreTest, SafeBoxOpensWithItsOwnPasswordBeforeAWithdraw) {
    const auto me = Login(20001, "pw-one");
    auto open = [&](const std::string &password) {
        const Body b =
            Answer(kChat, hall::Encode(hall::OpenSafeBoxRequest{20001, me.SessionKey, Md5(password)}));
        return hall::DecodeSafeBoxAnswer(b.data(), b.size()).value_or(hall::SafeBoxAnswer{});
    };
    auto transfer = [&](uint8_t op, int64_t gold, int64_t points) {
        const Body b =
            Answer(kChat, hall::Encode(hall::SafeBoxTransferRequest{20001, me.SessionKey, op, gold, points}));
        return hall::DecodeSafeBoxTransferAnswer(b.data(), b.size()).value_or(hall::SafeBoxTransferAnswer{});
    };

    // An empty password probe fails with result 1 and shows no amounts.
    const auto probe = open("");  // what the window sends before a password is typed
    EXPECT_EQ(probe.Result, 1);
    EXPECT_EQ(probe.First, 0) << "no amounts without the password";
    EXPECT_EQ(open("pw-one").Result, 1) << "the login password does not open the box";
    EXPECT_EQ(transfer(kWithdraw, 10, 0).Error, kSafeBoxClosed);

    // A deposit needs no open box. Depositing 400 gold and 30 points from 5000/700 in hand and
    // 100/10 in the box gives Money 4600, Value12 500, Ticks 670 and Value28 40.
    const auto deposit = transfer(kDeposit, 400, 30);
    EXPECT_EQ(deposit.Error, 0);
    EXPECT_EQ(deposit.Money, 4600);
    EXPECT_EQ(deposit.Value12, 500);
    EXPECT_EQ(deposit.Ticks, 670);
    EXPECT_EQ(deposit.Value28, 40);

    const auto opened = open("box-one");
    EXPECT_EQ(opened.Result, 0);
    // The open answer shows the box's gold and points, 500 and 40.
    EXPECT_EQ(opened.First, 500);
    EXPECT_EQ(opened.Second, 40);
    EXPECT_EQ(transfer(kWithdraw, 501, 0).Error, kWithdrawGoldShort);
    const auto withdrawn = transfer(kWithdraw, 500, 40);
    EXPECT_EQ(withdrawn.Error, 0);
    // 4600 + 500 gives 5100 in hand and leaves 0 gold in the box.
    EXPECT_EQ(withdrawn.Money, 5100);
    EXPECT_EQ(withdrawn.Value12, 0);
    open("");
    EXPECT_EQ(transfer(kWithdraw, 0, 0).Error, kSafeBoxClosed) << "a failed open closes the box again";

    const auto plain = Login(20002, "pw-two", kOtherPeer);
    const Body b =
        Answer(kChat, hall::Encode(hall::OpenSafeBoxRequest{20002, plain.SessionKey, Md5("")}), kOtherPeer);
    // 20002 has no safe-box password, which answers 2 rather than the wrong-password 1.
    EXPECT_EQ(hall::DecodeSafeBoxAnswer(b.data(), b.size())->Result, 2) << "no safe-box password set";
}

TEST_F(CoreTest, HallAnswersFromTheRoomsTable) {
    auto locate = [&](uint32_t room) {
        const Body b = Answer(kHall, hall::Encode(hall::RoomLocationRequest{room, 0}));
        return hall::DecodeRoomLocationAnswer(b.data(), b.size()).value_or(hall::RoomLocationAnswer{});
    };
    const auto known = locate(300);
    EXPECT_EQ(known.RoomId, 300u);
    EXPECT_EQ(known.ServerAddr, kRoomHost.addr);
    EXPECT_EQ(known.ServerPort, 8201);
    EXPECT_EQ(known.EntryCharge, -3000);
    // PasswordFlag is 1 because room 300 has a password.
    EXPECT_EQ(known.PasswordFlag, 1);
    const auto unknown = locate(999);
    EXPECT_EQ(unknown.RoomId, 999u);
    // An unknown room echoes its number with address 0 instead of going unanswered.
    EXPECT_EQ(unknown.ServerAddr, 0u);

    // Room 301 is stored with port 0. Once the core learns the port bound for that address, the
    // hall names that port.
    core_.SetBoundPort({kRoomHost.addr, 0}, 45678);
    EXPECT_EQ(locate(301).ServerPort, 45678) << "a free-port room server is named by the port it got";

    Login(20001, "pw-one");
    Login(0, "", kOtherPeer);
    const Body count = Answer(kHall, hall::EncodeOnlineCountRequest());
    // Two sessions are counted: the member and the guest.
    EXPECT_EQ(hall::DecodeOnlineCountAnswer(count.data(), count.size()), 2);
    const Body relays = Answer(kHall, hall::EncodeRelayListRequest());
    const auto list = hall::DecodeRelayList(relays.data(), relays.size());
    ASSERT_TRUE(list && list->size() == 1);
    EXPECT_EQ((*list)[0].Port, 5000);
    EXPECT_EQ((*list)[0].Addr, *ParseIpv4("10.0.0.9"));

    const Body line = Answer(kChat, hall::EncodeQueryLine());
    // The line query needs no session and answers with a fixed line name.
    EXPECT_EQ(hall::DecodeLineAnswer(line.data(), line.size()), "电信");
}

TEST_F(CoreTest, RoomCheckHandsOutAFreshKeyPerCheck) {
    const Body check = hall::EncodeRoomCheck(300);
    // Each check draws a new key from CountingRandom, so two checks never give the same key.
    const Body a = Answer(kRoomServer, check), b = Answer(kRoomServer, check);
    const uint32_t first = *hall::DecodeRoomCheckAnswer(a.data(), a.size());
    const uint32_t second = *hall::DecodeRoomCheckAnswer(b.data(), b.size());
    EXPECT_NE(first, second);
    EXPECT_TRUE(core_.ConsumeRoomKey(300, second));
    EXPECT_FALSE(core_.ConsumeRoomKey(300, second)) << "a key is good once";
    EXPECT_FALSE(core_.ConsumeRoomKey(301, first)) << "a key belongs to its room";
    // One millisecond past the default key lifetime, the first key is refused, even though it was
    // never consumed.
    clock_.Advance(CoreOptions{}.room_key_lifetime_ms + 1);
    EXPECT_FALSE(core_.ConsumeRoomKey(300, first)) << "an old key has run out";

    // The room-server listener is bound to 8201, and room 301 is not hosted there, so the check
    // goes unanswered; unknown room 999 likewise.
    EXPECT_TRUE(Send(kRoomServer, hall::EncodeRoomCheck(301)).empty()) << "room 301 is hosted elsewhere";
    EXPECT_TRUE(Send(kRoomServer, hall::EncodeRoomCheck(999)).empty());
}

TEST_F(CoreTest, BodiesShorterThanTheirLayoutAndStrayTypesAreDropped) {
    const auto me = Login(20001, "pw-one");
    struct Case {
        const Listener &listener;
        Body body;
    } const cases[] = {
        {kChat, hall::Encode(hall::LoginRequest{0, "", "", 0, "", ""})},
        {kChat, hall::Encode(hall::UserInfoRequest{20001, 20001, me.SessionKey})},
        {kChat, hall::Encode(hall::ProfileRequest{20001, me.SessionKey, "FaceIndex=3"})},
        {kChat, hall::Encode(hall::OpenSafeBoxRequest{20001, me.SessionKey, Md5("box-one")})},
        {kChat, hall::Encode(hall::SafeBoxTransferRequest{20001, me.SessionKey, kDeposit, 1, 1})},
        {kChat, hall::EncodeQueryLine()},
        {kChat, hall::Encode(hall::HeartbeatRequest{20001, ""})},
        {kHall, hall::Encode(hall::RoomLocationRequest{300, 0})},
        {kHall, hall::EncodeOnlineCountRequest()},
        {kHall, hall::EncodeRelayListRequest()},
        {kRoomServer, hall::EncodeRoomCheck(300)},
    };
    for (const auto &c : cases) {
        // Every whole request must get exactly one answer, so silence for its shorter copies means
        // they were refused.
        ASSERT_EQ(Send(c.listener, c.body).size(), 1u) << "whole request " << int(c.body[0]);
        // profile: the text may be cut short, its fixed part may not
        const size_t shortest = c.body[0] == msg::kUpdateProfile ? 14 : c.body.size();
        // Every prefix shorter than the fixed part must be dropped without an answer.
        for (size_t n = 0; n < shortest; ++n) {
            const Body cut(c.body.begin(),
                           c.body.begin() + n);  // a fresh allocation: ASan sees any over-read
            EXPECT_TRUE(core_.Handle(c.listener, c.body[0], cut.data(), cut.size(), kPeer).empty())
                << int(c.body[0]) << " cut to " << n;
        }
        Body other_type = c.body;
        // The type byte inside the body is changed while the type passed to Handle stays the same.
        // The mismatch alone must drop the request.
        other_type[0] = uint8_t(other_type[0] + 1);
        EXPECT_TRUE(core_.Handle(c.listener, c.body[0], other_type.data(), other_type.size(), kPeer).empty())
            << "the body's own type disagrees with the datagram's";
        // A kChat request is tried on kHall; a kHall or kRoomServer request is tried on kChat.
        const Listener &wrong = &c.listener == &kChat ? kHall : kChat;
        EXPECT_TRUE(Send(wrong, c.body).empty()) << int(c.body[0]) << " on a socket that does not serve it";
    }
    // a profile length field claiming more than arrived reads only what arrived
    Body claims_more = hall::Encode(hall::ProfileRequest{20001, me.SessionKey, "FaceIndex=4"});
    // Byte 12 of the encoded profile request is set to 0xff, a length far past the bytes that
    // follow.
    claims_more[12] = 0xff;
    EXPECT_EQ(Send(kChat, claims_more).size(), 1u);
    // A 64-byte body filled with its own type value gets no answer on any listener.
    for (uint8_t type : {0, 1, 97, 119, 200, 255}) {
        const Body junk(64, type);
        for (const Listener &l : {kChat, kHall, kRoomServer}) EXPECT_TRUE(Send(l, junk).empty()) << int(type);
    }
}

TEST_F(CoreTest, NoticesGoOnceToEverySession) {
    Login(20001, "pw-one");
    Login(0, "", kOtherPeer);
    // With no notice stored, a tick sends nothing.
    EXPECT_TRUE(core_.Tick().empty());
    store_->AddNotice("维护通知", kStartMs);
    // One tick sends the notice once to each of the two sessions. These are not answers, and they
    // go to two different endpoints.
    const auto out = core_.Tick();
    ASSERT_EQ(out.size(), 2u);
    for (const auto &d : out) {
        EXPECT_FALSE(d.answer);
        EXPECT_EQ(d.type(), msg::kServerNotice);
        EXPECT_EQ(hall::DecodeServerNotice(d.body.data(), d.body.size()), "维护通知");
    }
    EXPECT_NE(out[0].to, out[1].to);
    // A notice that was sent is not sent again.
    EXPECT_TRUE(core_.Tick().empty());
}

// One address gets a burst of login attempts, then a steady few: the rest is refused without a check,
// so a flood of guesses costs the server next to nothing.
TEST(CoreLogins, AnAddressGetsABurstThenAFewAttemptsASecond) {
    auto store = MakeStore();
    ManualTimers clock{kStartMs};
    CountingRandom random;
    CoreOptions options;
    options.log = [](const std::string &) {};
    // A burst of 10, then 2 attempts a second: each new attempt needs half a second of refill.
    options.login_burst = 10;
    options.logins_per_s = 2;
    ServerCore core(*store, clock, random, options);
    auto login = [&](const std::string &password, Endpoint from) {
        hall::LoginRequest q;
        q.UserId = 20002;
        q.PasswordHash = Md5(password);
        const Body body = hall::Encode(q);
        const auto out = core.Handle({kChatService, {}}, body[0], body.data(), body.size(), from);
        return out.size() == 1 ? hall::DecodeLoginAnswer(out[0].body.data(), out[0].body.size())->Result
                               : 255;
    };
    const Endpoint flood{0x0A000001, 1000}, other{0x0A000002, 1000};
    // Ten attempts, 4 wrong and 6 right, use up the burst.
    for (int i = 0; i < 10; ++i) login(i < 4 ? "guess" : "pw-two", flood);  // 4 wrong, then right ones
    // 255 stands for no answer at all. The eleventh attempt is not checked, even though its
    // password is right.
    EXPECT_EQ(login("pw-two", flood), 255) << "busy: unanswered, never a wrong password unchecked";
    EXPECT_EQ(login("pw-two", other), 0) << "another address is not held back";
    clock.Advance(500);
    // After 500 ms at 2 attempts a second, one attempt is allowed; the next is refused again.
    EXPECT_EQ(login("pw-two", flood), 0) << "half a second later: one more try";
    EXPECT_EQ(login("pw-two", flood), 255);
}

// Guests can be made by anybody in any number: they never keep a member out, and one address cannot
// hold more than its share.
TEST(CoreGuests, FloodsNeverKeepMembersOut) {
    auto store = MakeStore();
    ManualTimers clock{kStartMs};
    CountingRandom random;
    CoreOptions options;
    options.log = [](const std::string &) {};
    // The table holds 300 sessions in all, and at most 50 guests may come from one address.
    options.max_sessions = 300;
    options.max_guests_per_address = 50;
    // Both rations are set so high that only the caps stop logins.
    options.login_burst = options.logins_per_s = 1000;  // the cap, not the ration, is tried here
    ServerCore core(*store, clock, random, options);
    const Listener chat{kChatService, {}};
    auto login = [&](uint32_t id, const std::string &password, Endpoint from) {
        hall::LoginRequest q;
        q.UserId = id;
        q.Account = id ? std::to_string(id) : "";
        q.PasswordHash = password.empty() ? "" : Md5(password);
        const Body body = hall::Encode(q);
        const auto out = core.Handle(chat, body[0], body.data(), body.size(), from);
        return out.size() == 1 ? *hall::DecodeLoginAnswer(out[0].body.data(), out[0].body.size())
                               : hall::LoginAnswer{};
    };

    // one address: its oldest guests make way, the table never fills
    for (int i = 0; i < 400; ++i) {
        clock.Advance(1);
        EXPECT_EQ(login(0, "", {0x0100007f, uint16_t(30000 + i)}).Result, 0) << i;
    }
    EXPECT_EQ(core.LiveSessions(), 50u);

    // many addresses: the table fills with guests, and a member still gets in, again and again
    for (uint32_t a = 0; a < 10; ++a)
        for (int i = 0; i < 40; ++i) {
            clock.Advance(1);
            login(0, "", {htonl(0x0A000000 + a), uint16_t(30000 + i)});
        }
    EXPECT_EQ(core.LiveSessions(), 300u);
    // With the table full, a member still gets in and the count stays 300, so a guest made way.
    // The same holds for the second member.
    const auto member = login(20001, "pw-one", {0x0100007f, 40000});
    EXPECT_EQ(member.Result, 0);
    EXPECT_EQ(member.UserId, 20001u);
    EXPECT_EQ(login(20002, "pw-two", {0x0100007f, 40001}).Result, 0);
    EXPECT_EQ(core.LiveSessions(), 300u);

    // a wrong password makes no room: it is refused before any guest goes
    EXPECT_EQ(login(20002, "nope", {0x0100007f, 40002}).Result, 1);
}

// A guest flood is rationed per address like member logins, and guests live in memory: a thousand of
// them cost no write each. Nothing any of it logs names an address or a port.
TEST(CoreGuests, AreRationedPerAddressAndCostNoWriteEachAndNoLogNamesAnAddress) {
    // The default login ration applies here. Key guessing is capped at 5 wrong keys a minute, and
    // transactions are counted through the StoreSwitch.
    StoreSwitch database;
    auto store = MakeStore(":memory:", &database);
    ManualTimers clock{kStartMs};
    CountingRandom random;
    std::vector<std::string> log;
    CoreOptions options;
    options.log = [&](const std::string &line) { log.push_back(line); };
    options.max_bad_keys_per_minute = 5;
    ServerCore core(*store, clock, random, options);
    const Listener chat{kChatService, {}};
    auto login = [&](uint32_t id, const std::string &password, Endpoint from) -> int {
        hall::LoginRequest q;
        q.UserId = id;
        q.Account = id ? std::to_string(id) : "";
        q.PasswordHash = password.empty() ? "" : Md5(password);
        const Body body = hall::Encode(q);
        const auto out = core.Handle(chat, body[0], body.data(), body.size(), from);
        return out.size() == 1 ? hall::DecodeLoginAnswer(out[0].body.data(), out[0].body.size())->Result
                               : 255;
    };
    const Endpoint flood{htonl(0x0A010203), 45678};
    int answered = 0;
    for (int i = 0; i < 30; ++i) answered += login(0, "", flood) == 0;
    // Of 30 guest logins from one address, 10 are answered.
    EXPECT_EQ(answered, 10) << "a burst, the rest unanswered";
    EXPECT_EQ(login(20001, "pw-one", {htonl(0x0A010204), 45679}), 0) << "another address is not held back";

    // A thousand guest logins from 100 addresses may begin at most two transactions between them.
    const int before = database.transactions;
    for (uint32_t a = 0; a < 100; ++a)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(login(0, "", {htonl(0x0B000000 + a), uint16_t(40000 + i)}), 0);
    EXPECT_LE(database.transactions - before, 2) << "numbers come in blocks";

    // refusals, a wrong password and a key-guessing flood: logged without their address
    EXPECT_EQ(login(20002, "nope", flood), 255) << "still rationed";
    clock.Advance(10000);
    // After 10 s the wrong password is checked, answered with 1, and logged.
    EXPECT_EQ(login(20002, "nope", flood), 1);
    // Ten made-up session keys from the flooded address pass the limit of 5, so the guessing is
    // logged too.
    for (int i = 0; i < 10; ++i) {
        hall::UserInfoRequest q;
        q.UserId = 20001;
        q.SessionKey = 12345 + i;
        q.TargetId = 20001;
        const Body body = hall::Encode(q);
        core.Handle(chat, body[0], body.data(), body.size(), flood);
    }
    ASSERT_FALSE(log.empty());
    // No log line may name any tested address or port.
    for (const auto &line : log) {
        for (const char *part : {"10.1.2.3", "10.1.2.4", "11.0.0.", "45678", "45679", "40000"})
            EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace zv::server

namespace zv::server {
namespace {

// A chat process and a rooms process of one community, each with its own connection to one database:
// the room side admits a guest or member of the chat side's sessions only from the session's address,
// forgets them when the chat side does, and counts a member's rooms across both.
TEST(SharedCores, RoomsOfAnotherProcessSeeTheChatSessionsAndCountRoomsAcrossProcesses) {
    // Two stores open one database file, each with its own connection. One core serves chat and
    // the other serves only rooms; both share the clock and the key source.
    TempDir dir;
    auto chat_store = MakeStore(dir.File("shared.db"));
    auto rooms_store = OpenStore(dir.File("shared.db"), StoreOptions{kTestIterations});
    ManualTimers clock{kStartMs};
    CountingRandom random;
    CoreOptions chat_options{.shared = true, .host_id = "chat"};
    CoreOptions rooms_options{.shared = true, .host_id = "rooms", .serves_chat = false};
    chat_options.log = rooms_options.log = [](const std::string &) {};
    ServerCore chat(*chat_store, clock, random, chat_options);
    ServerCore rooms(*rooms_store, clock, random, rooms_options);
    const Endpoint peer{0x0100007f, 4000}, elsewhere{0x0200007f, 4000};
    const Listener chat_listener{kChatService};

    auto login = [&](uint32_t id, const std::string &password) {
        hall::LoginRequest q;
        q.UserId = id;
        q.Account = id ? std::to_string(id) : "";
        q.PasswordHash = password.empty() ? "" : Md5(password);
        const Body body = hall::Encode(q);
        const auto out = chat.Handle(chat_listener, body[0], body.data(), body.size(), peer);
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? hall::LoginAnswer{}
                           : hall::DecodeLoginAnswer(out[0].body.data(), out[0].body.size())
                                 .value_or(hall::LoginAnswer{});
    };
    const auto guest = login(0, "");
    ASSERT_EQ(guest.Result, 0);
    const auto member = login(20001, "pw-one");
    ASSERT_EQ(member.Result, 0);

    // the online count is everybody logged in, whichever chat server answers
    const Body count = hall::EncodeOnlineCountRequest();
    // The rooms process answers the online count from the shared data: the chat process's guest
    // and member give 2.
    const auto counted =
        rooms.Handle(Listener{kChatService | kHallService}, count[0], count.data(), count.size(), elsewhere);
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(hall::DecodeOnlineCountAnswer(counted[0].body.data(), counted[0].body.size()), 2);

    using Check = RoomEntrant::Check;
    // The guest's number is accepted with no password, from the address it logged in from.
    EXPECT_EQ(rooms.CheckRoomEntrant(guest.UserId, "", peer).result, Check::Ok);
    EXPECT_TRUE(rooms.CheckRoomEntrant(guest.UserId, "", peer).guest);
    // The same guest number from another address is refused as a wrong password.
    EXPECT_EQ(rooms.CheckRoomEntrant(guest.UserId, "", elsewhere).result, Check::WrongPassword)
        << "a guest number from another address";
    EXPECT_EQ(rooms.CheckRoomEntrant(20001, Md5("pw-one"), peer).result, Check::Ok);
    // The member is checked against the password digest in the database.
    EXPECT_EQ(rooms.CheckRoomEntrant(20001, Md5("wrong"), peer).result, Check::WrongPassword);

    // the chat side's sessions expire; once it tells the database, the guest is gone for the rooms too
    clock.Advance(CoreOptions{}.session_timeout_ms + 1);
    chat.Tick();
    EXPECT_EQ(rooms.CheckRoomEntrant(guest.UserId, "", peer).result, Check::WrongPassword);

    // one room allowed: a room of either process counts
    EXPECT_TRUE(rooms.JoinRoom(20002, 1001, 1));
    EXPECT_FALSE(chat.JoinRoom(20002, 1002, 1)) << "already in a room of the other process";
    EXPECT_TRUE(rooms.JoinRoom(20002, 1001, 1)) << "the same room again";
    EXPECT_EQ(chat_store->RoomPresenceCount(1001, clock.NowMs()), 1u);
    // Leaving frees the member's one room for the other process, and room 1001's presence count
    // drops to 0.
    rooms.LeaveRoom(20002, 1001);
    EXPECT_TRUE(chat.JoinRoom(20002, 1002, 1));
    EXPECT_EQ(rooms_store->RoomPresenceCount(1001, clock.NowMs()), 0u);

    // a rooms process that stops beating (it crashed) no longer holds its members
    EXPECT_TRUE(rooms.JoinRoom(20001, 1001, 1));
    // The rooms Tick beats for its process. Half the silence limit later, the chat Tick still sees
    // it as alive.
    rooms.Tick();
    clock.Advance(kHostSilenceMs / 2);
    chat.Tick();
    EXPECT_FALSE(chat.JoinRoom(20001, 1002, 1)) << "the rooms process beat a moment ago";
    // By now 1.5 × kHostSilenceMs has passed since the last beat, so the chat Tick clears that
    // process's presence.
    clock.Advance(kHostSilenceMs);
    chat.Tick();
    EXPECT_EQ(chat_store->RoomPresenceCount(1001, clock.NowMs()), 0u);
    EXPECT_TRUE(chat.JoinRoom(20001, 1002, 1)) << "a silent process holds nobody";

    // a server-wide event reaches the other process once, and not its own
    EXPECT_TRUE(rooms.TakeBroadcasts().empty());
    EXPECT_TRUE(chat.TakeBroadcasts().empty());
    chat.Broadcast(ServerCore::kBroadcastChat, "line");
    std::vector<Broadcast> events;
    // Polls up to 200 × 10 ms, about 2 s, for the event to arrive.
    for (int i = 0; i < 200 && events.empty(); ++i) {  // PostgreSQL's notification is on its way
        events = rooms.TakeBroadcasts();
        if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, ServerCore::kBroadcastChat);
    EXPECT_EQ(events[0].body, "line");
    // The event is delivered once, and the process that sent it never receives it.
    EXPECT_TRUE(rooms.TakeBroadcasts().empty());
    EXPECT_TRUE(chat.TakeBroadcasts().empty());
}

}  // namespace
}  // namespace zv::server
