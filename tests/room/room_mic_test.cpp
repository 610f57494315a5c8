// The user's own mic requests: the room's rules and refusals, and the order of requests when moving
// from one mic to another.
#include <gtest/gtest.h>

#include "client/room/RoomMic.h"
#include "platform/MessageQueue.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "tests/room/RoomTestSupport.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

// Lists the mic requests (with their wanted state) and the leave requests (as −1) in sending
// order, then clears every recorded body.
struct Sent : test::SentBodies {
    // (type, wanted state for 37)
    std::vector<std::pair<uint8_t, int>> Mic() {
        std::vector<std::pair<uint8_t, int>> out;
        for (const auto &b : bodies) {
            if (b[0] == msg::kMicRequest) out.push_back({b[0], room::Decode<room::MicRequest>(b)->Wanted});
            if (b[0] == msg::kLeaveMic) out.push_back({b[0], -1});
        }
        bodies.clear();
        return out;
    }
};

class RoomMicTest : public ::testing::Test {
protected:
    // The room is given a 10-second grab interval and, if `manual` is set, the manual mic-order
    // option. The entry reply is dispatched before TRoomMic is built, so the mic object starts
    // from the entered state.
    void Enter(uint8_t type, uint32_t rights, uint8_t mic_state = 0, bool manual = false) {
        session_ = std::make_unique<TRoomSession>(sent_, timers_, nullptr, nullptr);
        TRoomLoginParam p = testing::TestLogin(type);
        session_->OpenRoom(false, false, false, p);
        room::EnterReply r = testing::TestEntry(type);
        r.Room.MicGrabIntervalMs = 10000;
        if (manual) room::SetBit(r.Room.Options, room::kOptManualMicOrder);
        r.User.RightsKey = rights;
        r.User.State.MicState = mic_state;
        const auto body = room::Encode(r);
        session_->Dispatch(3, body[0], body.data(), body.size());
        mic_ = std::make_unique<TRoomMic>(*session_);
        // Counts local stops of publishing, which can happen before any room answer.
        mic_->OnStopPublishing = [this] { ++stops_; };
        sent_.bodies.clear();
    }
    Sent sent_;
    ManualTimers timers_;
    std::unique_ptr<TRoomSession> session_;
    std::unique_ptr<TRoomMic> mic_;
    int stops_ = 0;
};

TEST_F(RoomMicTest, ThePublicMicWaitsForTheGrabIntervalAndTheManualOrder) {
    Enter(3, 0);
    // An empty result means the request was sent with no refusal shown.
    EXPECT_EQ(mic_->SetMicState(1, 100000), "");
    EXPECT_EQ(sent_.Mic(), (std::vector<std::pair<uint8_t, int>>{{msg::kMicRequest, 1}}));
    // 2500 ms into the 10000 ms interval leaves 7500 ms, shown as 7 whole seconds.
    EXPECT_EQ(mic_->SetMicState(1, 102500), "您7秒后才能再次抢麦") << "the remaining whole seconds";
    EXPECT_TRUE(sent_.Mic().empty());
    // At exactly 10000 ms after the first request, the interval counts as over.
    EXPECT_EQ(mic_->SetMicState(1, 110000), "");

    Enter(3, 0, 0, true);
    // With the manual mic order set, a plain member may not grab the public mic.
    EXPECT_EQ(mic_->SetMicState(1, 100000), "房间当前设定为禁止抢麦");
    EXPECT_TRUE(sent_.Mic().empty());
    Enter(3, room::WithRight(0, room::kRightNoLimits), 0, true);
    EXPECT_EQ(mic_->SetMicState(1, 100000), "") << "rights bit 18 may ask all the same";
}

TEST_F(RoomMicTest, PrivateMicsNeedTheirRightAndMovingLeavesTheOldMicFirst) {
    Enter(3, 0);
    EXPECT_EQ(mic_->SetMicState(4, 1000), "您没有权限开启私麦");
    // The user now has the private-mic right and is already on the public mic (kMicPublic).
    Enter(3, room::WithRight(0, room::kRightPrivateMic), room::kMicPublic);
    EXPECT_EQ(mic_->SetMicState(5, 1000), "");
    // Moving from one mic to another sends the leave first and the new request second.
    EXPECT_EQ(sent_.Mic(),
              (std::vector<std::pair<uint8_t, int>>{{msg::kLeaveMic, -1}, {msg::kMicRequest, 5}}));
    EXPECT_EQ(stops_, 1) << "publishing stops before the room confirms";
    // Asking for state 0 only leaves.
    EXPECT_EQ(mic_->SetMicState(0, 2000), "");
    EXPECT_EQ(sent_.Mic(), (std::vector<std::pair<uint8_t, int>>{{msg::kLeaveMic, -1}}));

    session_->Close();
    // Once the session is closed, every request is refused with the not-logged-in text.
    EXPECT_EQ(mic_->SetMicState(1, 3000), "未登陆");
}

TEST_F(RoomMicTest, ManagersActOnlyWithTheRightsTableAndTheManualOrder) {
    // The manager is type 5, the manual order is on, and a second type-5 member is the target.
    Enter(5, 0, 0, true);
    room::UserRecord target;
    target.UserId = 10003;
    target.UserType = 5;
    const auto entered = room::Encode(room::UserEntered{target});
    session_->Dispatch(4, entered[0], entered.data(), entered.size());
    // Each row reads actor type | target type | 0 | rights word. Dispatching a new table replaces
    // the previous one.
    auto with_table = [&](const std::string &table) {
        const auto body = room::Encode(room::RightsReply{table});
        session_->Dispatch(3, body[0], body.data(), body.size());
        sent_.bodies.clear();
    };
    auto manages = [&] {
        std::vector<int> out;
        for (const auto &b : sent_.bodies)
            if (b[0] == msg::kManage) out.push_back(room::Decode<room::Manage>(b)->Action);
        sent_.bodies.clear();
        return out;
    };
    // A rights word of 0 gives no action, and Act refuses silently: no text, no request.
    with_table("5|5|0|0\r\n");
    EXPECT_EQ(mic_->Act(TRoomMic::TAction::Invite, 10003), "");
    EXPECT_TRUE(manages().empty()) << "no right: nothing goes out";
    // action 6 (mic order) for type 5 over type 5
    with_table("5|5|0|" + std::to_string(room::WithRight(0, 6)) + "\r\n");
    // The right for action 6 is present, but the manual order still blocks the invite, and the
    // refusal text says so.
    EXPECT_EQ(mic_->Act(TRoomMic::TAction::Invite, 10003), "房间当前设定为禁止抢麦,您没有权限执行此操作！");
    Enter(5, 0, 0, false);
    session_->Dispatch(4, entered[0], entered.data(), entered.size());
    with_table("5|5|0|" + std::to_string(room::WithRight(0, 6)) + "\r\n");
    // Without the manual order, the same right sends an add-to-mic-order request.
    EXPECT_EQ(mic_->Act(TRoomMic::TAction::Invite, 10003), "");
    EXPECT_EQ(manages(), (std::vector<int>{room::kAddToMicOrder}));
    EXPECT_EQ(mic_->Act(TRoomMic::TAction::Cancel, 10003), "");
    EXPECT_TRUE(manages().empty()) << "not in the order: nothing to cancel";
}

// The link report goes out every few seconds while publishing: unreliably, so a lost one is not sent
// again and the room need not answer it; an acclaim, the same request type, still asks for its answer.
TEST(RoomLinkReport, TravelsUnreliably) {
    struct Flags : ITransSender {
        // Records, for each request, its type and whether it was sent as reliable.
        std::vector<std::pair<uint8_t, uint8_t>> sent;  // type, reliable
        bool SendTo(uint32_t, uint16_t, uint8_t type, const void *, uint16_t, uint16_t, uint32_t, uint32_t,
                    uint32_t, uint8_t reliable) override {
            sent.push_back({type, reliable});
            return true;
        }
    } flags;
    ManualTimers timers;
    TRoomSession session(flags, timers, nullptr, nullptr);
    session.OpenRoom(false, false, false, testing::TestLogin(3));
    testing::DeliverTo(session, room::Encode(testing::TestEntry(3)));
    flags.sent.clear();
    EXPECT_TRUE(session.SendLinkReport());
    EXPECT_TRUE(session.SendAcclaim(2, 10003));
    // The first pair is the link report (not reliable), the second the acclaim (reliable).
    EXPECT_EQ(flags.sent, (std::vector<std::pair<uint8_t, uint8_t>>{{msg::kAcclaim, 0}, {msg::kAcclaim, 1}}));
}

}  // namespace
}  // namespace zv
