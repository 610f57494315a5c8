// The audio codec driver's interface (libQuorra.so): the installable-driver entry, its messages and
// the records that cross it. The device library and the driver both include this header.
//
// Records are packed with the field order of the 32-bit originals; every pointer-sized field is
// 8 bytes here, so later offsets move (stream instance 40 -> 68 bytes, stream header 84 -> 124).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zv {

#pragma pack(push, 1)

// The standard 18-byte wave format header.
struct WaveFormatEx {
    uint16_t format_tag;         // 0
    uint16_t channels;           // 2
    uint32_t samples_per_sec;    // 4
    uint32_t avg_bytes_per_sec;  // 8
    uint16_t block_align;        // 12
    uint16_t bits_per_sample;    // 14
    uint16_t extra_size;         // 16: bytes of extra data that follow
};

// The 18-byte header followed by up to 50 extra bytes, the rest zero.
struct WaveFormat68 {
    WaveFormatEx header;  // 0
    uint8_t extra[50];    // 18
};

struct AcmStreamInstance {
    uint32_t size;            // 0: sizeof(AcmStreamInstance); 40, the 32-bit size, is taken too
    WaveFormatEx *source;     // 4
    WaveFormatEx *target;     // 12
    void *filter;             // 20: always null here
    uintptr_t callback;       // 28
    uintptr_t instance;       // 36
    uint32_t open_flags;      // 44
    uint32_t driver_flags;    // 48
    uintptr_t driver_stream;  // 52: the driver's stream, set by stream open
    uintptr_t stream_handle;  // 60
};

struct AcmStreamHeader {
    uint32_t size;                    // 0: sizeof(AcmStreamHeader); 84, the 32-bit size, is taken too
    uint32_t status;                  // 4
    uintptr_t user;                   // 8
    uint8_t *source;                  // 16
    uint32_t source_length;           // 24
    uint32_t source_used;             // 28: set by convert
    uintptr_t source_user;            // 32
    uint8_t *target;                  // 40
    uint32_t target_length;           // 48
    uint32_t target_used;             // 52: set by convert
    uintptr_t target_user;            // 56
    uint32_t convert_flags;           // 64
    AcmStreamHeader *next;            // 68
    uint32_t driver_flags;            // 76
    uintptr_t driver_data;            // 80
    uint32_t prepared_flags;          // 88
    uintptr_t prepared_data;          // 92
    uint8_t *prepared_source;         // 100
    uint32_t prepared_source_length;  // 108
    uint8_t *prepared_target;         // 112
    uint32_t prepared_target_length;  // 120
};

#pragma pack(pop)

// The sizes the 32-bit originals put in their size fields.
constexpr uint32_t kAcmStreamInstanceSize32 = 40;
constexpr uint32_t kAcmStreamHeaderSize32 = 84;

static_assert(sizeof(WaveFormatEx) == 18);
static_assert(sizeof(WaveFormat68) == 68);
static_assert(sizeof(AcmStreamInstance) == 68);
static_assert(offsetof(AcmStreamInstance, open_flags) == 44);
static_assert(offsetof(AcmStreamInstance, driver_stream) == 52);
static_assert(sizeof(AcmStreamHeader) == 124);
static_assert(offsetof(AcmStreamHeader, target_used) == 52);
static_assert(offsetof(AcmStreamHeader, prepared_target_length) == 120);

// Messages.
constexpr uint32_t kDrvLoad = 1;
constexpr uint32_t kDrvEnable = 2;
constexpr uint32_t kDrvOpen = 3;
constexpr uint32_t kDrvClose = 4;
constexpr uint32_t kDrvDisable = 5;
constexpr uint32_t kDrvFree = 6;
constexpr uint32_t kAcmStreamOpen = 0x604C;
constexpr uint32_t kAcmStreamClose = 0x604D;
constexpr uint32_t kAcmStreamConvert = 0x604F;

// Stream open flags.
constexpr uint32_t kAcmOpenQuery = 1;
constexpr uint32_t kAcmOpenNonRealtime = 4;

// Results of the stream messages (0 = success).
constexpr intptr_t kAcmOk = 0;
constexpr intptr_t kAcmInvalidHandle = 5;
constexpr intptr_t kAcmNotSupported = 8;
constexpr intptr_t kAcmInvalidParam = 11;
constexpr intptr_t kAcmNotPossible = 512;  // unsupported format pair, or a convert that gave no bytes

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatOggVorbis = 0x6771;

// The driver entry. Open (driver id 0) returns the driver id, 0 on failure; the stream messages
// carry that id with the stream instance in param1 and, for convert, the stream header in param2.
// Load, enable, close, disable and free return 1.
extern "C" {
using DriverProcFn = intptr_t (*)(uintptr_t driver_id, void *driver_handle, uint32_t message, intptr_t param1,
                                  intptr_t param2);
}

// Formats of the audio format codes 4, 5 and 6: the PCM side and the compressed side.
inline bool AudioFormatsForCode(int code, WaveFormat68 &pcm, WaveFormat68 &compressed) {
    uint32_t rate, channels, compressed_rate;
    switch (code) {
        case 4: rate = 22050, channels = 2, compressed_rate = 7000; break;
        case 5: rate = 11025, channels = 2, compressed_rate = 4500; break;
        case 6: rate = 11025, channels = 1, compressed_rate = 2750; break;
        default: return false;
    }
    std::memset(&pcm, 0, sizeof pcm);
    std::memset(&compressed, 0, sizeof compressed);
    const auto block = static_cast<uint16_t>(channels * 2);
    pcm.header = {kWaveFormatPcm, static_cast<uint16_t>(channels), rate, rate * block, block, 16, 0};
    compressed.header = {
        kWaveFormatOggVorbis, static_cast<uint16_t>(channels), rate, compressed_rate, 1, 16, 8};
    const uint8_t extra[8] = {0x01, 0x02, 0x02, 0x20, 0x31, 0x12, 0x01, 0x20};
    std::memcpy(compressed.extra, extra, sizeof extra);
    return true;
}

}  // namespace zv
