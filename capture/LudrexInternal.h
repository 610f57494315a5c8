// Pieces of the capture library that tests reach directly (they link the library's objects).
#pragma once

#include <cstddef>
#include <cstdint>

#include "components/AcmDriver.h"

namespace zv::capture {

// Where the queues' trace lines go; null restores standard output. Each call gets one line
// without its line end.
using TraceSink = void (*)(const char *line);
void SetTraceSink(TraceSink sink);

// Called as each video buffer reaches the data sink, with its start time (benchmarks measure the
// library's delay from there to the callback). Null turns it off.
using SampleProbe = void (*)(uint64_t start_100ns);
void SetSampleProbe(SampleProbe probe);

// The level values of one PCM buffer: n = length / block align values, taken in storage order
// from the start of the buffer; 8 bits: byte - 127; 16 bits: sample / 256 rounded toward zero.
// Other formats give none. Returns the number of values.
using LevelSink = void (*)(void *context, int32_t value);
size_t LevelValues(const uint8_t *data, size_t length, const WaveFormatEx &format, LevelSink sink,
                   void *context);

}  // namespace zv::capture
