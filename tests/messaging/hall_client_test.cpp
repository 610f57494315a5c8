/*
 * Tests the hall client's login, heartbeat, install report, logout and answer handling. Each test
 * drives a TClient through a recording sender, manual timers and one message queue shared by four
 * logging windows. SetUp writes a settings file giving chat port 8191, builds the client, hands it
 * the four window handles and pins its clock. Incoming packets go in through Deliver, which calls
 * OnMessage and then pumps the queue, so window posts are in the logs before the assertions run.
 * Outgoing packets are kept with copied bodies so that tests can decode them afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/foundation/DataFiles.h"
#include "client/messaging/HallClient.h"
#include "client/messaging/WindowMessages.h"
#include "platform/MessageQueue.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTypes.h"
#include "protocol/Scrambler.h"
#include "protocol/Wire.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

// One outgoing packet as SendTo received it. The body is copied because the caller's buffer need
// not outlive the call.
struct Sent {
    uint32_t addr;
    uint16_t port;
    uint8_t type;
    hall::Body body;
    uint16_t retransmits;
    uint8_t reliable;
};

class RecordingSender : public ITransSender {
public:
    // Records every send and always reports success, so the client never takes a send-failure path
    // here. The three unnamed uint32_t arguments are ignored.
    bool SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *body, uint16_t length,
                uint16_t retransmits, uint32_t, uint32_t, uint32_t, uint8_t reliable) override {
        const auto *p = static_cast<const uint8_t *>(body);
        sent.push_back({addr, port, type, hall::Body(p, p + length), retransmits, reliable});
        return true;
    }
    // Message types in send order, so a test can compare a whole exchange in one assertion.
    std::vector<uint8_t> Types() const {
        std::vector<uint8_t> t;
        for (const auto &s : sent) t.push_back(s.type);
        return t;
    }
    std::vector<Sent> sent;
};

// The window's procedure appends every message it receives and returns 0. Messages posted to it
// arrive only when the shared queue is pumped.
struct WindowLog {
    explicit WindowLog(MessageQueue &q)
        : window(q, [this](uint32_t msg, uintptr_t w, intptr_t l) {
              msgs.push_back({msg, w, l});
              return intptr_t(0);
          }) {}
    std::vector<uint32_t> Numbers() const {
        std::vector<uint32_t> n;
        for (const auto &m : msgs) n.push_back(m.msg);
        return n;
    }
    struct Msg {
        uint32_t msg;
        uintptr_t wparam;
        intptr_t lparam;
    };
    Window window;
    std::vector<Msg> msgs;
};

class HallClientTest : public test::TempDirTest {
protected:
    // The settings file written here is the only source of chat port 8191.
    // WithoutAChatServerNothingIsSent deletes it to reach the default.
    void SetUp() override {
        TempDirTest::SetUp();
        paths_.Settings = P("Setting/ClientSetting.ini");
        paths_.UsersHashes = P("IM/Users.58");
        paths_.SetupMarker = P("setup.xml");
        paths_.KeyDir = P("keys");
        TClientSettings settings(paths_.Settings, paths_.KeyDir);
        TServerLine line;
        line.ChatServerPort = "8191";
        settings.WriteServerLine(line);
        client_ = std::make_unique<TClient>(sender_, timers_, paths_);
        client_->MainWindow = main_.window.handle();
        client_->OptionsWindow = options_.window.handle();
        client_->SafeBoxWindow = safebox_.window.handle();
        client_->LoginWindow = login_.window.handle();
        // A fixed "now" in days for the expiry checks. For example, an expiry of 46003.9 is 3.4
        // days ahead and is reported as 3 days.
        client_->Now = [] { return 46000.5; };
    }
    void TearDown() override {
        client_.reset();
        TempDirTest::TearDown();
    }

    // The source is 0x0100007F:8191, the address and port the client sends to. The code argument
    // matters: a server notice acts only when delivered with 4, not with 3.
    void Deliver(int code, uint8_t type, const hall::Body &body) {
        client_->OnMessage(TTransMsg{code, type, body.data(), body.size(), 0x0100007F, 8191});
        queue_.Pump();
    }
    // Login answers arrive with code 3, like the other answers.
    void Answer(const hall::LoginAnswer &a) { Deliver(3, msg::kLoginAnswer, hall::Encode(a)); }
    void LogIn(uint8_t group = 3) {
        client_->Login("10001", "pass");
        // A result of 0 with a nonzero user means success. The third field becomes the session key
        // and the seventh the user group.
        Answer({0, 10001, 0xABCD, 0, 0, 0, group, ""});
    }

    TClientPaths paths_;
    RecordingSender sender_;
    ManualTimers timers_;
    MessageQueue queue_;
    // All four windows post into queue_, so a test must call Pump before reading any log.
    WindowLog main_{queue_}, options_{queue_}, safebox_{queue_}, login_{queue_};
    std::unique_ptr<TClient> client_;
};

// The login goes to the configured chat server, retransmitted 3 times and reliable, in a 139-byte
// body. The password is trimmed before hashing, and the MAC is sent without dashes.
TEST_F(HallClientTest, LoginSendsTheExactBodyToTheChatServer) {
    client_->Login("10001", "  pass  ");
    EXPECT_EQ(client_->LoginState(), lsWaiting);
    ASSERT_EQ(sender_.sent.size(), 1u);
    const Sent &s = sender_.sent[0];
    EXPECT_EQ(s.addr, 0x0100007Fu);
    EXPECT_EQ(s.port, 8191);
    EXPECT_EQ(s.type, msg::kLogin);
    EXPECT_EQ(s.retransmits, 3);
    EXPECT_EQ(s.reliable, 1);
    auto r = hall::DecodeLoginRequest(s.body.data(), s.body.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(s.body.size(), 139u);
    EXPECT_EQ(r->UserId, 10001u);
    EXPECT_EQ(r->Account, "10001");
    EXPECT_EQ(r->PasswordHash, MD5Hex("pass"));  // trimmed
    EXPECT_EQ(r->Mac.find('-'), std::string::npos);

    struct Case {
        const char *account;
        uint32_t id;
    } ids[] = {{"alice", 0}, {"4294967297", 1}, {"-5", 0}, {"99999999999999999999", 0}, {"", 0}};
    for (const auto &c : ids) {
        client_->Login(c.account, "x");
        // Every login body is decoded at the fixed length of 139 bytes.
        auto q = hall::DecodeLoginRequest(sender_.sent.back().body.data(), 139);
        EXPECT_EQ(q->UserId, c.id) << c.account;
    }
    client_->GuestLogin();
    auto g = hall::DecodeLoginRequest(sender_.sent.back().body.data(), 139);
    EXPECT_EQ(g->UserId, 0u);
    // For a guest, bytes 8 up to 92 (84 bytes) are all zero and the user id is 0.
    EXPECT_EQ(
        std::vector<uint8_t>(sender_.sent.back().body.begin() + 8, sender_.sent.back().body.begin() + 92),
        std::vector<uint8_t>(84, 0));
}

// Success needs both result 0 and a nonzero user. Results 1, 2 and 3 map to failed, banned and
// locked. An unknown result such as 9 leaves the client waiting.
TEST_F(HallClientTest, LoginAnswersDriveTheStateMachine) {
    struct Case {
        uint8_t result;
        uint32_t user;
        uint8_t state;
    } cases[] = {{0, 10001, lsLoggedIn}, {0, 0, lsFailed},     {1, 10001, lsFailed},
                 {2, 10001, lsBanned},   {3, 10001, lsLocked}, {9, 10001, lsWaiting}};
    for (const auto &c : cases) {
        client_->Login("10001", "pass");
        Answer({c.result, c.user, 77, 0, 0, 0, 0, ""});
        EXPECT_EQ(client_->LoginState(), c.state) << int(c.result) << " " << c.user;
    }
}

// On success the client posts a panel refresh and a heartbeat start to the main window. It then
// asks for its own information, using the new session key.
TEST_F(HallClientTest, SuccessfulLoginStoresTheSessionAndAsksForOwnInformation) {
    LogIn(3);
    EXPECT_EQ(client_->LoginState(), lsLoggedIn);
    EXPECT_EQ(client_->SessionKey(), 0xABCDu);
    EXPECT_EQ(main_.Numbers(), (std::vector<uint32_t>{wm::kRefreshUserPanel, wm::kStartHeartbeat}));
    ASSERT_EQ(sender_.Types(), (std::vector<uint8_t>{msg::kLogin, msg::kUserInfo}));
    auto q = hall::DecodeUserInfoRequest(sender_.sent[1].body.data(), sender_.sent[1].body.size());
    EXPECT_EQ(q->TargetId, 10001u);
    EXPECT_EQ(q->SessionKey, 0xABCDu);

    // a duplicate answer changes nothing but the group
    Answer({0, 10001, 0x9999, 0, 0, 0, 7, ""});
    EXPECT_EQ(client_->SessionKey(), 0xABCDu);
    EXPECT_EQ(client_->UserGroup(), 7);
    EXPECT_EQ(sender_.sent.size(), 2u);
}

// A guest login answered with group 0 sends no user-information request.
TEST_F(HallClientTest, GuestGroupAsksForNothing) {
    client_->GuestLogin();
    Answer({0, 900001, 1, 0, 0, 0, 0, ""});
    EXPECT_EQ(client_->LoginState(), lsLoggedIn);
    EXPECT_EQ(client_->UserId(), 900001u);
    EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{msg::kLogin}));
}

// After a login, AfterLogin replaces this account's line in the hash file with the MD5 of the
// password. It then posts the trial text followed by the notice, so the popup text ends as the
// notice.
TEST_F(HallClientTest, AfterLoginShowsTrialAndNoticeTextsAndUpdatesTheHashList) {
    PutGbk("IM/Users.58", "10001=OLD\r\n");
    client_->Login("10001", "pass");
    Answer({0, 10001, 1, 1, 46003.9, 1, 0, "欢迎"});
    EXPECT_EQ(client_->NoticeText(), "欢迎");
    main_.msgs.clear();
    client_->AfterLogin();
    queue_.Pump();
    // The stored hash is plain hex ASCII, so it reads back the same as UTF-8.
    EXPECT_EQ(GetUtf8("IM/Users.58"), "10001=" + MD5Hex("pass") + "\r\n");
    ASSERT_EQ(main_.Numbers(), (std::vector<uint32_t>{wm::kShowSystemMessage, wm::kShowSystemMessage}));
    EXPECT_EQ(main_.msgs[0].wparam, 1u);
    EXPECT_EQ(client_->PopupText(), "欢迎");  // the notice came last

    client_->Login("10001", "pass");
    // With the notice flag 0 only the trial text is shown. The expiry 46003.9 against 46000.5
    // gives 3 whole days.
    Answer({0, 10001, 1, 1, 46003.9, 0, 0, ""});
    client_->AfterLogin();
    EXPECT_EQ(client_->PopupText(), "您的体验号将在3天之后到期，请及时充值");
    client_->Login("10001", "pass");
    // An expiry of 45999.0 is before 46000.5, so the expired text is chosen.
    Answer({0, 10001, 1, 1, 45999.0, 0, 0, ""});
    client_->AfterLogin();
    EXPECT_EQ(client_->PopupText(), "您的体验日期已过，请充值");
    // expiries off the wire that are no dates: no number of days is made up from them
    client_->Login("10001", "pass");
    // A huge finite expiry is capped at 36500 days.
    Answer({0, 10001, 1, 1, 1e300, 0, 0, ""});
    client_->AfterLogin();
    EXPECT_EQ(client_->PopupText(), "您的体验号将在36500天之后到期，请及时充值");
    // A NaN or infinite expiry produces no trial message, and with no notice nothing is posted at
    // all.
    for (double broken : {std::nan(""), HUGE_VAL}) {
        client_->Login("10001", "pass");
        Answer({0, 10001, 1, 1, broken, 0, 0, ""});
        main_.msgs.clear();
        client_->AfterLogin();
        queue_.Pump();
        EXPECT_TRUE(main_.msgs.empty());
    }
}

// A guest that logs in as user 0 only gets a panel refresh, and the hash file is never created.
TEST_F(HallClientTest, AfterAGuestLoginNothingIsStored) {
    client_->GuestLogin();
    Answer({0, 0, 0, 0, 0, 0, 0, ""});
    main_.msgs.clear();
    client_->AfterLogin();
    queue_.Pump();
    EXPECT_EQ(main_.Numbers(), (std::vector<uint32_t>{wm::kRefreshUserPanel}));
    EXPECT_FALSE(std::filesystem::exists(P("IM/Users.58")));
}

// The heartbeat fires every 10000 ms: nothing at 9999 ms, and the first at 10000 ms. Its 42-byte
// body carries the password hash.
TEST_F(HallClientTest, HeartbeatEveryTenSecondsAndOneInstallReportOnTheSixteenthTick) {
    PutGbk("setup.xml", "[Setup]\r\nCustID=D:\\agent77.exe\r\n");
    LogIn(3);
    sender_.sent.clear();
    client_->StartHeartbeat();
    timers_.Advance(9999);
    EXPECT_TRUE(sender_.sent.empty());
    timers_.Advance(1);
    ASSERT_EQ(sender_.Types(), (std::vector<uint8_t>{msg::kHeartbeat}));
    EXPECT_EQ(hall::DecodeHeartbeatRequest(sender_.sent[0].body.data(), 42)->PasswordHash, MD5Hex("pass"));
    // Fifteen more periods give 16 heartbeats in all. On the 16th tick one unreliable install
    // report follows, with the customer id taken from CustID's file name without its extension
    // ("D:\agent77.exe" gives "agent77"). The setup marker is then deleted.
    timers_.Advance(15 * 10000);
    std::vector<uint8_t> expect(16, msg::kHeartbeat);
    expect.push_back(msg::kInstallReport);
    EXPECT_EQ(sender_.Types(), expect);
    auto report = hall::DecodeInstallReport(sender_.sent.back().body.data(), sender_.sent.back().body.size());
    EXPECT_EQ(report->CustomerId, "agent77");
    EXPECT_EQ(sender_.sent.back().reliable, 0);
    EXPECT_FALSE(std::filesystem::exists(P("setup.xml")));
    // This is ten more periods, and the last packet is still a heartbeat, so the report is sent
    // once.
    timers_.Advance(100000);
    EXPECT_EQ(sender_.Types().back(), msg::kHeartbeat);  // never again

    Deliver(3, msg::kHeartbeatAnswer, hall::EncodeHeartbeatAnswer());
    // The answer arrives at the same manual-clock instant as the request, so the round-trip time
    // is 0.
    EXPECT_EQ(client_->HeartbeatRtt(), 0u);  // manual clock: answered at once
}

// With group 0 no install report is sent over 20 heartbeat periods, and the marker file is left
// untouched.
TEST_F(HallClientTest, NoInstallReportForGuestsOrAnEmptyCustomer) {
    PutGbk("setup.xml", "[Setup]\r\nCustID=\r\n");
    LogIn(0);
    client_->StartHeartbeat();
    timers_.Advance(200000);
    for (auto t : sender_.Types()) EXPECT_NE(t, msg::kInstallReport);
    EXPECT_TRUE(std::filesystem::exists(P("setup.xml")));  // a guest never reads it
    // an empty customer id: the marker goes, nothing is sent
    EXPECT_FALSE(client_->ReportInstall("MAC", "1.2.3.4"));
    EXPECT_FALSE(std::filesystem::exists(P("setup.xml")));
}

// Logout is sent unreliable, only while logged in, and returns the state to idle. It also stops
// the heartbeat: 60000 ms (six periods) adds nothing.
TEST_F(HallClientTest, LogoutSendsOnlyWhenLoggedInAndStopsTheHeartbeat) {
    LogIn(0);
    client_->StartHeartbeat();
    sender_.sent.clear();
    client_->Logout();
    ASSERT_EQ(sender_.Types(), (std::vector<uint8_t>{msg::kLogout}));
    EXPECT_EQ(sender_.sent[0].reliable, 0);
    EXPECT_EQ(client_->LoginState(), lsIdle);
    timers_.Advance(60000);
    EXPECT_EQ(sender_.sent.size(), 1u);
    // A second logout while idle sends nothing.
    client_->Logout();
    EXPECT_EQ(sender_.sent.size(), 1u);
    client_->Login("10001", "pass");  // waiting: logging out sends nothing
    sender_.sent.clear();
    client_->Logout();
    EXPECT_TRUE(sender_.sent.empty());
}

// Each answer type updates client state or posts to its own window: user info to state or to
// OnUserInfo, the profile to Options, safe box to SafeBox, and the line to Login.
TEST_F(HallClientTest, AnswersUpdateStateAndPostToTheirWindows) {
    LogIn(3);
    Deliver(3, msg::kUserInfoAnswer,
            hall::Encode(hall::UserInfoAnswer{10001, 1, 1, 3, "UserGroup=5\r\nNickName=小明"}));
    // The own-user text is key=value lines. Its UserGroup=5 overrides the login group, and the
    // fourth field, 3, becomes MaxRooms.
    EXPECT_EQ(client_->UserGroup(), 5);
    EXPECT_EQ(client_->MaxRooms(), 3);
    EXPECT_EQ(client_->UserInfoValue("NickName"), "小明");

    std::vector<std::pair<uint32_t, std::string>> others;
    client_->OnUserInfo = [&](uint32_t id, const std::string &text) { others.push_back({id, text}); };
    // Information about another user goes only to OnUserInfo, and the client's own values stay as
    // they were.
    Deliver(3, msg::kUserInfoAnswer, hall::Encode(hall::UserInfoAnswer{20002, 0, 0, 1, "NickName=别人"}));
    EXPECT_EQ(client_->UserInfoValue("NickName"), "小明");
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].first, 20002u);

    Deliver(3, msg::kProfileAnswer, hall::EncodeProfileAnswer(2));
    ASSERT_EQ(options_.msgs.size(), 1u);
    EXPECT_EQ(options_.msgs[0].msg, wm::kOptionsProfileResult);
    EXPECT_EQ(options_.msgs[0].lparam, 2);

    // The 64-bit first field 0x100000002 splits into low word 2 and high word 1, giving values {2,
    // 1, 3, 0}.
    Deliver(3, msg::kSafeBoxAnswer, hall::Encode(hall::SafeBoxAnswer{0x100000002, 3, 0}));
    EXPECT_EQ(client_->SafeBoxValues(), (std::array<uint32_t, 4>{2, 1, 3, 0}));
    // A nonzero last field is an error, posted with that code as lparam, and leaves the stored
    // values alone.
    Deliver(3, msg::kSafeBoxTransferAnswer, hall::Encode(hall::SafeBoxTransferAnswer{500, 7, 60, 8, 3}));
    EXPECT_EQ(safebox_.msgs.back().msg, wm::kSafeBoxError);
    EXPECT_EQ(safebox_.msgs.back().lparam, 3);
    // A zero status posts success and updates UserMoney, UserTick and the safe-box values from the
    // answer.
    Deliver(3, msg::kSafeBoxTransferAnswer, hall::Encode(hall::SafeBoxTransferAnswer{500, 7, 60, 8, 0}));
    EXPECT_EQ(safebox_.msgs.back().msg, wm::kSafeBoxTransferred);
    EXPECT_EQ(client_->UserInfoValue("UserMoney"), "500");
    EXPECT_EQ(client_->UserInfoValue("UserTick"), "60");
    EXPECT_EQ(client_->SafeBoxValues(), (std::array<uint32_t, 4>{7, 0, 8, 0}));

    Deliver(3, msg::kLineAnswer, hall::EncodeLineAnswer("联通"));
    EXPECT_EQ(client_->LineText(), "联通");
    EXPECT_EQ(login_.Numbers(), (std::vector<uint32_t>{wm::kLineAnswer}));

    std::string notice;
    client_->OnNotice = [&](const std::string &text, uint32_t) { notice = text; };
    // A notice acts only with code 4. The same body delivered with code 3 leaves the notice
    // callback uncalled.
    Deliver(4, msg::kServerNotice, hall::EncodeServerNotice("维护"));
    EXPECT_EQ(notice, "维护");
    Deliver(3, msg::kServerNotice, hall::EncodeServerNotice("not a notice as an answer"));
    EXPECT_EQ(notice, "维护");
}

// A 5-byte body is too short for every listed answer, and type 222 with a null body is not
// handled. None of these may alter the session.
TEST_F(HallClientTest, ShortOrForeignBodiesChangeNothing) {
    LogIn(3);
    const uint8_t shorty[5] = {227, 0, 0, 0, 1};
    for (uint8_t type : {msg::kLoginAnswer, msg::kUserInfoAnswer, msg::kSafeBoxAnswer,
                         msg::kSafeBoxTransferAnswer, msg::kLineAnswer, msg::kProfileAnswer})
        client_->OnMessage(TTransMsg{3, type, shorty, sizeof shorty, 0, 0});
    client_->OnMessage(TTransMsg{3, 222, nullptr, 0, 0, 0});
    EXPECT_EQ(client_->LoginState(), lsLoggedIn);
    EXPECT_EQ(client_->SessionKey(), 0xABCDu);
}

// Without the settings file the port falls back to 8190. No login is sent, and QueryLine fails.
TEST_F(HallClientTest, WithoutAChatServerNothingIsSent) {
    std::filesystem::remove(paths_.Settings);
    client_->Login("10001", "pass");
    EXPECT_TRUE(sender_.sent.empty());
    EXPECT_EQ(client_->ServerPort(), 8190);
    EXPECT_FALSE(client_->QueryLine());
}

}  // namespace
}  // namespace zv
