// Dice, the points exchange, game points and the presence reward in the room: the checks, the request
// bodies, the answers' and notices' texts and balances, and the game window's Flash commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "client/room/PaneMovies.h"
#include "client/room/RoomGames.h"
#include "platform/Timers.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/room/RoomTestSupport.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads a T stored at byte offset at, copying through memcpy so that an int64 at an offset such as
// 12 needs no aligned pointer. The bytes are taken in host order, and the read is not checked
// against the body's size, so callers assert the size first.
template <class T>
T Field(const std::vector<uint8_t> &b, size_t at) {
    T v{};
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

class RoomGamesTest : public ::testing::Test {
protected:
    // This tick is handed to TRoomGames as its creation time. The dice steps measure their
    // intervals from it, and a throw at this very tick already goes out.
    static constexpr int64_t kCreated = 100'000;

    void SetUp() override { Enter(3); }
    // Rebuilds the room for one user type. games_ is destroyed before chat_, and both before
    // session_ is replaced, because games holds chat and session by reference and chat holds
    // session. The balances are then set to 5000 coins and 2000 points, and the sent bodies and
    // shown output are dropped so each test sees only its own traffic.
    void Enter(uint8_t type) {
        games_.reset();
        chat_.reset();
        session_ = std::make_unique<TRoomSession>(sent_, timers_, nullptr, nullptr);
        chat_ = std::make_unique<TRoomChat>(*session_, out_, "/zv/");
        chat_->SetRechargeUrl("http://pay.example/up");
        games_ = std::make_unique<TRoomGames>(*session_, *chat_, out_, kCreated);
        // Each call takes the next entry of rolls_ in turn, so one throw's three dice come from 0,
        // 9999 and 5 in that order.
        games_->Random = [this] { return rolls_[next_roll_++ % 3]; };
        games_->OnDiceRefused = [this] { ++refused_; };
        games_->OnGamePoints = [this](uint32_t p) { game_points_.push_back(p); };
        games_->OnStartAnswer = [this](uint8_t a, uint32_t v) { starts_.push_back({a, v}); };
        TRoomLoginParam p = testing::TestLogin(type);
        session_->OpenRoom(false, false, false, p);
        room::EnterReply r = testing::TestEntry(type);
        Deliver(room::Encode(r));
        // 10004 and 10005 differ from 10003 only in online status 3 and in right 2 on the rights
        // key; the dice movie test shows both of them under the hidden name.
        for (auto [id, status, key] : {std::tuple{10003u, uint8_t(0), 0u},
                                       {10004u, uint8_t(3), 0u},
                                       {10005u, uint8_t(0), room::WithRight(0, 2)}}) {
            room::UserRecord u;
            u.UserId = id;
            u.UserType = 3;
            u.State.OnlineStatus = status;
            u.RightsKey = key;
            u.NickName = "m" + std::to_string(id);
            Deliver(room::Encode(room::UserEntered{u}));
        }
        session_->SetBalances(5000, 2000);
        sent_.bodies.clear();
        out_.TakePass();
    }
    void Deliver(const std::vector<uint8_t> &body) { testing::DeliverTo(*session_, body); }
    std::string Shown() { return testing::ShownIn(out_); }
    void NoDiceRoom(bool on) {
        room::RoomRecord r = session_->Room();
        room::SetBit(r.Options, room::kOptNoDice, on);
        session_->SetRoom(r);
    }

    test::SentBodies sent_;
    ManualTimers timers_;
    THtmlQueue out_;
    std::unique_ptr<TRoomSession> session_;
    std::unique_ptr<TRoomChat> chat_;
    std::unique_ptr<TRoomGames> games_;
    std::array<uint32_t, 3> rolls_{0, 9999, 5};
    size_t next_roll_ = 0;
    int refused_ = 0;
    std::vector<uint32_t> game_points_;
    std::vector<std::pair<uint8_t, uint32_t>> starts_;
};

TEST_F(RoomGamesTest, DiceRequestCarriesThreeDiceFromOneToSix) {
    ASSERT_TRUE(games_->ThrowDice(kCreated + 1));  // the first throw waits for nothing
    ASSERT_EQ(sent_.bodies.size(), 1u);
    const auto &b = sent_.bodies[0];
    ASSERT_EQ(b.size(), 20u);
    // The body is type 24, then the thrower's id, then one uint32 per die, 20 bytes in all.
    EXPECT_EQ(Field<uint32_t>(b, 0), 24u);
    EXPECT_EQ(Field<uint32_t>(b, 4), 10002u);
    // (n mod 10000) mod 6 + 1
    EXPECT_EQ(Field<uint32_t>(b, 8), 1u);
    // Traced: 0 mod 6 + 1 = 1, 9999 mod 6 = 3 so 4, and 5 mod 6 + 1 = 6.
    EXPECT_EQ(Field<uint32_t>(b, 12), 4u);
    EXPECT_EQ(Field<uint32_t>(b, 16), 6u);
}

// The steps share one games object, so each step counts from the last attempt that started an
// interval: the throw at kCreated, then the refused one at +5000. That makes +9999 only 4999
// later. The interval refusal there restarts nothing, since +10000 is sent. The last step lies
// 2^32 + 4999 after +10000 and still falls inside the wait.
TEST_F(RoomGamesTest, DiceRulesInTurn) {
    const std::string interval = "<font color=red>【提示】:骰子时间间隔为5秒</font>";
    const struct {
        int64_t at;
        bool no_dice_room;
        bool sent;
        std::string tip;
    } steps[] = {
        {kCreated, false, true, ""},
        {kCreated + 4999, false, false, interval},
        {kCreated + 5000, true, false, "房间当前设置为禁止扔骰子"},
        // a refused room still starts the interval
        {kCreated + 9999, false, false, interval},
        {kCreated + 10000, false, true, ""},
        // the tick counter wraps at 32 bits: the difference still counts
        {kCreated + 10000 + (int64_t(1) << 32) + 4999, false, false, interval},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.at);
        // The flag is set on every step, so the no-dice room lasts only for the one step that asks
        // for it.
        NoDiceRoom(s.no_dice_room);
        sent_.bodies.clear();
        EXPECT_EQ(games_->ThrowDice(s.at), s.sent);
        EXPECT_EQ(sent_.bodies.size(), s.sent ? 1u : 0u);
        const std::string shown = Shown();
        // An empty tip means the pane must stay empty, not merely lack a tip.
        if (s.tip.empty())
            EXPECT_EQ(shown, "");
        else
            EXPECT_THAT(shown, HasSubstr(s.tip));
    }
}

TEST_F(RoomGamesTest, GuestsMayNotThrow) {
    // User type 0 enters as a guest. The refusal links to the recharge URL with the room id 1001
    // appended as a query.
    Enter(0);
    EXPECT_FALSE(games_->ThrowDice(kCreated));
    EXPECT_TRUE(sent_.bodies.empty());
    EXPECT_THAT(Shown(), HasSubstr("<font color=red>【系统提示】：您没有权限掷骰子，点击<a href=\""
                                   "http://pay.example/up?roomid=1001\" target=\"_blank\"> 升级成VIP "
                                   "</a>后才可以使用！</font>"));
}

// Coins change only when the reply is charged, names this user 10002 and carries result 0; they
// then take the reply's 4900. Result 1 for this user calls OnDiceRefused and leaves coins alone,
// result 2 does neither, and points stay 2000 throughout.
TEST_F(RoomGamesTest, DiceAnswerChargesOnlyTheThrower) {
    const struct {
        uint8_t charged;
        uint32_t user;
        uint8_t result;
        int64_t coins_after;
        int refusals;
    } cases[] = {
        {1, 10002, 0, 4900, 0}, {0, 10002, 0, 5000, 0}, {1, 10003, 0, 5000, 0},
        {1, 10002, 1, 5000, 1}, {1, 10002, 2, 5000, 0},
    };
    for (const auto &c : cases) {
        // Balances and the refusal count are reset per case so an earlier charge or refusal cannot
        // leak into the next check.
        session_->SetBalances(5000, 2000);
        refused_ = 0;
        Deliver(room::Encode(room::DiceReply{c.charged, c.user, c.result, 4900}));
        EXPECT_EQ(session_->Balances(), std::make_pair(c.coins_after, int64_t(2000)));
        EXPECT_EQ(refused_, c.refusals);
    }
    // Inside the href, the & between roomid and userId is escaped as &amp;.
    EXPECT_EQ(
        games_->DiceRefusal(),
        "<font color=red>【提示】：掷骰子失败，您的金币不足，<a href=\"http://pay.example/up?roomid=1001&amp;"
        "userId=10002\" target=\"_blank\">点击充值！</a></font>");
}

// Each notice becomes one line starting with 1:, whose movie path is built from the chat's "/zv/"
// folder with the three values and roll=1. A visible member is named through chat_->LinkById,
// while 10004 and 10005 appear as the hidden name; once SetNoDice(true) is set, a notice shows
// nothing.
TEST_F(RoomGamesTest, EveryThrowIsALineOfThePublicPaneWithTheDiceMovie) {
    const std::string movie =
        "<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" width=\"240\" height=\"100\"> "
        "<param name=\"movie\" value=\"file:///zv/Images/Dice.swf?point=3&point2=5&point3=6&roll=1\"> "
        "<param name=\"quality\" value=\"high\"></object><br>";
    const auto notice = [&](uint32_t user) { return room::Encode(room::DiceThrown{{user, {3, 5, 6}}}); };
    Deliver(notice(10003));
    EXPECT_EQ(Shown(),
              "1:<font size =2 color = red>" + chat_->LinkById(10003) + "掷出骰子：</font>" + movie + "\n");
    for (uint32_t hidden : {10004u, 10005u}) {
        Deliver(notice(hidden));
        EXPECT_EQ(Shown(), "1:<font size =2 color = red>神秘人 掷出骰子：</font>" + movie + "\n");
    }
    games_->SetNoDice(true);
    Deliver(notice(10003));
    EXPECT_EQ(Shown(), "");
}

// PaneMovieFrames swaps a Dice.swf object under the given folder, with three values from 1 to 6,
// for an iframe on the zvflash scheme. The iframe's & are escaped and its title lists the values,
// and the text before the object is kept.
TEST(PaneMovies, OnlyTheProgramsDiceMovieWithThrownValuesBecomesAPlayerFrame) {
    const std::string dir = "/zv/";
    const std::string line = DiceLine("甲", dir, 3, 5, 6);
    const std::string framed = PaneMovieFrames(line, dir);
    EXPECT_EQ(framed.find("<object"), std::string::npos) << framed;
    EXPECT_NE(framed.find("<iframe class=\"movie\" src=\"zvflash://dice/dice.html?point=3&amp;point2=5&amp;"
                          "point3=6&amp;roll=1\" width=\"240\" height=\"100\""),
              std::string::npos)
        << framed;
    EXPECT_NE(framed.find("title=\"骰子 3 5 6\""), std::string::npos);
    EXPECT_EQ(framed.substr(0, framed.find("<iframe")), "<font size =2 color = red>甲掷出骰子：</font>");
    // Two such lines give two frames. In the loop below, 8 is the length of "Dice.swf", so the
    // fourth case rebuilds the same line with Gift.swf in its place.
    EXPECT_EQ(PaneMovieFrames(line + line, dir), framed + framed);

    // values a die cannot show, another movie, another folder: the element stays, inert
    for (const std::string &other :
         {DiceLine("甲", dir, 0, 5, 6), DiceLine("甲", dir, 3, 5, 7), DiceLine("甲", "/elsewhere/", 1, 2, 3),
          line.substr(0, line.find("Dice.swf")) + "Gift.swf" + line.substr(line.find("Dice.swf") + 8)})
        EXPECT_EQ(PaneMovieFrames(other, dir), other);
    EXPECT_EQ(PaneMovieFrames("<b>x</b>", dir), "<b>x</b>");

    // The four keys must come in this order with nothing after them. roll=0 and roll=1 pass but
    // roll=2 does not, and a leading zero is accepted while a minus sign is not.
    const std::pair<const char *, bool> queries[] = {
        {"point=1&point2=2&point3=6&roll=0", true},   {"point=1&point2=2&point3=6&roll=2", false},
        {"point=1&point2=2&point3=6", false},         {"point=1&point3=2&point2=6&roll=1", false},
        {"point=01&point2=2&point3=6&roll=1", true},  {"point=1&point2=2&point3=6&roll=1&x=1", false},
        {"point=-1&point2=2&point3=6&roll=1", false}, {"", false}};
    for (const auto &[query, valid] : queries) {
        const auto t = ParseDiceQuery(query);
        EXPECT_EQ(t.has_value(), valid) << query;
    }
    // DiceQuery writes the parsed values back in the same key order, so this query round-trips
    // unchanged.
    EXPECT_EQ(DiceQuery(*ParseDiceQuery("point=4&point2=2&point3=6&roll=1")),
              "point=4&point2=2&point3=6&roll=1");
}

// 1000 itself is sent, although the tip asks for more than 1000. 999 and -5000 show the tip, while
// empty text, text that is not a number, or text with trailing letters is refused without it.
// 123456789012 exceeds 32 bits and still goes out whole, with the spaces around it ignored.
TEST_F(RoomGamesTest, ExchangeChecksAndBody) {
    const struct {
        const char *text;
        bool sent;
        int64_t points;
        bool tip;
    } cases[] = {
        {"1000", true, 1000, false}, {" 123456789012 ", true, 123456789012, false},
        {"999", false, 0, true},     {"-5000", false, 0, true},
        {"abc", false, 0, false},    {"", false, 0, false},
        {"12x", false, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        sent_.bodies.clear();
        EXPECT_EQ(games_->ExchangePoints(c.text), c.sent);
        const std::string shown = Shown();
        EXPECT_EQ(shown.find("<font color=red>【提示】：兑换失败！请输入大于1000的数！</font>") !=
                      std::string::npos,
                  c.tip);
        if (!c.sent) {
            EXPECT_TRUE(sent_.bodies.empty());
            continue;
        }
        ASSERT_EQ(sent_.bodies.size(), 1u);
        const auto &b = sent_.bodies[0];
        ASSERT_EQ(b.size(), 20u);
        // The body is type 30, the user id, the uint32 7 at offset 8, then the points as an int64
        // at offset 12, 20 bytes in all.
        EXPECT_EQ(Field<uint32_t>(b, 0), 30u);
        EXPECT_EQ(Field<uint32_t>(b, 4), 10002u);
        EXPECT_EQ(Field<uint32_t>(b, 8), 7u);
        EXPECT_EQ(Field<int64_t>(b, 12), c.points);
    }
    Enter(0);  // guests have nothing to exchange
    EXPECT_FALSE(games_->ExchangePoints("5000"));
    EXPECT_TRUE(sent_.bodies.empty());
}

TEST_F(RoomGamesTest, ExchangeAnswerTextsAndBalances) {
    // The reply holds the points spent, the coins gained, the new coin and point balances, and a
    // result. Both balances are stored whether the result is 1 or 0, as the failure case's 4000
    // and 100 show.
    Deliver(room::Encode(room::ExchangeReply{3000, 30, 5030, 12000000000, 1}));
    EXPECT_THAT(Shown(),
                HasSubstr("【提示】：3000 积分兑换了 30 金币，您现金币为5030, 积分为12000000000 。"));
    EXPECT_EQ(session_->Balances(), std::make_pair(int64_t(5030), int64_t(12000000000)));
    Deliver(room::Encode(room::ExchangeReply{0, 0, 4000, 100, 0}));
    EXPECT_THAT(Shown(), HasSubstr("【提示】：积分兑换金币失败！"));
    EXPECT_EQ(session_->Balances(), std::make_pair(int64_t(4000), int64_t(100)));
}

// Each body starts with its type and the user id 10002, stored as bytes 0x12 0x27 low byte first.
// A start (82) adds the game id, a query (81) adds nothing, and a buy (83) adds the count.
// "4294967297" is 2^32 + 1, so its low 32 bits are 1.
TEST_F(RoomGamesTest, GameRequestBodies) {
    EXPECT_TRUE(games_->StartGame(102));
    EXPECT_TRUE(games_->QueryGamePoints());
    EXPECT_TRUE(games_->BuyGamePoints("4294967297"));  // the low 32 bits
    EXPECT_TRUE(games_->BuyGamePoints("0"));
    EXPECT_FALSE(games_->BuyGamePoints("x"));
    EXPECT_FALSE(games_->BuyGamePoints("-1"));
    // Neither refused input is sent, and at least one of them shows this tip.
    EXPECT_THAT(Shown(), HasSubstr("<font color=red>【提示】：兑换失败！请输入大于0的数！</font>"));
    using B = std::vector<uint8_t>;
    EXPECT_THAT(sent_.bodies,
                ElementsAre(B{82, 0, 0, 0, 0x12, 0x27, 0, 0, 102, 0, 0, 0}, B{81, 0, 0, 0, 0x12, 0x27, 0, 0},
                            B{83, 0, 0, 0, 0x12, 0x27, 0, 0, 1, 0, 0, 0},
                            B{83, 0, 0, 0, 0x12, 0x27, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RoomGamesTest, GamePointAnswers) {
    // Replies naming another member are ignored; this user's reply sets game points to 9 and coins
    // to 4800.
    Deliver(room::Encode(room::GamePointsReply{10003, 50, 1}));  // another member's: ignored
    Deliver(room::Encode(room::GamePointsReply{10002, 9, 4800}));
    EXPECT_EQ(games_->GamePoints(), 9u);
    EXPECT_EQ(session_->Balances().first, 4800);

    // A purchase reply gives the points bought, the new game point total, the new coins and a
    // result, and only a success stores them. The failed one still quotes 14 in its text, yet
    // OnGamePoints fires just twice, for 9 and 14.
    Deliver(room::Encode(room::GamePointsBought{10002, 5, 14, 4300, 1}));
    EXPECT_THAT(Shown(), HasSubstr("【提示】：您兑换了 5 游戏点，您现的游戏点数为14"));
    EXPECT_EQ(games_->GamePoints(), 14u);
    EXPECT_EQ(session_->Balances().first, 4300);
    Deliver(room::Encode(room::GamePointsBought{10002, 5, 14, 1, 0}));
    EXPECT_THAT(Shown(), HasSubstr("【提示】：金币兑换游戏点数失败！您现的游戏点数为14"));
    EXPECT_EQ(session_->Balances().first, 4300);  // a failure stores nothing
    EXPECT_THAT(game_points_, ElementsAre(9u, 14u));

    // Start replies reach OnStartAnswer as (result, value) in arrival order, the reverse of the
    // reply's field order.
    Deliver(room::Encode(room::GameStartReply{77, 1}));
    Deliver(room::Encode(room::GameStartReply{78, 0}));
    EXPECT_THAT(starts_,
                ElementsAre(std::pair<uint8_t, uint32_t>{1, 77}, std::pair<uint8_t, uint32_t>{0, 78}));

    // A reward naming another member shows nothing; only this user's reward shows the gift tip.
    Deliver(room::Encode(room::PresenceReward{10003}));
    EXPECT_EQ(Shown(), "");
    Deliver(room::Encode(room::PresenceReward{10002}));
    EXPECT_THAT(Shown(),
                HasSubstr("<font color=red>【系统提示】：您在房间时间达到1小时，系统赠给您1个游戏点数，"
                          "快去游戏里试试手气吧，有机会获得幸运大奖哦！</font>"));
}

// Command matches names exactly and case-sensitively. GameStart calls OnStart with user and game
// when GamePoints is at least 1, and OnTooFewPoints at 0. GameOver calls OnOver at any count,
// other names do nothing, and the second argument plays no part here.
TEST(GameBridge, FlashCommandsBecomeRequests) {
    std::vector<std::string> log;
    TGameBridge b;
    b.UserId = 10002;
    b.GameId = 102;
    b.OnStart = [&](uint32_t u, uint32_t g) {
        log.push_back("82:" + std::to_string(u) + "," + std::to_string(g));
    };
    b.OnOver = [&](uint32_t u) { log.push_back("81:" + std::to_string(u)); };
    b.OnTooFewPoints = [&] { log.push_back("link"); };
    b.OnInvoke = [&](const std::string &xml) { log.push_back(xml); };
    const struct {
        uint32_t points;
        const char *command;
        const char *want;  // nullptr: nothing
    } cases[] = {
        {1, "GameStart", "82:10002,102"}, {0, "GameStart", "link"},  {0, "GameOver", "81:10002"},
        {3, "GameOver", "81:10002"},      {3, "gamestart", nullptr}, {3, "Quit", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        log.clear();
        b.GamePoints = c.points;
        b.Command(c.command, "ignored");
        EXPECT_EQ(log, c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{});
    }

    log.clear();
    b.GamePoints = 2;
    // A start answer of 1 spends one game point (2 to 1) and sends CanExcute YES with the value
    // through OnInvoke. An answer of 0 spends nothing and calls OnTooFewPoints instead.
    b.StartAnswer(1, 4242);
    b.StartAnswer(0, 1);
    EXPECT_EQ(b.GamePoints, 1u);
    EXPECT_THAT(log, ElementsAre("<invoke name=\"CanExcute\" returntype=\"integer\"><arguments><string>YES"
                                 "</string><string>4242</string></arguments></invoke>",
                                 "link"));
    // Called directly, answer 2 gives NO together with the value 7.
    EXPECT_EQ(CanExcuteInvoke(2, 7),
              "<invoke name=\"CanExcute\" returntype=\"integer\"><arguments><string>NO"
              "</string><string>7</string></arguments></invoke>");
}

TEST(RoomGameTexts, CaptionsHintsAndNumbers) {
    // Both captions keep three characters, so the second drops 主 whole rather than cutting it.
    EXPECT_EQ(GameCaption("斗地主大赛"), "斗地主");
    EXPECT_EQ(GameCaption("a斗地主"), "a斗地");  // never half a character
    // Game 1 gets the exchange hint; any other id gets its name followed by the double-click
    // prompt.
    EXPECT_EQ(GameHint(TGame{1, "游戏兑点"}), "游戏兑点，您可用金币换取游戏点数");
    EXPECT_EQ(GameHint(TGame{102, "赛马"}), "赛马 双击进入游戏！");
    // ParseInt64 allows one sign and surrounding spaces and takes INT64_MIN exactly. It refuses
    // one past INT64_MAX, a double sign and an inner space.
    EXPECT_EQ(ParseInt64("+12"), 12);
    EXPECT_EQ(ParseInt64(" -9223372036854775808 "), INT64_MIN);
    EXPECT_FALSE(ParseInt64("9223372036854775808"));
    EXPECT_FALSE(ParseInt64("+-1"));
    EXPECT_FALSE(ParseInt64("1 2"));
}

}  // namespace
}  // namespace zv
