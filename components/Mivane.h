// The sound-control library's exports (libMivane.so): the volume and mute of the default output
// (line 0) and the default input (line 1), volumes 0..100.
#pragma once

#include <cstdint>

namespace zv {
constexpr int32_t kMivanePlayback = 0;
constexpr int32_t kMivaneRecording = 1;
constexpr int32_t kMivaneMaxVolume = 100;
}  // namespace zv

#if defined(ZV_COMPONENT_BUILD)
#define ZV_MIVANE_API __attribute__((visibility("default")))
#else
#define ZV_MIVANE_API
#endif

extern "C" {
// 0 when the line cannot be read.
ZV_MIVANE_API int32_t GetVolume(int32_t line);
// volume is clamped to 0..100; 1 when it was applied.
ZV_MIVANE_API uint8_t SetVolume(int32_t line, int32_t volume);
// 1 when it was applied.
ZV_MIVANE_API uint8_t SetMute(int32_t line, uint8_t mute);
// 1 when muted; 0 also when the line cannot be read.
ZV_MIVANE_API uint8_t GetMute(int32_t line);
}
