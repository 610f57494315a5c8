// Sounds of the program directory, synthesised: 16-bit mono PCM WAVE files.
#pragma once

#include <string>
#include <vector>

namespace zv::assets {

inline constexpr int kSampleRate = 22050;

// A mix being built: notes and noise bursts added at times in seconds, then clipped to 16 bits.
class SoundMix {
public:
    explicit SoundMix(double seconds);
    // a tone with harmonics that falls off exponentially; glide_hz moves the pitch over its length
    void Note(double at, double length, double hz, double volume, double glide_hz = 0);
    // a band of deterministic noise, rising or falling in brightness
    void Whoosh(double at, double length, double volume, bool rising);
    std::string Wave() const;  // the RIFF/WAVE file

private:
    std::vector<double> samples_;
};

}  // namespace zv::assets
