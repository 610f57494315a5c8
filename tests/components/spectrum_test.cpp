// The spectrum library through the client's binding.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "client/media/FTTShow.h"

namespace zv {
namespace {

// 2 channels at 11025 Hz and 16 bits give 4-byte frames and 11025 × 4 = 44100 bytes a second. Half
// the rate, 5512.5 Hz, is the highest frequency the band test uses.
constexpr WaveFormatEx kStereo11k{kWaveFormatPcm, 2, 11025, 44100, 4, 16, 0};
// Any entry still holding this value after a call was not written by ComputeFFT.
constexpr int kSentinel = -77;

// Writes the same sample to every channel of a frame. An amplitude of 1.0 peaks at ±32767. For
// example, 1024 stereo frames make 2048 samples, which is 4096 bytes.
std::vector<int16_t> Tone(double hz, double amplitude, int frames, int channels = 2, int rate = 11025) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(
                std::lrint(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return pcm;
}

// PCM that ends exactly where an unreadable page begins: a read past it faults.
class PageEnd {
public:
    // size_ is kReadable rounded down to whole pages, plus one page. With 4096-byte pages that is
    // 32768 / 4096 + 1 = 9 pages (36864 bytes), and only the last page is made inaccessible.
    PageEnd() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (kReadable / page_ + 1) * page_;
        base_ = static_cast<uint8_t *>(
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + size_ - page_, page_, PROT_NONE);
    }
    ~PageEnd() { munmap(base_, size_); }
    // Puts the copy so that its last byte sits right before the guard page. Each call overwrites
    // the previous placement. More than kReadable bytes aborts the process.
    const uint8_t *Place(const void *data, size_t n) {
        if (n > kReadable) std::abort();
        uint8_t *at = base_ + size_ - page_ - n;
        std::memcpy(at, data, n);
        return at;
    }

private:
    static constexpr size_t kReadable = 32768;
    size_t page_, size_;
    uint8_t *base_;
};

class Spectrum : public ::testing::Test {
protected:
    void SetUp() override {
        TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
        show_ = std::make_unique<TFTTShow>();
        ASSERT_TRUE(show_->Loaded());
        levels_.fill(kSentinel);
    }
    // n counts bytes, two per sample, and is passed both as the count and as the block size, so
    // the whole vector is read. The sentinel refill makes entries that were not written visible.
    TOutputArray Levels(const std::vector<int16_t> &pcm, const WaveFormatEx &format = kStereo11k) {
        levels_.fill(kSentinel);
        const auto n = static_cast<int32_t>(pcm.size() * 2);
        show_->ComputeFFT(pcm.data(), n, levels_, format, n);
        return levels_;
    }
    std::unique_ptr<TFTTShow> show_;
    TOutputArray levels_;
};

// ratio splits 60 to 5512.5 Hz into ten equal steps on a log scale. band + 0.5 puts each tone at a
// band's middle: band 0 is about 75 Hz and band 9 about 4.4 kHz. Only the first kSpectrumBars
// entries may change.
TEST_F(Spectrum, EachBandLightsItsOwnBarAndOnlyTheFirstTenAreWritten) {
    const double ratio = std::pow(5512.5 / 60.0, 0.1);
    for (int band = 0; band < kSpectrumBars; ++band) {
        const double hz = 60.0 * std::pow(ratio, band + 0.5);
        const auto levels = Levels(Tone(hz, 1.0, 1024));
        const auto top = std::max_element(levels.begin(), levels.begin() + kSpectrumBars);
        EXPECT_EQ(top - levels.begin(), band) << hz;
        EXPECT_EQ(*top, kSpectrumMaxLevel) << hz;
        EXPECT_TRUE(
            std::all_of(levels.begin() + kSpectrumBars, levels.end(), [](int v) { return v == kSentinel; }));
    }
}

// Amplitude is 10^(dB/20): -6 dB gives about 0.50 and -30 dB about 0.032. -200 dB is fed as exact
// silence. The levels may never fall as loudness rises.
TEST_F(Spectrum, LevelsFollowLoudnessFromSilenceToFullScale) {
    int previous = -1;
    for (double db : {-200.0, -70.0, -50.0, -30.0, -15.0, -6.0, 0.0}) {
        const auto levels = Levels(Tone(700, db < -150 ? 0.0 : std::pow(10.0, db / 20), 1024));
        const int level = *std::max_element(levels.begin(), levels.begin() + kSpectrumBars);
        EXPECT_GE(level, previous) << db;
        EXPECT_GE(level, 0);
        EXPECT_LE(level, kSpectrumMaxLevel);
        if (db < -150) {
            EXPECT_EQ(level, 0);
        }
        if (db == -30.0) {
            EXPECT_GT(level, 4);
        }
        if (db == 0.0) {
            EXPECT_EQ(level, kSpectrumMaxLevel);
        }
        previous = level;
    }
}

// The pipelines pass a count of 4096 for 3072-byte blocks.
TEST_F(Spectrum, NeverReadsPastTheBlock) {
    // 768 stereo frames are exactly the 3072-byte block.
    const auto pcm = Tone(440, 0.5, 768);
    PageEnd page;
    const uint8_t *block = page.Place(pcm.data(), 3072);
    // The count says 4096 but the block holds only 3072 bytes. The result must equal the tone
    // zero-padded to 2048 samples, so the missing bytes count as silence and the guard page is
    // never read.
    show_->ComputeFFT(block, 4096, levels_, kStereo11k, 3072);
    std::vector<int16_t> padded(2048, 0);
    std::copy(pcm.begin(), pcm.end(), padded.begin());
    EXPECT_EQ(levels_, Levels(padded));

    // The library itself reads no more than it is told, whatever the layout.
    auto *compute = reinterpret_cast<decltype(&::ComputeFFT)>(TFTTShowBase::AddRef()->Symbol("ComputeFFT"));
    const auto longer = Tone(440, 0.5, 4096);
    const WaveFormatEx mono8{kWaveFormatPcm, 1, 8000, 8000, 1, 8, 0};
    // Covers a whole block, an odd length, a single byte, and lengths longer than a block, each
    // with 16-bit stereo and 8-bit mono formats.
    for (int32_t n : {3072, 3071, 1, 4097, 16384}) {
        compute(page.Place(longer.data(), static_cast<size_t>(n)), n, levels_.data(), &kStereo11k);
        compute(page.Place(longer.data(), static_cast<size_t>(n)), n, levels_.data(), &mono8);
    }
    TFTTShowBase::Release();
}

// Zero channels, 24-bit samples or a zero rate must give all-zero bars. A count of 0 or a negative
// count leaves the sentinel in place. 6 bytes, too few for a spectrum, still writes zeros.
TEST_F(Spectrum, UnusableInputGivesZeroLevels) {
    const auto pcm = Tone(440, 1.0, 1024);
    auto with = [](auto change) {
        WaveFormatEx f = kStereo11k;
        change(f);
        return f;
    };
    const WaveFormatEx formats[] = {
        with([](auto &f) { f.channels = 0; }),
        with([](auto &f) { f.bits_per_sample = 24; }),
        with([](auto &f) { f.samples_per_sec = 0; }),
    };
    for (const auto &f : formats) {
        const auto levels = Levels(pcm, f);
        EXPECT_TRUE(
            std::all_of(levels.begin(), levels.begin() + kSpectrumBars, [](int v) { return v == 0; }));
    }
    for (int32_t n : {0, -4096, 6}) {
        levels_.fill(kSentinel);
        show_->ComputeFFT(pcm.data(), n, levels_, kStereo11k, n);
        const int expected = n > 0 ? 0 : kSentinel;  // nothing to compute: left as they were
        EXPECT_TRUE(std::all_of(levels_.begin(), levels_.begin() + kSpectrumBars, [&](int v) {
            return v == expected;
        })) << n;
    }
}

}  // namespace
}  // namespace zv
