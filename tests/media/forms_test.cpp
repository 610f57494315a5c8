// The publishing and receive windows' own rules, offscreen, with a relay that relays nothing: what
// the room sets and what the windows tell the room.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <filesystem>
#include <thread>

#include "client/foundation/DataFiles.h"
#include "client/media/AVDevices.h"
#include "client/media/RecvForm.h"
#include "client/media/SendForm.h"
#include "client/media/VideoPanel.h"
#include "platform/MessageQueue.h"
#include "platform/Paths.h"
#include "tests/support/OnModal.h"
#include "tests/support/QtTestMain.h"

namespace zv {
namespace {

// Each test gets a fresh queue, a room window whose posted message ids collect in posted_, and a
// 900x700 window with a 240-wide dock child that the forms are placed in.
class MediaForms : public ::testing::Test {
protected:
    // The paths are set once, before any form loads a library. The relay path points at the fake
    // relay, so sends are only recorded and frames can be delivered by the test.
    static void SetUpTestSuite() {
        TMDTClientBase::SetLibraryPath(ZV_FAKE_RELAY_PATH);
        TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
        TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
        TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
        TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH);
        TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    }
    void SetUp() override {
        // Each test loads the device library once with the room window as application window. The
        // single Unload in TearDown balances it.
        TAVDevices::Load(room_.handle());
        window_.resize(900, 700);
        dock_->resize(240, 700);
    }
    void TearDown() override { TAVDevices::Unload(); }
    // Pumping delivers the queued posts to room_'s handler. std::exchange then returns them and
    // leaves posted_ empty, so each call sees only the messages since the previous one.
    std::vector<uint32_t> Posted() {
        queue_.Pump();
        return std::exchange(posted_, {});
    }

    // Declared before room_, which is built from it.
    MessageQueue queue_;
    std::vector<uint32_t> posted_;
    // Only the message id is kept. The two parameters are ignored and every message is answered
    // with 0.
    Window room_{queue_, [this](uint32_t m, uintptr_t, intptr_t) {
                     posted_.push_back(m);
                     return intptr_t(0);
                 }};
    QWidget window_;
    // It is owned by window_ through its parent, and window_ is declared first, so it already
    // exists here.
    QWidget *dock_ = new QWidget(&window_);
};

TEST_F(MediaForms, AReceiveWindowFollowsItsUserMediaAndDelay) {
    TRecvForm r(queue_, dock_);
    r.SetRoomWindow(room_.handle());
    r.SetSlotIndex(1);
    r.SetBlock(TReceiveBlock{.WindowKind = 1, .SlotIndex = 1}, 0);
    r.SetSizeMode(0);
    EXPECT_FALSE(r.bttnClose->isVisibleTo(&r)) << "a slot window waiting for its member has no close button";
    // Slot index 1 docked: y = 1 * (208 + 2) + 1 = 211, at x 2.
    EXPECT_EQ(r.pos(), QPoint(2, 1 * (208 + 2) + 1));
    EXPECT_EQ(r.size(), QSize(232, 208));

    // The third argument shows as the gift button's count and tooltip, here 12.
    r.SetRecvUser(10003, 3, 12, 0, "阿强");
    EXPECT_TRUE(r.Core().Receiving());
    EXPECT_EQ(r.btnGift->text(), "12");
    EXPECT_EQ(r.btnGift->toolTip(), "今日彩条数:12");
    EXPECT_TRUE(r.btnGift->isEnabled());
    EXPECT_FALSE(r.bttnClose->isVisibleTo(&r)) << "a slot window has no close button";
    // The same user id a second time is ignored, so the new count of 99 never reaches the button.
    r.SetRecvUser(10003, 3, 99, 0, "阿强");
    EXPECT_EQ(r.btnGift->text(), "12") << "the same user changes nothing";

    r.SetMicMedia(true, true);
    EXPECT_TRUE(r.pbVideoBtn->isChecked());
    EXPECT_TRUE(r.pbAudioBtn->isChecked());
    EXPECT_TRUE(r.Core().AudioOn());
    r.pbAudioBtn->click();  // the user turns sound off
    EXPECT_FALSE(r.Core().AudioOn());
    // Sound reported unavailable disables the button. Re-enabling it below must keep the user's
    // earlier choice.
    r.SetMicMedia(true, false);
    EXPECT_FALSE(r.pbAudioBtn->isEnabled());
    r.SetMicMedia(true, true);
    EXPECT_FALSE(r.pbAudioBtn->isChecked()) << "sound stays off when the user turned it off";

    // Each pair is a delay in ms and the expected x of imgDelayTemp. 99/100 and 999 sit on step
    // edges; for example 450 gives 15, and 1500 stays at 10 like 999.
    const std::pair<int64_t, int> delays[] = {{0, 25}, {99, 25}, {100, 20}, {450, 15}, {999, 10}, {1500, 10}};
    for (const auto &[ms, x] : delays) {
        r.SetDelay(ms);
        EXPECT_EQ(r.imgDelayTemp->x(), x) << ms;
        EXPECT_EQ(r.imgDelay->toolTip(), "网络延迟:" + QString::number(ms) + "ms");
    }

    r.lblUserName->setText("阿强");
    // The press lands inside the name label, which posts kMsgNameClick to the room window.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(r.lblUserName, &press);
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{TRecvForm::kMsgNameClick}));

    // the speaker left with picture and sound off: the emptied slot looks like one never used
    r.SetMicMedia(false, false);
    // A zero user id and an empty name empty the slot. An unparented fresh form below gives the
    // untouched state to compare with.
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
    // SetSizeMode(0) asks to dock, but kind 4 turns it into mode 1.
    EXPECT_EQ(floating.SizeMode(), 1) << "a floating window never docks";
    floating.SetRecvUser(10005, 5, 0, 0, "房主");
    EXPECT_TRUE(floating.bttnClose->isVisibleTo(&floating));
    floating.bttnZoom->click();
    EXPECT_EQ(floating.SizeMode(), 2);
    EXPECT_EQ(floating.size(), QSize(486, 382));
    // Two zoom-out clicks from mode 2 reach -1, the smallest size of 190x174.
    floating.btnZoomOut->click();
    floating.btnZoomOut->click();
    EXPECT_EQ(floating.SizeMode(), -1);
    EXPECT_EQ(floating.size(), QSize(190, 174));
    floating.bttnClose->click();
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{TRecvForm::kMsgCloseReceiver}));

    TRecvForm invited(queue_, dock_);
    invited.SetRoomWindow(room_.handle());
    // Kind 2 is the invited window. Its close button hides it without posting anything to the
    // room.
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

    // StartSend takes the user's label from the shared SendParam(), so it is set before the call.
    SendParam() = TSendParam{.LabelText = "小雨"};
    send.StartSend(0);
    EXPECT_EQ(send.lblUserName->text(), "小雨");
    EXPECT_EQ(send.ZoomLevel(), 1);
    // The height is the picture height plus 24 at both levels checked: 180 + 24 here and 630 + 24
    // at level 8.
    EXPECT_EQ(send.size(), QSize(232, 180 + 24)) << "level 1 shows the docked size";
    EXPECT_TRUE(send.tmrSendDelay.isActive());
    EXPECT_FALSE(send.pbAudio->isChecked()) << "sound starts off";
    // dressed as the room dresses its windows: the skin's buttons are taller than the bar
    dock_->setStyleSheet(
        "QPushButton{border:1px solid #b9c9dd;border-radius:3px;padding:3px 12px;min-height:19px}");
    dock_->window()->show();
    send.show();
    // Lets the style sheet and layout take effect before the geometries are read.
    QApplication::processEvents();
    for (QWidget *w :
         std::initializer_list<QWidget *>{send.bttnClose, send.btnGift, send.pbVideo, send.pbAudio})
        EXPECT_TRUE(send.pnlBottom->rect().contains(w->geometry()))
            << w->objectName().toStdString() << " leaves the bar";

    // Turning sound on starts tmrAudio and calls OnToggle once with the user id. Video is still on
    // from StartSend, which gives (10002, true, true).
    send.pbAudio->click();
    EXPECT_TRUE(send.Core().AudioOn());
    EXPECT_TRUE(send.tmrAudio.isActive());
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0], std::make_tuple(10002u, true, true));

    // Ten clicks from level 1 stop at level 8. Ten zoom-outs stop at level 1, so the publishing
    // window never goes below its docked size.
    for (int i = 0; i < 10; ++i) send.bttnZoom->click();
    EXPECT_EQ(send.ZoomLevel(), 8);
    EXPECT_EQ(send.size(), QSize(842, 630 + 24));
    // Enlarged, the window leaves the dock. Back at level 1 it is reparented into the dock again.
    EXPECT_NE(send.parentWidget(), dock_) << "enlarged it leaves its slot";
    for (int i = 0; i < 10; ++i) send.bttnZoomOut->click();
    EXPECT_EQ(send.ZoomLevel(), 1);
    EXPECT_EQ(send.parentWidget(), dock_);

    send.bttnClose->click();
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{TSendForm::kMsgClose}));
    // StopSend stops the send timer and the core. The close click alone only posted kMsgClose.
    send.StopSend();
    EXPECT_FALSE(send.tmrSendDelay.isActive());
    EXPECT_FALSE(send.Core().Started());
}

// A slot window hands its picture to the zoom window, which grows and shrinks by its table, and takes
// it back when the zoom window closes.
TEST_F(MediaForms, ASlotWindowHandsItsPictureToTheZoomWindowAndBack) {
    TRecvForm r(queue_, dock_);
    r.SetRoomWindow(room_.handle());
    r.SetSlotIndex(0);
    r.SetBlock(TReceiveBlock{.WindowKind = 1, .SlotIndex = 0}, 0);
    r.SetSizeMode(0);
    r.SetRecvUser(10003, 3, 0, 0, "阿强");
    window_.show();
    // The zoom window already exists before the first zoom, but it stays hidden until then.
    TfmfRecvZoom *zoom = r.Zoom();
    ASSERT_NE(zoom, nullptr);
    EXPECT_FALSE(zoom->isVisible());

    // The first zoom opens it at level 3, with a 360x270 picture area.
    r.bttnZoom->click();
    EXPECT_TRUE(r.InZoom());
    EXPECT_TRUE(zoom->isVisible());
    EXPECT_EQ(zoom->windowTitle(), "阿强(10003)");
    EXPECT_EQ(zoom->Level(), 3);
    EXPECT_EQ(zoom->pnlCenter->size(), QSize(360, 270));
    EXPECT_TRUE(zoom->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(r.SizeMode(), 0) << "the slot window itself stays docked";
    r.bttnZoom->click();
    EXPECT_EQ(zoom->Level(), 3) << "already zoomed: nothing more";

    // Each step keeps the 4:3 shape: level 4 gives 432x324 and level 5 gives 528x396, as do
    // 840x630 at 8 and 224x168 at 0.
    const std::pair<QPushButton *, QSize> steps[] = {{zoom->btnZoom, {432, 324}},
                                                     {zoom->btnZoom, {528, 396}}};
    for (const auto &[button, size] : steps) {
        button->click();
        EXPECT_EQ(zoom->pnlCenter->size(), size);
    }
    // Clicks past either end change nothing: the zoom window's levels run 0..8.
    for (int i = 0; i < 10; ++i) zoom->btnZoom->click();
    EXPECT_EQ(zoom->Level(), 8);
    EXPECT_EQ(zoom->pnlCenter->size(), QSize(840, 630));
    for (int i = 0; i < 10; ++i) zoom->btnZoomOut->click();
    EXPECT_EQ(zoom->Level(), 0);
    EXPECT_EQ(zoom->pnlCenter->size(), QSize(224, 168));

    // Closing the zoom window hands the picture back, so InZoom turns false.
    zoom->btnClose->click();
    EXPECT_FALSE(r.InZoom());
    EXPECT_FALSE(zoom->isVisible());
}

// The cheer asks the room to acclaim the shown member with a kind 1..9, tells the room, and writes a
// refusal into the chat.
TEST_F(MediaForms, TheCheerAcclaimsTheShownMemberAndReportsARefusal) {
    TRecvForm r(queue_, dock_);
    r.SetRoomWindow(room_.handle());
    r.SetSlotIndex(0);
    r.SetBlock(TReceiveBlock{.WindowKind = 1, .SlotIndex = 0}, 0);
    r.SetRecvUser(10003, 3, 5, 0, "阿强");
    std::vector<std::pair<uint32_t, int>> cheers;
    std::string refusal;
    // An empty string means the room accepted the cheer. Any other text is the refusal reason.
    r.OnCheer = [&](uint32_t user, int kind) {
        cheers.push_back({user, kind});
        return refusal;
    };
    std::vector<std::string> lines;
    r.OnChatLine = [&](const std::string &line) { lines.push_back(line); };
    // Twenty clicks cover the random kind well enough to check it stays within 1..9 for the shown
    // user 10003.
    for (int i = 0; i < 20; ++i) r.btnGift->click();
    ASSERT_EQ(cheers.size(), 20u);
    for (const auto &[user, kind] : cheers) {
        EXPECT_EQ(user, 10003u);
        EXPECT_TRUE(kind >= 1 && kind <= 9) << kind;
    }
    // kMsgCheered is posted once per click. Below it is also posted for a refused cheer.
    EXPECT_EQ(Posted(), std::vector<uint32_t>(20, TRecvForm::kMsgCheered));
    EXPECT_TRUE(lines.empty());
    refusal = "您的金币不足";
    r.btnGift->click();
    // The refusal reason is appended after a fixed prefix and sent to OnChatLine as one chat line.
    EXPECT_EQ(lines, (std::vector<std::string>{"发送喝彩失败，原因：您的金币不足"}));
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{TRecvForm::kMsgCheered}));
}

// A snapshot goes into the chosen folder as yyyymmddhhmmss.bmp of the next picture drawn, and the
// snapshot dialog says so.
TEST_F(MediaForms, ASnapshotIsSavedInTheChosenFolderAndTheDialogSaysSo) {
    // The folder is named by process id so parallel runs do not share it. It is emptied first so a
    // leftover file cannot pass as the saved picture.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zv_snap_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    // Redirects the user folders so the settings file and the pictures both live under root.
    SetUserDirsForTesting(root.string());
    const std::string pictures = (root / "pictures" / "mine").string() + "/";
    {
        TClientSettings settings(UserPath(UserFolder::Config, "Setting\\ClientSetting.ini"));
        TVideoSetting v = settings.Video();
        v.PicSavePat = pictures;
        settings.SetVideo(v);
    }
    TRecvForm r(queue_, dock_);
    r.SetRoomWindow(room_.handle());
    r.SetSlotIndex(0);
    r.SetBlock(TReceiveBlock{.WindowKind = 1, .SlotIndex = 0}, 0);
    r.SetSizeMode(0);
    r.SetRecvUser(10003, 3, 0, 0, "阿强");
    // Video on and sound off, so the window draws pictures for the snapshot to take.
    r.SetMicMedia(true, false);
    window_.show();

    QString text, folder;
    // The handler must be registered before the click, because the dialog it answers is opened
    // modally by that click.
    test::OnModal<QDialog>([&](QDialog *d) {
        text = d->findChild<QLabel *>("lblText")->text();
        folder = d->windowTitle();
        d->findChild<QPushButton *>("btnCancel")->click();
    });
    r.btnSnapShot->click();
    EXPECT_EQ(folder, "拍照");
    EXPECT_EQ(text, "拍照成功（点击浏览，浏览照片）");
    // The folder exists already after the click, before any picture has been drawn.
    ASSERT_TRUE(std::filesystem::is_directory(pictures)) << "the folder is made";

    // the next picture is the one saved
    void *relay = dlopen(ZV_FAKE_RELAY_PATH, RTLD_NOW);
    // The same path was given to TMDTClientBase, and dlopen of an already loaded path returns that
    // copy. FakeRelayDeliver therefore reaches the receiver the form connected.
    auto deliver = reinterpret_cast<void (*)(uint8_t, uint8_t, const uint8_t *, int32_t, uint32_t)>(
        dlsym(relay, "FakeRelayDeliver"));
    TVEnCode encoder;
    encoder.InitVEncoder(240, 180, 64000, 25);
    // 240 * 180 * 3 = 129600 bytes: one mid-grey frame at three bytes per pixel.
    std::vector<uint8_t> frame(240 * 180 * 3, 0x80), buffer(kMediaFrameBytes);
    int32_t key = 0;
    const int32_t n =
        encoder.VEncode(frame.data(), int32_t(frame.size()), kMediaFrameBytes, buffer.data(), key);
    ASSERT_GT(n, 0);
    std::vector<std::filesystem::path> saved;
    QElapsedTimer t;
    t.start();
    // The key frame is delivered again with a rising sequence every 50 ms, until a file appears or
    // 20 s pass.
    for (uint32_t seq = 1; saved.empty() && t.elapsed() < 20000; ++seq) {
        deliver(kKindKeyFrame, 2, buffer.data(), n, seq);
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        for (const auto &e : std::filesystem::directory_iterator(pictures)) saved.push_back(e.path());
    }
    dlclose(relay);
    // Exactly one file: the click saves one snapshot, not one per delivered frame.
    ASSERT_EQ(saved.size(), 1u) << "no picture saved";
    const std::string name = saved[0].filename().string();
    // "20" plus twelve more digits gives the fourteen digits of yyyymmddhhmmss.
    EXPECT_TRUE(QRegularExpression("^20\\d{12}\\.bmp$").match(QString::fromStdString(name)).hasMatch())
        << name;
    // The file is larger than the 129600 raw pixel bytes, so it holds at least a full 24-bit
    // 240x180 picture.
    EXPECT_GT(std::filesystem::file_size(saved[0]), 240u * 180u * 3u);
    std::filesystem::remove_all(root);
}

// A camera lost while on the mic reaches the publishing window from the capture library's thread: the
// user is told in the capture error dialog and the background picture covers the frozen preview.
TEST_F(MediaForms, ThePublishingWindowTellsOfALostCamera) {
    TSendForm send(queue_, dock_);
    send.SetRoomWindow(room_.handle());
    send.SetUser(10002, 3);
    SendParam() = TSendParam{.LabelText = "小雨"};
    send.StartSend(0);
    ASSERT_TRUE(send.Core().Started());
    QStringList shown;
    test::OnModal<QDialog>([&](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>()) shown << l->text();
        d->close();
    });
    // The event is raised on another thread, which is joined first. The dialog text is checked
    // only after queue_.Pump(), where the event reaches the window.
    std::thread([&] { send.Core().OnCaptureEvent(kCaptureVideoLost); }).join();
    queue_.Pump();
    EXPECT_TRUE(shown.join("|").contains("运行过程中丢失视频设备")) << shown.join("|").toStdString();
    send.StopSend();
}

}  // namespace
}  // namespace zv

// RunQtTests sets up the Qt application and runs every test above.
int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
