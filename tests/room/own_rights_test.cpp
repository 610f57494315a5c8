// The member's own rights follow the role the room gives it: a state notice for its own id that
// replaces its rights key makes a temporary manager of it (the menus and the bulletin gain the rights)
// and, when the role ends, a member again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/room/RoomAdmin.h"
#include "platform/Timers.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "tests/room/RoomTestSupport.h"
#include "tests/support/SentBodies.h"

namespace zv {
namespace {

using I = TAdminItem;

constexpr uint32_t kMe = testing::kTestMe, kOther = 10003;
constexpr uint8_t kVip = 3;

uint32_t Key(std::initializer_list<unsigned> bits) {
    uint32_t k = 0;
    for (unsigned b : bits) k = room::WithRight(k, b);
    return k;
}

// The keys the room server hands a VIP member and a VIP temporary manager.
const uint32_t kMemberKey = Key({room::kRightVipRoom, room::kRightVipFaces});
const uint32_t kTempManagerKey = kMemberKey | Key({room::kRightGroup1, room::kRightBulletin});

room::UserRecord User(uint32_t id, uint8_t type) {
    room::UserRecord u;
    u.UserId = id;
    u.UserType = type;
    u.NickName = "m" + std::to_string(id);
    return u;
}

struct Sent : test::SentBodies {
    std::vector<std::vector<uint8_t>> Take() { return std::exchange(bodies, {}); }
};

class OwnRightsTest : public ::testing::Test {
protected:
    OwnRightsTest() {
        session_.OpenRoom(false, false, false, testing::TestLogin(kVip));
        room::EnterReply r;
        r.UserId = kMe;
        r.EntryId = 7;
        r.Room.RoomId = testing::kTestRoom;
        r.User = User(kMe, kVip);
        r.User.RightsKey = kMemberKey;
        Deliver(room::Encode(r));
        Deliver(room::Encode(room::UserEntered{User(kOther, kVip)}));
        // VIPs may invite each other to the mic (action 6)
        Deliver(room::Encode(room::RightsReply{"3|3|0|" + std::to_string(Key({6})) + "\r\n"}));
        sent_.Take();
    }
    void Deliver(const std::vector<uint8_t> &body) { testing::DeliverTo(session_, body); }
    // A state notice for id; with a key, the marker that replaces the rights key goes with it.
    void State(uint32_t id, uint8_t role, std::optional<uint32_t> key) {
        room::StateBlock s;
        s.RoomRole = role;
        if (key) {
            s.NewRightsKey = *key;
            s.Marker = room::kReplaceRightsMarker;
        }
        Deliver(room::Encode(room::UserState{id, s}));
    }
    int Item(I item) {
        const TItemState s = MenuState(admin_.Context(kOther, true))[size_t(item)];
        return s.Visible ? (s.Enabled ? 2 : 1) : 0;
    }
    // Whether a bulletin is sent, or refused by the client.
    bool Bulletin() {
        chat_.SendRoomBulletin("通知", TChatFont{}, false, 0);
        return !sent_.Take().empty();
    }

    Sent sent_;
    ManualTimers timers_;
    THtmlQueue out_;
    TRoomSession session_{sent_, timers_, nullptr, nullptr};
    TRoomChat chat_{session_, out_, "/zv/"};
    TRoomAdmin admin_{session_, chat_, out_};
};

TEST_F(OwnRightsTest, ATemporaryManagersRightsComeAndGoWithTheRole) {
    struct Step {
        const char *what;
        uint32_t id;
        uint8_t role;
        std::optional<uint32_t> key;
        uint32_t my_key;
        int invite_mic;  // 0 hidden, 1 shown disabled, 2 shown enabled
        bool bulletin;
    } const steps[] = {
        {"a member", kMe, room::kRoleNone, kMemberKey, kMemberKey, 0, false},
        {"another member made a temporary manager", kOther, room::kRoleTempManager, kTempManagerKey,
         kMemberKey, 0, false},
        {"made a temporary manager", kMe, room::kRoleTempManager, kTempManagerKey, kTempManagerKey, 2, true},
        {"a later state notice without the marker", kMe, room::kRoleTempManager, std::nullopt,
         kTempManagerKey, 2, true},
        {"the role ended", kMe, room::kRoleNone, kMemberKey, kMemberKey, 0, false},
    };
    for (const auto &s : steps) {
        State(s.id, s.role, s.key);
        EXPECT_EQ(session_.Param().RightsKey, s.my_key) << s.what;
        EXPECT_EQ(Item(I::InviteMic), s.invite_mic) << s.what;
        EXPECT_EQ(Item(I::Separators), s.invite_mic ? 2 : 0) << s.what;
        EXPECT_EQ(Bulletin(), s.bulletin) << s.what;
        EXPECT_EQ(session_.Member(kMe)->User.RightsKey, s.my_key) << s.what;
    }
}

}  // namespace
}  // namespace zv
