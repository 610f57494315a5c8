// A receiver's handling of what arrives from its relay: parsing and joining pieces take any bytes,
// and a delivered frame always has the size it claims.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "components/NembraWire.h"

using namespace zv::nembra;

// Input: datagrams, each behind a 16-bit length; the clock steps 100 ms per datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reassembler r;
    int64_t now_ms = 0;
    for (size_t pos = 0; pos + 2 <= size;) {
        size_t n = data[pos] | data[pos + 1] << 8;
        pos += 2;
        n = std::min(n, size - pos);
        const std::vector<uint8_t> datagram(data + pos, data + pos + n);  // exact size: overreads are caught
        pos += n;
        now_ms += 100;
        const auto p = Parse(datagram.data(), datagram.size());
        if (!p || p->type != Type::kData) continue;
        Reassembler::Frame f;
        if (r.Add(*p, now_ms, f)) {
            if (f.size != p->total || f.size == 0 || f.size > kMaxFrameBytes) abort();
            volatile uint8_t touch = f.data[0] ^ f.data[f.size - 1];
            (void)touch;
        }
        r.Expire(now_ms);
        if (r.pending() > 2 * Reassembler::kMaxPendingPerStream) abort();
    }
    return 0;
}
