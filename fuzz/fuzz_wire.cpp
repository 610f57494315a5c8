// Message bodies come from the network: every reader call on any bytes stays in bounds.
#include <cstdint>
#include <vector>

#include "protocol/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // the first byte picks the sequence of fields, the rest is the body (an exact-size copy, so any
    // read past it is caught)
    const uint8_t plan = data[0];
    std::vector<uint8_t> body(data + 1, data + size);
    zv::WireReader r(body.data(), body.size());
    for (int i = 0; i < 16 && r.ok(); ++i) {
        switch ((plan + i * 7) % 11) {
            case 0: r.U8(); break;
            case 1: r.U16(); break;
            case 2: r.U32(); break;
            case 3: r.U64(); break;
            case 4: r.DateTime(); break;
            case 5: r.Ipv4(); break;
            case 6: r.Chars(plan % 64); break;
            case 7: r.Text(plan % 64); break;
            case 8: r.ShortString(); break;
            case 9: r.Seek(plan); break;
            case 10: r.TextRaw(255); break;
        }
    }
    return 0;
}
