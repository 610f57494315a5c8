// Publishing and receiving without windows: the real codec, spectrum, render, capture and device
// libraries with the synthetic camera and microphone, and a relay component that relays nothing but
// records what is sent and delivers what the test hands it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/media/AVDevices.h"
#include "client/media/RecvPipeline.h"
#include "client/media/SendPipeline.h"
#include "platform/MessageQueue.h"
#include "tests/devices/AvTestSupport.h"

namespace zv {
namespace {

using testing::RecordingWindow;
using testing::WaitFor;

// The test's side of the fake relay component.
struct FakeRelay {
    // The path is the one the relay binding is set to, so these functions read the counters of the
    // same loaded library; reset clears whatever an earlier test left there.
    FakeRelay() {
        lib = dlopen(ZV_FAKE_RELAY_PATH, RTLD_NOW);
        sent = reinterpret_cast<int32_t (*)(uint8_t)>(dlsym(lib, "FakeRelaySentCount"));
        last_format = reinterpret_cast<int32_t (*)(uint8_t)>(dlsym(lib, "FakeRelayLastFormat"));
        reset = reinterpret_cast<void (*)()>(dlsym(lib, "FakeRelayReset"));
        status = reinterpret_cast<void (*)(uint8_t)>(dlsym(lib, "FakeRelayStatus"));
        // wanted returns the mask the receiver last sent to the relay; the tests read bit 0, which
        // turning video off clears.
        wanted = reinterpret_cast<int32_t (*)()>(dlsym(lib, "FakeRelayWanted"));
        reset();
    }
    ~FakeRelay() { dlclose(lib); }
    void *lib;
    int32_t (*sent)(uint8_t kind);
    int32_t (*last_format)(uint8_t kind);
    void (*reset)();
    void (*status)(uint8_t state);
    int32_t (*wanted)();
};

// Real codec, spectrum, render, capture and device libraries, with the fake relay in place of the
// relay component.
class Pipelines : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TMDTClientBase::SetLibraryPath(ZV_FAKE_RELAY_PATH);
        TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
        TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
        TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
        TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH);
        TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    }
    // Every test runs with the device library loaded for the host window; gtest runs TearDown even
    // when an assertion in the test body fails, so Unload is not skipped.
    void SetUp() override { ASSERT_TRUE(TAVDevices::Load(host_.handle())); }
    void TearDown() override { TAVDevices::Unload(); }

    // Encoded frames of a moving picture: (bytes, key flag).
    static std::vector<std::pair<std::vector<uint8_t>, int32_t>> Encoded(int count) {
        // Encodes count frames of 240 by 180 RGB; the first comes back as a key frame and later
        // ones may be delta frames.
        TVEnCode encoder;
        encoder.InitVEncoder(240, 180, 64000, 25);
        std::vector<std::pair<std::vector<uint8_t>, int32_t>> out;
        std::vector<uint8_t> frame(240 * 180 * 3), buffer(kMediaFrameBytes);
        for (int i = 0; i < count; ++i) {
            // All three bytes of pixel p/3 get the same value, giving a grey ramp that shifts by 7
            // a frame: in frame 1, pixel 10 has 10 + 7 = 17.
            for (size_t p = 0; p < frame.size(); ++p) frame[p] = uint8_t((p / 3 + i * 7) & 0xFF);
            int32_t key = 0;
            const int32_t n =
                encoder.VEncode(frame.data(), int32_t(frame.size()), kMediaFrameBytes, buffer.data(), key);
            // A negative length from VEncode is kept as an empty frame, because std::max clamps it
            // to 0.
            out.push_back({std::vector<uint8_t>(buffer.begin(), buffer.begin() + std::max(n, 0)), key});
        }
        return out;
    }

    // Compressed sound blocks of a tone in the format of a code.
    static std::vector<std::vector<uint8_t>> Sound(uint8_t code, int blocks) {
        WaveFormat68 pcm{}, compressed{};
        // Fills the PCM input format and the compressed output format for the code; the converter
        // turns tone chunks of the first into blocks of the second.
        AudioFormatsForCode(code, pcm, compressed);
        auto converter = TAVDevices::NewAudioConverter(ZV_QUORRA_PATH);
        converter->SourceFormat = pcm;
        converter->TargetFormat = compressed;
        EXPECT_TRUE(converter->Open());
        std::vector<std::vector<uint8_t>> out;
        const int channels = pcm.header.channels;
        std::vector<int16_t> chunk(1536);
        size_t t = 0;
        // At most four chunks are tried for each wanted block, so a converter that seldom produces
        // output still ends the loop; the caller's size check then fails.
        for (int b = 0; b < blocks * 4 && int(out.size()) < blocks; ++b) {
            for (size_t i = 0; i < chunk.size(); ++i, ++t)
                chunk[i] = int16_t(12000 * std::sin(double(t / size_t(channels)) * 2 * M_PI * 440 / 11025));
            // Convert takes bytes, here 1536 samples of 2 bytes, 3072 in all; an output of 4 bytes
            // or fewer is not kept as a block.
            if (converter->Convert(reinterpret_cast<const uint8_t *>(chunk.data()),
                                   int32_t(chunk.size() * 2)) &&
                converter->OutputLength() > 4)
                out.emplace_back(converter->OutputBuffer(),
                                 converter->OutputBuffer() + converter->OutputLength());
        }
        converter->Close();
        return out;
    }

    // queue_ must be declared before host_, which takes it at construction.
    MessageQueue queue_;
    Window host_{queue_, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(0); }};
    // Constructed for each test, so the fake relay's counters start at zero every time.
    FakeRelay relay_;
};

TEST_F(Pipelines, ReceivedVideoWaitsForAKeyFrameAtTheStartAfterAGapAndAfterVideoComesBack) {
    RecordingWindow window;
    TRecvCore core(ZV_QUORRA_PATH);
    core.SetVideoWindow(window.handle(), 240, 180);
    // Only the window kind and the slot are given; the other fields of the block are zero.
    core.SetBlock(TReceiveBlock{.WindowKind = 1, .SlotIndex = 0}, 0);
    int first_pictures = 0;
    core.OnFirstPicture = [&] { ++first_pictures; };
    core.StartRecv();

    auto frames = Encoded(40);
    // The first encoded frame must be a key frame; the loop then finds delta, the index of the
    // first frame that is not one.
    ASSERT_EQ(frames[0].second, 1);
    size_t delta = 1;
    while (delta < frames.size() && frames[delta].second == 1) ++delta;
    ASSERT_LT(delta, frames.size());
    // Each fed frame is sent with the kind matching its key flag and format 2.
    auto feed = [&](size_t i, uint32_t seq) {
        core.OnData(frames[i].second ? kKindKeyFrame : kKindVideo, 2, frames[i].first.data(),
                    int32_t(frames[i].first.size()), seq);
    };

    // A delta frame with no key frame before it has nothing to decode against.
    feed(delta, 1);
    EXPECT_EQ(core.PicturesShown(), 0u) << "a delta frame before any key frame";
    feed(0, 2);
    EXPECT_EQ(core.PicturesShown(), 1u);
    EXPECT_EQ(first_pictures, 1);
    // Sequence 3 directly follows 2, so this delta frame decodes on top of the key frame.
    feed(delta, 3);
    EXPECT_EQ(core.PicturesShown(), 2u);
    feed(delta + 1, 5);  // frame 4 lost
    // Sequence 6 follows 5 without a gap, yet it stays hidden: once the jump from 3 to 5 has
    // frozen the picture, in-order delta frames do not end the freeze.
    feed(delta + 2, 6);
    EXPECT_EQ(core.PicturesShown(), 2u) << "frozen after a gap";
    EXPECT_TRUE(core.Holding());
    feed(0, 7);
    EXPECT_EQ(core.PicturesShown(), 3u) << "a key frame ends the freeze";
    // Drawing may lag behind decoding, so the window's count is polled rather than checked once.
    EXPECT_TRUE(WaitFor([&] { return window.Count() >= 3; })) << "the render library drew the pictures";
    EXPECT_EQ(window.Last().width, 240);

    // Turning video off is passed on to the relay by clearing bit 0 of its wanted mask.
    core.SetVideoOn(false);
    EXPECT_EQ(relay_.wanted() & 1, 0) << "the relay is told";
    feed(delta, 8);
    core.SetVideoOn(true);
    // Sequences 8 and 9 follow on without a gap, but after video is turned back on a delta frame
    // is still not shown.
    feed(delta, 9);
    EXPECT_EQ(core.PicturesShown(), 3u) << "video back on waits for a key frame";
    feed(0, 10);
    EXPECT_EQ(core.PicturesShown(), 4u);

    // While data is ignored, even a key frame is dropped.
    core.SetIgnoreData(true);
    feed(0, 11);
    EXPECT_EQ(core.PicturesShown(), 4u);
    core.SetIgnoreData(false);
    core.StopRecv();
    feed(0, 12);
    EXPECT_EQ(core.PicturesShown(), 4u) << "nothing after the stop";
    std::vector<uint8_t> picture;
    int32_t w, h;
    // RepaintPicture returns false once the stop has emptied the stored picture.
    EXPECT_FALSE(core.RepaintPicture(picture, w, h)) << "the repaint copy is emptied";
}

TEST_F(Pipelines, ReceivedSoundIsPlayedAndAFormatChangeReopensThePlayer) {
    TRecvCore core(ZV_QUORRA_PATH);
    // A zero block is enough to start receiving sound.
    core.SetBlock(TReceiveBlock{}, 0);
    core.StartRecv();
    TAPlayback &playback = core.Playback();
    ASSERT_TRUE(playback.HasObjects());
    // Four blocks in the format of code 5 and two in the format of code 6; the asserts make sure
    // the converter produced enough of each.
    const auto stereo = Sound(5, 4), mono = Sound(6, 2);
    ASSERT_EQ(stereo.size(), 4u);
    ASSERT_EQ(mono.size(), 2u);

    core.OnData(kKindAudio, 5, stereo[0].data(), int32_t(stereo[0].size()), 1);
    EXPECT_EQ(playback.Played(), 0u) << "sound is off until the user turns it on";
    core.SetAudioOn(true);
    const uint8_t tiny[4] = {1, 2, 3, 4};
    core.OnData(kKindAudio, 5, tiny, 4, 2);
    EXPECT_EQ(playback.Prepared(), 0u) << "a frame of 4 bytes is dropped";
    for (size_t i = 0; i < stereo.size(); ++i)
        core.OnData(kKindAudio, 5, stereo[i].data(), int32_t(stereo[i].size()), uint32_t(3 + i));
    // The four frames share one code, so the player is prepared only once for all of them.
    EXPECT_EQ(playback.Prepared(), 1u);
    EXPECT_GE(playback.Played(), 1u);
    const auto levels = core.TakeLevels();
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0) << "the meter moves";
    // TakeLevels hands the levels back and clears them, so the second call returns ten zeros.
    EXPECT_EQ(core.TakeLevels(), (std::array<int32_t, 10>{})) << "bars fall back once drawn";

    core.OnData(kKindAudio, 6, mono[0].data(), int32_t(mono[0].size()), 9);
    EXPECT_EQ(playback.Prepared(), 2u) << "another format code reopens converter and player";
    EXPECT_EQ(playback.Code(), 6);
    const std::vector<uint8_t> garbage(200, 0x5A);
    const uint64_t played = playback.Played();
    // 200 bytes of 0x5A labelled with the current code 6, so the format stays the same and only
    // the conversion can fail.
    core.OnData(kKindAudio, 6, garbage.data(), int32_t(garbage.size()), 10);
    EXPECT_EQ(playback.Played(), played) << "a frame that does not convert plays nothing";
    core.OnData(kKindAudio, 9, stereo[0].data(), int32_t(stereo[0].size()), 11);
    EXPECT_EQ(playback.Code(), 6) << "an unknown code changes nothing";
}

TEST_F(Pipelines, PublishingSendsPicturesAtOnceAndSoundOnlyWhenAllowed) {
    RecordingWindow preview;
    TSendCore core(ZV_QUORRA_PATH);
    core.SetPreviewWindow(preview.handle(), 230, 180);
    std::vector<std::string> dialogs;
    core.OnDialog = [&](const std::string &t) { dialogs.push_back(t); };
    // The test only names the label and the relay address; the relay is the fake one.
    core.StartSend(TSendParam{.LabelText = "小雨", .RelayAddr1 = 0x0100007f, .RelayPort1 = 9000}, 0);
    ASSERT_TRUE(core.Started());
    // gtest builds the streamed message only when the check fails, so dialogs.front() is read only
    // when the vector is not empty.
    EXPECT_TRUE(dialogs.empty()) << dialogs.front();
    EXPECT_TRUE(core.AudioRunning());
    EXPECT_FALSE(core.AudioOn()) << "sound starts off";

    // At least one key frame and three delta frames must reach the fake relay.
    ASSERT_TRUE(WaitFor([&] { return relay_.sent(kKindKeyFrame) >= 1 && relay_.sent(kKindVideo) >= 3; }))
        << "no pictures were sent";
    // The format byte sent with video is the size code; this test accepts only 2 and 4.
    EXPECT_EQ(relay_.last_format(kKindVideo), core.SizeCode());
    EXPECT_TRUE(core.SizeCode() == 2 || core.SizeCode() == 4);
    EXPECT_TRUE(WaitFor([&] { return preview.Count() >= 3; })) << "no preview";

    // sound: on, but the sender has not said it may send; the meter moves all the same
    core.SetAudioOn(true);
    // The meter shows converted sound even while the relay has not yet allowed sending.
    ASSERT_TRUE(WaitFor([&] {
        const auto l = core.Levels();
        return *std::max_element(l.begin(), l.end()) > 0;
    })) << "the meter never moved";
    EXPECT_EQ(relay_.sent(kKindAudio), 0);
    // Status 1 from the fake relay is what lets sound out; after it, at least two audio frames
    // must be sent, each carrying kPublishAudioCode as its format.
    relay_.status(1);
    ASSERT_TRUE(WaitFor([&] { return relay_.sent(kKindAudio) >= 2; })) << "no sound was sent";
    EXPECT_EQ(relay_.last_format(kKindAudio), kPublishAudioCode);

    core.SetMicMuted(true);
    const uint64_t muted_at = core.AudioFramesSent();
    const auto levels_before = core.Levels();
    // Waits up to 5 s for the meter to change, which shows sound is still being converted; the
    // result is ignored, and the sent count is checked either way.
    WaitFor([&] { return core.Levels() != levels_before; }, 5000);
    EXPECT_EQ(core.AudioFramesSent(), muted_at) << "muted: converted but not sent";

    core.StopSend();
    EXPECT_FALSE(core.Started());
    EXPECT_EQ(core.CanSend(), 0);
    // The count is taken right after the stop and must be unchanged 300 ms later.
    const int32_t after = relay_.sent(kKindVideo) + relay_.sent(kKindKeyFrame);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(relay_.sent(kKindVideo) + relay_.sent(kKindKeyFrame), after) << "nothing after the stop";
}

TEST_F(Pipelines, PublishingSendsThePictureSizeTheRoomAsksFor) {
    struct Case {
        uint8_t room_size, size_code;
    } cases[] = {{0, 1}, {1, 2}, {2, 4}, {4, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.room_size));
        // The counters are reset so that last_format describes only this case's key frames.
        relay_.reset();
        RecordingWindow preview;
        TSendCore core(ZV_QUORRA_PATH);
        core.SetPreviewWindow(preview.handle(), 230, 180);
        // The room's size is set before StartSend, and the size code is read right after the
        // start.
        core.SetRoomVideo(c.room_size, 15);
        core.StartSend(TSendParam{.LabelText = "小雨", .RelayAddr1 = 0x0100007f, .RelayPort1 = 9000}, 0);
        EXPECT_EQ(core.SizeCode(), c.size_code);
        ASSERT_TRUE(WaitFor([&] { return relay_.sent(kKindKeyFrame) >= 1; })) << "no pictures were sent";
        EXPECT_EQ(relay_.last_format(kKindKeyFrame), c.size_code);
        core.StopSend();
    }
}

TEST_F(Pipelines, ACameraThatTakesNeitherSizeShowsTheDeviceDialogAndSoundStillStarts) {
    RecordingWindow preview;
    TSendCore core(ZV_QUORRA_PATH);
    core.SetPreviewWindow(preview.handle(), 230, 180);
    // Device index 7, which the synthetic devices do not have, so choosing a camera fails at the
    // start.
    core.ReadSettings = [] {
        return TSendCore::TVideoSettings{.DevIndex = 7, .FrameNS = 7};
    };  // no such camera
    std::vector<std::string> dialogs;
    core.OnDialog = [&](const std::string &t) { dialogs.push_back(t); };
    core.StartSend(TSendParam{}, 0);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], "请先在个人设置,视频设置中选择视频设备");
    // The camera failure produces a single dialog and leaves sound running.
    EXPECT_TRUE(core.AudioRunning());
    // CaptureErrorText builds the capture error dialog from a code: both texts share a first line
    // and a line break, and code 99 gets a different second line from code 23.
    EXPECT_EQ(CaptureErrorText(23), "采集音视频数据时遇到以下错误:\r\n启动视频设备时失败,可能被占用");
    EXPECT_EQ(CaptureErrorText(99),
              "采集音视频数据时遇到以下错误:\r\n视频设备可能被占用，请重新选择视频设备");
    core.StopSend();
}

TEST_F(Pipelines, BrokenFramesFreezeThePictureAndNeverStopTheWindow) {
    RecordingWindow window;
    TRecvCore core(ZV_QUORRA_PATH);
    core.SetVideoWindow(window.handle(), 240, 180);
    core.SetBlock(TReceiveBlock{}, 0);
    core.StartRecv();
    core.SetAudioOn(true);
    const auto frames = Encoded(6);
    auto feed = [&](const std::vector<uint8_t> &bytes, uint8_t kind, uint32_t seq, uint8_t format = 2) {
        // Format defaults to 2, the one the well-formed frames in this test are fed with.
        core.OnData(kind, format, bytes.data(), int32_t(bytes.size()), seq);
    };
    feed(frames[0].first, kKindKeyFrame, 1);
    ASSERT_EQ(core.PicturesShown(), 1u);
    // cut off, garbage, empty, out of order, an unknown kind, sound that is no sound
    const std::vector<uint8_t> cut(frames[1].first.begin(),
                                   frames[1].first.begin() + frames[1].first.size() / 3);
    const std::vector<uint8_t> garbage(5000, 0xA5), empty;
    // Sequences 2 to 8 each carry a broken input, and frames[2] is fed again with sequence 1,
    // behind what has already arrived.
    feed(cut, kKindVideo, 2);
    feed(garbage, kKindVideo, 3);
    feed(garbage, kKindKeyFrame, 4);
    // A null pointer with a length of 0.
    core.OnData(kKindVideo, 2, nullptr, 0, 5);
    feed(frames[2].first, kKindVideo, 1);
    // Kind 7 is none of the named kinds.
    feed(garbage, 7, 6);
    // Garbage labelled as sound, first with code 5 and then with code 200.
    feed(garbage, kKindAudio, 7, 5);
    feed(garbage, kKindAudio, 8, 200);
    // The bound is 2, not 1, which allows one picture from a damaged frame that still decodes.
    EXPECT_LE(core.PicturesShown(), 2u) << "nothing broken is drawn after the first picture";
    // the next key frame brings the picture back
    feed(frames[0].first, kKindKeyFrame, 9);
    EXPECT_GE(core.PicturesShown(), 2u);
    core.StopRecv();
}

TEST_F(Pipelines, ACodecThatThrowsDropsFramesOnBothSides) {
    // Both the encoder and the decoder in this test come from the library whose calls throw.
    TAVCodeBase::SetLibraryPath(ZV_THROWING_CODEC_PATH);
    {
        RecordingWindow window;
        TRecvCore core(ZV_QUORRA_PATH);
        core.SetVideoWindow(window.handle(), 240, 180);
        core.SetBlock(TReceiveBlock{}, 0);
        core.StartRecv();
        const std::vector<uint8_t> frame(4000, 1);
        // The decode throws, so nothing is shown.
        core.OnData(kKindKeyFrame, 2, frame.data(), int32_t(frame.size()), 1);
        EXPECT_EQ(core.PicturesShown(), 0u);

        RecordingWindow preview;
        TSendCore send(ZV_QUORRA_PATH);
        send.SetPreviewWindow(preview.handle(), 230, 180);
        send.StartSend(TSendParam{}, 0);
        // The preview keeps drawing even though every encode throws, and no frame reaches the
        // relay.
        EXPECT_TRUE(WaitFor([&] { return preview.Count() >= 3; })) << "the preview goes on";
        EXPECT_EQ(relay_.sent(kKindVideo) + relay_.sent(kKindKeyFrame), 0);
        send.StopSend();
    }
    // Puts the real codec back for the tests that follow.
    TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
}

// Only encoded frames of 1 to 229999 bytes are sent: none of 0 bytes, none of 230000 or more.
TEST_F(Pipelines, EncodedFramesOfNoBytesOrOfTheBuffersSizeAreNotSent) {
    // Opening the sized codec here gives the test its length setter and call counter; the binding
    // later loads the same path and shares that state.
    void *codec = dlopen(ZV_SIZED_CODEC_PATH, RTLD_NOW);
    ASSERT_NE(codec, nullptr);
    auto set_length = reinterpret_cast<void (*)(int32_t)>(dlsym(codec, "SizedCodecSetLength"));
    auto calls = reinterpret_cast<int32_t (*)()>(dlsym(codec, "SizedCodecCalls"));
    TAVCodeBase::SetLibraryPath(ZV_SIZED_CODEC_PATH);
    {
        RecordingWindow preview;
        TSendCore core(ZV_QUORRA_PATH);
        core.SetPreviewWindow(preview.handle(), 230, 180);
        core.StartSend(TSendParam{}, 0);
        ASSERT_TRUE(core.Started());
        // Each pair is an encoded length the codec will report and whether frames of that length
        // should reach the relay; -1 stands for a failed encode.
        const std::pair<int32_t, bool> lengths[] = {{0, false},      {1, true},       {229999, true},
                                                    {230000, false}, {230400, false}, {-1, false}};
        for (const auto &[length, sent] : lengths) {
            SCOPED_TRACE(length);
            set_length(length);
            // a frame already being encoded may still have the old length: count from the next one
            const int32_t first = calls() + 1;
            ASSERT_TRUE(WaitFor([&] { return calls() > first; })) << "the camera stopped";
            // The reset comes after one full call at the new length, so only frames encoded at
            // that length are counted.
            relay_.reset();
            const int32_t from = calls();
            // Three more encode calls must happen; two sent frames are enough for a sendable
            // length, and any frame at all fails an unsendable one.
            ASSERT_TRUE(WaitFor([&] { return calls() >= from + 3; })) << "the camera stopped";
            const int32_t frames = relay_.sent(kKindVideo) + relay_.sent(kKindKeyFrame);
            if (sent)
                EXPECT_GE(frames, 2);
            else
                EXPECT_EQ(frames, 0);
        }
        core.StopSend();
    }
    TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
    // The library is closed only after the path has been restored for later tests.
    dlclose(codec);
}

// A video device index below -2 starts the capture without choosing a camera or a size: no camera
// dialog, no encoder, so no pictures go out; sound starts as always.
TEST_F(Pipelines, AVideoDeviceIndexBelowMinusTwoChoosesNoCameraAndNoSize) {
    RecordingWindow preview;
    TSendCore core(ZV_QUORRA_PATH);
    core.SetPreviewWindow(preview.handle(), 230, 180);
    // -3 is below -2, so no camera and no size are chosen.
    core.ReadSettings = [] { return TSendCore::TVideoSettings{.DevIndex = -3, .FrameNS = 7}; };
    std::vector<std::string> dialogs;
    core.OnDialog = [&](const std::string &t) { dialogs.push_back(t); };
    core.StartSend(TSendParam{}, 0);
    EXPECT_TRUE(core.Started());
    EXPECT_TRUE(dialogs.empty()) << dialogs.front();
    // No size was chosen, so the size code stays 0.
    EXPECT_EQ(core.SizeCode(), 0) << "no size was chosen";
    EXPECT_TRUE(core.AudioRunning());
    // 500 ms is given for any picture to go out; none may.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(relay_.sent(kKindVideo) + relay_.sent(kKindKeyFrame), 0);
    core.StopSend();
}

// A camera lost while publishing, or a broken stream, is told to the user; a camera that comes back
// starts the picture again; nothing is said when not publishing.
TEST_F(Pipelines, ALostCameraIsToldAndACameraThatIsBackSendsAgain) {
    RecordingWindow preview;
    TSendCore core(ZV_QUORRA_PATH);
    core.SetPreviewWindow(preview.handle(), 230, 180);
    std::vector<std::string> dialogs;
    core.OnDialog = [&](const std::string &t) { dialogs.push_back(t); };
    // Before StartSend, a lost camera produces no dialog.
    core.HandleCaptureEvent(kCaptureVideoLost);
    EXPECT_TRUE(dialogs.empty()) << "not publishing";
    core.StartSend(TSendParam{}, 0);
    ASSERT_TRUE(dialogs.empty()) << dialogs.front();
    ASSERT_TRUE(WaitFor([&] { return relay_.sent(kKindKeyFrame) >= 1; }));

    // Two events while publishing, expected as two dialogs in the same order.
    core.HandleCaptureEvent(kCaptureVideoLost);
    core.HandleCaptureEvent(kCaptureStreamError);
    EXPECT_EQ(
        dialogs,
        (std::vector<std::string>{
            "采集音视频数据时遇到以下错误:\r\n运行过程中丢失视频设备",
            "采集音视频数据时遇到以下错误:\r\n音视频其中一条采集链路在运行过程中出错,但数据流仍在播放"}));

    // The counters are reset so that only pictures sent after the camera comes back are counted.
    relay_.reset();
    core.HandleCaptureEvent(kCaptureVideoBack);
    EXPECT_EQ(dialogs.size(), 2u) << "a camera that is back needs no word";
    EXPECT_TRUE(WaitFor([&] { return relay_.sent(kKindKeyFrame) >= 1 && relay_.sent(kKindVideo) >= 2; }))
        << "the picture did not start again";

    // pictures off: a camera that is back stays off
    core.SetVideoOn(false);
    relay_.reset();
    // The counters are reset again, so any picture here would have to come from this return of the
    // camera.
    core.HandleCaptureEvent(kCaptureVideoBack);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(relay_.sent(kKindVideo) + relay_.sent(kKindKeyFrame), 0);
    core.StopSend();
}

}  // namespace
}  // namespace zv
