// The audio codec driver, loaded from the build and driven as the device library drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/DynLib.h"
#include "tests/components/acm_session.h"
#include "tests/components/media_signals.h"

namespace zv {
namespace {

using testing::AcmSession;
using Frames = std::vector<std::vector<uint8_t>>;

// One parameter set: a codec code and how many PCM bytes each convert call is handed.
struct Code {
    int code;
    int chunk_bytes;  // the capture's chunk size for this code
};

class AudioDriver : public ::testing::Test {
protected:
    // The library is loaded once per suite, and its DriverProc entry is shared by every test
    // through proc_.
    static void SetUpTestSuite() {
        library_ = new LibraryLoader(ZV_QUORRA_PATH);
        ASSERT_TRUE(library_->Acquire());
        proc_ = reinterpret_cast<DriverProcFn>(library_->Symbol("DriverProc"));
        ASSERT_NE(proc_, nullptr);
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    // Encode opens a PCM-to-compressed session and feeds the samples as bytes in chunk_bytes
    // slices, collecting each non-empty output as one frame. Each call must also match its return
    // value to its output length and leave the target untouched past target_length.
    static Frames Encode(int code, const std::vector<int16_t> &pcm, int chunk_bytes,
                         uint32_t target_length = 10000) {
        WaveFormat68 pcm_format, compressed;
        AudioFormatsForCode(code, pcm_format, compressed);
        AcmSession session(proc_);
        EXPECT_TRUE(session.Open(pcm_format, compressed));
        Frames frames;
        const auto *bytes = reinterpret_cast<const uint8_t *>(pcm.data());
        // Only whole chunks are sent. For example, 10000 samples are 20000 bytes: with 3072-byte
        // chunks, six calls cover 18432 bytes, and the last 1568 bytes are never converted.
        for (size_t at = 0; at + chunk_bytes <= pcm.size() * 2; at += chunk_bytes) {
            // The target is refilled with the guard byte before every call, so any write past
            // target_length is still visible afterwards.
            std::fill(session.target().begin(), session.target().end(), kGuard);
            if (session.Convert(bytes + at, chunk_bytes, target_length)) {
                EXPECT_GT(session.OutputLength(), 0u);
                frames.emplace_back(session.Output(), session.Output() + session.OutputLength());
            } else {
                EXPECT_EQ(session.OutputLength(), 0u);
            }
            EXPECT_LE(session.header().target_used, target_length);
            ExpectGuardsFrom(session, target_length);
        }
        return frames;
    }

    // Decode opens the reverse session and converts frames from index `first` to the end. Their
    // PCM output is concatenated, and calls that fail add nothing.
    static std::vector<int16_t> Decode(int code, const Frames &frames, size_t first = 0,
                                       uint32_t target_length = 10000) {
        WaveFormat68 pcm_format, compressed;
        AudioFormatsForCode(code, pcm_format, compressed);
        AcmSession session(proc_);
        EXPECT_TRUE(session.Open(compressed, pcm_format));
        std::vector<int16_t> pcm;
        for (size_t i = first; i < frames.size(); ++i) {
            std::fill(session.target().begin(), session.target().end(), kGuard);
            if (session.Convert(frames[i].data(), frames[i].size(), target_length)) {
                // Decoded output must be whole sample frames: for 16-bit stereo, block_align is 4
                // bytes.
                EXPECT_EQ(session.OutputLength() % pcm_format.header.block_align, 0u);
                const auto *out = reinterpret_cast<const int16_t *>(session.Output());
                // The output length is in bytes, and each sample takes two of them.
                pcm.insert(pcm.end(), out, out + session.OutputLength() / 2);
            }
            EXPECT_LE(session.header().target_used, target_length);
            ExpectGuardsFrom(session, target_length);
        }
        return pcm;
    }

    // Every byte from `from` to the end of the buffer must still hold the guard. With the default
    // length of 10000 the range is empty, so nothing is checked.
    static void ExpectGuardsFrom(const AcmSession &session, uint32_t from) {
        const auto &t = session.target();
        EXPECT_TRUE(std::all_of(t.begin() + from, t.end(), [](uint8_t b) { return b == kGuard; }))
            << "wrote past the stated target length";
    }

    static constexpr uint8_t kGuard = 0xA5;
    static inline LibraryLoader *library_ = nullptr;
    static inline DriverProcFn proc_ = nullptr;
};

class AudioRoundTrip : public AudioDriver, public ::testing::WithParamInterface<Code> {};

TEST_P(AudioRoundTrip, PcmComesBackWhole) {
    const Code c = GetParam();
    WaveFormat68 pcm_format, compressed;
    ASSERT_TRUE(AudioFormatsForCode(c.code, pcm_format, compressed));
    // The test signal takes the rate and channel count of the code's PCM format, so each codec is
    // fed the input it expects.
    const int rate = static_cast<int>(pcm_format.header.samples_per_sec),
              channels = pcm_format.header.channels;
    const auto input = testing::Chord(rate, channels, 3 * rate);

    const Frames frames = Encode(c.code, input, c.chunk_bytes);
    // The same format gives the same bytes on every side: the decoder's header packets rely on it.
    EXPECT_EQ(Encode(c.code, input, c.chunk_bytes), frames);
    size_t compressed_bytes = 0;
    // Each frame is a run of packets: a two-byte little-endian length, then that many payload
    // bytes. The low bit of a payload's first byte marks a header packet, and none may appear. For
    // example, the bytes 05 00 followed by five payload bytes move `at` forward by 7.
    for (const auto &f : frames) {
        size_t at = 0;
        while (at < f.size()) {
            // A packet needs at least its two length bytes and one payload byte, the byte whose
            // low bit is read.
            ASSERT_GE(f.size() - at, 3u);
            const size_t n = f[at] | f[at + 1] << 8;
            ASSERT_LE(n, f.size() - at - 2);
            EXPECT_EQ(f[at + 2] & 1, 0) << "a header packet was sent";
            at += 2 + n;
        }
        compressed_bytes += f.size();
    }
    // Near the format's byte rate (average bit rate, not a hard limit).
    const double seconds = 3.0;
    // The three seconds of input may average at most 1.6 times the format's stated byte rate.
    EXPECT_LT(compressed_bytes / seconds, 1.6 * compressed.header.avg_bytes_per_sec);

    const auto output = Decode(c.code, frames);
    const int frames_in = static_cast<int>(input.size()) / channels,
              frames_out = static_cast<int>(output.size()) / channels;
    // Only the codec's look-ahead (one long block at most) is still inside the encoder.
    EXPECT_LE(frames_out, frames_in);
    // The shortfall may be at most 2048 frames of look-ahead plus one chunk's worth. For stereo
    // with 3072-byte chunks, a chunk is 768 frames, so the bound is frames_in minus 2816.
    EXPECT_GE(frames_out, frames_in - 2048 - c.chunk_bytes / (2 * channels)) << frames_in;
    // The lag is searched within 1024 frames, then it must be zero, and the first tenth of a
    // second must correlate above 0.97.
    const int lag = testing::FindLag(input, output, channels, 1024, rate);
    EXPECT_EQ(lag, 0);
    EXPECT_GT(testing::Correlation(input, output, channels, lag, rate / 10), 0.97);
}

// Each instantiation is named after its code, for example code5.
INSTANTIATE_TEST_SUITE_P(Codes, AudioRoundTrip,
                         ::testing::Values(Code{4, 4096}, Code{5, 3072}, Code{6, 2048}),
                         [](const auto &info) { return "code" + std::to_string(info.param.code); });

TEST_F(AudioDriver, AReceiverJoiningMidStreamDecodes) {
    const int rate = 11025, channels = 2, chunk = 3072;
    const auto input = testing::Chord(rate, channels, 4 * rate);
    const Frames frames = Encode(5, input, chunk);
    ASSERT_GT(frames.size(), 40u);
    // Decoding starts at the middle frame, as a receiver that joins late would.
    const size_t first = frames.size() / 2;
    const auto output = Decode(5, frames, first);
    const auto whole = Decode(5, frames);
    // Where the late receiver's output sits in the whole stream's output.
    const size_t offset = whole.size() - output.size();
    ASSERT_GT(output.size(), static_cast<size_t>(rate));
    // The late output lines up with the end of the full decode, so the whole stream's tail is
    // compared with it.
    const std::vector<int16_t> tail(whole.begin() + static_cast<long>(offset), whole.end());
    // After the first block overlap the two agree sample for sample.
    EXPECT_GT(testing::Correlation(tail, output, channels, 0, 1024), 0.999);
    // The late output must also match the input at the same offset, to the looser round-trip
    // threshold.
    EXPECT_GT(
        testing::Correlation(std::vector<int16_t>(input.begin() + static_cast<long>(offset), input.end()),
                             output, channels, 0, 1024),
        0.97);
}

TEST_F(AudioDriver, MessageSequenceAndOpenFailures) {
    // Load and enable are sent here directly, outside any session, and each must return 1.
    EXPECT_EQ(proc_(0, nullptr, kDrvLoad, 0, 0), 1);
    EXPECT_EQ(proc_(0, nullptr, kDrvEnable, 0, 0), 1);

    WaveFormat68 pcm5, ogg5, pcm4, ogg4;
    AudioFormatsForCode(5, pcm5, ogg5);
    AudioFormatsForCode(4, pcm4, ogg4);
    // `with` takes a copy of a format, applies one change to its header and returns the copy.
    auto with = [](WaveFormat68 f, auto change) {
        change(f.header);
        return f;
    };
    struct Case {
        const char *name;
        WaveFormat68 source, target;
    } refused[] = {
        {"pcm to pcm", pcm5, pcm5},
        {"compressed to compressed", ogg5, ogg5},
        {"rates differ", pcm4, ogg5},
        {"channels differ", with(pcm5, [](auto &h) { h.channels = 1, h.block_align = 2; }), ogg5},
        {"8-bit pcm", with(pcm5, [](auto &h) { h.bits_per_sample = 8, h.block_align = 2; }), ogg5},
        {"unknown rate", with(pcm5, [](auto &h) { h.samples_per_sec = 44100; }),
         with(ogg5, [](auto &h) { h.samples_per_sec = 44100; })},
        {"no byte rate", with(ogg5, [](auto &h) { h.avg_bytes_per_sec = 0; }), pcm5},
    };
    // Each refused pair gets a fresh session, so one failure cannot affect the next.
    for (const Case &c : refused) {
        AcmSession session(proc_);
        EXPECT_FALSE(session.Open(c.source, c.target)) << c.name;
        EXPECT_FALSE(session.IsOpen()) << c.name;  // the failed open was closed
    }

    AcmSession session(proc_);
    // Opened without the query: the stream exists from the open on.
    ASSERT_TRUE(session.Open(pcm5, ogg5, kAcmOpenNonRealtime));
    const auto pcm = testing::Chord(11025, 2, 768 * 4);
    bool converted = false;
    // Each step sends 768 × 2 samples, which is 3072 bytes. Only at least one of the four calls
    // has to succeed.
    for (int i = 0; i < 4; ++i) converted |= session.Convert(pcm.data() + i * 768 * 2, 3072);
    EXPECT_TRUE(converted);
    // A zero length is refused by Convert itself, before any message reaches the driver.
    EXPECT_FALSE(session.Convert(pcm.data(), 0));

    // A zeroed instance has a size field of zero.
    AcmStreamInstance bad{};
    EXPECT_NE(session.Send(kAcmStreamConvert, &bad, nullptr), kAcmOk) << "instance without its size";
    EXPECT_NE(session.Send(kAcmStreamOpen, nullptr), kAcmOk);
    // Stream messages for a driver id that was never opened, or is closed.
    const uintptr_t id = session.driver_id();
    session.Close();
    // Closing an id that is already closed returns 0. Stream messages sent to it afterwards report
    // an invalid handle.
    EXPECT_EQ(proc_(id, nullptr, kDrvClose, 0, 0), 0);
    EXPECT_EQ(proc_(id, nullptr, kAcmStreamOpen, 0, 0), kAcmInvalidHandle);
    EXPECT_EQ(proc_(12345, nullptr, kAcmStreamConvert, 0, 0), kAcmInvalidHandle);
    // Reopening after a close works.
    EXPECT_TRUE(session.Open(pcm5, ogg5));
    // Disable and free are sent while the reopened session is still open. Its destructor later
    // closes the session and sends them a second time.
    EXPECT_EQ(proc_(0, nullptr, kDrvDisable, 0, 0), 1);
    EXPECT_EQ(proc_(0, nullptr, kDrvFree, 0, 0), 1);
}

// A target too small takes whole packets (or whole sample frames) and the rest follows on later
// calls: the output is the same stream, only later.
TEST_F(AudioDriver, SmallTargetsGetWholeUnitsAndLoseNothing) {
    const int rate = 11025, channels = 2, chunk = 3072;
    const auto input = testing::Chord(rate, channels, 2 * rate);
    const Frames frames = Encode(5, input, chunk);
    auto join = [](const Frames &fs) {
        std::vector<uint8_t> all;
        for (const auto &f : fs) all.insert(all.end(), f.begin(), f.end());
        return all;
    };
    const auto compressed = join(frames);
    // With a 150-byte target, the output must be a prefix of the normal stream that is at least
    // half its length.
    const auto small = join(Encode(5, input, chunk, 150));
    ASSERT_GT(small.size(), compressed.size() / 2);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), compressed.begin()));

    const auto pcm = Decode(5, frames);
    // 2002 bytes hold 500 four-byte stereo frames with 2 bytes left over. The decoded samples must
    // still be a prefix of the full decode.
    const auto pcm_small = Decode(5, frames, 0, 2002);  // not a whole number of sample frames
    ASSERT_GT(pcm_small.size(), pcm.size() / 2);
    EXPECT_TRUE(std::equal(pcm_small.begin(), pcm_small.end(), pcm.begin()));
}

TEST_F(AudioDriver, DecodingTakesAnyBytes) {
    const int rate = 11025, channels = 2;
    const Frames frames = Encode(5, testing::Chord(rate, channels, rate), 3072);
    const Frames other = Encode(4, testing::Chord(22050, 2, 22050), 4096);
    ASSERT_GT(frames.size(), 10u);
    Frames inputs;
    const auto &f = frames[5];
    // Every truncation of frame 5 is included, from 1 byte up to one byte short of the whole
    // frame.
    for (size_t n = 1; n < f.size(); ++n) inputs.emplace_back(f.begin(), f.begin() + static_cast<long>(n));
    std::mt19937 rng(3);
    for (size_t n : {1, 2, 3, 64, 700, 10000}) {
        std::vector<uint8_t> noise(n);
        for (auto &b : noise) b = static_cast<uint8_t>(rng());
        inputs.push_back(noise);
        // For inputs longer than three bytes, the first two bytes are set to n − 2 in
        // little-endian order, so the length field covers the rest of the noise. For example, n =
        // 700 gives 698, stored as BA 02.
        if (n > 3) noise[0] = static_cast<uint8_t>(n - 2), noise[1] = static_cast<uint8_t>((n - 2) >> 8);
        inputs.push_back(noise);  // framed noise: reaches the codec
    }
    inputs.insert(inputs.end(), other.begin(), other.begin() + 5);  // another code's stream

    // Three good frames come first, then all the bad inputs, then the rest of the good stream.
    Frames stream(frames.begin(), frames.begin() + 3);
    stream.insert(stream.end(), inputs.begin(), inputs.end());
    stream.insert(stream.end(), frames.begin() + 3, frames.end());
    // Decode checks lengths and guard bytes on every call; the good frames after the bad still play.
    const auto out = Decode(5, stream);
    const auto clean = Decode(5, Frames(frames.begin() + 3, frames.end()));
    // The bad inputs may add output but must not cost any of the output that the good frames alone
    // produce.
    EXPECT_GE(out.size(), clean.size());
}

}  // namespace
}  // namespace zv
