// The client's binding of the spectrum library ("Hadrel.dll"): TFTTShowBase loads it once per
// process; each TFTTShow looks ComputeFFT up once. Without it the levels stay as they are.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "components/Hadrel.h"
#include "platform/SharedLibrary.h"

namespace zv {

using TOutputArray = std::array<int32_t, kOutputArrayLength>;

class TFTTShowBase : public TLibraryBase<TFTTShowBase> {
public:
    static constexpr char kLibraryName[] = "Hadrel.dll";
};

class TFTTShow {
public:
    TFTTShow();
    ~TFTTShow();
    TFTTShow(const TFTTShow &) = delete;
    TFTTShow &operator=(const TFTTShow &) = delete;

    bool Loaded() const { return static_cast<bool>(compute_); }
    // The library is told byte_count bytes; only block_length of them are read from pcm, the rest
    // are zeros (a PCM block may be shorter than the count the pipelines pass).
    void ComputeFFT(const void *pcm, int32_t byte_count, TOutputArray &levels, const WaveFormatEx &format,
                    int32_t block_length);

private:
    LibraryLoader *lib_ = nullptr;
    Export<decltype(::ComputeFFT)> compute_;
    std::vector<uint8_t> padded_;
};

}  // namespace zv
