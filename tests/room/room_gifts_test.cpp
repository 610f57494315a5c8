// Gifts in the room: the counting-up lines, the give checks and request, the room's answers and notices
// as lines and balances, the log behind the viewer, and the fireworks player's description file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "client/room/RoomGifts.h"
#include "platform/Files.h"
#include "platform/Timers.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/room/RoomTestSupport.h"
#include "tests/support/ScopedTempDir.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> Lines(THtmlQueue &q, int passes) {
    std::vector<std::string> out;
    for (int i = 0; i < passes; ++i)
        for (const auto &s : q.TakePass())
            if (s.Action == TPaneStep::Write) out.push_back(s.Html);
    return out;
}

// the running number of a counter line
std::string Running(const std::string &line) {
    // Expects a line holding the marker "<strong> " (nine characters) and returns the text from
    // just after it up to the next '<'. For example, "<strong> 8</strong>" gives "8".
    const size_t at = line.find("<strong> ") + 9;
    return line.substr(at, line.find('<', at) - at);
}

// Sender 甲 gives 3 towards a total of 10, so its counter runs 8, 9, 10 (10 − 3 + 1 = 8). Sender
// 乙's single gift fits between 8 and 9. Five passes yield four lines because the fifth finds the
// queue empty.
TEST(GiftCounter, LinesClimbToTheTotalTakingTurns) {
    THtmlQueue q;
    TGiveInfo a;
    a.SenderID = 1;
    a.ReceiverID = 2;
    a.Quantity = 3;
    a.Total = 10;
    a.SenderName = "甲";
    // Copying a keeps the receiver (2) and unit fields, so only sender, quantity, total and name
    // differ between the two counters.
    TGiveInfo b = a;
    b.SenderID = 5;
    b.Quantity = 1;
    b.Total = 1;
    b.SenderName = "乙";
    q.QueueGift(a);
    q.QueueGift(b);
    const auto lines = Lines(q, 5);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Running(lines[0]), "8");
    // With a quantity of 1 there is nothing to count up, so 乙 gets its single line.
    EXPECT_THAT(lines[1], HasSubstr("乙 送给"));
    EXPECT_EQ(Running(lines[2]), "9");
    EXPECT_EQ(Running(lines[3]), "10");
    // Once every counter has written its last number, the queue holds nothing.
    EXPECT_EQ(q.GiftsQueued(), 0u);

    // suppressed lines still count; a member who leaves gets at most two more
    a.Quantity = 50;
    // The counter restarts at 1 and must climb to 50.
    a.Total = 50;
    q.QueueGift(a);
    q.SetGiftLinesOff(true);
    // These two passes use up counts even though no line is written.
    EXPECT_TRUE(Lines(q, 2).empty());
    q.SetGiftLinesOff(false);
    // Member 2 is the receiver of a's counter. After leaving, the counter is cut short rather than
    // run through to 50.
    q.MemberLeft(2);
    const auto last = Lines(q, 5);
    ASSERT_EQ(last.size(), 2u);
    // Only two lines come out, and the second already shows the total 50, so the counter jumps to
    // its end instead of climbing one by one.
    EXPECT_EQ(Running(last[1]), "50");
}

TEST(GiftTexts, CaptionsHintsAndQuantities) {
    EXPECT_EQ(GiftCaption("花"), "花") << "2 bytes: whole";
    // A four-character name is shortened to its first three characters.
    EXPECT_EQ(GiftCaption("玫瑰花束"), "玫瑰花") << "4 or more bytes: the first 6";
    TGift g;
    g.GiftName = "鸡蛋";
    // A negative price is shown as its absolute value (50), while the receiver's share keeps the
    // sign: −50 × 80 / 100 = −40.
    g.GiftPrice = -50;
    g.ExchangePercent = 80;
    EXPECT_EQ(GiftHint(g), "鸡蛋(50金币)\r对方可得:-40积分");
    g.GroupID = 6;
    // Group 6 adds a bonus-chance sentence to the hint; the same group holds the lucky gift used
    // by the bonus test below.
    EXPECT_THAT(GiftHint(g), HasSubstr("送出后有机会获得最高500倍奖金"));
    // Zero, negatives, non-digits, empty text and a value beyond the 32-bit range are all refused.
    for (const char *bad : {"0", "-5", "abc", "", "99999999999"}) EXPECT_FALSE(ParseQuantity(bad)) << bad;
    // Spaces around the number are trimmed before parsing.
    EXPECT_EQ(ParseQuantity(" 520 "), 520);
}

class RoomGiftsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers a catalogue entry under its own id. Every gift here uses the unit "朵", which
        // the shown lines below quote.
        auto add = [&](int32_t id, const char *name, int32_t price, int32_t group, bool notick = false) {
            auto g = std::make_unique<TGift>();
            g->GiftID = id;
            g->GiftName = name;
            g->GiftUnit = "朵";
            g->GiftPrice = price;
            g->GroupID = group;
            g->Notick = notick;
            catalogue_.Add(uint32_t(id), std::move(g));
        };
        // The prices matter downstream: the rose at 100 gives the sent total of 300, 金币 at 1000
        // gives 2000 gold, and 幸运星 at 10 gives the bonus amounts 100 and 30.
        add(101, "玫瑰", 100, 1);
        add(201, "金币", 1000, 4, true);
        add(601, "幸运星", 10, 6);
        Enter(6);
    }
    // Starts a fresh session as a user of the given type. gifts_ and chat_ are built on references
    // to the session and to each other, so they are destroyed, dependents first, before session_
    // is replaced.
    void Enter(uint8_t type, uint8_t status = 0) {
        gifts_.reset();
        chat_.reset();
        session_ = std::make_unique<TRoomSession>(sent_, timers_, nullptr, nullptr);
        chat_ = std::make_unique<TRoomChat>(*session_, out_, "/zv/");
        gifts_ =
            std::make_unique<TRoomGifts>(*session_, *chat_, out_, catalogue_, TFireworksPrices{}, "/zv/");
        TRoomLoginParam p = testing::TestLogin(type);
        // The third flag is true only for online status 3, which the give test uses for a hidden
        // sender.
        session_->OpenRoom(false, false, status == 3, p);
        room::EnterReply r = testing::TestEntry(type);
        // A 3000 ms gift interval drives the held-back cases in the give test.
        r.Room.GiftIntervalMs = 3000;
        r.User.State.OnlineStatus = status;
        Deliver(room::Encode(r));
        // Member 10003 (type 6, "阿强") is the receiver and sender used throughout. Gifts to anyone
        // not entered are refused.
        room::UserRecord other;
        other.UserId = 10003;
        other.UserType = 6;
        other.NickName = "阿强";
        Deliver(room::Encode(room::UserEntered{other}));
        // Drops the entry's requests and pane output so each test sees only what it causes.
        sent_.bodies.clear();
        out_.TakePass();
    }
    void Deliver(const std::vector<uint8_t> &body) { testing::DeliverTo(*session_, body); }
    std::string Shown() { return testing::ShownIn(out_); }
    // Decodes only the send-gift requests, but clears every recorded body, so unrelated requests
    // do not pile up between checks.
    std::vector<room::SendGift> Gifts() {
        std::vector<room::SendGift> out;
        for (const auto &b : sent_.bodies)
            if (b[0] == msg::kSendGift) out.push_back(*room::Decode<room::SendGift>(b));
        sent_.bodies.clear();
        return out;
    }

    THashList<TGift> catalogue_;
    test::SentBodies sent_;
    ManualTimers timers_;
    THtmlQueue out_;
    std::unique_ptr<TRoomSession> session_;
    std::unique_ptr<TRoomChat> chat_;
    std::unique_ptr<TRoomGifts> gifts_;
};

TEST_F(RoomGiftsTest, TheGiveChecksAndTheRequest) {
    using C = TRoomGifts::TClick;
    // Each entry is (gift id, receiver id, quantity text) paired with the tip it must show. The
    // cases cover a missing receiver, a missing gift, a bad quantity and an id absent from the
    // catalogue.
    const std::pair<std::tuple<int32_t, uint32_t, const char *>, const char *> refused[] = {
        {{101, 0, "1"}, "请先选择赠与的用户"},           {{0, 10003, "1"}, "请选择礼物！"},
        {{101, 10003, "0"}, "请选择或输入正确的数量"},   {{101, 10003, "-5"}, "请选择或输入正确的数量"},
        {{101, 10003, "abc"}, "请选择或输入正确的数量"}, {{999, 10003, "1"}, "赠送失败，原因：物品不存在"},
    };
    for (const auto &[click, tip] : refused) {
        const auto &[gift, to, count] = click;
        EXPECT_EQ(gifts_->ClickGift(gift, to, count, 1000), C::Refused) << tip;
        EXPECT_THAT(Shown(), HasSubstr(tip));
    }
    EXPECT_TRUE(Gifts().empty());
    // Ids 1000 and 413 are not in the catalogue, yet they open dialogs instead of being refused
    // like 999. They are therefore checked before the catalogue lookup.
    EXPECT_EQ(gifts_->ClickGift(1000, 10003, "1", 1000), C::BatchDialog);
    EXPECT_EQ(gifts_->ClickGift(413, 10003, "1", 1000), C::FireworksDialog);

    // The request carries the logged-in user (10002), the entry id 7 from the test entry, and the
    // gift's catalogue group (1).
    EXPECT_EQ(gifts_->ClickGift(101, 10003, "2", 10000), C::Sent);
    auto sent = Gifts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].UserId, 10002u);
    EXPECT_EQ(sent[0].EntryId, 7u);
    EXPECT_EQ(sent[0].ReceiverId, 10003u);
    EXPECT_EQ(sent[0].GroupId, 1);
    EXPECT_EQ(sent[0].GiftId, 101u);
    EXPECT_EQ(sent[0].Quantity, 2u);
    EXPECT_EQ(sent[0].Anonymous, 0);
    // within the room's gift interval: more than one is held back, one never
    EXPECT_EQ(gifts_->ClickGift(101, 10003, "2", 12000), C::Refused);
    EXPECT_THAT(Shown(), HasSubstr("间隔时间未到，请稍候……"));
    EXPECT_EQ(gifts_->ClickGift(101, 10003, "1", 12000), C::Sent);
    // At 15000 ms at least 3000 ms have passed since both earlier sends, so a larger quantity goes
    // through again.
    EXPECT_EQ(gifts_->ClickGift(101, 10003, "2", 15000), C::Sent);
    EXPECT_EQ(Gifts().size(), 2u);
    EXPECT_FALSE(gifts_->ClickGift(101, 10009, "1", 20000) == C::Sent) << "a member who is not here";
    // The message is cut by size without splitting a character: the expected text keeps all thirty
    // x's and five of the eight characters.
    EXPECT_TRUE(gifts_->Give(10003, 101, 1, std::string(30, 'x') + "一二三四五六七八", 5, 30000));
    EXPECT_EQ(Gifts()[0].Message, std::string(30, 'x') + "一二三四五") << "40 bytes, whole characters";

    Enter(0);
    // Type 0 is the guest type here and cannot give.
    EXPECT_EQ(gifts_->ClickGift(101, 10003, "1", 1000), C::Refused);
    EXPECT_THAT(Shown(), HasSubstr("游客不能赠送礼品"));
    Enter(6, 3);
    gifts_->ClickGift(101, 10003, "1", 1000);
    // Status 3 opened the room hidden, so the request is flagged anonymous.
    EXPECT_EQ(Gifts()[0].Anonymous, 1) << "a hidden sender gives anonymously";
}

TEST_F(RoomGiftsTest, AnswersAndNoticesBecomeLinesBalancesAndTheLog) {
    int sent = 0;
    gifts_->OnGiftSent = [&] { ++sent; };
    // The reply fields are sender, receiver, gift, quantity, the two balances and the result. Only
    // a done result shows the gift line and fires OnGiftSent.
    Deliver(room::Encode(room::GiftReply{10002, 10003, 101, 3, 700, 20, room::kGiftDone}));
    EXPECT_THAT(Shown(), HasSubstr("【玫瑰】数量3朵"));
    // The session takes both balances straight from the reply.
    EXPECT_EQ(session_->Balances(), (std::pair<int64_t, int64_t>{700, 20}));
    EXPECT_EQ(sent, 1);
    // The failed replies show their tips and, as the log size of 3 below shows, leave no log
    // entry.
    Deliver(room::Encode(room::GiftReply{10002, 10003, 101, 3, 5, 20, room::kGiftTooFewCoins}));
    EXPECT_THAT(Shown(), HasSubstr("赠送礼物失败，您的金币不足"));
    Deliver(room::Encode(room::GiftReply{10002, 10003, 101, 3, 5, 20, room::kGiftMissing}));
    EXPECT_THAT(Shown(), HasSubstr("对方不在线，赠送物品失败"));

    // Gift 201 is 金币. The receipt line carries a thank link and sets the balances from the notice.
    Deliver(room::Encode(room::GiftReceived{10003, 201, 2, 900, 40, 0}));
    std::string shown = Shown();
    EXPECT_THAT(shown, HasSubstr("</font>送给你 2 朵金币"));
    EXPECT_THAT(shown, HasSubstr(">感谢</a>"));
    EXPECT_EQ(session_->Balances(), (std::pair<int64_t, int64_t>{900, 40}));
    // The last field marks the receipt anonymous, so the sender shows as 神秘人.
    Deliver(room::Encode(room::GiftReceived{10003, 101, 1, 900, 45, 1}));
    EXPECT_THAT(Shown(), HasSubstr("神秘人 </font>送给你 1  朵玫瑰"));
    const auto log = gifts_->Log();
    // The log holds one successful send (direction 1) and two receipts (direction 2), in arrival
    // order.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Direction, 1);
    EXPECT_EQ(log[1].Direction, 2);
    EXPECT_TRUE(log[2].Anonymous);
    // Tallies sum quantities per gift id: 3 roses sent and 1 rose received.
    EXPECT_EQ(gifts_->Tallies().at(101).SentCount, 3u);
    EXPECT_EQ(gifts_->Tallies().at(101).RecvCount, 1u);

    // the viewer's rows and footer
    const auto received = ViewerRows(log, catalogue_, 2, TViewerFind::All, "");
    ASSERT_TRUE(received);
    ASSERT_EQ(received->size(), 2u);
    EXPECT_EQ((*received)[0].Gold, "2000.000000") << "金币 pays in gold";
    EXPECT_EQ((*received)[1].Id, "神秘人");
    // Both receipts came from 阿强, but the anonymous row stores no name, so a search on "阿" finds
    // only one.
    EXPECT_EQ(ViewerRows(log, catalogue_, 2, TViewerFind::Name, "阿")->size(), 1u)
        << "anonymous keeps no name";
    // A user-id search with non-numeric text returns no result at all, not an empty list.
    EXPECT_FALSE(ViewerRows(log, catalogue_, 1, TViewerFind::UserId, "x1"));
    // SentGold is 3 roses × 100 = 300. Received gold comes only from the 金币 row (2000), while the
    // one received rose, priced 100, counts as 100 points.
    const TViewerTotals t = ViewerTotals(log, catalogue_);
    EXPECT_EQ(t.SentGold, 300);
    EXPECT_DOUBLE_EQ(t.ReceivedGold, 2000);
    EXPECT_DOUBLE_EQ(t.ReceivedPoints, 100);
}

TEST(GiftAmounts, TotalsAreWrittenAsAPersonReadsThem) {
    // Whole values print without decimals and others keep at most two, with trailing zeros dropped
    // (1/3 gives 0.33, 2000.004 gives 2000). A tiny negative prints as "0", and large values keep
    // their cents.
    const std::pair<double, const char *> cases[] = {{0, "0"},
                                                     {200, "200"},
                                                     {12.5, "12.5"},
                                                     {1.0 / 3, "0.33"},
                                                     {2000.004, "2000"},
                                                     {-0.001, "0"},
                                                     {123456789012.25, "123456789012.25"}};
    for (const auto &[v, text] : cases) EXPECT_EQ(AmountText(v), text) << v;
}

TEST_F(RoomGiftsTest, RoomNoticesQueueCountersAndBonusLines) {
    // The fields are sender, receiver, anonymous flag, gift, quantity and total. A visible notice
    // both queues a counter and shows a line addressed to the user.
    Deliver(room::Encode(room::GiftGiven{10003, 10002, 0, 101, 2, 2}));
    EXPECT_EQ(out_.GiftsQueued(), 1u);
    std::string shown = Shown();
    EXPECT_THAT(shown, HasSubstr("送给 您 2朵"));
    // The first filter switch turns gift messages off. The notice then becomes the short
    // anonymous-style line seen below.
    gifts_->SetFilters({true, false, false, false});
    Deliver(room::Encode(room::GiftGiven{10003, 10002, 1, 101, 2, 4}));
    EXPECT_THAT(Shown(), HasSubstr("神秘人 送给您【玫瑰】数量2朵"))
        << "the short line when gift messages are off";
    Deliver(room::Encode(room::GiftGiven{10009, 10002, 0, 101, 1, 1}));
    // The count of 2 shows that the absent sender's notice added no counter.
    EXPECT_EQ(out_.GiftsQueued(), 2u) << "a sender who is not here: nothing";

    room::LuckyBonus bonus;
    bonus.SenderId = 10003;
    bonus.GiftId = 601;
    // The empty entry between the commas is skipped. Each multiplier is paid on the gift's price
    // of 10: 10 × 10 = 100 and 3 × 10 = 30.
    bonus.Multipliers = "10,,3";
    Deliver(room::Encode(bonus));
    shown = Shown();
    EXPECT_THAT(shown, HasSubstr("得到10倍奖金共100金币"));
    EXPECT_THAT(shown, HasSubstr("得到3倍奖金共30金币"));
    // The second filter switch hides the bonus lines.
    gifts_->SetFilters({false, true, false, false});
    Deliver(room::Encode(bonus));
    EXPECT_THAT(Shown(), Not(HasSubstr("倍奖金")));
}

TEST_F(RoomGiftsTest, TheGiftMessageSwitchTheCounterNoticeAndTheGiftHistory) {
    // "屏蔽礼物消息" tells the server and stops the counter lines
    for (const bool off : {true, false}) {
        // Each switch sends a request carrying the user's id and 1 for off or 0 for on.
        gifts_->SetNoGiftMessages(off);
        ASSERT_FALSE(sent_.bodies.empty());
        const auto q = room::Decode<room::GiftMessages>(sent_.bodies.back());
        ASSERT_TRUE(q) << off;
        EXPECT_EQ(q->Off, off ? 1 : 0);
        EXPECT_EQ(q->UserId, 10002u);
    }
    gifts_->SetNoGiftMessages(true);
    Deliver(room::Encode(room::GiftGiven{10003, 10002, 0, 101, 1, 1}));
    // While the switch is on, a gift notice produces no counter lines (the lines with " 共 ") over
    // three passes.
    EXPECT_THAT(Lines(out_, 3), Not(Contains(HasSubstr(" 共 "))));
    gifts_->SetNoGiftMessages(false);

    // notice 27 counts from its first number, once the member list is in
    const room::GiftCounter counter{10003, 10002, 101, 2, 10, 3, 0};
    Deliver(room::Encode(counter));
    // Before any member list has arrived, the notice is dropped rather than queued.
    EXPECT_EQ(out_.GiftsQueued(), 0u) << "before the member list";
    // Even an empty batch marks the member list as received.
    Deliver(room::Encode(room::MemberBatch{}));
    // Clears whatever the batch wrote so only the counter lines are read below.
    out_.TakePass();
    Deliver(room::Encode(counter));
    std::vector<std::string> running;
    for (const auto &line : Lines(out_, 3))
        if (line.find(" 共 ") != std::string::npos) running.push_back(Running(line));
    EXPECT_EQ(running, (std::vector<std::string>{"9", "10"}));

    // the history's answer shows as the broadcast does
    std::vector<uint32_t> banners;
    // A history answer reaches both the banner callback (with the gift id) and the pane's marquee
    // line, just as a broadcast does.
    gifts_->OnBanner = [&](uint32_t id) { banners.push_back(id); };
    room::GiftHistoryReply h;
    h.Current.SenderId = 10003;
    h.Current.SenderName = "阿强";
    h.Current.ReceiverId = 10002;
    h.Current.GiftId = 101;
    h.Current.Quantity = 1;
    Deliver(room::Encode(h));
    EXPECT_THAT(Shown(), HasSubstr("4:<marquee scrollamount=\"4\">"));
    EXPECT_EQ(banners, std::vector<uint32_t>{101});
}

TEST_F(RoomGiftsTest, TheBannerShowsEachEventOnceAndFireworksOnlyForTheAddressee) {
    std::vector<uint32_t> banners;
    gifts_->OnBanner = [&](uint32_t id) { banners.push_back(id); };
    room::GiftBroadcast b;
    b.Current.SenderId = 10003;
    b.Current.SenderName = "阿强";
    b.Current.ReceiverId = 10002;
    b.Current.ReceiverName = "<i>我</i>";
    b.Current.GiftId = 101;
    b.Current.Quantity = 2;
    // With Previous equal to Current, both parts of the broadcast describe one event. The entry
    // line must therefore appear once, not twice.
    b.Previous = b.Current;
    Deliver(room::Encode(b));
    std::string shown = Shown();
    EXPECT_THAT(shown, HasSubstr("4:<marquee scrollamount=\"4\">"));
    EXPECT_THAT(shown, HasSubstr("【提示】:</font></b>")) << "the entry line, once";
    EXPECT_THAT(shown, Not(HasSubstr("<i>我</i>"))) << "names arrive as text";
    // The same event delivered again is recognised and produces neither a line nor a banner
    // callback.
    Deliver(room::Encode(b));
    EXPECT_EQ(Shown(), "") << "the same banner again: nothing";
    EXPECT_EQ(banners, (std::vector<uint32_t>{101}));

    std::vector<uint8_t> blooms;
    gifts_->OnFireworksBloom = [&](uint8_t style) { blooms.push_back(style); };
    room::FireworksBloom f;
    f.BuyerId = 10003;
    f.BuyerName = "阿强";
    f.AddresseeId = 10004;
    f.RoomNumber = 1001;
    f.Style = 2;
    f.Share = 500;
    f.Coins = 9999;
    // The bloom is addressed to 10004, not the user, so nothing shows. The final blooms list also
    // shows the callback did not fire.
    Deliver(room::Encode(f));
    EXPECT_EQ(Shown(), "");
    f.AddresseeId = 10002;
    // For the user, the line names the room and the share, and the session balance is replaced by
    // Coins (9999), not increased by it.
    Deliver(room::Encode(f));
    EXPECT_THAT(Shown(), HasSubstr("为1001房间绽放一束生日烟花，恭喜您获得500金币"));
    EXPECT_EQ(session_->Balances().first, 9999);
    f.NotCredited = 1;
    f.Coins = 1;
    // When NotCredited is set, the congratulation is left out and Coins (1) is ignored, though the
    // bloom callback still fires.
    Deliver(room::Encode(f));
    EXPECT_THAT(Shown(), Not(HasSubstr("恭喜您获得")));
    EXPECT_EQ(session_->Balances().first, 9999) << "not credited: the balance stays";
    EXPECT_EQ(blooms, (std::vector<uint8_t>{2, 2}));

    // The request takes its room id (1001) and entry id (7) from the session, not from the call.
    EXPECT_TRUE(gifts_->BuyFireworks(1, 3, ""));
    const auto q = room::Decode<room::Fireworks>(sent_.bodies.back());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Type, 1);
    EXPECT_EQ(q->Style, 3);
    EXPECT_EQ(q->RoomId, 1001u);
    EXPECT_EQ(q->EntryId, 7u);
    EXPECT_EQ(q->Message, "");
    // The reply is for the user with result 5, which shows the too-few-coins tip.
    Deliver(room::Encode(room::FireworksReply{10002, 5, 1}));
    EXPECT_THAT(Shown(), HasSubstr("发送烟花失败，您的金币不足"));
}

TEST(FireworksDescription, TheCopyNamesTheProgramsFramesAndTheStyle) {
    test::ScopedTempDir dir("fireworks_copy");
    const std::string source = dir.File("Fireworks/Fireworks.xml");
    std::filesystem::create_directories(dir.File("Fireworks"));
    // The source has two frame lists: an extended animation with one frame, and a fireworks
    // animation whose frames are named with a leading "1-".
    std::ofstream(source)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Fireworks><ExtendAnimationResource><HK>/qr"
           "</HK><ImageCount>1</ImageCount><index1>ext-1.png</index1></ExtendAnimationResource>"
           "<FireworksAnimationResources><HK>/qq</HK><ImageCount>2</ImageCount><index1>1-1.png"
           "</index1><index2>1-2.png</index2></FireworksAnimationResources></Fireworks>\n";
    const std::string copy = dir.File("cache/Fireworks.xml");
    // The copy goes into a cache folder this test never creates, so the write has to create it.
    ASSERT_TRUE(WriteFireworksCopy(source, copy, 5));
    const auto text = ReadWholeFile(copy);
    ASSERT_TRUE(text);
    const std::string folder = dir.File("Fireworks/");
    // Each frame becomes a full path into the source's folder. The extended frame keeps its name,
    // while the fireworks frames take the style number 5 in place of the leading 1.
    EXPECT_THAT(*text, HasSubstr("<index1>" + folder + "ext-1.png</index1>"));
    EXPECT_THAT(*text, HasSubstr("<index1>" + folder + "5-1.png</index1>"));
    EXPECT_THAT(*text, HasSubstr("<index2>" + folder + "5-2.png</index2>"));
    // A source that does not exist makes the copy fail.
    EXPECT_FALSE(WriteFireworksCopy(dir.File("none.xml"), copy, 1));
}

}  // namespace
}  // namespace zv
