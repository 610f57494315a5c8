// Feeds arbitrary datagrams to the transport's receive step the way the receive thread does: at most
// 2048 bytes reach the buffer, a longer datagram arrives cut short and flagged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transport/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace sorvik;
    const bool truncated = size > kMaxDatagram;
    const size_t received = truncated ? kMaxDatagram : size;
    PacketPtr packet = AcceptDatagram({data, received}, truncated, 0x0100007F, 4000);
    if (!packet) return 0;

    // Whatever passes is a whole datagram whose record re-encodes to exactly the same bytes.
    const UDPPacket &rec = packet->rec;
    if (truncated || size < kHeaderSize + 1 || rec.TotalLength != size) std::abort();
    uint8_t out[kMaxDatagram];
    if (EncodeDatagram(rec, out) != size || std::memcmp(out, data, size) != 0) std::abort();

    // Pairing with a pending request built from the same bytes must follow the type + 128 rule.
    UDPPacket request = rec;
    request.MsgType = uint8_t(rec.MsgType - 128);
    if (Answers(rec, request) != IsResponse(rec.MsgType)) std::abort();
    return 0;
}
