// The capture library with the synthetic test-pattern camera and tone microphone: calling order,
// error codes, the frame layout, the workers and their traces, device loss and stream errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "capture/Ludrex.h"
#include "capture/LudrexInternal.h"
#include "devices/AvDevices.h"
#include "tests/devices/AvTestSupport.h"

namespace zv {
namespace {

using testing::RecordingWindow;
using testing::SyntheticDevices;
using testing::WaitFor;

// What the callbacks saw. Level and event callbacks carry no user value: one recorder at a time.
struct Recorder {
    // Guards every field, since the callbacks run on capture threads while the test reads.
    std::mutex mutex;
    // Only the first three frames are copied whole; frame_count counts every frame.
    std::vector<std::vector<uint8_t>> frames;  // the first few frames whole
    size_t frame_count = 0, audio_count = 0, audio_bytes = 0;
    std::vector<int32_t> audio_lengths, events;
    // Start times of each frame, rebuilt from the callback's low and high 32-bit halves.
    std::vector<uint64_t> starts;
    intptr_t user = 0;
    size_t level_count = 0;
    // These start outside the -128..127 level range, so the first value sets both.
    int32_t level_min = 1000, level_max = -1000;
    std::vector<std::string> trace;

    size_t Frames() {
        std::lock_guard lock(mutex);
        return frame_count;
    }
    size_t Audio() {
        std::lock_guard lock(mutex);
        return audio_count;
    }
    size_t Levels() {
        std::lock_guard lock(mutex);
        return level_count;
    }
    bool HasEvent(int32_t code) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), code) != events.end();
    }
    size_t TraceCount(const std::string &line) {
        std::lock_guard lock(mutex);
        return std::count(trace.begin(), trace.end(), line);
    }
};
// Level and event callbacks reach the recorder through this global, which SetUp sets and TearDown
// clears.
Recorder *g_rec = nullptr;

// The user value passed at creation is the recorder's address, recovered here.
void OnVideo(const uint8_t *data, int32_t length, uint32_t low, uint32_t high, intptr_t user) {
    auto *r = reinterpret_cast<Recorder *>(user);
    std::lock_guard lock(r->mutex);
    if (r->frames.size() < 3) r->frames.emplace_back(data, data + length);
    ++r->frame_count;
    r->starts.push_back(uint64_t{high} << 32 | low);
    r->user = user;
}
void OnAudio(const uint8_t *, int32_t length, uint32_t, uint32_t, intptr_t user) {
    auto *r = reinterpret_cast<Recorder *>(user);
    std::lock_guard lock(r->mutex);
    ++r->audio_count;
    r->audio_bytes += static_cast<size_t>(length);
    r->audio_lengths.push_back(length);
}
void OnLevel(int32_t value) {
    std::lock_guard lock(g_rec->mutex);
    ++g_rec->level_count;
    g_rec->level_min = std::min(g_rec->level_min, value);
    g_rec->level_max = std::max(g_rec->level_max, value);
}
void OnEvent(int32_t code) {
    std::lock_guard lock(g_rec->mutex);
    g_rec->events.push_back(code);
}
void OnTrace(const char *line) {
    // Trace lines may arrive outside a test, when g_rec is null; they are dropped.
    if (!g_rec) return;
    std::lock_guard lock(g_rec->mutex);
    g_rec->trace.emplace_back(line);
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        g_rec = &rec_;
        capture::SetTraceSink(&OnTrace);
    }
    // Destroys every instance made through Make and checks that no thread with the "ludrex-" name
    // prefix remains. It then plugs both synthetic devices back in for the next test.
    void TearDown() override {
        for (LudrexInstance *i : made_) DestroyLudrex(i);
        EXPECT_TRUE(testing::ThreadGone("ludrex-"));
        g_rec = nullptr;
        av::SetSyntheticPresent(av::DeviceKind::Video, true);
        av::SetSyntheticPresent(av::DeviceKind::AudioIn, true);
    }
    // With audio false, the audio and level callbacks are null, so only video reaches the
    // recorder.
    LudrexInstance *Make(bool audio = true) {
        LudrexInstance *i = CreateLudrex(&OnVideo, audio ? &OnAudio : nullptr, audio ? &OnLevel : nullptr,
                                         &OnEvent, reinterpret_cast<intptr_t>(&rec_));
        made_.push_back(i);
        return i;
    }
    Recorder rec_;
    std::vector<LudrexInstance *> made_;
};

TEST_F(Capture, CreationListsTheDevicesAndReportsMissingKinds) {
    struct Case {
        const char *devices;
        int32_t video, audio;
        uint8_t code;  // the audio check comes last
    } cases[] = {
        {"camera,microphone,only", 1, 1, 0},
        {"camera,only", 1, 0, LUDREX_NO_AUDIO_DEVICE},
        {"microphone,only", 0, 1, LUDREX_NO_VIDEO_DEVICE},
        {"only", 0, 0, LUDREX_NO_AUDIO_DEVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.devices);
        SyntheticDevices devices(c.devices);
        LudrexInstance *i = Make();
        ASSERT_NE(i, nullptr);
        int32_t video = -1, audio = -1, other = -1;
        GetCapDevCount(i, LUDREX_KIND_VIDEO, &video);
        GetCapDevCount(i, LUDREX_KIND_AUDIO, &audio);
        GetCapDevCount(i, 7, &other);
        EXPECT_EQ(video, c.video);
        EXPECT_EQ(audio, c.audio);
        EXPECT_EQ(other, 0);
        // With neither device present, the code is the audio one, because that check runs after
        // the video check.
        EXPECT_EQ(AVGetLastError(i), c.code);
    }
    // Each instance traces "Pool construct" twice, so four cases give 8.
    EXPECT_EQ(rec_.TraceCount("Pool construct"), 2u * std::size(cases));
}

TEST_F(Capture, DeviceNamesAreCopiedWithTheirTerminatingZero) {
    LudrexInstance *i = Make();
    char name[LUDREX_NAME_BYTES];
    // The buffer is filled with 'x' first, so a missing terminator would show in the comparison.
    std::memset(name, 'x', sizeof name);
    GetCapDevName(i, LUDREX_KIND_VIDEO, 0, name);
    EXPECT_STREQ(name, "Zavira Test Pattern Camera");
    GetCapDevName(i, LUDREX_KIND_AUDIO, 0, name);
    EXPECT_STREQ(name, "Zavira Tone Microphone");
    // An index past the end or a negative index gives an empty string.
    for (int32_t index : {1, -1}) {
        std::memset(name, 'x', sizeof name);
        GetCapDevName(i, LUDREX_KIND_VIDEO, index, name);
        EXPECT_STREQ(name, "");
    }
}

// With a null instance, every call returns 0 and every output keeps its earlier value.
TEST_F(Capture, NullInstanceDoesNothing) {
    int32_t n = 5, w = 5;
    int16_t ch = 5;
    char name[4] = "abc";
    GetCapDevCount(nullptr, 0, &n);
    GetCapDevName(nullptr, 0, 0, name);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(name, "abc");
    EXPECT_EQ(SelectCapDev(nullptr, -2, -2), 0);
    EXPECT_EQ(SetPreview(nullptr, nullptr, 1, 1), 0);
    EXPECT_EQ(ShowPreview(nullptr, 1), 0);
    EXPECT_EQ(GetVideoCapDevProperty(nullptr, &w, &w, &w), 0);
    EXPECT_EQ(SetVideoCapDevProperty(nullptr, 1, 1, 1), 0);
    EXPECT_EQ(GetAudioCapDevProperty(nullptr, &ch, &w, &ch), 0);
    EXPECT_EQ(SetAudioCapDevProperty(nullptr, 1, 1, 1), 0);
    EXPECT_EQ(ShowDevPropertyPage(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(GetCurAudCapDevVolume(nullptr, &w), 0);
    EXPECT_EQ(::Run(nullptr), 0);
    EXPECT_EQ(Reset(nullptr), 0);
    EXPECT_EQ(AVGetLastError(nullptr), 0);
    Stop(nullptr);
    Snap(nullptr);
    SetCurAudCapDevVolume(nullptr, 5);
    PreviewResize(nullptr, 1, 1);
    DestroyLudrex(nullptr);
    EXPECT_EQ(w, 5);
}

TEST_F(Capture, SelectionFollowsTheIndexRules) {
    LudrexInstance *i = Make();
    // A kind counts as selected when reading its format succeeds.
    auto selected = [&](bool video) {
        int32_t a = 0;
        int16_t b = 0;
        return video ? GetVideoCapDevProperty(i, &a, &a, &a) != 0
                     : GetAudioCapDevProperty(i, &b, &a, &b) != 0;
    };
    struct Step {
        int32_t video, audio;
        bool video_selected, audio_selected;
    } steps[] = {
        {-3, -3, false, false},  // nothing selected at creation; other negatives change nothing
        {-2, -2, true, true},    // the defaults
        {-3, -5, true, true},   {-1, 0, false, true},  // -1 releases
        {0, 1, true, false},                           // past the end releases
        {0, 0, true, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(::testing::Message() << s.video << "," << s.audio);
        // SelectCapDev returns 1 for every step while stopped, including steps that release a
        // device.
        EXPECT_EQ(SelectCapDev(i, s.video, s.audio), 1);
        EXPECT_EQ(selected(true), s.video_selected);
        EXPECT_EQ(selected(false), s.audio_selected);
    }
    // After both are released, reading either format fails with that kind's not-selected code.
    EXPECT_EQ(SelectCapDev(i, -1, -1), 1);
    int32_t w;
    int16_t c;
    EXPECT_EQ(GetVideoCapDevProperty(i, &w, &w, &w), 0);
    EXPECT_EQ(AVGetLastError(i), LUDREX_NO_VIDEO_SELECTED);
    EXPECT_EQ(GetAudioCapDevProperty(i, &c, &w, &c), 0);
    EXPECT_EQ(AVGetLastError(i), LUDREX_NO_AUDIO_SELECTED);
}

// Unsupported values are replaced rather than refused, and the call still returns 1. Channels
// other than 1 or 2 become 2, a rate such as 12345 or 48000 becomes 8000, and bits other than 8 or
// 16 become 16.
TEST_F(Capture, AudioFormatRules) {
    LudrexInstance *i = Make();
    ASSERT_EQ(SelectCapDev(i, -1, 0), 1);
    struct Case {
        int16_t channels;
        int32_t rate;
        int16_t bits;
        int16_t want_channels;
        int32_t want_rate;
        int16_t want_bits;
    } cases[] = {
        {1, 11025, 8, 1, 11025, 8},  {2, 22050, 16, 2, 22050, 16}, {1, 44100, 16, 1, 44100, 16},
        {3, 12345, 12, 2, 8000, 16}, {0, 48000, 8, 2, 8000, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SetAudioCapDevProperty(i, c.channels, c.rate, c.bits), 1);
        int16_t ch = 0, bits = 0;
        int32_t rate = 0;
        EXPECT_EQ(GetAudioCapDevProperty(i, &ch, &rate, &bits), 1);
        EXPECT_EQ(ch, c.want_channels);
        EXPECT_EQ(rate, c.want_rate);
        EXPECT_EQ(bits, c.want_bits);
    }
    // Selecting the device again (by index or as the default) puts back 1 channel, 8 kHz, 16 bits.
    for (int32_t index : {0, -2}) {
        SetAudioCapDevProperty(i, 2, 44100, 8);
        // -3 leaves the video selection unchanged.
        SelectCapDev(i, -3, index);
        int16_t ch = 0, bits = 0;
        int32_t rate = 0;
        GetAudioCapDevProperty(i, &ch, &rate, &bits);
        EXPECT_EQ(ch, 1);
        EXPECT_EQ(rate, 8000);
        EXPECT_EQ(bits, 16);
    }
}

TEST_F(Capture, VideoFormatRulesAndCodes) {
    LudrexInstance *i = Make();
    // The video format cannot be set before a video device is selected.
    EXPECT_EQ(SetVideoCapDevProperty(i, 320, 240, 15), 0);
    EXPECT_EQ(AVGetLastError(i), LUDREX_NO_VIDEO_SELECTED);
    ASSERT_EQ(SelectCapDev(i, 0, -1), 1);
    struct Case {
        int32_t w, h, fps;
        uint8_t result, code;
        int32_t want_w, want_h, want_fps;  // read back afterwards
    } cases[] = {
        {240, 180, 7, 1, 0, 240, 180, 7},
        {-2, -2, -2, 1, LUDREX_INVALID_PARAMETER, 240, 180, 7},  // a no-op that still sets 22
        {320, 240, 0, 0, LUDREX_INVALID_PARAMETER, 240, 180, 7},
        {-2, 120, -2, 1, 0, 240, 120, 7},                    // -2 keeps that value
        {0, 240, 15, 0, LUDREX_FORMAT_FAILED, 240, 120, 7},  // the pin refuses it
        {320, 240, 15, 1, 0, 320, 240, 15},
        {176, -144, 30, 1, 0, 176, 144, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "@" << c.fps);
        // A refused rate leaves the earlier format in place. A negative height such as -144 is
        // read back as 144.
        EXPECT_EQ(SetVideoCapDevProperty(i, c.w, c.h, c.fps), c.result);
        EXPECT_EQ(AVGetLastError(i), c.code);
        int32_t w = 0, h = 0, fps = 0;
        EXPECT_EQ(GetVideoCapDevProperty(i, &w, &h, &fps), 1);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
        EXPECT_EQ(fps, c.want_fps);
    }
}

TEST_F(Capture, PropertyPagesAndMicrophoneVolume) {
    LudrexInstance *i = Make();
    struct Case {
        uint8_t kind;
        int32_t index;
        uint8_t code;
    } cases[] = {{0, 0, LUDREX_NO_PROPERTY_PAGE},
                 {1, 0, LUDREX_NO_PROPERTY_PAGE},
                 {0, 1, LUDREX_INVALID_PARAMETER},
                 {0, -1, LUDREX_INVALID_PARAMETER},
                 {2, 0, LUDREX_INVALID_PARAMETER}};
    for (const Case &c : cases) {
        // A valid device has no property page. A bad index, or a kind other than 0 or 1, is an
        // invalid parameter.
        EXPECT_EQ(ShowDevPropertyPage(i, c.kind, c.index, nullptr), 0);
        EXPECT_EQ(AVGetLastError(i), c.code);
    }
    int32_t volume = -1;
    // Volume needs a selected audio device; both reading and setting report LUDREX_NO_AUDIO_DEVICE
    // until one is selected.
    EXPECT_EQ(GetCurAudCapDevVolume(i, &volume), 0);
    EXPECT_EQ(AVGetLastError(i), LUDREX_NO_AUDIO_DEVICE);
    SetCurAudCapDevVolume(i, 40);
    EXPECT_EQ(AVGetLastError(i), LUDREX_NO_AUDIO_DEVICE);
    SelectCapDev(i, -1, 0);
    for (int32_t set : {30, 0, 150}) {
        SetCurAudCapDevVolume(i, set);
        // Volume is clamped to 0..100, so 150 reads back as 100. The getter both returns the value
        // and writes it out.
        EXPECT_EQ(GetCurAudCapDevVolume(i, &volume), std::clamp(set, 0, 100));
        EXPECT_EQ(volume, std::clamp(set, 0, 100));
    }
}

// Bottom-up BGR rows without padding: the top of the picture (the colour bars of the test pattern)
// is the last row in memory.
TEST_F(Capture, FramesHaveTheFixedLayoutAndTheSetSize) {
    LudrexInstance *i = Make(false);
    ASSERT_EQ(SelectCapDev(i, 0, -1), 1);
    ASSERT_EQ(SetVideoCapDevProperty(i, 320, 240, 15), 1);
    ASSERT_EQ(::Run(i), 1);
    ASSERT_TRUE(WaitFor([&] { return rec_.Frames() >= 2; }));
    Stop(i);
    std::vector<uint8_t> frame;
    {
        std::lock_guard lock(rec_.mutex);
        frame = rec_.frames.front();
        EXPECT_EQ(rec_.user, reinterpret_cast<intptr_t>(&rec_));
        EXPECT_LT(rec_.starts[0], rec_.starts[1]);
    }
    ASSERT_EQ(frame.size(), 320u * 240 * 3);
    auto pixel = [&](int x, int row_in_memory) {
        // Pixel x in memory row r starts at byte (r * 320 + x) * 3. Row 239 is the top of the
        // picture, and 239 - 40 = 199 is the first bar row.
        const uint8_t *p = &frame[(static_cast<size_t>(row_in_memory) * 320 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};  // B, G, R
    };
    // Each channel may differ from the expected colour by up to 24.
    auto near = [](std::vector<int> got, std::vector<int> want) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(got[k] - want[k]) > 24) return false;
        return true;
    };
    EXPECT_TRUE(near(pixel(5, 239), {255, 255, 255}));   // the stamp's first cell, top left: white
    EXPECT_TRUE(near(pixel(21, 239), {0, 0, 0}));        // its second: black
    const int top = 239 - 40;                            // the bars below the stamp
    EXPECT_TRUE(near(pixel(11, top), {255, 255, 255}));  // white
    EXPECT_TRUE(near(pixel(57, top), {0, 255, 255}));    // yellow: no blue
    EXPECT_TRUE(near(pixel(103, top), {255, 255, 0}));   // cyan: no red
    EXPECT_TRUE(near(pixel(287, top), {255, 0, 0}));     // blue
    EXPECT_TRUE(near(pixel(11, 0), {128, 0, 0}));        // the bottom strip starts dark blue

    // Stop followed at once by Run waits for the teardown and builds the chain again at the new size.
    ASSERT_EQ(SetVideoCapDevProperty(i, 176, 144, 30), 1);
    Stop(i);
    ASSERT_EQ(::Run(i), 1);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(rec_.mutex);
        return rec_.frame_count > 0 && rec_.frames.back().size() == 176u * 144 * 3;
    }));
    // No audio callbacks were passed and no audio device is selected, so nothing arrives on the
    // audio side.
    EXPECT_EQ(rec_.Audio(), 0u);
    EXPECT_EQ(rec_.Levels(), 0u);  // no audio device selected: only the video chain
}

TEST_F(Capture, SelectingOrChangingFormatsWhileRunningFails) {
    LudrexInstance *i = Make(false);
    ASSERT_EQ(SelectCapDev(i, 0, 0), 1);
    ASSERT_EQ(::Run(i), 1);
    // While running, selection and both format setters fail with LUDREX_FORMAT_FAILED and change
    // nothing.
    EXPECT_EQ(SelectCapDev(i, -1, -1), 0);
    EXPECT_EQ(AVGetLastError(i), LUDREX_FORMAT_FAILED);
    EXPECT_EQ(SetVideoCapDevProperty(i, 160, 120, 15), 0);
    EXPECT_EQ(AVGetLastError(i), LUDREX_FORMAT_FAILED);
    EXPECT_EQ(SetAudioCapDevProperty(i, 2, 44100, 16), 0);
    EXPECT_EQ(AVGetLastError(i), LUDREX_FORMAT_FAILED);
    int32_t w = 0, h = 0, fps = 0;
    EXPECT_EQ(GetVideoCapDevProperty(i, &w, &h, &fps), 1);  // still selected, format unchanged
    // The width read back is still 320, the format the camera was selected with.
    EXPECT_EQ(w, 320);
    RecordingWindow window;
    EXPECT_EQ(SetPreview(i, window.handle(), 10, 10), 1);  // kept for the next run; this one goes on
    const size_t frames = rec_.Frames();
    ASSERT_TRUE(WaitFor([&] { return rec_.Frames() > frames; }));
    Stop(i);
    EXPECT_EQ(SelectCapDev(i, -1, -1), 1);  // after Stop: waits for the teardown
}

// Each delivered frame leaves four trace lines. On Stop, the video queue stops first, with its
// single worker exit, and the audio queue stops after it.
TEST_F(Capture, WorkersTraceEveryDeliveryAndStopWithTheTeardown) {
    LudrexInstance *i = Make(false);
    SelectCapDev(i, 0, -1);
    ASSERT_EQ(::Run(i), 1);
    ASSERT_TRUE(WaitFor([&] { return rec_.Frames() >= 2; }));
    Stop(i);
    ASSERT_EQ(Reset(i), 1);  // waits for the teardown
    std::vector<std::string> trace;
    {
        std::lock_guard lock(rec_.mutex);
        trace = rec_.trace;
    }
    const std::vector<std::string> per_frame = {"Pool Thread work begin", "Pool callback  begin",
                                                "Pool callback  end", "Pool Thread work end"};
    // The four per-frame lines must appear in this order at least once.
    auto first = std::search(trace.begin(), trace.end(), per_frame.begin(), per_frame.end());
    EXPECT_NE(first, trace.end());
    // Video queue stopped first (its worker may finish the item in hand), then audio, whose
    // worker never ran.
    auto at = trace.begin();
    for (const char *line :
         {"Pool Stop begin", "Pool Thread exit", "Pool Stop end", "Pool Stop begin", "Pool Stop end"}) {
        at = std::find(at, trace.end(), line);
        ASSERT_NE(at, trace.end()) << line;
    }
    // Only the video worker started, so there is exactly one exit. Each delivered frame traced one
    // callback begin.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Pool Thread exit"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Pool callback  begin"),
              static_cast<long>(rec_.Frames()));
}

TEST_F(Capture, AudioBuffersAndLevelValuesFollowTheFormatAndVolume) {
    LudrexInstance *i = Make();
    ASSERT_EQ(SelectCapDev(i, -1, 0), 1);  // 1 channel, 8 kHz, 16 bits
    SetCurAudCapDevVolume(i, 100);
    ASSERT_EQ(::Run(i), 1);
    // the stand-in microphone sounds a burst a second: until one has passed
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(rec_.mutex);
        return rec_.audio_count >= 3 && rec_.level_max > 64;
    }));
    Stop(i);
    Reset(i);
    {
        std::lock_guard lock(rec_.mutex);
        // 960 bytes are 480 samples of 16-bit mono.
        EXPECT_EQ(rec_.audio_lengths.front(), 960);  // the buffer size asked of the device
        // One level value per sample of every buffer that arrived (delivered or still queued).
        EXPECT_GE(rec_.level_count, rec_.audio_bytes / 2);
        // Levels come in whole buffers of 480 values.
        EXPECT_EQ(rec_.level_count % 480, 0u);
        EXPECT_GT(rec_.level_max, 64);  // a loud tone, sample / 256
        EXPECT_LT(rec_.level_min, -64);
        EXPECT_LE(rec_.level_max, 127);
        EXPECT_GE(rec_.level_min, -128);
        // Resets the level counters before the muted run.
        rec_.level_count = 0;
        rec_.level_min = 1000;
        rec_.level_max = -1000;
    }
    // Muted microphone: every level is 0.
    SelectCapDev(i, -1, 0);
    SetCurAudCapDevVolume(i, 0);
    ASSERT_EQ(::Run(i), 1);
    // 960 values are two whole buffers.
    ASSERT_TRUE(WaitFor([&] { return rec_.Levels() >= 960; }));
    Stop(i);
    Reset(i);
    std::lock_guard lock(rec_.mutex);
    EXPECT_EQ(rec_.level_min, 0);
    EXPECT_EQ(rec_.level_max, 0);
}

TEST_F(Capture, LostDevicesAndStreamErrorsReachTheEventCallback) {
    struct Case {
        av::DeviceKind kind;
        int32_t video, audio;
        int32_t lost, back;
    } cases[] = {
        {av::DeviceKind::Video, 0, -1, LUDREX_VIDEO_LOST, LUDREX_VIDEO_BACK},
        {av::DeviceKind::AudioIn, -1, 0, LUDREX_AUDIO_LOST, LUDREX_AUDIO_BACK},
    };
    // For each kind: unplugging gives the lost event and code, plugging back in gives the back
    // event, and one forced failure gives a stream error that replaces the last error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lost);
        LudrexInstance *i = Make();
        SelectCapDev(i, c.video, c.audio);
        ASSERT_EQ(::Run(i), 1);
        av::SetSyntheticPresent(c.kind, false);
        ASSERT_TRUE(WaitFor([&] { return rec_.HasEvent(c.lost); }));
        EXPECT_EQ(AVGetLastError(i), c.lost);
        av::SetSyntheticPresent(c.kind, true);
        ASSERT_TRUE(WaitFor([&] { return rec_.HasEvent(c.back); }));
        EXPECT_EQ(AVGetLastError(i), c.lost);  // the code stays after the device came back

        av::FailSyntheticOnce(c.kind);
        ASSERT_TRUE(WaitFor([&] { return rec_.HasEvent(LUDREX_STREAM_ERROR); }));
        EXPECT_EQ(AVGetLastError(i), LUDREX_STREAM_ERROR);
        Stop(i);
        std::lock_guard lock(rec_.mutex);
        // Events are cleared so the next kind starts empty. The instances stay in made_ for
        // TearDown.
        rec_.events.clear();
    }
}

// With no devices at all, selecting the defaults succeeds but selects nothing. Run and Reset
// succeed, and the creation code survives both.
TEST_F(Capture, NoDevicesGiveTheirCodesAndAnEmptyRun) {
    SyntheticDevices devices("only");
    LudrexInstance *i = Make();
    EXPECT_EQ(AVGetLastError(i), LUDREX_NO_AUDIO_DEVICE);
    EXPECT_EQ(SelectCapDev(i, -2, -2), 1);
    int32_t v;
    EXPECT_EQ(GetVideoCapDevProperty(i, &v, &v, &v), 0);
    EXPECT_EQ(AVGetLastError(i), LUDREX_NO_VIDEO_SELECTED);
    EXPECT_EQ(::Run(i), 1);  // nothing to capture, nothing fails
    Stop(i);
    EXPECT_EQ(Reset(i), 1);
    EXPECT_EQ(AVGetLastError(i), LUDREX_NO_AUDIO_DEVICE);
}

TEST_F(Capture, UnplugWhileStoppedThenRunAgain) {
    LudrexInstance *i = Make(false);
    SelectCapDev(i, 0, -1);
    av::SetSyntheticPresent(av::DeviceKind::Video, false);
    // The device was unplugged before Run, so no lost event fired and no back event follows.
    ASSERT_EQ(::Run(i), 1);  // the source runs but passes nothing while unplugged
    av::SetSyntheticPresent(av::DeviceKind::Video, true);
    ASSERT_TRUE(WaitFor([&] { return rec_.Frames() >= 1; }));
    EXPECT_FALSE(rec_.HasEvent(LUDREX_VIDEO_BACK));  // never lost while it ran
}

// ShowPreview fails until Run has made the preview window. Sizes set before Run apply, resizes
// before Run are dropped, and Stop removes the window.
TEST_F(Capture, PreviewIsDrawnIntoTheParentOnlyAfterRun) {
    RecordingWindow window;
    LudrexInstance *i = Make(false);
    SelectCapDev(i, 0, -1);
    EXPECT_EQ(ShowPreview(i, 1), 0);  // no preview window yet
    EXPECT_EQ(SetPreview(i, window.handle(), 160, 120), 1);
    EXPECT_EQ(ShowPreview(i, 1), 0);  // made by Run
    PreviewResize(i, 10, 10);         // ignored before Run
    ASSERT_EQ(::Run(i), 1);
    ASSERT_TRUE(WaitFor([&] { return window.Count() >= 1; }));
    auto picture = window.Last();
    // The picture keeps the camera's 320x240, while w and h give the drawn size from SetPreview.
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    EXPECT_EQ(picture.w, 160);
    EXPECT_EQ(picture.h, 120);
    PreviewResize(i, 80, 60);
    ASSERT_TRUE(WaitFor([&] { return window.Last().w == 80; }));
    EXPECT_EQ(window.Last().h, 60);
    EXPECT_EQ(ShowPreview(i, 0), 1);
    EXPECT_EQ(ShowPreview(i, 1), 1);
    Stop(i);
    EXPECT_EQ(ShowPreview(i, 1), 0);  // gone with the teardown
}

TEST_F(Capture, DestroyWhileRunningEndsEveryThread) {
    // Created directly rather than through Make, so TearDown does not destroy it a second time.
    // DestroyLudrex alone must end every thread, the event thread included.
    LudrexInstance *i =
        CreateLudrex(&OnVideo, &OnAudio, &OnLevel, &OnEvent, reinterpret_cast<intptr_t>(&rec_));
    SelectCapDev(i, 0, 0);
    ASSERT_EQ(::Run(i), 1);
    ASSERT_TRUE(WaitFor([&] { return rec_.Frames() >= 1 && rec_.Audio() >= 1; }));
    EXPECT_TRUE(WaitFor([] { return testing::ThreadRunning("ludrex-events"); }));  // named by itself
    DestroyLudrex(i);
    EXPECT_TRUE(testing::ThreadGone("ludrex-"));
}

// Receives video, audio and levels through its methods instead of function pointers. Only full
// 320x240 frames are counted.
struct ObjectSink final : LudrexCallbackObject {
    std::atomic<int> video{0}, audio{0}, level{0};
    std::atomic<intptr_t> user{-1};
    void OnVideo(const uint8_t *, int32_t length, uint32_t, uint32_t, intptr_t u) override {
        if (length == 320 * 240 * 3) ++video;
        user = u;
    }
    void OnAudio(const uint8_t *, int32_t, uint32_t, uint32_t, intptr_t) override { ++audio; }
    void OnLevel(int32_t) override { ++level; }
};

TEST_F(Capture, CallbackObjectGetsFramesDirectlyAndNoEvents) {
    ObjectSink sink;
    LudrexInstance *i = CreateLudrexEx(&sink);
    made_.push_back(i);
    SelectCapDev(i, 0, 0);
    ASSERT_EQ(::Run(i), 1);
    ASSERT_TRUE(WaitFor([&] { return sink.video >= 1 && sink.audio >= 1 && sink.level >= 480; }));
    // The object's callbacks receive a user value of 0.
    EXPECT_EQ(sink.user, 0);
    // Device loss and a forced stream failure leave rec_ without events on this path.
    av::SetSyntheticPresent(av::DeviceKind::Video, false);
    av::FailSyntheticOnce(av::DeviceKind::AudioIn);
    Stop(i);
    Reset(i);
    EXPECT_TRUE(rec_.events.empty());
    // Frames reach the object directly, without the worker queue, so no callback trace lines
    // appear.
    EXPECT_EQ(rec_.TraceCount("Pool callback  begin"), 0u);  // no worker queue in between
}

// 8-bit samples give the sample minus 127. 16-bit little-endian signed samples give the sample
// divided by 256, truncated toward zero. Other formats give no values.
TEST(CaptureLevels, ValuesFollowTheArithmeticOfEachFormat) {
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        uint16_t channels, bits;
        std::vector<int32_t> want;
    } cases[] = {
        {"8-bit mono", {0, 127, 128, 255}, 1, 8, {-127, 0, 1, 128}},
        // n = length / block align values, taken from the start in storage order
        {"8-bit stereo", {0, 10, 127, 200}, 2, 8, {-127, -117}},
        {"16-bit mono", {0x00, 0x01, 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x80}, 1, 16, {1, -1, 0, -128}},
        {"16-bit stereo", {0xFF, 0x7F, 0x01, 0xFF, 0, 0, 0, 0}, 2, 16, {127, -0}},
        {"odd tail", {0x00, 0x02, 0x05}, 1, 16, {2}},
        {"12-bit", {1, 2, 3, 4}, 1, 12, {}},
        {"3 channels", {1, 2, 3, 4, 5, 6}, 3, 16, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Block align is channels * bits / 8. The value count is the byte length divided by it,
        // read from the start in storage order regardless of channel. So 8 bytes of 16-bit stereo
        // give 2 values, and 3 bytes of 16-bit mono give 1.
        WaveFormatEx f{kWaveFormatPcm, c.channels, 8000, 0, static_cast<uint16_t>(c.channels * c.bits / 8),
                       c.bits,         0};
        std::vector<int32_t> got;
        const size_t n = capture::LevelValues(
            c.data.data(), c.data.size(), f,
            [](void *v, int32_t x) { static_cast<std::vector<int32_t> *>(v)->push_back(x); }, &got);
        // Truncation examples: 0xFEFF is -257 and gives -1; 0xFFFF is -1 and gives 0; 0x8000 gives
        // -128.
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(n, c.want.size());
    }
}

}  // namespace
}  // namespace zv
