// The room's chat without widgets: a session fed by hand, the output queue read back.
#include <gtest/gtest.h>

#include <tuple>

#include "client/room/RoomChat.h"
#include "platform/MessageQueue.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

// Collects every body the session hands to the network. Chats keeps only the chat messages, so
// tests can count outgoing lines and ignore acclaim requests and other traffic sent in the same
// test.
struct Sent : test::SentBodies {
    std::vector<room::ChatMessage> Chats() const {
        std::vector<room::ChatMessage> out;
        // The first byte of a body is its message code, the same byte Deliver passes to Dispatch.
        for (const auto &b : bodies)
            if (b[0] == msg::kChat) out.push_back(*room::Decode<room::ChatMessage>(b));
        return out;
    }
};

// Builds a member record. The role is set only for 10005 below, the owner named by OwnerId in the
// enter reply.
room::UserRecord User(uint32_t id, uint8_t type, const char *nick, uint8_t role = 0) {
    room::UserRecord u;
    u.UserId = id;
    u.UserType = type;
    u.NickName = nick;
    u.State.RoomRole = role;
    return u;
}

class RoomChatTest : public ::testing::Test {
protected:
    // Every test starts as a group 3 member. Tests that need another group call Enter again, which
    // replaces the session and the chat.
    void SetUp() override { Enter(3); }

    // Steps run in order: open the room, deliver the enter reply (code 3) with the user's own
    // record and entry id 7, deliver four members entering (code 4), and only then build the chat
    // on that session. Sent bodies and queued output are dropped at the end, so each test sees
    // only what it causes.
    void Enter(uint8_t my_type, uint32_t interval_ms = 0) {
        session_ = std::make_unique<TRoomSession>(sent_, timers_, nullptr, nullptr);
        TRoomLoginParam p;
        p.UserId = kMe;
        p.RoomId = 1001;
        p.UserGroup = my_type;
        p.ServerAddr = 0x0100007f;
        p.ServerPort = 8201;
        session_->OpenRoom(false, false, false, p);
        room::EnterReply r;
        r.UserId = kMe;
        // Outgoing chat bodies carry this entry id, as SendingChecksEchoesAndFilters checks.
        r.EntryId = 7;
        r.Room.RoomId = 1001;
        r.Room.OwnerId = 10005;
        // Zero leaves only the group's own limits. TheRoomsChatIntervalAndAGaggedMember passes
        // 3000 to test the room interval.
        r.Room.ChatIntervalMs = interval_ms;
        r.User = User(kMe, my_type, "我");
        Deliver(3, room::Encode(r));
        // 10004 of group 1 is shown as 系统管理员, 10005 is the owner with role 1, and 10006 has markup
        // in its nickname so tests can prove nicknames are escaped.
        for (const auto &u : {User(10003, 3, "阿强"), User(10004, 1, "管理"), User(10005, 5, "房主", 1),
                              User(10006, 3, "<b>坏</b>")})
            Deliver(4, room::Encode(room::UserEntered{u}));
        chat_ = std::make_unique<TRoomChat>(*session_, out_, "/opt/zv/");
        // A fixed clock keeps the "(12:00:00)" stamps in the expected html stable.
        chat_->TimeText = [] { return std::string("12:00:00"); };
        chat_->SetRechargeUrl("http://pay.test/recharge.aspx");
        sent_.bodies.clear();
        out_.TakePass();
    }
    void Deliver(int code, const std::vector<uint8_t> &body) {
        session_->Dispatch(code, body[0], body.data(), body.size());
    }

    // Chat text is a font name, a bar and the words. An empty font part such as "|x" is accepted
    // as well.
    room::ChatMessage Line(uint32_t from, uint32_t to, bool is_public, const std::string &text,
                           uint8_t kind = room::kChatLine) {
        room::ChatMessage m;
        m.SenderId = from;
        m.TargetId = to;
        m.Public = is_public;
        m.Kind = kind;
        m.Text = text;
        return m;
    }
    // the newest line of the private pane (its lines come out newest first)
    std::string Newest() {
        // front() is the newest line only because the private pane writes newest first. With no
        // output the result is empty, so a find() on it fails the expectation instead of crashing.
        const auto written = Written();
        return written.empty() ? std::string() : written.front().second;
    }
    // what one pass writes: (pane, html)
    std::vector<std::pair<int, std::string>> Written() {
        std::vector<std::pair<int, std::string>> out;
        // TakePass drains the queue, so each call consumes the pass and the next call sees only
        // later output. Steps other than writes are skipped.
        for (const auto &s : out_.TakePass())
            if (s.Action == TPaneStep::Write) out.push_back({s.Pane, s.Html});
        return out;
    }
    // now is in milliseconds. The default 100000 keeps casual sends apart; rate tests pass exact
    // times instead.
    bool Send(const std::string &text, uint32_t target = 0, bool whisper = false, int64_t now = 100000) {
        TChatSend s;
        s.Target = target;
        // The target name is fixed, so every echo of a directed send reads 阿强.
        s.TargetName = target ? "阿强" : "";
        s.Whisper = whisper;
        s.Text = text;
        s.Font.Name = "宋体";
        return chat_->Send(s, now);
    }

    // The user's own id, used in the login and in the enter reply.
    static constexpr uint32_t kMe = 10002;
    Sent sent_;
    ManualTimers timers_;
    THtmlQueue out_;
    std::unique_ptr<TRoomSession> session_;
    std::unique_ptr<TRoomChat> chat_;
};

// Each case is fed on its own and its output drained before the next case. Pane 1 takes room
// lines, pane 2 is the private pane, and pane 3 takes speaker messages from other rooms. Lines
// from the user, or from or to ids not in the member list, are dropped. Bulletins and
// announcements go to the private pane.
TEST_F(RoomChatTest, ReceivedLinesByTheirSenderAddresseeAndFilters) {
    struct Case {
        const char *what;
        room::ChatMessage line;
        int pane;  // 0: not shown
        std::vector<std::string> contains;
    } const cases[] = {
        {"public to all",
         Line(10003, 0, true, "宋体|你好"),
         1,
         {"阿强(10003)", " 对所有人说 ", "你好", "(12:00:00)"}},
        {"to me in public", Line(10003, kMe, true, "宋体|嗨"), 2, {"对 您 说", "嗨"}},
        {"whispered to me", Line(10003, kMe, false, "宋体|嘘"), 2, {"悄悄对 您 说", "#FF0000"}},
        {"to another", Line(10003, 10005, true, "|x"), 1, {" 对 ", "房主(10005)", "UserGroup/3.gif"}},
        {"the system administrator", Line(10004, 0, true, "|通知"), 1, {"系统管理员 对所有人说"}},
        {"a nickname is text", Line(10006, 0, true, "|x"), 1, {"&lt;b&gt;坏&lt;/b&gt;(10006)"}},
        {"from myself", Line(kMe, 0, true, "|x"), 0, {}},
        {"from a stranger", Line(99999, 0, true, "|x"), 0, {}},
        {"to a stranger", Line(10003, 99999, true, "|x"), 0, {}},
        {"a bulletin is no chat line: the private pane, signed",
         Line(10003, 0, true, "|x", room::kBulletin),
         2,
         {"【临时公告】:", "x", "阿强(10003)</Font></a> 发布"}},
        {"a bulletin of a stranger", Line(99999, 0, true, "|x", room::kBulletin), 0, {}},
        {"a system announcement",
         Line(10004, 0, true, "|停服维护", room::kAnnouncement),
         2,
         {"【系统公告】:", "停服维护", "sysmng.bmp"}},
        {"a speaker message from another room",
         Line(30001, 0, true, "6&远方*宋体|<b>喊</b>", room::kSpeaker),
         3,
         {"远方(30001)", "&lt;b&gt;喊", "(12:00:00)</font></Div>"}},
    };
    for (const auto &c : cases) {
        chat_->OnChatLine(c.line);
        const auto written = Written();
        if (c.pane == 0) {
            EXPECT_TRUE(written.empty()) << c.what;
            continue;
        }
        // A shown line must give exactly one write, so a line written twice or into two panes
        // fails here.
        ASSERT_EQ(written.size(), 1u) << c.what;
        EXPECT_EQ(written[0].first, c.pane) << c.what;
        for (const auto &piece : c.contains)
            EXPECT_NE(written[0].second.find(piece), std::string::npos)
                << c.what << ": " << piece << " in " << written[0].second;
    }
    // masked members and the display filters
    chat_->SetMasked(10003, true);
    // A masked sender's line is dropped while the mask lasts, and unmasking restores display.
    chat_->OnChatLine(Line(10003, 0, true, "|x"));
    EXPECT_TRUE(Written().empty());
    chat_->SetMasked(10003, false);
    // With the first filter on, a public line to everybody is hidden while a whisper to the user
    // still reaches pane 2. The second filter hides that whisper.
    chat_->SetFilters({true, false});
    chat_->OnChatLine(Line(10003, 0, true, "|x"));
    chat_->OnChatLine(Line(10003, kMe, false, "|y"));
    auto written = Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, 2);
    chat_->SetFilters({false, true});
    chat_->OnChatLine(Line(10003, kMe, false, "|y"));
    EXPECT_TRUE(Written().empty());
}

// Each hostile text must still give one line, with no markup fragment or path escape surviving.
// The out-of-range size 250 and colour 0xFFFFFFFF must not become a font-size style.
TEST_F(RoomChatTest, HostileLinesStayText) {
    const std::string hostile[] = {
        "宋体|<script>alert(1)</script>",
        "宋体|<a href=\"javascript:alert(1)\">x</a><img src=\"file:///etc/passwd\">",
        "宋体|[../../../etc/x.gif][\"onerror=alert(1).gif]",
        std::string(40, 'F') + "\"><script>x</script>|text",
        "宋体|" + std::string(2000, 'a'),
        "宋体|\xff\xfe\x80 broken",
    };
    for (const auto &text : hostile) {
        room::ChatMessage m = Line(10003, 0, true, text);
        m.FontSize = 250;
        m.FontColor = 0xFFFFFFFF;
        chat_->OnChatLine(m);
        const auto written = Written();
        ASSERT_EQ(written.size(), 1u) << text;
        const std::string &html = written[0].second;
        for (const char *bad :
             {"<script", "<a href=\"javascript", "<img src=\"file:///etc", "Emotion/../", "\"onerror"})
            EXPECT_EQ(html.find(bad), std::string::npos) << bad << " in " << html;
        EXPECT_EQ(html.find("font-size:250pt"), std::string::npos) << html;
    }
}

// The line to everybody neither flashes nor is answered. The private line flashes and is answered.
// The incoming automatic reply flashes too, which makes 2, but gets no answer, so two automatic
// replies cannot keep answering each other.
TEST_F(RoomChatTest, TheAutomaticReplyAnswersLinesToMeButNeverAnAutomaticReply) {
    int flashes = 0;
    chat_->OnAddressedToMe = [&] { ++flashes; };
    chat_->SetAutoReply("我不在");
    chat_->OnChatLine(Line(10003, 0, true, "|给大家"));
    chat_->OnChatLine(Line(10003, kMe, false, "|在吗"));
    chat_->OnChatLine(Line(10003, kMe, false, "|我也不在", room::kAutoReply));
    const auto chats = sent_.Chats();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].Kind, room::kAutoReply);
    EXPECT_EQ(chats[0].TargetId, 10003u);
    EXPECT_EQ(chats[0].Public, 0);
    // The reply gets the font prefix "宋体|" like a typed line.
    EXPECT_EQ(chats[0].Text, "宋体|我不在");
    EXPECT_EQ(flashes, 2);
    // An empty reply text turns the automatic reply off.
    chat_->SetAutoReply("");
    chat_->OnChatLine(Line(10003, kMe, false, "|在吗"));
    EXPECT_EQ(sent_.Chats().size(), 1u);
}

TEST_F(RoomChatTest, WelcomeTextsAreThreeBoardLinesAndTheOwnersGreeting) {
    // Splitting on '+' gives five parts: 一, 二, 三, 欢迎<b>你</b> and 五. The first three become board
    // lines and the fourth the owner's escaped greeting. Four parts are kept in all.
    chat_->OnWelcomeText("一+二+三+欢迎<b>你</b>+五");
    const auto written = Written();
    ASSERT_EQ(written.size(), 4u);
    // the greeting is a tip of the private pane, and overtakes the board lines queued before it
    EXPECT_NE(written[0].second.find("房主</Font></a> 悄悄对 您 说：欢迎&lt;b&gt;你&lt;/b&gt;"),
              std::string::npos)
        << written[0].second;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(written[i].first, 2);
        EXPECT_NE(written[i].second.find("【房间公告】"), std::string::npos);
    }
    // Board lines are written newest first, so the third part comes right after the greeting.
    EXPECT_NE(written[1].second.find("三"), std::string::npos);
    EXPECT_EQ(chat_->WelcomeParts().size(), 4u);
}

TEST_F(RoomChatTest, SendingChecksEchoesAndFilters) {
    chat_->SetWordFilter({"坏话", "(bad"});  // a broken pattern is skipped
    // "坏话" becomes one '*', which gives 说*. The emotion tag stays as text in the body and turns
    // into a picture link only in the echo.
    EXPECT_TRUE(Send("说坏话[1.gif]"));
    auto chats = sent_.Chats();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].Text, "宋体|说*[1.gif]");
    EXPECT_EQ(chats[0].Public, 1);
    EXPECT_EQ(chats[0].SenderId, kMe);
    EXPECT_EQ(chats[0].EntryId, 7u);
    auto written = Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, 2);
    EXPECT_NE(written[0].second.find("您 对 所有人说："), std::string::npos);
    EXPECT_NE(written[0].second.find("file:///opt/zv/Emotion/1.gif"), std::string::npos);

    // A whisper echoes with the target's name.
    EXPECT_TRUE(Send("悄悄", 10003, true, 200000));
    EXPECT_NE(Written()[0].second.find("您 悄悄对 阿强 说："), std::string::npos);
    // nothing for empty text; a whisper to everybody is refused
    EXPECT_FALSE(Send(" \r\n"));
    EXPECT_TRUE(Written().empty());
    // The refusal is a tip in the private pane. Nothing is sent, so the count stays at the two
    // accepted sends.
    EXPECT_FALSE(Send("x", 0, true, 300000));
    EXPECT_NE(Written()[0].second.find("不能使用悄悄话"), std::string::npos);
    EXPECT_EQ(sent_.Chats().size(), 2u);
}

// Group 6 waits five seconds between lines. After the send at 10000, 14999 is 4999 ms later and
// refused, and 15000 is exactly 5000 ms later and accepted, so refused attempts do not restart the
// wait. For length, 100 characters pass and 101 are refused.
TEST_F(RoomChatTest, BasicMembersWaitFiveSecondsAndMayNotWhisper) {
    Enter(6);
    // the whisper refusal comes first, even inside the five seconds
    EXPECT_TRUE(Send("a", 0, false, 10000));
    EXPECT_FALSE(Send("b", 10003, true, 10001));
    EXPECT_NE(Newest().find("您还不能使用悄悄话"), std::string::npos);
    EXPECT_FALSE(Send("c", 0, false, 14999));
    EXPECT_NE(Newest().find("限制5秒後发言"), std::string::npos);
    EXPECT_TRUE(Send(std::string(100, 'x'), 0, false, 15000));
    EXPECT_FALSE(Send(std::string(101, 'x'), 0, false, 20000));
    EXPECT_NE(Newest().find("最多输入30个汉字"), std::string::npos);
    EXPECT_EQ(sent_.Chats().size(), 2u);
    // The upgrade link carries the room id and user id from the login.
    EXPECT_NE(chat_->UpgradeLink().find("?roomid=1001&userId=10002"), std::string::npos);
}

// The room's 3000 ms interval applies to group 3. After 10000, 12999 is 2999 ms later and refused,
// and 13000 is accepted. A state update that sets kFlagNoChat on the user then refuses a send even
// though the interval has passed.
TEST_F(RoomChatTest, TheRoomsChatIntervalAndAGaggedMember) {
    Enter(3, 3000);
    EXPECT_TRUE(Send("a", 0, false, 10000));
    EXPECT_FALSE(Send("b", 0, false, 12999));
    EXPECT_NE(Newest().find("发言太快"), std::string::npos);
    EXPECT_TRUE(Send("c", 0, false, 13000));

    room::UserRecord me = User(kMe, 3, "我");
    room::SetBit(me.State.Flags, room::kFlagNoChat);
    // Code 4 carries member state updates as well as entries.
    Deliver(4, room::Encode(room::UserState{kMe, me.State}));
    EXPECT_FALSE(Send("d", 0, false, 20000));
    EXPECT_NE(Newest().find("您已呗禁止发言"), std::string::npos);
    EXPECT_EQ(sent_.Chats().size(), 2u);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

TEST_F(RoomChatTest, AcclaimChecksAndLines) {
    // The catalogue maps acclaim id 2 to a name and to the html picture used in room lines.
    chat_->SetAcclaims({{2, {"鲜花", "<img src=\"/opt/zv/Accalim/2.gif\">"}}});
    // refusals before anything is sent
    EXPECT_FALSE(chat_->SendAcclaim(2, 0, 1000));
    EXPECT_NE(Newest().find("请先选择用户"), std::string::npos);
    Deliver(4, room::Encode(room::UserEntered{User(10007, 0, "游客")}));
    EXPECT_FALSE(chat_->SendAcclaim(2, 10007, 1000));
    EXPECT_NE(Newest().find("不能对游客喝彩"), std::string::npos);
    EXPECT_FALSE(chat_->SendAcclaim(2, 99999, 1000));  // absent: nothing at all
    EXPECT_TRUE(Written().empty());
    // a member: more than a second apart
    EXPECT_TRUE(chat_->SendAcclaim(2, 10003, 10000));
    // Members need strictly more than 1000 ms between acclaims. After 10000, both 10999 and 11000
    // are refused, and 11001, 1001 ms later, is accepted, so refusals do not restart the wait.
    EXPECT_FALSE(chat_->SendAcclaim(2, 10003, 10999));
    EXPECT_NE(Newest().find("间隔时间未到，请稍候"), std::string::npos);
    EXPECT_FALSE(chat_->SendAcclaim(2, 10003, 11000)) << "exactly a second is too soon";
    EXPECT_NE(Newest().find("间隔时间未到，请稍候"), std::string::npos);
    EXPECT_TRUE(chat_->SendAcclaim(2, 10003, 11001));
    size_t requests = 0;
    // Only accepted acclaims reach the network. The first byte tells acclaim requests apart from
    // other bodies.
    for (const auto &b : sent_.bodies) requests += b[0] == msg::kAcclaim;
    EXPECT_EQ(requests, 2u);

    // what the room says: the line with the catalogue's picture; the count kept on the target and
    // handed to the video windows: the target's receive window, the publishing window for the user
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> counts;
    chat_->OnAcclaimCount = [&](uint32_t msg, uint32_t target, uint32_t n) {
        counts.emplace_back(msg, target, n);
    };
    // The fields are sender 10003, acclaim id 2, target 10005 and count 7. A target other than the
    // user gets one count callback.
    chat_->OnAcclaimed({10003, 2, 10005, 7});
    EXPECT_EQ(counts, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{2035, 10005, 7}}));
    counts.clear();
    auto written = Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, 1);
    EXPECT_NE(written[0].second.find("说：<img src=\"/opt/zv/Accalim/2.gif\">"), std::string::npos)
        << written[0].second;
    // The count is also stored on the target's member record.
    EXPECT_EQ(session_->Member(10005)->User.LastAcclaim, 7u);
    // When the user is the target, two count callbacks go out, 2044 before 2035, and the line
    // addresses the user.
    chat_->OnAcclaimed({10003, 2, kMe, 1});
    EXPECT_NE(Newest().find("对你说："), std::string::npos);
    EXPECT_EQ(counts,
              (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{2044, kMe, 1}, {2035, kMe, 1}}));
    counts.clear();
    // with the filter only the user's own acclaims show; the counters still follow
    chat_->SetNoAcclaimLines(true);
    // With the filter on, another member's acclaim writes nothing but still reports its count.
    chat_->OnAcclaimed({10003, 2, 10005, 8});
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(counts, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{2035, 10005, 8}}));
    chat_->OnAcclaimed({10003, 2, kMe, 2});
    EXPECT_NE(Newest().find("为您喝彩"), std::string::npos);
    // the server's answers
    chat_->OnAcclaimResult(room::kAcclaimTooFewCoins);
    EXPECT_NE(Newest().find("您的金币不足"), std::string::npos);
}

// Group 6 may acclaim every 120000 ms. At 30000 ms after the first acclaim, 120 minus 30 gives the
// 90 seconds in the tip. Exactly 120000 ms later is accepted, unlike the member rule above, which
// needs strictly more than a second.
TEST_F(RoomChatTest, BasicMembersAcclaimEveryTwoMinutes) {
    Enter(6);
    EXPECT_TRUE(chat_->SendAcclaim(2, 10003, 10000));
    EXPECT_FALSE(chat_->SendAcclaim(2, 10003, 10000 + 30000));
    EXPECT_NE(Newest().find("还剩 90秒"), std::string::npos);
    EXPECT_TRUE(chat_->SendAcclaim(2, 10003, 10000 + 120000));
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// Group 3 without the right gets 权限不足 and nothing is sent. After Enter(6), group 6 gets its own
// refusal.
TEST_F(RoomChatTest, ThanksGoOutAsATemporaryBulletinForThoseWithTheRight) {
    TChatFont font;
    EXPECT_FALSE(chat_->SendThanks("感谢 玫瑰", font, 1000));
    EXPECT_NE(Newest().find("权限不足"), std::string::npos);
    EXPECT_TRUE(sent_.Chats().empty());
    Enter(6);
    EXPECT_FALSE(chat_->SendThanks("感谢 玫瑰", font, 1000));
    EXPECT_NE(Newest().find("您没有转播的权限"), std::string::npos);
}

// Status 0 announces a viewer linking and status 2 a viewer disconnecting. Hidden viewers (online
// status 3), anonymous viewers and member 10004 produce no line. The request line carries two
// links, each ending in the viewer id 10003 followed by 1 or 2.
TEST_F(RoomChatTest, PrivateMicViewersAreAnnouncedUnlessTheyHide) {
    auto viewer = User(10003, 3, "阿强");
    chat_->OnPrivateMicLink(viewer, 0);
    EXPECT_NE(Newest().find("开始接收您的私麦。"), std::string::npos);
    auto hidden = viewer;
    hidden.State.OnlineStatus = 3;
    auto anonymous = viewer;
    anonymous.RightsKey = room::WithRight(0, kBitAnonymous);
    for (const auto &quiet : {hidden, anonymous, User(10004, 1, "管理")}) {
        chat_->OnPrivateMicLink(quiet, 0);
        EXPECT_TRUE(Written().empty()) << quiet.UserId;
    }
    chat_->OnPrivateMicLink(viewer, 2);
    EXPECT_NE(Newest().find("您已经断开与"), std::string::npos);
    chat_->OnPrivateMicAsked(viewer);
    const std::string ask = Newest();
    EXPECT_NE(ask.find("请求接收您的私麦"), std::string::npos);
    EXPECT_NE(ask.find("/MicPrivateSure/100031"), std::string::npos);
    EXPECT_NE(ask.find("/MicPrivateSure/100032"), std::string::npos);
}

}  // namespace
}  // namespace zv
