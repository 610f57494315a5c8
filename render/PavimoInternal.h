// Pieces of the render library that tests reach directly (they link the library's objects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "components/AcmDriver.h"
#include "render/Pavimo.h"

namespace zv::render {

// Frames waiting for the handle's worker, with the one it is drawing.
size_t QueuedFrames(PavimoVideo *handle);
// Buffers handed to the audio device and not yet returned.
int OutstandingBuffers(PavimoAudio *handle);
// The PCM format the last AudioStart opened the device with.
WaveFormatEx CurrentFormat(PavimoAudio *handle);

// The snapshot file of a width x height frame: the 54-byte header, then the rows (each padded to
// 4 bytes when width * 3 is not a multiple of 4). False when the file cannot be written.
bool WriteBitmap(const std::string &path, const uint8_t *frame, int32_t width, int32_t height);

}  // namespace zv::render
