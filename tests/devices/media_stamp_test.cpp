// The stand-in devices' stamp and bursts: read back after scaling and smearing as a slot shows them,
// refused when damaged, and put into the synthetic camera's pictures and microphone's sound.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "devices/AvDevices.h"
#include "devices/MediaStamp.h"

namespace zv {
namespace {

using stamp::Stamp;

// A grey picture of w x h with the stamp drawn on it.
struct Picture {
    // gray holds w * h levels row by row; at() reads y * w + x with no bounds check, so callers
    // keep 0 <= x < w and 0 <= y < h.
    int w, h;
    std::vector<uint8_t> gray;
    uint8_t at(int x, int y) const { return gray[size_t(y * w + x)]; }
};
Picture Stamped(const Stamp &s, int w, int h) {
    // The ground level 150 lies between the dark (16) and light (235) cells, so every cell stands
    // apart from the ground.
    Picture p{w, h, std::vector<uint8_t>(size_t(w * h), 150)};
    // Draw hands the callback one box per cell, with half-open ranges [x0, x1) and [y0, y1), and
    // whether it is light.
    stamp::Draw(s, w, h, [&](const stamp::CellBox &b, bool white) {
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) p.gray[size_t(y * w + x)] = white ? 235 : 16;
    });
    return p;
}
// Shown at another size (nearest pixel), smeared by a box of 2 * blur + 1 as a codec and a scaler do.
Picture Shown(const Picture &p, int w, int h, int blur) {
    Picture out{w, h, std::vector<uint8_t>(size_t(w * h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 0;
            for (int dy = -blur; dy <= blur; ++dy)
                for (int dx = -blur; dx <= blur; ++dx) {
                    // Nearest pixel by integer scaling, with edges repeated by the clamp; e.g.
                    // shown 230 wide from 320, x = 229 reads source column 229 * 320 / 230 = 318.
                    // No tap is skipped, so n is always (2 * blur + 1) squared.
                    const int sx = std::clamp((x + dx) * p.w / w, 0, p.w - 1),
                              sy = std::clamp((y + dy) * p.h / h, 0, p.h - 1);
                    sum += p.at(sx, sy);
                    ++n;
                }
            // The average is truncated; blur 0 gives plain nearest-pixel scaling.
            out.gray[size_t(y * w + x)] = uint8_t(sum / n);
        }
    return out;
}
std::optional<Stamp> Read(const Picture &p) {
    // Decode samples the grey level through the callback and returns nothing when no valid stamp
    // is found.
    return stamp::Decode(p.w, p.h, [&](int x, int y) { return int(p.at(x, y)); });
}

TEST(MediaStamp, ReadBackAtTheSizesASlotShowsAndRefusedWhenDamaged) {
    struct Case {
        int sent_w, sent_h, shown_w, shown_h, blur;
    } cases[] = {{320, 240, 320, 240, 0},
                 {320, 240, 230, 172, 1},
                 {240, 180, 230, 172, 1},
                 {160, 120, 300, 225, 2},
                 {320, 240, 486, 360, 2}};
    // Covers all-zero values, the top frame 0xFFFF with the last time before the wrap, and
    // ordinary values. The cases shrink the picture (320 to 230) and grow it (320 to 486) with
    // blur up to 2.
    const Stamp stamps[] = {{0, 0}, {0xFFFF, stamp::kTimeWrap - 1}, {0x1234, 0x2A5A5}, {1, 77}};
    for (const Case &c : cases)
        for (const Stamp &s : stamps) {
            SCOPED_TRACE(testing::Message() << c.sent_w << "x" << c.sent_h << " shown " << c.shown_w << "x"
                                            << c.shown_h << ", frame " << s.frame);
            const auto read = Read(Shown(Stamped(s, c.sent_w, c.sent_h), c.shown_w, c.shown_h, c.blur));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->frame, s.frame);
            EXPECT_EQ(read->time_ms, s.time_ms);
        }
    // one cell flipped: the parity gives it away; no stamp at all: nothing
    Picture p = Stamped({0x1234, 0x2A5A5}, 320, 240);
    // XOR with 0xFF turns 16 into 239 and 235 into 20, so the cell's bit flips while its colour
    // stays far from the middle.
    const auto b = stamp::CellAt(5, 0, 320, 240);
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) p.gray[size_t(y * 320 + x)] ^= 0xFF;
    EXPECT_FALSE(Read(p));
    // A flat picture has no cells to read.
    EXPECT_FALSE(Read(Picture{320, 240, std::vector<uint8_t>(320 * 240, 90)}));
}

TEST(MediaStamp, DifferencesAcrossTheWrap) {
    // Time differences are taken modulo kTimeWrap: 5 against kTimeWrap - 10 is 15 ms across the
    // wrap, while 100 against 140 stays signed at -40.
    EXPECT_EQ(stamp::ElapsedMs(5, stamp::kTimeWrap - 10), 15);
    EXPECT_EQ(stamp::ElapsedMs(100, 140), -40);
    // A full clock is reduced first: kTimeWrap * 3 + 50 counts as 50, and 50 - 20 = 30.
    EXPECT_EQ(stamp::ElapsedMs(uint32_t(stamp::kTimeWrap * 3 + 50), 20), 30)
        << "a full clock against a cut one";
    // The frame counter wraps at 16 bits: 0xFFFF, 0, 1, 2 is 3 steps; 9 before 7 gives -2.
    EXPECT_EQ(stamp::FramesBetween(0xFFFF, 2), 3);
    EXPECT_EQ(stamp::FramesBetween(7, 7), 0);
    EXPECT_EQ(stamp::FramesBetween(9, 7), -2);
}

TEST(MediaStamp, BurstsAreFoundAtTheirCaptureTimes) {
    constexpr double kRate = 11025;
    const int64_t start_us = 123456789;  // anywhere in a period
    std::vector<int16_t> s(size_t(kRate * 4.5));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(12000 * stamp::BurstSample(start_us + int64_t(double(i) * 1e6 / kRate)));
    const auto bursts = stamp::FindBursts(s.data(), s.size(), kRate);
    ASSERT_EQ(bursts.size(), 4u);
    for (size_t i = 0; i < bursts.size(); ++i) {
        // Absolute time of the onset: start plus onset samples converted to milliseconds.
        const double heard_ms = double(start_us) / 1000 + double(bursts[i].onset) * 1000 / kRate;
        // Given a time 700 ms later and the pitch, BurstCaptureMs must recover the onset within 1
        // ms; the pitch is expected to step by one modulo 4.
        const int64_t captured = stamp::BurstCaptureMs(int64_t(heard_ms) + 700, bursts[i].pitch);
        EXPECT_NEAR(heard_ms, double(captured), 1.0) << "burst " << i << ", heard 700 ms late";
        if (i) EXPECT_EQ(bursts[i].pitch, (bursts[i - 1].pitch + 1) % 4);
    }
}

// The synthetic devices through the device layer's own chains into an appsink.
class SyntheticSource : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before InitGStreamer and any device lookup, so DefaultDevice below finds the
        // synthetic devices the tests assert.
        setenv("ZV_SYNTHETIC_DEVICES", "camera,microphone,only", 1);
        if (!av::InitGStreamer()) GTEST_SKIP() << "no GStreamer";
    }
    // n samples of the chain that add builds, then the pipeline is torn down
    std::vector<GstSample *> Pull(const std::function<GstElement *(GstBin *)> &add, size_t n) {
        // Returns fewer than n samples when the chain is null, fails to link or play, or a pull
        // waits 5 s in vain; the caller owns and unrefs every returned sample.
        GstElement *pipeline = gst_pipeline_new(nullptr);
        GstElement *last = add(GST_BIN(pipeline));
        GstElement *sink = av::MakeAppSink("out");
        gst_bin_add(GST_BIN(pipeline), sink);
        std::vector<GstSample *> got;
        if (last && gst_element_link(last, sink) &&
            gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
            while (got.size() < n)
                if (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND))
                    got.push_back(sample);
                else
                    break;
        // The pipeline goes to NULL before its last reference is dropped.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return got;
    }
};

TEST_F(SyntheticSource, EveryPictureCarriesTheNextNumberAndALaterTime) {
    const auto camera = av::DefaultDevice(av::DeviceKind::Video);
    ASSERT_TRUE(camera && camera->synthetic());
    auto samples = Pull([&](GstBin *bin) { return av::AddVideoSource(bin, *camera, 320, 240, 666666); }, 6);
    ASSERT_EQ(samples.size(), 6u);
    std::optional<Stamp> last;
    std::vector<uint8_t> rgb(320 * 240 * 3);
    for (GstSample *sample : samples) {
        int w = 0, h = 0;
        ASSERT_TRUE(av::CopyBottomUp(sample, rgb.data(), rgb.size(), w, h));
        gst_sample_unref(sample);
        // bottom-up rows, blue green red
        const auto s = stamp::Decode(w, h, [&](int x, int y) {
            // Rows arrive bottom-up, so screen row y is stored row h - 1 - y, each pixel as blue,
            // green, red.
            const uint8_t *p = rgb.data() + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 3;
            // Weights 11, 16 and 5 sum to 32, so a grey keeps its level: 235 on all three gives
            // 235.
            return (p[2] * 11 + p[1] * 16 + p[0] * 5) / 32;
        });
        ASSERT_TRUE(s) << "a picture without a readable stamp";
        if (last) {
            // Each picture must be the very next frame and carry a strictly later time.
            EXPECT_EQ(stamp::FramesBetween(last->frame, s->frame), 1);
            EXPECT_GT(stamp::ElapsedMs(s->time_ms, last->time_ms), 0);
        }
        last = s;
    }
}

TEST_F(SyntheticSource, TheMicrophoneSoundsItsBursts) {
    const auto microphone = av::DefaultDevice(av::DeviceKind::AudioIn);
    ASSERT_TRUE(microphone && microphone->synthetic());
    // PCM, one channel, 11025 Hz, 22050 bytes per second, 2-byte blocks, 16 bits.
    const WaveFormatEx mono{kWaveFormatPcm, 1, 11025, 22050, 2, 16, 0};
    // 35 blocks of 70 ms: more than two periods
    auto samples = Pull([&](GstBin *bin) { return av::AddAudioSource(bin, *microphone, mono, 1544); }, 35);
    std::vector<int16_t> pcm;
    for (GstSample *sample : samples) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto *v = reinterpret_cast<const int16_t *>(map.data);
            // map.size / 2 samples of 16 bits; a buffer that fails to map is skipped but its
            // sample is still unreffed.
            pcm.insert(pcm.end(), v, v + map.size / 2);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    const auto bursts = stamp::FindBursts(pcm.data(), pcm.size(), 11025);
    // Two bursts are the fewest that let the pitch step be checked.
    ASSERT_GE(bursts.size(), 2u) << "samples " << pcm.size();
    for (size_t i = 1; i < bursts.size(); ++i) EXPECT_EQ(bursts[i].pitch, (bursts[i - 1].pitch + 1) % 4);
}

}  // namespace
}  // namespace zv
