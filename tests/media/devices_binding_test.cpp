// The client's binding of the device library: one load per process with counted users, the
// application window handed to the library, objects made with Create already called, and nothing
// made without the library or its classes.
#include <gtest/gtest.h>

#include "client/media/AVDevices.h"
#include "tests/devices/AvTestSupport.h"

namespace zv {
namespace {

WaveFormat68 Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    WaveFormat68 f{};
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    f.header = {kWaveFormatPcm, channels, rate, rate * align, align, bits, 0};
    return f;
}

class AVDevicesBinding : public ::testing::Test {
protected:
    void TearDown() override {
        while (TAVDevices::Loaded()) TAVDevices::Unload();
        TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    }
    static void ExpectNothingMade() {
        EXPECT_EQ(TAVDevices::NewAudioCap(), nullptr);
        EXPECT_EQ(TAVDevices::NewAudioPlayer(), nullptr);
        EXPECT_EQ(TAVDevices::NewAudioConverter(ZV_QUORRA_PATH), nullptr);
        EXPECT_EQ(TAVDevices::NewAudioDrvList(), nullptr);
        EXPECT_EQ(TAVDevices::NewVideoDrvList(), nullptr);
        EXPECT_EQ(TAVDevices::NewVideoCap(), nullptr);
    }
};

TEST_F(AVDevicesBinding, LoadedOnceForEveryUserAndGoneAfterTheLast) {
    TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    ExpectNothingMade();
    testing::RecordingWindow application;
    ASSERT_TRUE(TAVDevices::Load(application.handle()));
    ASSERT_TRUE(TAVDevices::Load(nullptr));
    EXPECT_EQ(TAVDevicesBase::UseCount(), 2);

    // Create ran: the lists are filled, the converter knows its driver.
    auto inputs = TAVDevices::NewAudioDrvList();
    ASSERT_NE(inputs, nullptr);
    EXPECT_EQ(inputs->Count(), 1);
    auto cameras = TAVDevices::NewVideoDrvList();
    ASSERT_NE(cameras, nullptr);
    EXPECT_EQ(cameras->Count(), 1);
    auto converter = TAVDevices::NewAudioConverter(ZV_QUORRA_PATH);
    ASSERT_NE(converter, nullptr);
    AudioFormatsForCode(5, converter->SourceFormat, converter->TargetFormat);
    EXPECT_TRUE(converter->Open());
    auto cap = TAVDevices::NewAudioCap();
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(int32_t{cap->DeviceId}, -1);
    auto player = TAVDevices::NewAudioPlayer();
    ASSERT_NE(player, nullptr);
    player->Format = Pcm(1, 8000, 16);
    EXPECT_TRUE(player->Start());

    // The library's windows draw into the application window unless given another.
    auto video = TAVDevices::NewVideoCap();
    ASSERT_NE(video, nullptr);
    video->SetBounds(0, 0, 16, 12);
    ASSERT_TRUE(video->Start());
    ASSERT_TRUE(testing::WaitFor([&] { return application.Count() > 0; }));
    video.reset();
    cap.reset();
    player.reset();
    converter.reset();
    inputs.reset();
    cameras.reset();

    TAVDevices::Unload();
    EXPECT_TRUE(TAVDevices::Loaded());
    TAVDevices::Unload();
    EXPECT_FALSE(TAVDevices::Loaded());
    EXPECT_EQ(TAVDevicesBase::UseCount(), 0);
    ExpectNothingMade();
    TAVDevices::Unload();  // one too many changes nothing
    EXPECT_EQ(TAVDevicesBase::UseCount(), 0);
}

TEST_F(AVDevicesBinding, WithoutTheLibraryOrItsClassesNothingIsMade) {
    struct Case {
        const char *path;
        bool loads;
    } cases[] = {{"/nonexistent/libVorlane.so", false}, {ZV_NOT_VORLANE_PATH, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        TAVDevicesBase::SetLibraryPath(c.path);
        EXPECT_EQ(TAVDevices::Load(nullptr), c.loads);
        EXPECT_EQ(TAVDevices::Loaded(), c.loads);
        ExpectNothingMade();
        if (c.loads) TAVDevices::Unload();
        EXPECT_EQ(TAVDevicesBase::UseCount(), 0);
    }
}

}  // namespace
}  // namespace zv
