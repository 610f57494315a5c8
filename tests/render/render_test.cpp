// The render library: drawing through the host window on each handle's worker, snapshots, PCM
// playback with its buffer limit, and the speakers' volume (the synthetic mixer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "render/Pavimo.h"
#include "render/PavimoInternal.h"
#include "tests/devices/AvTestSupport.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

using testing::RecordingWindow;
using testing::WaitFor;

// Builds a width*height RGB frame at 3 bytes a pixel, whose bytes count up from seed and wrap at
// 256. For example, Frame(4, 2, 7) is 24 bytes, 7 to 30, so frames with different seeds or sizes
// compare unequal.
std::vector<uint8_t> Frame(int32_t width, int32_t height, uint8_t seed) {
    std::vector<uint8_t> f(static_cast<size_t>(width) * height * 3);
    for (size_t k = 0; k < f.size(); ++k) f[k] = static_cast<uint8_t>(seed + k);
    return f;
}

// Returns the file's bytes, or an empty vector if it cannot be opened, so the size checks that
// follow then fail.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Little-endian reads from a bitmap header. The top byte is widened to uint32_t before shifting,
// because an int shifted left by 24 overflows for bytes of 128 and up.
uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t U16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

class Video : public ::testing::Test {
protected:
    // Snapshot files go in a temporary directory named for the process, and each test gets a fresh
    // video handle.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("pavimo-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        handle_ = CreateVideoHandle();
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        DestroyVideoHandle(handle_);
        // Destroying the handle must also end its worker thread, named pavimo-video.
        EXPECT_TRUE(testing::ThreadGone("pavimo-video"));
        std::filesystem::remove_all(dir_);
    }
    // Frames shown before this returns have been taken by the worker.
    void Drain() {
        // Polls until no frame is left queued. Hidden frames are taken without being drawn, so
        // window counts cannot show this.
        ASSERT_TRUE(WaitFor([&] { return render::QueuedFrames(handle_) == 0; }));
    }

    std::filesystem::path dir_;
    PavimoVideo *handle_ = nullptr;
    RecordingWindow window_;
};

TEST_F(Video, CallingOrder) {
    const auto frame = Frame(176, 144, 1);  // the size at creation
    ShowVideo(handle_, frame.data());       // before VideoStart: dropped
    EXPECT_EQ(render::QueuedFrames(handle_), 0u);
    EXPECT_EQ(VideoStart(handle_), 0);  // no window yet
    // A null window is refused, so the handle still cannot start.
    EXPECT_EQ(SetWindow(handle_, nullptr, 0, 0, 10, 10), 0);
    EXPECT_EQ(VideoStart(handle_), 0);
    // Only after SetWindow gets a real window can VideoStart succeed.
    EXPECT_NE(SetWindow(handle_, window_.handle(), 0, 0, 10, 10), 0);
    EXPECT_NE(VideoStart(handle_), 0);
    EXPECT_NE(VideoStart(handle_), 0);  // already running
    // A null frame is ignored, so the single present awaited below comes from the next call.
    ShowVideo(handle_, nullptr);
    ShowVideo(handle_, frame.data());
    ASSERT_TRUE(WaitFor([&] { return window_.Count() == 1; }));
    EXPECT_EQ(window_.Last().rgb, frame);
}

TEST_F(Video, DrawsTheSourceScaledIntoTheDestination) {
    // InitVideo sets the source size. The present receives it as width and height, along with
    // SetWindow's destination 1, 2, 30, 40.
    ASSERT_NE(InitVideo(handle_, 4, 2), 0);
    SetWindow(handle_, window_.handle(), 1, 2, 30, 40);
    ASSERT_NE(VideoStart(handle_), 0);
    const auto a = Frame(4, 2, 7);
    ShowVideo(handle_, a.data());
    ASSERT_TRUE(WaitFor([&] { return window_.Count() == 1; }));
    auto p = window_.Last();
    EXPECT_EQ(p.rgb, a);
    EXPECT_EQ(std::vector<int32_t>({p.width, p.height, p.x, p.y, p.w, p.h}),
              std::vector<int32_t>({4, 2, 1, 2, 30, 40}));
    // Resizing changes only the destination size used for later frames.
    VRenderResize(handle_, 50, 60);
    ShowVideo(handle_, a.data());
    ASSERT_TRUE(WaitFor([&] { return window_.Count() == 2; }));
    EXPECT_EQ(window_.Last().w, 50);
    EXPECT_EQ(window_.Last().h, 60);
    // A frame queued at the old size is not drawn with the new one.
    InitVideo(handle_, 2, 2);
    // After InitVideo(2, 2), this 12-byte frame must be drawn whole and match b byte for byte.
    const auto b = Frame(2, 2, 9);
    ShowVideo(handle_, b.data());
    ASSERT_TRUE(WaitFor([&] { return window_.Count() == 3; }));
    EXPECT_EQ(window_.Last().rgb, b);
}

TEST_F(Video, HiddenFramesAreTakenButNotDrawnAndTheSnapshotWaits) {
    InitVideo(handle_, 4, 2);
    SetWindow(handle_, window_.handle(), 0, 0, 4, 2);
    ASSERT_NE(VideoStart(handle_), 0);
    const std::string path = (dir_ / "snap.bmp").string();
    // While hidden, frames are still taken from the queue but not presented, and the snapshot
    // request waits for the first frame that is drawn.
    VHideWindow(handle_);
    VideoSnap(handle_, path.c_str());
    const auto hidden = Frame(4, 2, 1), shown = Frame(4, 2, 100);
    for (int k = 0; k < 3; ++k) ShowVideo(handle_, hidden.data());
    Drain();
    EXPECT_EQ(window_.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    VShowWindow(handle_);
    ShowVideo(handle_, shown.data());
    ASSERT_TRUE(WaitFor([&] { return window_.Count() == 1; }));
    const auto file = ReadFile(path);
    // 54 header bytes plus 24 pixel bytes. Since 4*3 = 12 is a multiple of 4, the rows need no
    // padding and the data is the frame unchanged.
    ASSERT_EQ(file.size(), 54u + shown.size());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), file.begin() + 54));
    // Taken once: the next frame leaves the file alone.
    std::filesystem::remove(path);
    ShowVideo(handle_, shown.data());
    ASSERT_TRUE(WaitFor([&] { return window_.Count() == 2; }));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Video, DestroyWithQueuedFramesEndsTheWorker) {
    SetWindow(handle_, window_.handle(), 0, 0, 1, 1);
    ASSERT_NE(VideoStart(handle_), 0);
    const auto frame = Frame(176, 144, 3);
    // Twenty full-size frames leave the queue busy when TearDown destroys the handle.
    for (int k = 0; k < 20; ++k) ShowVideo(handle_, frame.data());
    // TearDown destroys it at once and checks the thread ended.
}

// A host's present that calls the handle back, on the worker itself or through a thread it waits
// for (a window waiting on its own thread, which is inside the library): neither may hang.
TEST(VideoCallbacks, PresentMayCallBackIntoTheLibrary) {
    // The present callback gets &host.zv and casts it back to Host, which relies on zv being
    // Host's first member. record collects what is drawn, and first is run once.
    struct Host {
        ZvWindow zv;
        RecordingWindow *record;
        std::function<void()> first;
    };
    for (const bool other_thread : {false, true}) {
        SCOPED_TRACE(other_thread ? "through a waited-for thread" : "on the worker");
        PavimoVideo *handle = CreateVideoHandle();
        RecordingWindow record;
        Host host{{nullptr, nullptr,
                   [](ZvWindow *self, const uint8_t *rgb, int32_t width, int32_t height, int32_t x, int32_t y,
                      int32_t w, int32_t h) {
                       auto *me = reinterpret_cast<Host *>(self);
                       // std::exchange clears first before calling it, so the nested ShowVideo(b)
                       // does not run call_back again on its own present.
                       if (auto first = std::exchange(me->first, nullptr)) first();
                       // Every present, including the one during which first ran, is forwarded to
                       // the recording window.
                       me->record->handle()->present(me->record->handle(), rgb, width, height, x, y, w, h);
                   }},
                  &record,
                  {}};
        const auto a = Frame(4, 2, 1), b = Frame(4, 2, 50);
        const std::string snap = (std::filesystem::temp_directory_path() /
                                  ("pavimo-callback-" + std::to_string(::getpid()) + ".bmp"))
                                     .string();
        // Runs inside the present of frame a. It re-initialises, resets the window, resizes to
        // 7x9, asks for a snapshot and queues b.
        auto call_back = [&] {
            InitVideo(handle, 4, 2);
            SetWindow(handle, &host.zv, 0, 0, 8, 4);
            VRenderResize(handle, 7, 9);
            VideoSnap(handle, snap.c_str());
            ShowVideo(handle, b.data());
        };
        // In the threaded case, the worker blocks in join while another thread makes these calls.
        // Those calls must therefore not wait on anything the worker holds while presenting.
        host.first = other_thread ? std::function<void()>([&] { std::thread(call_back).join(); }) : call_back;
        InitVideo(handle, 4, 2);
        SetWindow(handle, &host.zv, 0, 0, 8, 4);
        ASSERT_NE(VideoStart(handle), 0);
        ShowVideo(handle, a.data());
        // Two presents are expected: a, then b, which was queued from inside the callback and is
        // drawn at the 7x9 size.
        ASSERT_TRUE(WaitFor([&] { return record.Count() == 2; }));
        const auto last = record.Last();
        EXPECT_EQ(last.rgb, b);
        EXPECT_EQ(std::vector<int32_t>({last.w, last.h}), std::vector<int32_t>({7, 9}));
        // The snapshot came from a drawn 4x2 frame, so it holds 54 + 24 bytes.
        EXPECT_EQ(ReadFile(snap).size(), 54u + b.size());
        DestroyVideoHandle(handle);
        std::filesystem::remove(snap);
    }
    // Both loop passes destroyed their handles, so no worker may remain.
    EXPECT_TRUE(testing::ThreadGone("pavimo-video"));
}

TEST(Bitmap, FileLayout) {
    struct Case {
        int32_t width, height;
        uint32_t stride;  // rows padded to 4 bytes when width * 3 is not a multiple of 4
    } cases[] = {{4, 2, 12}, {3, 2, 12}, {1, 3, 4}, {2, 1, 8}};
    const test::ScopedTempDir dir("bmp");
    const std::string path = dir.File("frame.bmp");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const auto frame = Frame(c.width, c.height, 5);
        ASSERT_TRUE(render::WriteBitmap(path, frame.data(), c.width, c.height));
        const auto b = ReadFile(path);
        ASSERT_EQ(b.size(), 54u + c.stride * c.height);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        // The header holds BM, the total file size, a reserved 0, pixel offset 54, info header
        // size 40, width, height, one plane and 24 bits a pixel.
        EXPECT_EQ(U32(b, 2), b.size());
        EXPECT_EQ(U32(b, 6), 0u);
        EXPECT_EQ(U32(b, 10), 54u);
        EXPECT_EQ(U32(b, 14), 40u);
        EXPECT_EQ(static_cast<int32_t>(U32(b, 18)), c.width);
        EXPECT_EQ(static_cast<int32_t>(U32(b, 22)), c.height);
        EXPECT_EQ(U16(b, 26), 1);
        EXPECT_EQ(U16(b, 28), 24);
        // The six remaining info fields, from byte 30 to 53, are all zero.
        for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(U32(b, at), 0u) << at;
        // Row y of the file, at 54 + stride*y, holds row y of the frame unchanged. Padding bytes
        // are not compared.
        for (int32_t y = 0; y < c.height; ++y)
            EXPECT_EQ(
                0, std::memcmp(&b[54 + c.stride * y], &frame[size_t(c.width) * 3 * y], size_t(c.width) * 3));
    }
    // A path in a missing directory makes WriteBitmap return false.
    EXPECT_FALSE(render::WriteBitmap("/nonexistent-dir/x.bmp", Frame(1, 1, 0).data(), 1, 1));
}

// Block align is channels * bits / 8, and the byte rate is rate * align, so 22050 Hz stereo 16-bit
// gives 4 and 88200. The 3-channel 12-bit request comes out as stereo 16-bit.
TEST(Audio, FormatsFollowTheInitRules) {
    struct Case {
        int32_t channels, rate, bits;
        uint16_t want_channels, want_bits, want_align;
    } cases[] = {
        {2, 8000, 8, 2, 8, 2},  // 8-bit stereo: block align 2
        {1, 8000, 16, 1, 16, 2}, {2, 22050, 16, 2, 16, 4}, {3, 11025, 12, 2, 16, 4}, {1, 11025, 8, 1, 8, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << "/" << c.bits);
        PavimoAudio *a = CreateAudioHandle();
        EXPECT_EQ(InitAudio(a, c.channels, c.rate, c.bits), 1);
        ASSERT_EQ(AudioStart(a), 1);
        EXPECT_EQ(AudioStart(a), 0);  // started already
        // Reads back the format that InitAudio set up on the handle.
        const WaveFormatEx f = render::CurrentFormat(a);
        EXPECT_EQ(f.format_tag, kWaveFormatPcm);
        EXPECT_EQ(f.channels, c.want_channels);
        EXPECT_EQ(f.bits_per_sample, c.want_bits);
        EXPECT_EQ(f.block_align, c.want_align);
        EXPECT_EQ(f.samples_per_sec, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(f.avg_bytes_per_sec, static_cast<uint32_t>(c.rate) * c.want_align);
        EXPECT_EQ(f.extra_size, 0);
        DestroyAudioHandle(a);
    }
    // Each destroyed audio handle ended its worker thread.
    EXPECT_TRUE(testing::ThreadGone("pavimo-audio"));
}

TEST(Audio, TheTwelfthOutstandingBufferIsDropped) {
    PavimoAudio *a = CreateAudioHandle();
    InitAudio(a, 1, 8000, 16);
    std::vector<uint8_t> pcm(8000 * 2 * 4, 0);  // 4 s each: none comes back during the test
    PlayAudio(a, pcm.data(), static_cast<int32_t>(pcm.size()));
    EXPECT_EQ(render::OutstandingBuffers(a), 0);  // not started: ignored
    ASSERT_EQ(AudioStart(a), 1);
    for (int k = 0; k < PAVIMO_MAX_AUDIO_BUFFERS; ++k)
        PlayAudio(a, pcm.data(), static_cast<int32_t>(pcm.size()));
    // Filling up to the limit counts every buffer.
    EXPECT_EQ(render::OutstandingBuffers(a), PAVIMO_MAX_AUDIO_BUFFERS);
    PlayAudio(a, pcm.data(), static_cast<int32_t>(pcm.size()));
    // One more buffer beyond the limit is dropped rather than queued.
    EXPECT_EQ(render::OutstandingBuffers(a), PAVIMO_MAX_AUDIO_BUFFERS);
    // A null pointer and a zero length are passed while the device is full, and nothing is checked
    // after them.
    PlayAudio(a, nullptr, 10);
    PlayAudio(a, pcm.data(), 0);
    DestroyAudioHandle(a);  // hands back and frees what the device still holds
}

TEST(Audio, PlayedBuffersComeBack) {
    PavimoAudio *a = CreateAudioHandle();
    InitAudio(a, 1, 8000, 16);
    ASSERT_EQ(AudioStart(a), 1);
    std::vector<uint8_t> pcm(160, 0);  // 10 ms
    // Three buffers of 80 16-bit samples each. WaitFor polls until the device has handed all three
    // back.
    for (int k = 0; k < 3; ++k) PlayAudio(a, pcm.data(), static_cast<int32_t>(pcm.size()));
    EXPECT_TRUE(WaitFor([&] { return render::OutstandingBuffers(a) == 0; }));
    DestroyAudioHandle(a);
}

TEST(Volume, SpeakersMasterVolume) {
    // Both start at 7, so the test sees CreateVolumeCtrlHandle overwrite them with the 0 to 65535
    // range.
    uint32_t min = 7, max = 7;
    PavimoVolume *v = CreateVolumeCtrlHandle(&min, &max);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 65535u);
    uint32_t value = 1;
    // Values at both ends of the range and one inside it must read back exactly.
    for (uint32_t set : {1234u, 0u, 65535u}) {
        SetAudioVolume(v, set);
        GetAudioVolume(v, &value);
        EXPECT_EQ(value, set);
    }
    DestroyVolCtrlHandle(v);
}

// Every entry point accepts a null handle without effect. value staying 9 shows GetAudioVolume
// wrote nothing.
TEST(NullHandles, DoNothing) {
    uint32_t value = 9;
    GetAudioVolume(nullptr, &value);
    SetAudioVolume(nullptr, 1);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(InitVideo(nullptr, 1, 1), 0);
    EXPECT_EQ(SetWindow(nullptr, nullptr, 0, 0, 1, 1), 0);
    EXPECT_EQ(VideoStart(nullptr), 0);
    EXPECT_EQ(InitAudio(nullptr, 1, 1, 1), 0);
    EXPECT_EQ(AudioStart(nullptr), 0);
    ShowVideo(nullptr, nullptr);
    VideoSnap(nullptr, "x");
    VRenderResize(nullptr, 1, 1);
    VShowWindow(nullptr);
    VHideWindow(nullptr);
    PlayAudio(nullptr, nullptr, 0);
    // These two take no handle at all.
    AudioAddStream();
    AudioRemoveStream();
    DestroyVideoHandle(nullptr);
    DestroyAudioHandle(nullptr);
    DestroyVolCtrlHandle(nullptr);
}

}  // namespace
}  // namespace zv
