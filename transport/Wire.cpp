/*
 * Builds and reads datagram bytes and manages packet records whose payload shares one allocation
 * with the record. NewPacket places a Packet at the start of a block and points Payload just past
 * it, and FreePacket undoes both steps. Received bytes go through ParseDatagram, which checks the
 * size and length field and borrows the buffer, and then CopyPacket gives the record a payload of
 * its own. Multi-byte header fields are little-endian.
 */
#include "transport/Wire.h"

#include <cstring>
#include <new>

namespace sorvik {
namespace {

// Low byte first, so 0x1234 is written as 34 then 12.
void Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

Packet *NewPacket(size_t payload_len) {
    void *block = ::operator new(sizeof(Packet) + payload_len);
    auto *packet = new (block) Packet{};
    packet->rec.Payload = reinterpret_cast<uint8_t *>(packet + 1);
    return packet;
}

void FreePacket(Packet *packet) {
    if (!packet) return;
    // An explicit destructor call pairs with the placement new, and operator delete frees the raw
    // block that operator new returned.
    packet->~Packet();
    ::operator delete(packet);
}

size_t EncodeDatagram(const UDPPacket &rec, uint8_t *out) {
    out[0] = rec.Marker;
    Put32(out + 1, rec.Sequence);
    Put32(out + 5, rec.SenderId);
    out[9] = rec.MsgType;
    out[10] = rec.SendState;
    Put16(out + 11, rec.TotalLength);
    Put32(out + 13, rec.Reserved);
    size_t payload = PayloadLength(rec);
    // The clamp keeps the copy within kMaxPayload bytes even if TotalLength claims more.
    if (payload > kMaxPayload) payload = kMaxPayload;
    if (payload) std::memcpy(out + kHeaderSize, rec.Payload, payload);
    return kHeaderSize + payload;
}

bool ParseDatagram(std::span<const uint8_t> datagram, bool truncated, uint32_t peer_addr, uint16_t peer_port,
                   UDPPacket &rec) {
    const size_t size = datagram.size();
    // A datagram of exactly kHeaderSize bytes is rejected, so every accepted record has at least
    // one payload byte.
    if (truncated || size <= kHeaderSize || size > kMaxDatagram) return false;
    const uint8_t *d = datagram.data();
    // The length field at offset 11 must equal the received size: a 40-byte datagram must carry 40
    // there.
    if (Get16(d + 11) != size) return false;
    rec = UDPPacket{};
    rec.Marker = d[0];
    rec.Sequence = Get32(d + 1);
    rec.SenderId = Get32(d + 5);
    rec.MsgType = d[9];
    rec.SendState = d[10];
    rec.TotalLength = uint16_t(size);
    rec.Reserved = Get32(d + 13);
    rec.PeerAddr = peer_addr;
    rec.PeerPort = peer_port;
    // Payload points into the caller's buffer and is valid only while that buffer lives, which is
    // why AcceptDatagram copies.
    rec.Payload = const_cast<uint8_t *>(d + kHeaderSize);
    return true;
}

Packet *CopyPacket(const UDPPacket &rec) {
    const size_t payload = PayloadLength(rec);
    Packet *packet = NewPacket(payload);
    // Keeps the block's own payload pointer, because the struct copy below overwrites it with
    // rec's borrowed one.
    uint8_t *own = packet->rec.Payload;
    packet->rec = rec;
    packet->rec.Payload = own;
    if (payload) std::memcpy(own, rec.Payload, payload);
    return packet;
}

PacketPtr AcceptDatagram(std::span<const uint8_t> datagram, bool truncated, uint32_t peer_addr,
                         uint16_t peer_port) {
    UDPPacket rec;
    if (!ParseDatagram(datagram, truncated, peer_addr, peer_port, rec)) return nullptr;
    return PacketPtr(CopyPacket(rec));
}

}  // namespace sorvik
