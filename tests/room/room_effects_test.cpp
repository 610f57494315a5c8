// Paid effects and broadcasts in the room: magic emotions, seals, speaker messages and bulletins, their
// checks, requests, answers and lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/room/RoomEffects.h"
#include "platform/Timers.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/room/RoomTestSupport.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One magic emotion (id 7, price 500, with angle brackets in its content to test escaping) and one
// seal (101) sit in catalogues that outlive each Enter.
class RoomEffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto magic = std::make_unique<TMagicEmotion>();
        magic->index = 7;
        magic->Price = 500;
        magic->PStrName = "拥抱";
        magic->FContent = "给你一个<大>拥抱";
        emotions_.Add(7, std::move(magic));
        auto seal = std::make_unique<TSealItem>();
        seal->SealID = 101;
        seal->SealName = "大好人";
        seals_.Add(101, std::move(seal));
        Enter(3, 0);
    }
    // The effects hold the chat and the session, and the chat holds the session, so each holder is
    // destroyed before the object it holds is replaced.
    void Enter(uint8_t type, uint32_t key) {
        effects_.reset();
        chat_.reset();
        session_ = std::make_unique<TRoomSession>(sent_, timers_, nullptr, nullptr);
        chat_ = std::make_unique<TRoomChat>(*session_, out_, "/zv/");
        effects_ = std::make_unique<TRoomEffects>(*session_, *chat_, emotions_, seals_, "/zv/");
        // Records each animation started, so tests can tell a shown line apart from a played
        // animation.
        effects_->OnPlayMagic = [this](uint32_t id) { played_.push_back(id); };
        TRoomLoginParam p = testing::TestLogin(type);
        p.NickName = "我";
        session_->OpenRoom(false, false, false, p);
        room::EnterReply r = testing::TestEntry(type);
        // key is the user's rights key. Tests grant rights with room::WithRight.
        r.User.RightsKey = key;
        Deliver(room::Encode(r));
        // 10003 is group 6, 10004 is a guest of group 0, and 10005 is group 6 already wearing seal
        // 101.
        for (auto [id, t, seal] :
             {std::tuple{10003u, uint8_t(6), 0u}, {10004u, uint8_t(0), 0u}, {10005u, uint8_t(6), 101u}}) {
            room::UserRecord u;
            u.UserId = id;
            u.UserType = t;
            u.SealId = seal;
            u.NickName = "m" + std::to_string(id);
            Deliver(room::Encode(room::UserEntered{u}));
        }
        sent_.bodies.clear();
        out_.TakePass();
    }
    void Deliver(const std::vector<uint8_t> &body) { testing::DeliverTo(*session_, body); }
    std::string Shown() { return testing::ShownIn(out_); }

    THashList<TMagicEmotion> emotions_;
    THashList<TSealItem> seals_;
    test::SentBodies sent_;
    ManualTimers timers_;
    THtmlQueue out_;
    std::unique_ptr<TRoomSession> session_;
    std::unique_ptr<TRoomChat> chat_;
    std::unique_ptr<TRoomEffects> effects_;
    std::vector<uint32_t> played_;
};

// An unknown emotion 8, the user itself (10002) and an absent id 10009 are each refused with a tip
// before anything is sent.
TEST_F(RoomEffectsTest, MagicEmotionsCheckSendAndShow) {
    const std::pair<std::pair<uint32_t, uint32_t>, const char *> refused[] = {
        {{10003, 8}, "魔法表情不存在"},
        {{10002, 7}, "请先选择赠送的玩家"},
        {{10009, 7}, "请先选择赠送的玩家"}};
    for (const auto &[what, tip] : refused) {
        EXPECT_FALSE(effects_->SendMagicEmotion(what.first, what.second));
        EXPECT_THAT(Shown(), HasSubstr(tip));
    }
    ASSERT_TRUE(effects_->SendMagicEmotion(10003, 7));
    // The refusals sent nothing, so the request is the first body.
    const auto q = room::Decode<room::MagicEmotion>(sent_.bodies.at(0));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->EntryId, 7u);
    EXPECT_EQ(q->ReceiverId, 10003u);
    EXPECT_EQ(q->EmotionId, 7u);

    // The reply carries both balances, and the session keeps them even though the send failed.
    Deliver(room::Encode(room::MagicEmotionReply{12, 3, room::kGiftTooFewCoins}));
    EXPECT_THAT(Shown(), HasSubstr("您的金币不足，发送失败"));
    EXPECT_EQ(session_->Balances(), (std::pair<int64_t, int64_t>{12, 3}));

    // When 10003 sends to the user, the content is escaped, a Magic/7 replay link is shown and the
    // animation plays once.
    Deliver(room::Encode(room::MagicEmotionSent{10003, 10002, 7}));
    std::string shown = Shown();
    EXPECT_THAT(shown, HasSubstr("给你发送了一个魔法表情"));
    EXPECT_THAT(shown, HasSubstr("对你说：给你一个&lt;大&gt;拥抱"));
    EXPECT_THAT(shown, HasSubstr("Magic/7"));
    EXPECT_EQ(played_, (std::vector<uint32_t>{7}));
    // SetNoMagic stops the animation but keeps the line.
    effects_->SetNoMagic(true);
    Deliver(room::Encode(room::MagicEmotionSent{10003, 10002, 7}));
    EXPECT_THAT(Shown(), HasSubstr("播放")) << "the replay link stays";
    EXPECT_EQ(played_.size(), 1u) << "but no animation starts";
    Deliver(room::Encode(room::MagicEmotionSent{10003, 10005, 7}));
    EXPECT_THAT(Shown(), HasSubstr("1:")) << "another's emotion is a room line";

    // Guests and group 6 may not use magic emotions. Only group 6's tip carries an upgrade link
    // with the user id, where the ampersand is escaped as &amp;.
    for (uint8_t type : {0, 6}) {
        Enter(type, 0);
        EXPECT_FALSE(effects_->SendMagicEmotion(10003, 7));
        const std::string tip = Shown();
        EXPECT_THAT(tip, HasSubstr("您没有权限使用魔法表情"));
        EXPECT_EQ(tip.find("&amp;userId=") != std::string::npos, type != 0) << int(type);
    }
}

// Four refusals: an unknown seal, no target, a member already sealed and a guest target. None of
// them sends a body.
TEST_F(RoomEffectsTest, SealsOneAtATimeAndClearedForAPrice) {
    const std::pair<std::pair<uint32_t, int32_t>, const char *> refused[] = {
        {{10003, 999}, "印章不存在"},
        {{0, 101}, "请先选择赠送的玩家"},
        {{10005, 101}, "此人已经有印章，请先清除印章"},
        {{10004, 101}, "不能给游客盖印章"}};
    for (const auto &[what, tip] : refused) {
        EXPECT_FALSE(effects_->PutSeal(what.first, what.second));
        EXPECT_THAT(Shown(), HasSubstr(tip));
    }
    EXPECT_TRUE(sent_.bodies.empty());
    ASSERT_TRUE(effects_->PutSeal(10003, 101));
    const auto q = room::Decode<room::PutSeal>(sent_.bodies.at(0));
    // Put 1 stamps a seal, and Put 0 in the clear request removes one.
    EXPECT_EQ(q->Put, 1);
    EXPECT_EQ(q->SealId, 101u);

    // The question states the 10000-coin cost before ClearSeal is called.
    EXPECT_EQ(effects_->ClearSealQuestion(10005), "您选择清除m10005(10005)的印章，本次操作将花费您10000币！");
    ASSERT_TRUE(effects_->ClearSeal(10005));
    const auto clear = room::Decode<room::ClearSeal>(sent_.bodies.at(1));
    EXPECT_EQ(clear->Put, 0);
    EXPECT_EQ(clear->SealId, 101u) << "the member's own seal";
    // 10003 has no seal, so clearing it is refused locally.
    EXPECT_FALSE(effects_->ClearSeal(10003));
    EXPECT_THAT(Shown(), HasSubstr("清除失败，原因：印章不存在"));

    room::SealReply r;
    r.ReceiverId = 10005;
    r.SealId = 101;
    r.Coins = 40000;
    // The clear answer names the removed seal and sets the coin balance.
    Deliver(room::Encode(room::SealClearedReply{r}));
    EXPECT_THAT(Shown(), HasSubstr("的【大好人】印章"));
    EXPECT_EQ(session_->Balances().first, 40000);
    Deliver(room::Encode(room::SealPut{{10003, 10005, 101}}));
    EXPECT_THAT(Shown(), HasSubstr("鉴定"));
    Deliver(room::Encode(room::SealedMe{{10003, 10002, 101}}));
    EXPECT_THAT(Shown(), HasSubstr("【提示】：您被"));
    // Sender 10099 is not a member, so nothing is written.
    Deliver(room::Encode(room::SealPut{{10099, 10005, 101}}));
    EXPECT_EQ(Shown(), "") << "a stranger's seal is ignored";
    // As a guest, the user is refused with a tip of its own, distinct from the guest-target
    // refusal.
    Enter(0, 0);
    EXPECT_FALSE(effects_->PutSeal(10003, 101));
    EXPECT_THAT(Shown(), HasSubstr("游客不能盖印章"));
}

TEST_F(RoomEffectsTest, SpeakerAndBulletinsGoOutWithTheirKindsAndAnswers) {
    TChatFont font;
    font.Name = "黑体";
    font.Size = 12;
    // Markup is stripped before sending. Nothing is left of "<P></P>", so the call returns false.
    EXPECT_FALSE(chat_->SendSpeaker("<P></P>", font)) << "nothing left to send";
    ASSERT_TRUE(chat_->SendSpeaker("<P>大家好[1.gif]</P>", font));
    auto m = room::Decode<room::ChatMessage>(sent_.bodies.back());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Kind, room::kSpeaker);
    EXPECT_EQ(m->TargetId, 1u);
    // The text is "3&", the login nickname, '*', the font name, '|' and the stripped words.
    // OnChatLine reads kSpeaker lines in this same layout, and emotion tags stay in the text.
    EXPECT_EQ(m->Text, "3&我*黑体|大家好[1.gif]");

    const std::pair<uint8_t, const char *> answers[] = {{0, "小喇叭信息发布成功"},
                                                        {1, "您的金币不足"},
                                                        {2, "房间已经设定为禁止发送小喇叭"},
                                                        {3, "您被禁止发送小喇叭"}};
    // Speaker answers 0 to 3 each map to their own tip.
    for (const auto &[result, tip] : answers) {
        Deliver(room::Encode(room::ChatReply{room::kSpeaker, result, 900, 9}));
        EXPECT_THAT(Shown(), HasSubstr(tip)) << int(result);
    }
    Deliver(room::Encode(room::ChatReply{room::kChatLine, 1, 0, 0}));
    EXPECT_EQ(Shown(), "") << "only the speaker's answer is told";

    // Without the bulletin right the send is refused.
    EXPECT_FALSE(chat_->SendRoomBulletin("通知", font, false, 1000));
    EXPECT_THAT(Shown(), HasSubstr("您没有此权限"));
    // Both kRightGroup1 and kRightBulletin are granted on the rights key.
    Enter(3, room::WithRight(room::WithRight(0, room::kRightGroup1), room::kRightBulletin));
    ASSERT_TRUE(chat_->SendRoomBulletin("<P>今晚八点开唱</P>", font, false, 1000));
    m = room::Decode<room::ChatMessage>(sent_.bodies.back());
    EXPECT_EQ(m->Kind, room::kBulletin);
    // A bulletin has no speaker prefix: only the font, the bar and the stripped words.
    EXPECT_EQ(m->Text, "黑体|今晚八点开唱");
    // an announcement goes out as it is: the room server decides who may announce
    ASSERT_TRUE(chat_->SendRoomBulletin("系统", font, true, 2000));
    m = room::Decode<room::ChatMessage>(sent_.bodies.back());
    EXPECT_EQ(m->Kind, room::kAnnouncement);
    EXPECT_EQ(m->Text, "黑体|系统");
}

}  // namespace
}  // namespace zv
