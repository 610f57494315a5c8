// A sender or viewer running for days keeps connecting with a live key: the room hands out fresh keys
// before the old ones expire, and a running start connects again with the fresh one, so the relay
// component never reconnects with an expired key.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "client/media/AVDevices.h"
#include "client/media/RecvPipeline.h"
#include "client/media/SendPipeline.h"
#include "platform/MessageQueue.h"
#include "tests/devices/AvTestSupport.h"

namespace zv {
namespace {

using testing::RecordingWindow;

// Fixture that points every client library binding at its test library, with the relay binding on
// the fake relay, and reads the fake relay's counters directly to see how often each role
// connected and with which key.
class KeyRenewal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The relay binding loads the fake relay, so each connection is counted and its key
        // recorded instead of reaching a network.
        TMDTClientBase::SetLibraryPath(ZV_FAKE_RELAY_PATH);
        TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
        TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
        TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
        TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH);
        TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    }
    KeyRenewal() {
        // Opening the same path the relay binding uses gives the one image already in the process,
        // or the one it will get, so these functions read the counters the client's connections
        // change.
        lib_ = dlopen(ZV_FAKE_RELAY_PATH, RTLD_NOW);
        key_ = reinterpret_cast<uint32_t (*)(int32_t)>(dlsym(lib_, "FakeRelayKey"));
        connects_ = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib_, "FakeRelayConnects"));
    }
    ~KeyRenewal() override { dlclose(lib_); }
    void SetUp() override { ASSERT_TRUE(TAVDevices::Load(host_.handle())); }
    void TearDown() override { TAVDevices::Unload(); }

    // Role arguments for the counter functions: the publishing side and the viewing side.
    static constexpr int32_t kSender = 0, kReceiver = 1;
    void *lib_;
    uint32_t (*key_)(int32_t role);
    int32_t (*connects_)(int32_t role);
    MessageQueue queue_;
    // A host window whose handler answers every message with 0; SetUp hands its handle to
    // TAVDevices::Load.
    Window host_{queue_, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(0); }};
};

TEST_F(KeyRenewal, ARunningSenderConnectsAgainWithTheFreshKey) {
    RecordingWindow preview;
    TSendCore core(ZV_QUORRA_PATH);
    core.SetPreviewWindow(preview.handle(), 230, 180);
    TSendParam p{.RelayAddr1 = 0x0100007f, .RelayPort1 = 9000, .ChannelValue = 2800, .PublishKey = 0x11};
    // Renewing before the start only stores the key: the count is taken after it, and StartSend
    // must then connect exactly once, with 0x11.
    core.RenewKey(p);
    const int32_t before = connects_(kSender);
    core.StartSend(p, 0);
    ASSERT_TRUE(core.Started());
    EXPECT_EQ(connects_(kSender), before + 1);
    EXPECT_EQ(key_(kSender), 0x11u);
    p.PublishKey = 0x22;
    // While started, a renewal reconnects at once, so the count rises to before + 2 and the fake
    // relay's last key is 0x22.
    core.RenewKey(p);
    EXPECT_EQ(connects_(kSender), before + 2);
    EXPECT_EQ(key_(kSender), 0x22u) << "the fresh key";
    EXPECT_TRUE(core.Started()) << "publishing goes on";
    core.StopSend();
    p.PublishKey = 0x33;
    core.RenewKey(p);
    EXPECT_EQ(connects_(kSender), before + 2) << "nothing to renew once stopped";
}

TEST_F(KeyRenewal, AReceivingViewerConnectsAgainWithItsChannelsFreshKey) {
    TRecvCore core(ZV_QUORRA_PATH);
    TReceiveBlock block{.WindowKind = 1,
                        .RelayAddr1 = 0x0100007f,
                        .RelayPort1 = 9000,
                        .ChannelValue = 2800,
                        .PublishKey = 0x11,
                        .SlotIndex = 0};
    // The first block is stored before any receiving; the next SetBlock with key 0x22 is checked
    // to connect nothing.
    core.SetBlock(block, 0);
    const int32_t before = connects_(kReceiver);
    block.PublishKey = 0x22;
    core.SetBlock(block, 0);
    EXPECT_EQ(connects_(kReceiver), before) << "not receiving: kept for the next start";
    core.StartRecv();
    EXPECT_EQ(connects_(kReceiver), before + 1);
    EXPECT_EQ(key_(kReceiver), 0x22u);
    // The block still carries 0x22, the key already connected with, so this call is checked to
    // reconnect nothing.
    core.SetBlock(block, 0);
    EXPECT_EQ(connects_(kReceiver), before + 1) << "the same key: nothing to do";
    block.PublishKey = 0x33;
    core.SetBlock(block, 0);
    EXPECT_EQ(connects_(kReceiver), before + 2);
    EXPECT_EQ(key_(kReceiver), 0x33u) << "the fresh key";
    EXPECT_TRUE(core.Receiving());
    core.StopRecv();
}

}  // namespace
}  // namespace zv
