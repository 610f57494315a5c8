// Received video frames: VDecode takes any bytes, returns 0 or a whole picture, and never writes
// past its 230400-byte buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "components/Codec.h"

namespace {
constexpr size_t kGuard = 64;
}

// Input: frames, each behind a 16-bit length, fed to one decoder in turn. When the first byte is
// odd the codec's own length field is set to match, so the VP8 decoder itself is reached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool fix_length = data[0] & 1;
    void *decoder = CreateVDecoder();
    InitVDecoder(decoder);
    std::vector<uint8_t> out(ZV_CODEC_FRAME_BYTES + kGuard, 0xA5);
    for (size_t at = 1; at + 2 <= size;) {
        const size_t n = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        std::vector<uint8_t> frame(data + at, data + at + n);  // exact size: reads past it are caught
        at += n;
        if (fix_length && frame.size() >= 7) {
            const size_t payload = frame.size() - 7;
            frame[4] = static_cast<uint8_t>(payload), frame[5] = static_cast<uint8_t>(payload >> 8),
            frame[6] = static_cast<uint8_t>(payload >> 16);
        }
        int32_t key = -1;
        const int32_t r =
            VDecode(decoder, frame.data(), static_cast<int32_t>(frame.size()), out.data(), &key);
        if (r < 0 || r > ZV_CODEC_FRAME_BYTES || r % 3 != 0 || (key != 0 && key != 1)) abort();
        for (size_t i = ZV_CODEC_FRAME_BYTES; i < out.size(); ++i)
            if (out[i] != 0xA5) abort();
    }
    DestroyVDecoder(decoder);
    return 0;
}
