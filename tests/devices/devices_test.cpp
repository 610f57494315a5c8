// The device library through its exports and class descriptors, as the client uses it: the shared
// field layout, the wave-in list and capture in whole blocks, the player, the converter's message
// sequence against a recording driver and the real one, the video list and capture window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devices/AvDevices.h"
#include "devices/uAVInterface.h"
#include "platform/DynLib.h"
#include "tests/devices/AvTestSupport.h"

namespace zv {
namespace {

using testing::RecordingWindow;
using testing::SyntheticDevices;
using testing::WaitFor;

// Loads the device library once for the whole suite and resolves _GetModClass. It then calls
// _InitHandle before any class is instantiated. Each test makes its instances through New, which
// maps a class index to its descriptor.
class Vorlane : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lib_ = new LibraryLoader(ZV_VORLANE_PATH);
        ASSERT_TRUE(lib_->Acquire());
        get_ = Export<decltype(::_GetModClass)>(*lib_, "_GetModClass");
        Export<decltype(::_InitHandle)>(*lib_, "_InitHandle")(nullptr);
    }
    static void TearDownTestSuite() {
        delete lib_;
        lib_ = nullptr;
    }
    // After every test, no thread named with this prefix may be left. ThreadGone allows up to 5 s
    // for a joined thread to leave the list.
    void TearDown() override { EXPECT_TRUE(testing::ThreadGone("zv-silent-out")); }

    template <class T>
    static std::unique_ptr<T> New(uint8_t index) {
        // An index with no class gives an empty pointer. Destroying the returned pointer destroys
        // the library's instance, and MessageSequence relies on that for its final messages.
        const TAVModClass *cls = get_(index);
        return std::unique_ptr<T>(cls ? static_cast<T *>(cls->NewInstance()) : nullptr);
    }

    static LibraryLoader *lib_;
    static Export<decltype(::_GetModClass)> get_;
};
LibraryLoader *Vorlane::lib_ = nullptr;
Export<decltype(::_GetModClass)> Vorlane::get_;

// align is channels × bits / 8, for example 2 × 16 / 8 = 4, which makes the byte rate 11025 × 4 =
// 44100. Bits that are not a multiple of 8 give a fractional alignment, which is truncated: 2 × 12
// / 8 = 3.
WaveFormat68 Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    WaveFormat68 f{};
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    f.header = {kWaveFormatPcm, channels, rate, rate * align, align, bits, 0};
    return f;
}

// A copy of a packed field: gtest's checks take references, which a packed field cannot bind.
template <class T>
T Copy(T value) {
    return value;
}

// Where a value written through a shared field lands in the object's bytes.
template <class T, class V>
size_t Offset(const T &object, V value) {
    // Returns the first offset where the value's bytes appear, or SIZE_MAX if they do not. The
    // values must be unusual enough that no earlier bytes match by chance.
    const auto *raw = reinterpret_cast<const uint8_t *>(&object);
    for (size_t at = 0; at + sizeof value <= sizeof(T); ++at)
        if (std::memcmp(raw + at, &value, sizeof value) == 0) return at;
    return SIZE_MAX;
}

// Indexes 0 to 5 name the six classes in this order. Index 6 and above have no descriptor.
TEST_F(Vorlane, ClassDescriptors) {
    const char *names[] = {"TAcmAudioDrvList",    "TAcmAudioCap",    "TAcmAudioPlayer",
                           "TDrvAudioConverting", "TDSVideoDrvList", "TDSVideoCap"};
    for (uint8_t i = 0; i < 6; ++i) {
        const TAVModClass *cls = get_(i);
        ASSERT_NE(cls, nullptr);
        EXPECT_STREQ(cls->ClassName, names[i]);
    }
    EXPECT_EQ(get_(6), nullptr);
    EXPECT_EQ(get_(255), nullptr);
}

// Fields follow the object header packed: each format record directly after the byte before it.
TEST_F(Vorlane, SharedFieldsFollowTheObjectHeader) {
    // The offsets show the packing. Format starts at 13, and ChunkSize at 81 = 13 + 68, so a
    // format record takes 68 bytes. OnChunk starts at 85 with its function pointer, so Data
    // follows it.
    auto cap = New<TAudioCap>(1);
    // A new instance starts with DeviceId -1.
    EXPECT_EQ(Copy(cap->DeviceId), -1);
    cap->Active = 0xA5;
    EXPECT_EQ(Offset(*cap, uint8_t{0xA5}), 8u);  // after the vtable pointer
    cap->DeviceId = 0x11223344;
    EXPECT_EQ(Offset(*cap, int32_t{0x11223344}), 9u);
    cap->Format.header.format_tag = 0x7E7D;
    EXPECT_EQ(Offset(*cap, uint16_t{0x7E7D}), 13u);
    cap->ChunkSize = 0x0BADF00D;
    EXPECT_EQ(Offset(*cap, int32_t{0x0BADF00D}), 81u);
    cap->OnChunk.Data = reinterpret_cast<void *>(0x1122334455667788);
    EXPECT_EQ(Offset(*cap, uintptr_t{0x1122334455667788}), 85u + sizeof(void *));
    auto player = New<TAudioPlayer>(2);
    EXPECT_EQ(Copy(player->DeviceId), -1);
    player->Format.header.samples_per_sec = 0x31415926;
    // The rate follows the 2-byte format_tag and 2-byte channels, which puts it 4 bytes into the
    // record at 13.
    EXPECT_EQ(Offset(*player, uint32_t{0x31415926}), 13u + 4);
    auto conv = New<TAudioConverting>(3);
    conv->SourceFormat.header.samples_per_sec = 0x27182818;
    conv->TargetFormat.header.samples_per_sec = 0x16180339;
    // The converter's source format starts at 9 and its target at 9 + 68 = 77.
    EXPECT_EQ(Offset(*conv, uint32_t{0x27182818}), 9u + 4);
    EXPECT_EQ(Offset(*conv, uint32_t{0x16180339}), 77u + 4);
}

// Under the default synthetic setting there is exactly one wave-in device, with id 0. Out-of-range
// indexes give an empty name and id -1. Under "only", a list created afterwards is empty.
TEST_F(Vorlane, WaveInDeviceList) {
    auto list = New<TAudioDrvList>(0);
    list->Create();
    ASSERT_EQ(list->Count(), 1);
    TAVName name;
    list->Name(0, name);
    EXPECT_STREQ(name, "Zavira Tone Microphone");
    EXPECT_EQ(list->DeviceId(0), 0);
    for (int32_t bad : {-1, 1}) {
        // The "x" is pre-filled so that an empty result proves Name cleared the buffer.
        std::strcpy(name, "x");
        list->Name(bad, name);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(list->DeviceId(bad), -1);
    }
    SyntheticDevices none("only");
    auto empty = New<TAudioDrvList>(0);
    empty->Create();
    EXPECT_EQ(empty->Count(), 0);
}

// Capture calls On from its own thread, so the mutex guards lengths for readers on the test
// thread.
struct Chunks {
    std::mutex mutex;
    std::vector<int32_t> lengths;
    static void On(void *self, const uint8_t *, int32_t length) {
        auto *c = static_cast<Chunks *>(self);
        std::lock_guard lock(c->mutex);
        c->lengths.push_back(length);
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return lengths.size();
    }
};

TEST_F(Vorlane, CaptureDeliversWholeBlocks) {
    struct Case {
        uint16_t channels, bits;
        // The block is the chunk size rounded up to whole frames. 1001 bytes with 4-byte frames
        // becomes 1004, and 999 with 2-byte frames becomes 1000. 1-byte mono 8-bit frames leave
        // 333 unchanged.
        int32_t chunk, block;  // the chunk size rounded up to whole sample frames
    } cases[] = {{2, 16, 3072, 3072}, {2, 16, 1001, 1004}, {2, 8, 999, 1000}, {1, 8, 333, 333}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chunk);
        auto cap = New<TAudioCap>(1);
        cap->Create();
        Chunks chunks;
        cap->Format = Pcm(c.channels, 11025, c.bits);
        cap->ChunkSize = c.chunk;
        cap->OnChunk = {&Chunks::On, &chunks};
        // Level is 0 before Start and again after Stop, and above 0 while chunks arrive.
        EXPECT_EQ(cap->Level(), 0);
        ASSERT_TRUE(cap->Start());
        EXPECT_EQ(cap->Active, 1);
        EXPECT_FALSE(cap->Start());  // refused while active, nothing changes
        EXPECT_EQ(cap->Active, 1);
        ASSERT_TRUE(WaitFor([&] { return chunks.Count() >= 3; }));
        EXPECT_GT(cap->Level(), 0);
        cap->Stop();
        EXPECT_EQ(cap->Active, 0);
        EXPECT_EQ(cap->Level(), 0);
        std::lock_guard lock(chunks.mutex);
        // Every delivered chunk, not just the first, must be exactly one block long.
        for (int32_t length : chunks.lengths) EXPECT_EQ(length, c.block);
    }
}

// Each Start is refused for one reason in turn: 12-bit samples, device 3 where only 0 exists, a
// zero chunk size, and then no microphone. This instance was created before the microphone was
// hidden, so the last refusal shows the device is looked up again at Start.
TEST_F(Vorlane, CaptureRefusesBadFormatsAndMissingDevices) {
    auto cap = New<TAudioCap>(1);
    cap->Create();
    cap->ChunkSize = 1024;
    cap->Format = Pcm(2, 11025, 12);
    EXPECT_FALSE(cap->Start());
    cap->Format = Pcm(2, 11025, 16);
    cap->DeviceId = 3;
    EXPECT_FALSE(cap->Start());
    cap->DeviceId = -1;
    cap->ChunkSize = 0;
    EXPECT_FALSE(cap->Start());
    SyntheticDevices none("only");
    cap->ChunkSize = 1024;
    EXPECT_FALSE(cap->Start());
    EXPECT_EQ(cap->Active, 0);
}

TEST_F(Vorlane, PlayerStartsOnceAndTakesWrites) {
    auto player = New<TAudioPlayer>(2);
    player->Create();
    player->Format = Pcm(2, 11025, 16);
    std::vector<uint8_t> pcm(4096, 0);
    // Little-endian bytes FF 3F make the first sample 0x3FFF.
    pcm[0] = 0xFF, pcm[1] = 0x3F;     // a loud first sample
    // The write before Start is dropped, so Level stays 0.
    player->Write(pcm.data(), 4096);  // inactive: ignored
    EXPECT_EQ(player->Level(), 0);
    ASSERT_TRUE(player->Start());
    EXPECT_FALSE(player->Start());
    EXPECT_EQ(player->Active, 1);
    player->Write(pcm.data(), 4096);
    // A null write is ignored and leaves Level at the value the earlier write produced.
    player->Write(nullptr, 10);
    EXPECT_EQ(player->Level(), 49);
    player->Stop();
    EXPECT_EQ(player->Active, 0);
    // A second Stop on a stopped player must be harmless.
    player->Stop();
}

// Renamed, a text file and a library without DriverProc: the converter never opens.
TEST_F(Vorlane, ConverterWithoutAWorkingDriverNeverOpens) {
    // The process id keeps concurrent runs from sharing one file.
    const auto text = std::filesystem::temp_directory_path() / ("not-a-driver-" + std::to_string(::getpid()));
    std::ofstream(text) << "not a library";
    for (const std::string &path : {std::string("/nonexistent/libQuorra.so"), text.string(),
                                    std::string(ZV_NOT_DRIVER_PATH), std::string()}) {
        SCOPED_TRACE(path);
        auto conv = New<TAudioConverting>(3);
        // The empty path stands for a null path.
        conv->Create(path.empty() ? nullptr : path.c_str());
        // Fills both the source and target formats for code 5, so only the missing driver can make
        // Open fail.
        AudioFormatsForCode(5, conv->SourceFormat, conv->TargetFormat);
        EXPECT_FALSE(conv->Open());
        EXPECT_EQ(conv->FOpen, 0);
        const uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_FALSE(conv->Convert(data, 4));
        EXPECT_EQ(conv->OutputLength(), 0);
        conv->Close();
    }
    std::filesystem::remove(text);
}

// The converter loads the same library path, so FakeDriverTakeLog returns the messages the
// converter sent. refuse_(0) clears any refusal, and the first Log() drains old entries so each
// test starts from an empty log.
class FakeDriver : public Vorlane {
protected:
    void SetUp() override {
        driver_ = std::make_unique<LibraryLoader>(ZV_FAKE_DRIVER_PATH);
        ASSERT_TRUE(driver_->Acquire());
        refuse_ = Export<void(int)>(driver_->Symbol("FakeDriverRefuse"));
        take_ = Export<void(char *, int)>(driver_->Symbol("FakeDriverTakeLog"));
        refuse_(0);
        Log();
    }
    std::string Log() {
        // The driver fills the buffer up to the given size. The text is then read up to its first
        // NUL.
        char buffer[2048];
        take_(buffer, sizeof buffer);
        return buffer;
    }
    std::unique_ptr<LibraryLoader> driver_;
    Export<void(int)> refuse_;
    Export<void(char *, int)> take_;
};

TEST_F(FakeDriver, MessageSequence) {
    auto conv = New<TAudioConverting>(3);
    conv->Create(ZV_FAKE_DRIVER_PATH);
    // Create alone sends two messages before any Open.
    EXPECT_EQ(Log(), "1 2 ");
    conv->SourceFormat = Pcm(2, 11025, 16);
    AudioFormatsForCode(5, conv->SourceFormat, conv->TargetFormat);
    ASSERT_TRUE(conv->Open());
    EXPECT_EQ(conv->FOpen, 1);
    EXPECT_EQ(Log(), "3 24652:1/68/1>26481 ");
    std::vector<uint8_t> data(3072, 5);
    ASSERT_TRUE(conv->Convert(data.data(), 3072));
    // The fake driver returns half the input: the first 1536 of the 3072 bytes.
    EXPECT_EQ(conv->OutputLength(), 1536);
    EXPECT_EQ(0, std::memcmp(conv->OutputBuffer(), data.data(), 1536));
    EXPECT_EQ(Log(), "24655:4/124/3072/10000/0/0 ");
    // Lengths 0 and above 10000 never reach the driver.
    std::vector<uint8_t> big(10001, 1);
    // 10000 bytes is the largest length accepted. Zero, longer and null inputs are refused before
    // any message reaches the driver.
    EXPECT_FALSE(conv->Convert(big.data(), 10001));
    EXPECT_FALSE(conv->Convert(big.data(), 0));
    EXPECT_FALSE(conv->Convert(nullptr, 10));
    EXPECT_TRUE(conv->Convert(big.data(), 10000));
    Log();
    data[0] = 0xEE;  // the driver fails this one
    // A first byte of 0xEE makes the fake driver fail the call, which leaves OutputLength at 0.
    EXPECT_FALSE(conv->Convert(data.data(), 100));
    EXPECT_EQ(conv->OutputLength(), 0);
    Log();
    ASSERT_TRUE(conv->Open());  // closes first
    // Open on an open converter closes the stream first, so the close message comes before the
    // open sequence.
    EXPECT_EQ(Log(), "4:77 3 24652:1/68/1>26481 ");
    conv->Close();
    EXPECT_EQ(conv->FOpen, 0);
    EXPECT_EQ(Log(), "4:77 ");
    conv.reset();
    // Destroying the converter sends the last two messages.
    EXPECT_EQ(Log(), "5 6 ");
}

TEST_F(FakeDriver, StreamOpenFallsBackThenGivesUp) {
    auto conv = New<TAudioConverting>(3);
    conv->Create(ZV_FAKE_DRIVER_PATH);
    AudioFormatsForCode(6, conv->SourceFormat, conv->TargetFormat);
    Log();
    refuse_(1);
    ASSERT_TRUE(conv->Open());
    // refuse_(1) refuses the first stream open, and the retry, which differs only in the field
    // after the colon, succeeds.
    EXPECT_EQ(Log(), "3 24652:1/68/1>26481 24652:4/68/1>26481 ");
    refuse_(2);
    EXPECT_FALSE(conv->Open());
    EXPECT_EQ(conv->FOpen, 0);
    // With both attempts refused, Open fails and closes the driver again, which leaves FOpen at 0.
    EXPECT_EQ(Log(), "4:77 3 24652:1/68/1>26481 24652:4/68/1>26481 4:77 ");
    conv->Close();
    EXPECT_EQ(Log(), "");  // not open: nothing to close
}

// The real driver: PCM of code 5 compressed, then back.
TEST_F(Vorlane, ConverterRoundTripWithTheCodecDriver) {
    // The decoder's formats are the encoder's formats swapped, so its output is PCM again.
    auto enc = New<TAudioConverting>(3), dec = New<TAudioConverting>(3);
    enc->Create(ZV_QUORRA_PATH);
    dec->Create(ZV_QUORRA_PATH);
    WaveFormat68 pcm, compressed;
    ASSERT_TRUE(AudioFormatsForCode(5, pcm, compressed));
    enc->SourceFormat = pcm, enc->TargetFormat = compressed;
    dec->SourceFormat = compressed, dec->TargetFormat = pcm;
    ASSERT_TRUE(enc->Open());
    ASSERT_TRUE(dec->Open());
    std::vector<uint8_t> chunk(3072);
    int decoded = 0;
    // 3072 bytes of 4-byte frames are 768 frames, so n × 768 keeps the sine's phase running across
    // chunks. k / 4 gives both samples of a frame the same value.
    for (int n = 0; n < 40 && decoded == 0; ++n) {
        for (size_t k = 0; k < chunk.size(); k += 2) {
            const auto v = static_cast<int16_t>(8000 * std::sin((n * 768 + k / 4) * 0.25));
            chunk[k] = static_cast<uint8_t>(v), chunk[k + 1] = static_cast<uint8_t>(v >> 8);
        }
        // A false result here means the codec has no output yet. The loop feeds up to 40 chunks
        // until the decoder yields something.
        if (!enc->Convert(chunk.data(), 3072)) continue;  // the codec's look-ahead
        ASSERT_GT(enc->OutputLength(), 0);
        if (dec->Convert(enc->OutputBuffer(), enc->OutputLength())) decoded = dec->OutputLength();
    }
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(decoded % 4, 0);
}

// One synthetic camera exists, and index 1 gives an empty name.
TEST_F(Vorlane, VideoDeviceList) {
    auto list = New<TVideoDrvList>(4);
    list->Create();
    ASSERT_EQ(list->Count(), 1);
    TAVName name;
    list->Name(0, name);
    EXPECT_STREQ(name, "Zavira Test Pattern Camera");
    list->Name(1, name);
    EXPECT_STREQ(name, "");
}

// On runs on the capture thread, so both fields are atomics read from the test thread.
struct FrameCounter {
    std::atomic<int> frames{0};
    std::atomic<int32_t> size{0};
    static void On(void *self, const uint8_t *, int32_t size) {
        auto *c = static_cast<FrameCounter *>(self);
        c->size = size;
        ++c->frames;
    }
};

// The unknown device name falls back to the first camera. Size index 1 gives 176 × 144 × 3 bytes a
// frame and index 0 gives 160 × 120 × 3.
TEST_F(Vorlane, VideoCaptureWindow) {
    RecordingWindow window;
    auto cap = New<TVideoCap>(5);
    cap->Create(window.handle());
    cap->SetBounds(0, 0, 88, 72);
    cap->SetSizeIndex(1);
    cap->SetDeviceName("no such camera");  // falls back to the first
    FrameCounter counter;
    cap->OnFrame = {&FrameCounter::On, &counter};
    EXPECT_EQ(Copy(cap->LastFrameTick), 0u);
    // Start opens the graph itself, and while it runs a second Start and OpenGraph both fail.
    ASSERT_TRUE(cap->Start());  // opens the graph
    EXPECT_FALSE(cap->Start());
    EXPECT_FALSE(cap->OpenGraph());
    EXPECT_EQ(Copy(cap->FrameRate), 7);
    EXPECT_EQ(Copy(cap->FrameSize), 176 * 144 * 3);
    EXPECT_STREQ(cap->DeviceName, "Zavira Test Pattern Camera");
    // The size cannot change while capture runs.
    cap->SetSizeIndex(5);  // ignored while started
    EXPECT_EQ(cap->SizeIndex, 1);
    ASSERT_TRUE(WaitFor([&] { return counter.frames >= 1 && window.Count() >= 1; }));
    EXPECT_EQ(counter.size, 176 * 144 * 3);
    EXPECT_NE(Copy(cap->LastFrameTick), 0u);
    // The drawn picture takes the 88-pixel width given to SetBounds.
    EXPECT_EQ(window.Last().w, 88);
    cap->Stop();
    cap->CloseGraph();
    // CloseGraph releases the frame buffer. Reopening after index 0 then gives the smaller frame
    // without calling Start.
    EXPECT_EQ(Copy(cap->FrameBuffer), nullptr);
    cap->SetSizeIndex(0);
    ASSERT_TRUE(cap->OpenGraph());
    EXPECT_EQ(Copy(cap->FrameSize), 160 * 120 * 3);
    cap.reset();
    SyntheticDevices none("only");
    // Created with no window and no camera, both OpenGraph and Start fail.
    auto no_camera = New<TVideoCap>(5);
    no_camera->Create(nullptr);
    EXPECT_FALSE(no_camera->OpenGraph());
    EXPECT_FALSE(no_camera->Start());
}

// The capture window's property page: the owner window is handed the camera's picture controls, and
// changing one changes the picture.
struct Brightness {
    std::atomic<int> frames{0};
    std::atomic<int> mean{0};  // of the last frame's bytes
    static void On(void *self, const uint8_t *frame, int32_t size) {
        auto *b = static_cast<Brightness *>(self);
        int64_t sum = 0;
        for (int32_t i = 0; i < size; ++i) sum += frame[i];
        // A frame of zero size gives a mean of 0.
        b->mean = size > 0 ? int(sum / size) : 0;
        ++b->frames;
    }
};

// Create receives this object, so the library hands it back as the ZvWindow pointer to send and
// the static_cast recovers it. Messages other than kAVPropertyPageMessage return 0. For each
// control the page's own accessors are used, and only BRIGHTNESS is set, to its maximum.
struct PageOwner : ZvWindow {
    std::vector<std::string> labels;
    std::string device;
    int pages = 0;
    int32_t brighten_to = 0;
    PageOwner() {
        send = [](ZvWindow *self, uint32_t msg, uintptr_t wparam, intptr_t) -> intptr_t {
            auto *owner = static_cast<PageOwner *>(self);
            if (msg != kAVPropertyPageMessage) return 0;
            auto *page = reinterpret_cast<TAVPropertyPage *>(wparam);
            ++owner->pages;
            owner->device = page->DeviceName;
            for (int32_t i = 0; i < page->Count; ++i) {
                TAVName label;
                int32_t minimum = 0, maximum = 0, value = 0;
                page->Control(page, i, label, &minimum, &maximum, &value);
                owner->labels.push_back(label);
                EXPECT_LE(minimum, value);
                EXPECT_LE(value, maximum);
                if (std::string(label) == "BRIGHTNESS") {
                    owner->brighten_to = maximum;
                    page->Set(page, i, maximum);
                }
            }
            return 1;
        };
        post = nullptr;
        present = nullptr;
    }
};

TEST_F(Vorlane, ThePropertyPageShowsTheCamerasPictureControls) {
    PageOwner owner;
    auto cap = New<TVideoCap>(5);
    cap->Create(&owner);
    // No graph is open before Start, so no page is sent.
    cap->ShowPropertyPage();
    EXPECT_EQ(owner.pages, 0) << "no page before the graph is open";
    Brightness picture;
    cap->OnFrame = {&Brightness::On, &picture};
    ASSERT_TRUE(cap->Start());
    ASSERT_TRUE(WaitFor([&] { return picture.frames >= 2; }));
    const int before = picture.mean;

    cap->ShowPropertyPage();
    ASSERT_EQ(owner.pages, 1);
    EXPECT_EQ(owner.device, "Zavira Test Pattern Camera");
    for (const char *label : {"BRIGHTNESS", "CONTRAST", "HUE", "SATURATION"})
        EXPECT_NE(std::find(owner.labels.begin(), owner.labels.end(), label), owner.labels.end()) << label;
    // The frame count is saved so the mean is judged only on frames made after the brightness
    // change.
    const int counted = picture.frames;
    ASSERT_TRUE(WaitFor([&] { return picture.frames >= counted + 3; }));
    EXPECT_GT(picture.mean, before + 40) << "the brightest setting did not brighten the picture";
    cap->Stop();
    cap->CloseGraph();
}

// The value is a list of words separated by commas. "1" turns on the camera and the microphone but
// not "only". An empty value and "0" turn everything off.
TEST(DeviceLayer, SyntheticSettings) {
    struct Case {
        const char *value;
        bool camera, microphone, only;
    } cases[] = {{"", false, false, false},
                 {"0", false, false, false},
                 {"1", true, true, false},
                 {"camera", true, false, false},
                 {"microphone,only", false, true, true},
                 {"only", false, false, true}};
    for (const Case &c : cases) {
        SyntheticDevices set(c.value);
        const av::SyntheticConfig got = av::SyntheticDevices();
        EXPECT_EQ(got.camera, c.camera) << c.value;
        EXPECT_EQ(got.microphone, c.microphone) << c.value;
        EXPECT_EQ(got.only, c.only) << c.value;
    }
}

// -1 names the stand-ins when they are asked for; otherwise the sound system's default input, never
// simply the first one listed, and nothing on a machine without any.
TEST(DeviceLayer, DefaultDevices) {
    struct Case {
        const char *value;
        const char *input, *camera;  // the default's name; null: none
    } cases[] = {{"camera,microphone,only", "Zavira Tone Microphone", "Zavira Test Pattern Camera"},
                 {"camera,only", nullptr, "Zavira Test Pattern Camera"},
                 {"only", nullptr, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SyntheticDevices set(c.value);
        for (auto [kind, name] :
             {std::pair{av::DeviceKind::AudioIn, c.input}, {av::DeviceKind::Video, c.camera}}) {
            const av::DevicePtr device = av::DefaultDevice(kind);
            EXPECT_EQ(device ? device->friendly_name() : "(none)", name ? name : "(none)");
        }
    }
    // With no synthetic devices, a default input exists only if the system lists at least one
    // input.
    SyntheticDevices real("");
    EXPECT_EQ(av::DefaultDevice(av::DeviceKind::AudioIn) != nullptr,
              !av::EnumerateDevices(av::DeviceKind::AudioIn).empty());
    // The element it makes names no device of its own.
    const av::Device system(av::DeviceKind::AudioIn, "default", "default", nullptr, false, true);
    GstElement *element = system.CreateElement();
    ASSERT_NE(element, nullptr);
    // Takes ownership of the new element's floating reference. It is released by the unref at the
    // end.
    gst_object_ref_sink(element);
    const std::string factory = GST_OBJECT_NAME(gst_element_get_factory(element));
    gchar *name = nullptr;
    // autoaudiosrc is skipped because it has no "device" property. g_object_get returns a new copy
    // of the string, which g_free releases.
    if (factory != "autoaudiosrc") g_object_get(element, "device", &name, nullptr);
    const std::string device = name ? name : "(none)";
    g_free(name);
    EXPECT_TRUE((factory == "pulsesrc" && device == "(none)") ||
                (factory == "alsasrc" && device == "default") || factory == "autoaudiosrc")
        << factory << " " << device;
    gst_object_unref(element);
}

// A buffer shorter than its caps say is not read past: the frame is refused.
TEST(DeviceLayer, FramesOfUnexpectedSizeAreRefused) {
    ASSERT_TRUE(av::InitGStreamer());
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=BGR,width=4,height=2,framerate=15/1");
    struct Case {
        size_t buffer_bytes;
        size_t capacity;
        bool ok;
    } cases[] = {{4 * 2 * 3, 24, true}, {4 * 2 * 3 - 1, 24, false}, {4 * 2 * 3, 23, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffer_bytes);
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, c.buffer_bytes, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        // Each byte holds its own index, so where the rows land can be read back.
        for (size_t k = 0; k < map.size; ++k) map.data[k] = static_cast<uint8_t>(k);
        gst_buffer_unmap(buffer, &map);
        // The sample takes its own references to the buffer and the caps, so the test's references
        // are released separately.
        GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        std::vector<uint8_t> out(24, 0xAA);
        int w = 0, h = 0;
        EXPECT_EQ(av::CopyBottomUp(sample, out.data(), c.capacity, w, h), c.ok);
        if (c.ok) {
            // Packs width and height into one check: 4 × 10 + 2 = 42.
            EXPECT_EQ(w * 10 + h, 42);
            // A row is 4 × 3 = 12 bytes, so the bottom row starts with source byte 12 and the top
            // row with byte 0.
            EXPECT_EQ(out[0], 12);  // the second (bottom) row comes first
            EXPECT_EQ(out[12], 0);
        } else {
            // A refused frame leaves the output untouched.
            EXPECT_EQ(out[0], 0xAA);
        }
        gst_sample_unref(sample);
        gst_buffer_unref(buffer);
    }
    gst_caps_unref(caps);
}

}  // namespace
}  // namespace zv
