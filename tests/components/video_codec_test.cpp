// The video codec library through the client's binding, as publishing and receiving use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "client/media/AVCode.h"
#include "tests/components/media_signals.h"

namespace zv {
namespace {

using testing::MovingPattern;
using testing::Psnr;

struct Size {
    int width, height;
    int bytes() const { return width * height * 3; }
};

struct Encoded {
    std::vector<uint8_t> bytes;
    int key;
};

// An encoded stream and the pictures it was made from.
class VideoCodec : public ::testing::Test {
protected:
    static constexpr uint8_t kGuard = 0xA5;
    static constexpr size_t kGuardBytes = 64;

    void SetUp() override { TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH); }

    std::vector<Encoded> EncodeStream(Size size, int frames) {
        TVEnCode encoder;
        EXPECT_TRUE(encoder.Created());
        EXPECT_NE(encoder.InitVEncoder(size.width, size.height, 64000, 25), 0);
        std::vector<uint8_t> out(kCodecBufferBytes);
        std::vector<Encoded> stream;
        pictures_.assign(static_cast<size_t>(frames),
                         std::vector<uint8_t>(static_cast<size_t>(size.bytes())));
        for (int t = 0; t < frames; ++t) {
            MovingPattern(t, size.width, size.height, pictures_[t].data());
            int32_t key = -1;
            const int32_t n =
                encoder.VEncode(pictures_[t].data(), size.bytes(), kCodecBufferBytes, out.data(), key);
            EXPECT_GT(n, 0) << t;
            stream.push_back({std::vector<uint8_t>(out.begin(), out.begin() + std::max(n, 0)), key});
        }
        return stream;
    }

    // Decodes into a buffer followed by guard bytes that must stay untouched.
    int32_t Decode(TVDeCode &decoder, const std::vector<uint8_t> &data, int32_t &key) {
        std::fill(picture_.begin(), picture_.end(), kGuard);
        const int32_t n =
            decoder.VDecode(data.data(), static_cast<int32_t>(data.size()), picture_.data(), key);
        EXPECT_TRUE(std::all_of(picture_.end() - kGuardBytes, picture_.end(), [](uint8_t b) {
            return b == kGuard;
        })) << "wrote past the output buffer";
        return n;
    }

    std::vector<std::vector<uint8_t>> pictures_;
    std::vector<uint8_t> picture_ = std::vector<uint8_t>(kCodecBufferBytes + kGuardBytes);
};

class VideoRoundTrip : public VideoCodec, public ::testing::WithParamInterface<Size> {};

TEST_P(VideoRoundTrip, ComesBackCloseAtTheSendersSizeWithKeyFramesFlagged) {
    const Size size = GetParam();
    const auto stream = EncodeStream(size, 120);
    ASSERT_EQ(stream[0].key, 1);
    TVDeCode decoder;
    ASSERT_TRUE(decoder.Created());
    decoder.InitVDecoder();
    int last_key = 0;
    double psnr_sum = 0;
    for (int t = 0; t < static_cast<int>(stream.size()); ++t) {
        int32_t key = -1;
        ASSERT_EQ(Decode(decoder, stream[t].bytes, key), size.bytes()) << t;
        EXPECT_EQ(key, stream[t].key) << t;
        if (key) {
            // A late viewer sees a picture within 2 s at 25 frames a second.
            EXPECT_LE(t - last_key, 50) << t;
            last_key = t;
        }
        const double psnr = Psnr(picture_.data(), pictures_[t].data(), static_cast<size_t>(size.bytes()));
        EXPECT_GT(psnr, 22.0) << t;
        psnr_sum += psnr;
    }
    EXPECT_GT(last_key, 0) << "only the first frame was a key frame";
    EXPECT_GT(psnr_sum / static_cast<double>(stream.size()), 28.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoRoundTrip, ::testing::Values(Size{240, 180}, Size{320, 240}),
                         [](const auto &info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Joining late and losing a frame both freeze the picture until the next key frame.
TEST_F(VideoCodec, ShowsNothingBetweenAGapAndTheNextKeyFrame) {
    const Size size{240, 180};
    const auto stream = EncodeStream(size, 110);
    std::vector<int> keys;
    for (int t = 0; t < static_cast<int>(stream.size()); ++t)
        if (stream[t].key) keys.push_back(t);
    ASSERT_GE(keys.size(), 3u);

    struct Case {
        const char *name;
        int first;  // first frame fed
        int lost;   // frame never fed
        int twice;  // frame fed a second time right after itself
    } cases[] = {
        {"joins mid-stream", keys[1] - 20, -1, -1},
        {"loses a delta frame", 0, keys[1] + 5, -1},
        {"loses a key frame", 0, keys[1], -1},
        // the codec cannot see a repeated frame; only the frame numbers can
        {"gets a delta frame twice", 0, -1, keys[1] + 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TVDeCode decoder;
        decoder.InitVDecoder();
        const int gap = c.lost >= 0 ? c.lost : c.twice >= 0 ? c.twice + 1 : c.first;
        const int resume = *std::upper_bound(keys.begin(), keys.end(), gap - (c.first == gap ? 1 : 0));
        for (int t = c.first; t < static_cast<int>(stream.size()); ++t) {
            if (t == c.lost) continue;
            int32_t key = -1;
            int32_t n = Decode(decoder, stream[t].bytes, key);
            if (t == c.twice) {
                EXPECT_EQ(n, size.bytes()) << t;
                n = Decode(decoder, stream[t].bytes, key);
                EXPECT_EQ(n, 0) << "the repeat of " << t;
                continue;
            }
            if (t >= gap && t < resume) {
                EXPECT_EQ(n, 0) << t;
            } else {
                ASSERT_EQ(n, size.bytes()) << t;
                EXPECT_GT(Psnr(picture_.data(), pictures_[t].data(), static_cast<size_t>(n)), 22.0) << t;
            }
        }
    }
}

// Offset of the size field of a VP8 key frame: after its start code 9d 01 2a.
size_t SizeFieldOffset(const std::vector<uint8_t> &frame) {
    const uint8_t start[3] = {0x9d, 0x01, 0x2a};
    auto it = std::search(frame.begin(), frame.end(), std::begin(start), std::end(start));
    return it == frame.end() ? 0 : static_cast<size_t>(it - frame.begin()) + 3;
}

TEST_F(VideoCodec, TakesAnyBytesWithoutCrashingOrWritingPastItsBuffer) {
    const Size size{320, 240};
    const auto stream = EncodeStream(size, 3);
    const std::vector<uint8_t> &key = stream[0].bytes;
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t n = 0; n < key.size(); ++n)
        inputs.emplace_back(key.begin(), key.begin() + static_cast<long>(n));
    std::mt19937 rng(7);
    for (size_t n : {1, 5, 17, 300, 5000, 60000}) {
        std::vector<uint8_t> noise(n);
        for (auto &b : noise) b = static_cast<uint8_t>(rng());
        inputs.push_back(noise);
        auto after_header = key;
        for (size_t i = 8; i < after_header.size(); ++i) after_header[i] = static_cast<uint8_t>(rng());
        inputs.push_back(after_header);
    }
    // A picture larger than the 320x240 buffer, and a zero size.
    const size_t at = SizeFieldOffset(key);
    ASSERT_NE(at, 0u);
    for (uint16_t w : {352, 0}) {
        auto resized = key;
        resized[at] = static_cast<uint8_t>(w), resized[at + 1] = static_cast<uint8_t>(w >> 8);
        inputs.push_back(resized);
    }
    for (const auto &input : inputs) {
        TVDeCode decoder;
        decoder.InitVDecoder();
        int32_t flag = -1;
        const int32_t n = Decode(decoder, input, flag);
        EXPECT_TRUE(n == 0 || (input.size() == key.size() && n == size.bytes())) << input.size();
        // Whatever came before, the next key frame shows a picture.
        EXPECT_EQ(Decode(decoder, key, flag), size.bytes()) << input.size();
        EXPECT_EQ(flag, 1);
    }
}

TEST_F(VideoCodec, EncoderKeepsWithinTheStatedBufferAndRejectsBadFrames) {
    const Size size{240, 180};
    TVEnCode encoder;
    ASSERT_NE(encoder.InitVEncoder(size.width, size.height, 64000, 25), 0);
    std::vector<uint8_t> picture(static_cast<size_t>(size.bytes()));
    MovingPattern(0, size.width, size.height, picture.data());
    std::vector<uint8_t> out(kCodecBufferBytes, kGuard);
    int32_t key = -1;

    EXPECT_EQ(encoder.VEncode(picture.data(), size.bytes() - 1, kCodecBufferBytes, out.data(), key), 0);
    EXPECT_EQ(encoder.VEncode(nullptr, size.bytes(), kCodecBufferBytes, out.data(), key), 0);
    // Too small for the frame: nothing written past the stated size, and the frame is dropped...
    EXPECT_EQ(encoder.VEncode(picture.data(), size.bytes(), 100, out.data(), key), 0);
    EXPECT_TRUE(std::all_of(out.begin() + 100, out.end(), [](uint8_t b) { return b == kGuard; }));
    // ...so the next frame is a key frame a receiver can start from.
    const int32_t n = encoder.VEncode(picture.data(), size.bytes(), kCodecBufferBytes, out.data(), key);
    ASSERT_GT(n, 0);
    EXPECT_EQ(key, 1);
    TVDeCode decoder;
    decoder.InitVDecoder();
    int32_t flag = 0;
    EXPECT_EQ(Decode(decoder, std::vector<uint8_t>(out.begin(), out.begin() + n), flag), size.bytes());

    // A picture the receiver's buffer cannot hold is refused.
    TVEnCode large;
    EXPECT_EQ(large.InitVEncoder(352, 288, 64000, 25), 0);
    EXPECT_EQ(large.VEncode(picture.data(), size.bytes(), kCodecBufferBytes, out.data(), key), 0);
}

}  // namespace
}  // namespace zv
