// The spectrum library's export (libHadrel.so).
#pragma once

#include <cstdint>

#include "components/AcmDriver.h"

namespace zv {
constexpr int kOutputArrayLength = 23;
constexpr int kSpectrumBars = 10;
constexpr int kSpectrumMaxLevel = 16;
}  // namespace zv

#if defined(ZV_COMPONENT_BUILD)
#define ZV_HADREL_API __attribute__((visibility("default")))
#else
#define ZV_HADREL_API
#endif

extern "C" {
// Reads exactly byte_count bytes of PCM (8 or 16 bits, any channel count, as format says) and sets
// levels[0..9], low to high frequency, to 0..16; the other entries are left alone.
ZV_HADREL_API void ComputeFFT(const void *pcm, int32_t byte_count, int32_t *levels,
                              const zv::WaveFormatEx *format);
}
