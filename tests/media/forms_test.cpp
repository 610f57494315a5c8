// The publishing and receive windows' own rules, offscreen, with a relay that relays nothing: what
// the room sets and what the windows tell the room.
#include <gtest/gtest.h>

#include <QApplication>

#include "client/media/AVDevices.h"
#include "client/media/RecvForm.h"
#include "client/media/SendForm.h"
#include "platform/MessageQueue.h"
#include "tests/support/QtTestMain.h"

namespace zv {
namespace {

class MediaForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TMDTClientBase::SetLibraryPath(ZV_FAKE_RELAY_PATH);
        TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
        TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
        TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
        TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH);
        TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    }
    void SetUp() override {
        TAVDevices::Load(room_.handle());
        window_.resize(900, 700);
        dock_->resize(240, 700);
    }
    void TearDown() override { TAVDevices::Unload(); }
    std::vector<uint32_t> Posted() {
        queue_.Pump();
        return std::exchange(posted_, {});
    }

    MessageQueue queue_;
    std::vector<uint32_t> posted_;
    Window room_{queue_, [this](uint32_t m, uintptr_t, intptr_t) {
                     posted_.push_back(m);
                     return intptr_t(0);
                 }};
    QWidget window_;
    QWidget *dock_ = new QWidget(&window_);
};

TEST_F(MediaForms, AReceiveWindowFollowsItsUserMediaAndDelay) {
    TRecvForm r(queue_, dock_);
    r.SetRoomWindow(room_.handle());
    r.SetSlotIndex(1);
    r.SetBlock(TReceiveBlock{.WindowKind = 1, .SlotIndex = 1}, 0);
    r.SetSizeMode(0);
    EXPECT_FALSE(r.bttnClose->isVisibleTo(&r)) << "a slot window waiting for its member has no close button";
    EXPECT_EQ(r.pos(), QPoint(2, 1 * (208 + 2) + 1));
    EXPECT_EQ(r.size(), QSize(232, 208));

    r.SetRecvUser(10003, 3, 12, 0, "阿强");
    EXPECT_TRUE(r.Core().Receiving());
    EXPECT_EQ(r.btnGift->text(), "12");
    EXPECT_EQ(r.btnGift->toolTip(), "今日彩条数:12");
    EXPECT_TRUE(r.btnGift->isEnabled());
    EXPECT_FALSE(r.bttnClose->isVisibleTo(&r)) << "a slot window has no close button";
    r.SetRecvUser(10003, 3, 99, 0, "阿强");
    EXPECT_EQ(r.btnGift->text(), "12") << "the same user changes nothing";

    r.SetMicMedia(true, true);
    EXPECT_TRUE(r.pbVideoBtn->isChecked());
    EXPECT_TRUE(r.pbAudioBtn->isChecked());
    EXPECT_TRUE(r.Core().AudioOn());
    r.pbAudioBtn->click();  // the user turns sound off
    EXPECT_FALSE(r.Core().AudioOn());
    r.SetMicMedia(true, false);
    EXPECT_FALSE(r.pbAudioBtn->isEnabled());
    r.SetMicMedia(true, true);
    EXPECT_FALSE(r.pbAudioBtn->isChecked()) << "sound stays off when the user turned it off";

    const std::pair<int64_t, int> delays[] = {{0, 25}, {99, 25}, {100, 20}, {450, 15}, {999, 10}, {1500, 10}};
    for (const auto &[ms, x] : delays) {
        r.SetDelay(ms);
        EXPECT_EQ(r.imgDelayTemp->x(), x) << ms;
        EXPECT_EQ(r.imgDelay->toolTip(), "网络延迟:" + QString::number(ms) + "ms");
    }

    r.lblUserName->setText("阿强");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(r.lblUserName, &press);
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{TRecvForm::kMsgNameClick}));

    // the speaker left with picture and sound off: the emptied slot looks like one never used
    r.SetMicMedia(false, false);
    r.SetRecvUser(0, 0, 0, 0, "");
    EXPECT_FALSE(r.Core().Receiving());
    EXPECT_FALSE(r.btnGift->isEnabled());
    EXPECT_FALSE(r.btnPopu->isEnabled());
    TRecvForm fresh(queue_, nullptr);
    for (auto [emptied, unused] :
         {std::pair{r.pbVideoBtn, fresh.pbVideoBtn}, {r.pbAudioBtn, fresh.pbAudioBtn}}) {
        EXPECT_EQ(emptied->isChecked(), unused->isChecked()) << emptied->objectName().toStdString();
        EXPECT_EQ(emptied->isEnabled(), unused->isEnabled()) << emptied->objectName().toStdString();
    }
    EXPECT_EQ(r.imgUserGroup->isVisibleTo(&r), fresh.imgUserGroup->isVisibleTo(&fresh));
    EXPECT_EQ(r.imgDelayTemp->x(), fresh.imgDelayTemp->x());
    EXPECT_TRUE(r.imgDelay->toolTip().isEmpty());
}

TEST_F(MediaForms, FloatingWindowsCloseByTheirKindAndTakeTheirSizes) {
    TRecvForm floating(queue_, dock_);
    floating.SetRoomWindow(room_.handle());
    floating.SetBlock(TReceiveBlock{.WindowKind = 4}, 0);
    floating.SetSizeMode(0);
    EXPECT_EQ(floating.SizeMode(), 1) << "a floating window never docks";
    floating.SetRecvUser(10005, 5, 0, 0, "房主");
    EXPECT_TRUE(floating.bttnClose->isVisibleTo(&floating));
    floating.bttnZoom->click();
    EXPECT_EQ(floating.SizeMode(), 2);
    EXPECT_EQ(floating.size(), QSize(486, 382));
    floating.btnZoomOut->click();
    floating.btnZoomOut->click();
    EXPECT_EQ(floating.SizeMode(), -1);
    EXPECT_EQ(floating.size(), QSize(190, 174));
    floating.bttnClose->click();
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{TRecvForm::kMsgCloseReceiver}));

    TRecvForm invited(queue_, dock_);
    invited.SetRoomWindow(room_.handle());
    invited.SetBlock(TReceiveBlock{.WindowKind = 2}, 0);
    invited.SetRecvUser(10006, 3, 0, 0, "小月");
    invited.show();
    invited.bttnClose->click();
    EXPECT_TRUE(Posted().empty());
    EXPECT_FALSE(invited.isVisible()) << "kind 2 only hides";
}

TEST_F(MediaForms, ThePublishingWindowTellsTheRoomAndZooms) {
    TSendForm send(queue_, dock_);
    send.SetRoomWindow(room_.handle());
    std::vector<std::tuple<uint32_t, bool, bool>> toggles;
    send.OnToggle = [&](uint32_t id, bool video, bool audio) { toggles.push_back({id, video, audio}); };
    send.SetUser(10002, 3);
    send.SetGiftCount(7);
    EXPECT_EQ(send.btnGift->text(), "7");
    EXPECT_EQ(send.btnGift->toolTip(), "今日彩条数:7");

    SendParam() = TSendParam{.LabelText = "小雨"};
    send.StartSend(0);
    EXPECT_EQ(send.lblUserName->text(), "小雨");
    EXPECT_EQ(send.ZoomLevel(), 1);
    EXPECT_EQ(send.size(), QSize(232, 180 + 24)) << "level 1 shows the docked size";
    EXPECT_TRUE(send.tmrSendDelay.isActive());
    EXPECT_FALSE(send.pbAudio->isChecked()) << "sound starts off";
    // dressed as the room dresses its windows: the skin's buttons are taller than the bar
    dock_->setStyleSheet(
        "QPushButton{border:1px solid #b9c9dd;border-radius:3px;padding:3px 12px;min-height:19px}");
    dock_->window()->show();
    send.show();
    QApplication::processEvents();
    for (QWidget *w :
         std::initializer_list<QWidget *>{send.bttnClose, send.btnGift, send.pbVideo, send.pbAudio})
        EXPECT_TRUE(send.pnlBottom->rect().contains(w->geometry()))
            << w->objectName().toStdString() << " leaves the bar";

    send.pbAudio->click();
    EXPECT_TRUE(send.Core().AudioOn());
    EXPECT_TRUE(send.tmrAudio.isActive());
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0], std::make_tuple(10002u, true, true));

    for (int i = 0; i < 10; ++i) send.bttnZoom->click();
    EXPECT_EQ(send.ZoomLevel(), 8);
    EXPECT_EQ(send.size(), QSize(842, 630 + 24));
    EXPECT_NE(send.parentWidget(), dock_) << "enlarged it leaves its slot";
    for (int i = 0; i < 10; ++i) send.bttnZoomOut->click();
    EXPECT_EQ(send.ZoomLevel(), 1);
    EXPECT_EQ(send.parentWidget(), dock_);

    send.bttnClose->click();
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{TSendForm::kMsgClose}));
    send.StopSend();
    EXPECT_FALSE(send.tmrSendDelay.isActive());
    EXPECT_FALSE(send.Core().Started());
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
