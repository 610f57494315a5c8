// Received audio frames: the driver's convert from the compressed format to PCM takes any bytes,
// reports at most the target length it was told and never writes past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "components/AcmDriver.h"

extern "C" intptr_t DriverProc(uintptr_t driver_id, void *driver_handle, uint32_t message, intptr_t param1,
                               intptr_t param2);

namespace {

constexpr uint32_t kBuffer = 10000;
constexpr uint8_t kGuard = 0xA5;

// One decoding stream per audio code, kept across inputs: making one costs the header set-up.
struct Session {
    explicit Session(int code) {
        zv::AudioFormatsForCode(code, pcm, compressed);
        id = static_cast<uintptr_t>(DriverProc(0, nullptr, zv::kDrvOpen, 0, 0));
        si.size = sizeof si;
        si.source = &compressed.header;
        si.target = &pcm.header;
        si.open_flags = zv::kAcmOpenNonRealtime;
        if (DriverProc(id, nullptr, zv::kAcmStreamOpen, reinterpret_cast<intptr_t>(&si), 0) != zv::kAcmOk)
            abort();
    }
    ~Session() { DriverProc(id, nullptr, zv::kDrvClose, 0, 0); }
    zv::WaveFormat68 pcm{}, compressed{};
    zv::AcmStreamInstance si{};
    uintptr_t id = 0;
};

}  // namespace

// Input: byte 0 picks the code, bytes 1-2 the target length; the rest are frames, each behind a
// 16-bit length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    static std::unique_ptr<Session> sessions[3];
    const int which = data[0] % 3;
    if (!sessions[which]) sessions[which] = std::make_unique<Session>(4 + which);
    Session &s = *sessions[which];
    const uint32_t target_length = std::min<uint32_t>(data[1] | data[2] << 8, kBuffer);
    std::vector<uint8_t> target(kBuffer + 64);
    for (size_t at = 3; at + 2 <= size;) {
        const size_t n = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        std::vector<uint8_t> source(data + at, data + at + n);
        at += n;
        if (source.empty()) continue;
        std::memset(target.data(), kGuard, target.size());
        zv::AcmStreamHeader sh{};
        sh.size = sizeof sh;
        sh.source = source.data();
        sh.source_length = static_cast<uint32_t>(source.size());
        sh.target = target.data();
        sh.target_length = target_length;
        DriverProc(s.id, nullptr, zv::kAcmStreamConvert, reinterpret_cast<intptr_t>(&s.si),
                   reinterpret_cast<intptr_t>(&sh));
        if (sh.target_used > target_length || sh.target_used % s.pcm.header.block_align != 0) abort();
        for (size_t i = target_length; i < target.size(); ++i)
            if (target[i] != kGuard) abort();
    }
    return 0;
}
