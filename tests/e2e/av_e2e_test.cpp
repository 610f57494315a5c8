// One publishing window and two receive windows through the media relay of a zvserver process, with
// the synthetic camera (colour bars) and microphone (a tone): both receivers draw the bars the right
// way up and play sound above silence.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "client/media/AVDevices.h"
#include "client/media/RecvForm.h"
#include "client/media/SendForm.h"
#include "client/media/VideoPanel.h"
#include "platform/MessageQueue.h"
#include "platform/Paths.h"
#include "server/MediaRelay.h"
#include "tests/devices/AvTestSupport.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/ColourBars.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserInput.h"

namespace zv {
namespace {

// Spins the Qt event loop in 20 ms slices until pred holds or patience runs out, then asks pred
// once more so that a late success still counts. The windows and meters update only while events
// are processed.
template <class Pred>
bool WaitFor(Pred pred, int patience_ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < patience_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

constexpr uint32_t kChannel = 9001;

// Builds a key for kChannel from the shared secret, the current Unix time in seconds and a span of
// 3600. The server gets the same secret through relay.secret.
uint32_t Key(const server::RelaySecret &secret, server::RelayRole role) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return server::IssueRelayKey(secret, role, kChannel, now, 3600);
}

class AvEndToEnd : public test::TempDirTest {};

TEST_F(AvEndToEnd, OnePublisherTwoViewersThroughTheRelay) {
    setenv("ZV_SYNTHETIC_DEVICES", "camera,microphone,only", 1);
    const std::string data = P("zvdata");
    std::filesystem::create_directories(data);
    server::RelaySecret secret;
    secret.bytes.fill(0x5A);
    {
        // 64 hexadecimal digits: the bytes above
        std::ofstream f(data + "/relay.secret", std::ios::trunc);
        for (int i = 0; i < 32; ++i) f << "5a";
    }
    test::ServerProcess server(data);
    // Every port is given as 0, so the server picks free ones and prints them. The relay's port is
    // the text after the last-printed colon of that address.
    const std::string relay = server.Await(std::regex("media relay listening on ([0-9.:]+)"));
    ASSERT_FALSE(relay.empty());
    const uint16_t port = uint16_t(std::stoi(relay.substr(relay.find(':') + 1)));

    // The media libraries are pointed at the built ones before TAVDevices::Load loads them.
    TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
    TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
    TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
    TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH);
    TMDTClientBase::SetLibraryPath(ZV_NEMBRA_PATH);
    TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    SetProgramDirForTesting(ZV_PROGRAM_DIR);
    MessageQueue queue;
    Window host(queue, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(0); });
    ASSERT_TRUE(TAVDevices::Load(host.handle()));
    {
        // A shown room widget holds the dock that parents the publishing window and both receive
        // windows. The screenshot below grabs this room.
        QWidget room;
        room.resize(250, 650);
        QWidget dock(&room);
        dock.setGeometry(0, 0, 240, 650);
        room.show();

        // SendParam is reset before it is filled, so no field from an earlier use carries over.
        // The publisher gets a publish-role key, and the viewers get a view-role key for the same
        // channel.
        TSendParam &p = SendParam();
        p = {};
        p.LabelText = "小雨";
        p.RelayAddr1 = 0x0100007F;
        p.RelayPort1 = port;
        p.ChannelValue = kChannel;
        p.PublishKey = Key(secret, server::RelayRole::kPublish);
        TSendForm send(queue, &dock);
        send.SetUser(10002, 3);
        send.StartSend(0);
        // the publishing window starts without sound: its 声音开关 clicked
        ASSERT_FALSE(send.pbAudio->isChecked());
        test::Click(send.pbAudio);
        ASSERT_TRUE(send.pbAudio->isChecked());

        TReceiveBlock block;
        block.WindowKind = 1;
        block.RelayAddr1 = 0x0100007F;
        block.RelayPort1 = port;
        block.ChannelValue = kChannel;
        block.PublishKey = Key(secret, server::RelayRole::kView);
        std::vector<std::unique_ptr<TRecvForm>> viewers;
        // Two receive windows, in slots 1 and 2, view the same publisher (user 10002) through the
        // relay.
        for (int slot : {1, 2}) {
            auto r = std::make_unique<TRecvForm>(queue, &dock);
            r->SetSlotIndex(slot);
            block.SlotIndex = slot;
            r->SetBlock(block, 0);
            r->SetSizeMode(0);
            r->show();
            r->SetRecvUser(10002, 3, 0, 0, "小雨");
            r->SetMicMedia(true, true);
            viewers.push_back(std::move(r));
        }

        // Each viewer must show the bars and a meter level above zero within WaitFor's default of
        // 60 s.
        for (auto &r : viewers) {
            EXPECT_TRUE(WaitFor([&] { return test::ShowsColourBars(r->pnlVideo->Picture()); }))
                << "no colour bars in a receive window";
            EXPECT_TRUE(WaitFor([&] {
                const auto l = r->pnlMeter->Levels();
                return *std::max_element(l.begin(), l.end()) > 0;
            })) << "no sound above silence";
        }
        EXPECT_TRUE(test::ShowsColourBars(send.pnlVedio->Picture())) << "the preview";
        if (const char *shot = std::getenv("ZV_AV_SCREENSHOT")) {
            // A predicate that never holds just pumps events for the full 1.5 s.
            WaitFor([] { return false; }, 1500);  // a few more pictures and meter ticks
            room.grab().save(shot);
        }
        EXPECT_GT(send.Core().VideoFramesSent(), 0u);

        // the publisher leaves: every thread ends with the windows
        send.StopSend();
        for (auto &r : viewers) r->SetRecvUser(0, 0, 0, 0, "");
    }
    // Unloading comes after the windows are gone. Only then are the named pipeline threads
    // checked.
    TAVDevices::Unload();
    // every thread of the pipelines ended with the windows
    for (const char *thread : {"pavimo-video", "pavimo-audio", "ludrex-"})
        EXPECT_TRUE(testing::ThreadGone(thread)) << thread;
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
