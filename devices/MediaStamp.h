// The stand-in camera's stamp and the stand-in microphone's bursts: what the synthetic devices put
// into their media so that whoever sees or hears it later can tell which frame it is, when it was
// captured, and whether the picture still moves. Both sides of the measurement use this header: the
// device library draws and sounds, the tests and benchmarks read back.
//
// Times are milliseconds of the machine's monotonic clock (CLOCK_MONOTONIC, shared by every process).
//
// Picture: two rows of 20 black/white cells across the top of the picture, each cell 1/20 of the
// width and 1/15 of the height, so that the pattern keeps its place at any size it is shown at.
//   row 0: white, black, frame number (16 bits, high bit first), even parity of the number, black
//   row 1: capture time (low 18 bits of the millisecond clock), even parity of the time, white
// Sound: a burst of kBurstMs every kBurstPeriodMs (and a hum far below it in between), starting when the
// clock is a whole multiple of the period; the burst's pitch cycles through kBurstHz, so a burst heard up to
// four periods late is still told from the ones before it.
#pragma once

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zv::stamp {

inline constexpr int kColumns = 20, kRows = 2, kRowsPerPicture = 15;
inline constexpr int kFrameBits = 16, kTimeBits = 18;
inline constexpr uint32_t kTimeWrap = 1u << kTimeBits;

inline int64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
inline uint32_t NowMs() { return uint32_t(MonotonicUs() / 1000); }

struct Stamp {
    uint32_t frame = 0;    // low 16 bits of the frame number
    uint32_t time_ms = 0;  // low 18 bits of the capture time
};

// Milliseconds from a stamp's capture time to now_ms (both full clocks or both cut), in
// [-kTimeWrap / 2, kTimeWrap / 2).
inline int32_t ElapsedMs(uint32_t now_ms, uint32_t stamp_ms) {
    const uint32_t d = (now_ms - stamp_ms) & (kTimeWrap - 1);
    return d >= kTimeWrap / 2 ? int32_t(d) - int32_t(kTimeWrap) : int32_t(d);
}
// Frames from a to b (low 16 bits each), in [-32768, 32768).
inline int32_t FramesBetween(uint32_t a, uint32_t b) { return int32_t(int16_t(uint16_t(b - a))); }

inline bool Parity(uint32_t v) {
    bool p = false;
    for (; v; v &= v - 1) p = !p;
    return p;
}

// The cells in order, row 0 then row 1; true is white.
inline std::array<bool, kColumns * kRows> Cells(const Stamp &s) {
    std::array<bool, kColumns * kRows> c{};
    const uint32_t frame = s.frame & 0xFFFF, time = s.time_ms & (kTimeWrap - 1);
    c[0] = true;
    c[1] = false;
    for (int i = 0; i < kFrameBits; ++i) c[size_t(2 + i)] = (frame >> (kFrameBits - 1 - i)) & 1;
    c[18] = Parity(frame);
    c[19] = false;
    for (int i = 0; i < kTimeBits; ++i) c[size_t(kColumns + i)] = (time >> (kTimeBits - 1 - i)) & 1;
    c[kColumns + 18] = Parity(time);
    c[kColumns + 19] = true;
    return c;
}

// Cell (column, row) of a width x height picture: [x0, x1) x [y0, y1), rows counted from the top.
struct CellBox {
    int x0, y0, x1, y1;
};
inline CellBox CellAt(int column, int row, int width, int height) {
    return {column * width / kColumns, row * height / kRowsPerPicture, (column + 1) * width / kColumns,
            (row + 1) * height / kRowsPerPicture};
}

// Draws the stamp: fill(box, white) for every cell.
template <class Fill>
void Draw(const Stamp &s, int width, int height, Fill fill) {
    const auto cells = Cells(s);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) fill(CellAt(c, r, width, height), cells[size_t(r * kColumns + c)]);
}

// Reads the stamp of a picture shown at width x height; gray(x, y) is the brightness (0..255) of the
// shown pixel, rows from the top. Nothing when the picture carries no readable stamp.
template <class Gray>
std::optional<Stamp> Decode(int width, int height, Gray gray) {
    if (width < kColumns * 3 || height < kRowsPerPicture * 3) return std::nullopt;
    auto level = [&](int column, int row) {
        const CellBox b = CellAt(column, row, width, height);
        // the middle of the cell, away from the edges a codec and a scaler smear
        const int cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
        const int rx = std::max(0, (b.x1 - b.x0) / 6), ry = std::max(0, (b.y1 - b.y0) / 6);
        int sum = 0, n = 0;
        for (int y = cy - ry; y <= cy + ry; ++y)
            for (int x = cx - rx; x <= cx + rx; ++x, ++n) sum += gray(x, y);
        return sum / n;
    };
    const int white = level(0, 0), black = level(1, 0);
    if (white - black < 80) return std::nullopt;
    const int threshold = (white + black) / 2;
    std::array<bool, kColumns * kRows> cells{};
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) cells[size_t(r * kColumns + c)] = level(c, r) > threshold;
    Stamp s;
    for (int i = 0; i < kFrameBits; ++i) s.frame = s.frame << 1 | uint32_t(cells[size_t(2 + i)]);
    for (int i = 0; i < kTimeBits; ++i) s.time_ms = s.time_ms << 1 | uint32_t(cells[size_t(kColumns + i)]);
    if (cells != Cells(s)) return std::nullopt;  // markers and parities
    return s;
}

// ---- sound ----------------------------------------------------------------------------------------

inline constexpr int kBurstPeriodMs = 1000, kBurstMs = 100;
inline constexpr std::array<double, 4> kBurstHz = {500, 700, 900, 1100};
inline constexpr double kHumHz = 250, kHumShare = 0.05;

// The microphone's sound at a moment (-1..1 before the level): a burst or silence.
inline double BurstSample(int64_t t_us) {
    const int64_t period_us = int64_t(kBurstPeriodMs) * 1000;
    const int64_t k = t_us >= 0 ? t_us / period_us : (t_us - period_us + 1) / period_us;
    const int64_t into = t_us - k * period_us;
    // between bursts a soft low hum, far under a burst, so a level meter never reads a dead device
    if (into >= int64_t(kBurstMs) * 1000)
        return kHumShare * std::sin(2 * M_PI * kHumHz * double(t_us % 1000000) / 1e6);
    const double hz = kBurstHz[size_t(k % int64_t(kBurstHz.size()))];
    return std::sin(2 * M_PI * hz * double(into) / 1e6);
}

// The capture time (ms) of the burst with pitch index `pitch` most recently begun at or before heard_ms.
inline int64_t BurstCaptureMs(int64_t heard_ms, int pitch) {
    const int64_t n = int64_t(kBurstHz.size());
    int64_t k = heard_ms / kBurstPeriodMs;
    while (k >= 0 && ((k % n) + n) % n != pitch) --k;
    return k * kBurstPeriodMs;
}

// How much of s is a tone of hz (0..1).
inline double ToneShare(const int16_t *s, size_t n, double hz, double rate) {
    double energy = 0, s1 = 0, s2 = 0;
    const double c = 2 * std::cos(2 * M_PI * hz / rate);
    for (size_t i = 0; i < n; ++i) {
        energy += double(s[i]) * s[i];
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? 2 * power / (double(n) * energy) : 0;
}

struct Burst {
    size_t onset = 0;  // sample index where it begins
    int pitch = 0;     // index into kBurstHz
};

// The bursts in a recording (mono, rate samples a second): each begins after at least a fifth of a
// period of quiet and is one of the burst pitches.
inline std::vector<Burst> FindBursts(const int16_t *s, size_t n, double rate, int threshold = 2000) {
    std::vector<Burst> found;
    const size_t quiet_needed = size_t(rate * kBurstPeriodMs / 5000), probe = size_t(rate * kBurstMs / 2000);
    size_t quiet = 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::abs(int(s[i])) < threshold) {
            ++quiet;
            continue;
        }
        const bool after_quiet = quiet >= quiet_needed;
        quiet = 0;
        if (!after_quiet || i + probe > n) continue;
        // the pitch of the clearest 25 ms of the burst: a sound path that drops a few
        // milliseconds inside a burst breaks the tone there, not everywhere
        int best = -1;
        double best_share = 0.5;
        const size_t piece = probe / 2;
        for (size_t at = i; at + piece <= i + probe + piece && at + piece <= n; at += piece / 2)
            for (size_t p = 0; p < kBurstHz.size(); ++p) {
                const double share = ToneShare(s + at, piece, kBurstHz[p], rate);
                if (share > best_share) best_share = share, best = int(p);
            }
        if (best < 0) continue;
        // back to where the rise began: the first swing of the tone may sit under the threshold
        size_t onset = i;
        for (size_t k = 0; k < size_t(rate / kBurstHz[size_t(best)]) && onset > 0 &&
                           std::abs(int(s[onset - 1])) > threshold / 2;
             ++k)
            --onset;
        found.push_back({onset, best});
        i += probe;
    }
    return found;
}

}  // namespace zv::stamp
