/*
 * Builds a mono sound in a buffer of doubles at kSampleRate, sized once by the constructor. Note
 * and Whoosh add into the buffer, so overlapping sounds sum and anything past the end is cut off.
 * Wave clamps each sample to -1..1, scales it by 32000 into 16 bits and puts the 44-byte RIFF
 * header in front.
 */
#include "tools/assets/Wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zv::assets {
namespace {

void U16(std::string &s, int v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void U32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

SoundMix::SoundMix(double seconds) : samples_(size_t(seconds * kSampleRate), 0.0) {}

void SoundMix::Note(double at, double length, double hz, double volume, double glide_hz) {
    const size_t from = size_t(at * kSampleRate), n = size_t(length * kSampleRate);
    double phase = 0;
    for (size_t i = 0; i < n && from + i < samples_.size(); ++i) {
        // The pitch glides linearly from hz to hz + glide_hz, and phase accumulates so the wave
        // stays continuous as the pitch changes. There is a 5 ms attack and a decay to e^-4 at the
        // end. Dividing by 1.42, the sum 1 + 0.3 + 0.12 of the harmonic weights, keeps the peak
        // within volume.
        const double t = double(i) / kSampleRate, f = hz + glide_hz * t / length;
        phase += 2 * M_PI * f / kSampleRate;
        const double attack = std::min(1.0, t / 0.005), decay = std::exp(-4.0 * t / length);
        const double v = std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase);
        samples_[from + i] += volume * attack * decay * v / 1.42;
    }
}

void SoundMix::Whoosh(double at, double length, double volume, bool rising) {
    const size_t from = size_t(at * kSampleRate), n = size_t(length * kSampleRate);
    // The fixed seed gives the same noise on every run; the top 24 bits of each step map to -1..1.
    uint32_t seed = 22695477u;
    double low = 0;
    for (size_t i = 0; i < n && from + i < samples_.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double white = double(seed >> 8) / double(1u << 24) * 2 - 1;
        const double t = double(i) / n, bright = rising ? 0.05 + 0.6 * t : 0.65 - 0.6 * t;
        low += bright * (white - low);  // one-pole low pass: brighter as the cut-off opens
        samples_[from + i] += volume * std::sin(M_PI * t) * low;
    }
}

std::string SoundMix::Wave() const {
    std::string data;
    for (double s : samples_) U16(data, int(std::lround(std::clamp(s, -1.0, 1.0) * 32000)));
    std::string out = "RIFF";
    // The RIFF size counts what follows it: 36 header bytes plus the data.
    U32(out, uint32_t(36 + data.size()));
    out += "WAVEfmt ";
    U32(out, 16);
    U16(out, 1);  // PCM
    U16(out, 1);  // mono
    U32(out, kSampleRate);
    U32(out, kSampleRate * 2);
    U16(out, 2);
    U16(out, 16);
    out += "data";
    U32(out, uint32_t(data.size()));
    return out + data;
}

}  // namespace zv::assets
