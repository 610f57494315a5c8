// Synthetic media for the codec tests and benchmarks: a textured, moving RGB picture and a stereo
// chord, with the measures that compare them after a round trip.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace zv::testing {

// 24-bit RGB (B, G, R; bottom-up) frame t of a pattern that pans diagonally, with a box moving the
// other way: stripes and rings in brightness over slowly changing colour, so every block has detail.
inline void MovingPattern(int t, int width, int height, uint8_t *out) {
    const double px = 2.0 * t, py = 1.0 * t;
    const int bx = (width - 40) - (3 * t) % (width - 40), by = 20 + (2 * t) % (height - 60);
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;  // bottom-up
        uint8_t *p = out + static_cast<size_t>(row) * width * 3;
        for (int x = 0; x < width; ++x, p += 3) {
            const double u = x + px, v = y + py;
            // Detail in brightness, colour that changes slowly: as a camera sees the world.
            const double detail = 45 * std::sin(u * 0.3) * std::sin(v * 0.2) +
                                  30 * std::sin(std::hypot(u - 200, v - 150) * 0.15);
            double r = 120 + detail + 40 * std::sin(u * 0.02), g = 128 + detail + 30 * std::cos(v * 0.025),
                   b = 110 + detail + 35 * std::sin((u + v) * 0.015);
            if (x >= bx && x < bx + 32 && y >= by && y < by + 32) r = 230, g = 210 - (x - bx) * 4, b = 40;
            p[0] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
        }
    }
}

inline double Psnr(const uint8_t *a, const uint8_t *b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * n / sum);
}

// Interleaved 16-bit PCM: a chord with a slow tremolo, a different mix on each channel.
inline std::vector<int16_t> Chord(int rate, int channels, int frames, int first_frame = 0) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const double t = double(first_frame + i) / rate;
        const double tremolo = 0.75 + 0.25 * std::sin(2 * std::numbers::pi * 3 * t);
        for (int c = 0; c < channels; ++c) {
            const double s = std::sin(2 * std::numbers::pi * (220 + 110 * c) * t) +
                             0.6 * std::sin(2 * std::numbers::pi * 554 * t) +
                             0.4 * std::sin(2 * std::numbers::pi * (1320 - 200 * c) * t);
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(9000 * tremolo * s);
        }
    }
    return pcm;
}

// Normalised correlation of b against a, with b delayed by lag frames (negative: ahead), over the
// frames both cover from a's frame `from` on, at most `count` frames (0: all).
inline double Correlation(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channels, int lag,
                          int from = 0, int count = 0) {
    const long frames_a = static_cast<long>(a.size()) / channels,
               frames_b = static_cast<long>(b.size()) / channels;
    long begin = std::max<long>(from, -lag), end = std::min<long>(frames_a, frames_b - lag);
    if (count > 0) end = std::min<long>(end, begin + count);
    double ab = 0, aa = 0, bb = 0;
    for (long f = begin; f < end; ++f)
        for (int c = 0; c < channels; ++c) {
            const double x = a[f * channels + c], y = b[(f + lag) * channels + c];
            ab += x * y, aa += x * x, bb += y * y;
        }
    return (aa > 0 && bb > 0) ? ab / std::sqrt(aa * bb) : 0;
}

// The delay of b against a within +-max_lag frames, judged on a window of a starting at `from`.
inline int FindLag(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channels, int max_lag,
                   int from) {
    int best_lag = 0;
    double best = -2;
    for (int lag = -max_lag; lag <= max_lag; ++lag) {
        const double c = Correlation(a, b, channels, lag, from, 2048);
        if (c > best) best = c, best_lag = lag;
    }
    return best_lag;
}

}  // namespace zv::testing
