// libHadrel.so: ten meter levels from a block of PCM, through a real FFT (KissFFT).
//
// The channels are mixed, a Hann window applied, and the power summed in ten bands spaced evenly on
// a log scale from 60 Hz to half the sample rate. Each level step is 4 dB; 16 is a full-scale sine.
#include "components/Hadrel.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int kMaxFrames = 4096;
constexpr double kLowestHz = 60.0;
constexpr double kDbPerLevel = 4.0;

// One transform set-up per thread: meters of several windows run on different threads.
struct Transform {
    int n = 0;
    kiss_fftr_cfg cfg = nullptr;
    std::vector<float> window, input;
    std::vector<kiss_fft_cpx> output;

    ~Transform() { kiss_fftr_free(cfg); }
    bool Prepare(int frames) {
        if (frames == n) return cfg != nullptr;
        kiss_fftr_free(cfg);
        n = frames;
        cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
        window.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
        input.assign(static_cast<size_t>(n), 0.0f);
        output.resize(static_cast<size_t>(n / 2 + 1));
        return cfg != nullptr;
    }
};

void Compute(const uint8_t *pcm, int32_t byte_count, int32_t *levels, const zv::WaveFormatEx &f) {
    for (int b = 0; b < zv::kSpectrumBars; ++b) levels[b] = 0;
    const int channels = f.channels;
    const int bytes_per_sample = f.bits_per_sample == 8 ? 1 : f.bits_per_sample == 16 ? 2 : 0;
    if (!pcm || byte_count <= 0 || channels <= 0 || bytes_per_sample == 0 || f.samples_per_sec == 0) return;
    const int frame_bytes = channels * bytes_per_sample;
    const int frames =
        std::min(byte_count / frame_bytes, kMaxFrames) & ~1;  // the real FFT needs an even size
    if (frames < 16) return;

    thread_local Transform t;
    if (!t.Prepare(frames)) return;
    for (int i = 0; i < frames; ++i) {
        const uint8_t *p = pcm + static_cast<size_t>(i) * frame_bytes;
        float sum = 0;
        for (int c = 0; c < channels; ++c, p += bytes_per_sample)
            sum += bytes_per_sample == 2 ? static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0f
                                         : (p[0] - 128) / 128.0f;
        t.input[i] = sum / channels * t.window[i];
    }
    kiss_fftr(t.cfg, t.input.data(), t.output.data());

    // Power of a full-scale sine summed over its bins: N^2 * sum(w^2) / N / 4 with sum(w^2) = 3N/8.
    const double reference = 3.0 * frames * frames / 32.0;
    const double nyquist = f.samples_per_sec / 2.0;
    const double bin_hz = static_cast<double>(f.samples_per_sec) / frames;
    const double ratio = std::pow(nyquist / kLowestHz, 1.0 / zv::kSpectrumBars);
    double low_hz = kLowestHz;
    for (int b = 0; b < zv::kSpectrumBars; ++b) {
        const double high_hz = low_hz * ratio;
        const int first = std::max(static_cast<int>(std::ceil(low_hz / bin_hz)), 1);
        const int last = std::min(static_cast<int>(std::ceil(high_hz / bin_hz)) - 1, frames / 2);
        double power = 0;
        for (int k = first; k <= last; ++k)
            power += double(t.output[k].r) * t.output[k].r + double(t.output[k].i) * t.output[k].i;
        if (power > 0) {
            const double db = 10.0 * std::log10(power / reference);
            levels[b] =
                static_cast<int32_t>(std::clamp(std::floor(db / kDbPerLevel) + zv::kSpectrumMaxLevel + 1, 0.0,
                                                double(zv::kSpectrumMaxLevel)));
        }
        low_hz = high_hz;
    }
}

}  // namespace

void ComputeFFT(const void *pcm, int32_t byte_count, int32_t *levels, const zv::WaveFormatEx *format) {
    if (!levels) return;
    try {
        if (!format) {
            for (int b = 0; b < zv::kSpectrumBars; ++b) levels[b] = 0;
            return;
        }
        Compute(static_cast<const uint8_t *>(pcm), byte_count, levels, *format);
    } catch (...) {
    }
}
