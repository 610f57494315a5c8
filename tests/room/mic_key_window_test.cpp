// The room window hands a running publisher the fresh key of a grant the room renews, without
// starting it over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "client/media/SendForm.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/MicSlots.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

// Reports success for every packet and does nothing else, so whatever the form sends goes nowhere
// and never fails.
struct Quiet : ITransSender {
    bool SendTo(uint32_t, uint16_t, uint8_t, const void *, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t,
                uint8_t) override {
        return true;
    }
};

class MicKeyWindowTest : public ::testing::Test {
protected:
    // The closer is started before the form opens the room, so a dialog raised while opening or
    // publishing is closed on a later timer tick. The enter reply is delivered last, so each test
    // starts inside the room as user 10002 with entry 77.
    void SetUp() override {
        // a machine without a camera answers the start with a dialog; it is not what is tested here
        connect_ = QObject::connect(&closer_, &QTimer::timeout, [] {
            // Each 10 ms tick closes the active modal widget; with none open, the tick does
            // nothing.
            if (QWidget *w = QApplication::activeModalWidget()) w->close();
        });
        closer_.start(10);
        form_ = std::make_unique<TFormBigRoom>(queue_, sender_, timers_, nullptr, nullptr);
        // Both hooks become no-ops, so a failure or a notice never opens a box that waits for a
        // click.
        form_->ShowFailure = form_->ShowNotice = [](const QString &, const QString &) {};
        form_->SettingDir = settings_.path().string();
        TRoomLoginParam p;
        p.UserId = 10002;
        p.RoomId = 1001;
        p.ServerAddr = 0x0100007f;
        p.ServerPort = 8201;
        form_->OpenRoom(p);
        room::EnterReply r;
        r.UserId = 10002;
        r.EntryId = 77;
        r.ServerTicket = 0x5a5a1234;
        r.Room.RoomId = 1001;
        r.Room.VideoChannels = 2;
        r.User.UserId = 10002;
        r.User.UserType = 3;
        r.User.NickName = "小雨";
        Deliver(room::Encode(r));
    }
    void TearDown() override {
        form_.reset();
        QObject::disconnect(connect_);
    }
    void Deliver(const std::vector<uint8_t> &body) {
        // Bodies whose first byte is 128 or more are dispatched as kind 3 and the rest as kind 4.
        // Pumping the queue and then Qt's events lets the form finish its queued work before the
        // test looks.
        form_->Session().Dispatch(body[0] >= 128 ? 3 : 4, body[0], body.data(), body.size());
        queue_.Pump();
        QApplication::processEvents();
    }
    // Grants for our own id, with both address and port pairs equal; state kMicNone with channel 0
    // and key 0 withdraws the grant.
    void Grant(uint8_t state, uint16_t channel, uint32_t key) {
        room::PublishGrant g;
        g.Kept = 10002;
        g.Addr1 = g.Addr2 = 0x0100007f;
        g.Port1 = g.Port2 = 9000;
        g.Channel = channel;
        g.Granted = state;
        g.Key = key;
        Deliver(room::Encode(g));
    }

    test::ScopedTempDir settings_{"mic_key_window"};
    Quiet sender_;
    ManualTimers timers_;
    MessageQueue queue_;
    QTimer closer_;
    QMetaObject::Connection connect_;
    std::unique_ptr<TFormBigRoom> form_;
};

TEST_F(MicKeyWindowTest, ARenewedGrantHandsThePublisherItsFreshKey) {
    Grant(room::kMicPublic, 4004, 0x1111);
    ASSERT_EQ(form_->Mic().Publishing(), room::kMicPublic);
    EXPECT_EQ(SendParam().ChannelValue, 4004u);
    // The key travels masked, so the expected value is what the session's own Unmask makes of it.
    EXPECT_EQ(SendParam().PublishKey, form_->Session().Unmask(0x1111));
    // Same channel and a new key: publishing must go on, with the send parameters holding the new
    // key.
    Grant(room::kMicPublic, 4004, 0x2222);
    EXPECT_EQ(form_->Mic().Publishing(), room::kMicPublic);
    EXPECT_EQ(SendParam().PublishKey, form_->Session().Unmask(0x2222)) << "the fresh key";
    Grant(room::kMicNone, 0, 0);
    EXPECT_EQ(form_->Mic().Publishing(), room::kMicNone);
}

}  // namespace
}  // namespace zv
