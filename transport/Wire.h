// Datagram bytes and packet records: building, accepting and pairing. Pure functions, no sockets, so
// the fuzz harness and the unit tests reach them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "transport/Sorvik.h"

namespace sorvik {

inline constexpr size_t kHeaderSize = SORVIK_HEADER_SIZE;
inline constexpr size_t kMaxDatagram = SORVIK_MAX_DATAGRAM;
inline constexpr size_t kMaxPayload = SORVIK_MAX_PAYLOAD;
inline constexpr size_t kReplyCacheSize = SORVIK_REPLY_CACHE_SIZE;
inline constexpr uint8_t kFirstResponseType = 128;
inline constexpr uint8_t kUncachedResponseType = 129;

// A record with its list links; the payload lives in the same allocation, right behind it. `rec` comes
// first so a pointer to it is what users see.
struct Packet {
    UDPPacket rec;
    Packet *prev;
    Packet *next;
    // where a pending request waits (see PendingTable)
    Packet *hash_next;
    uint32_t slot;
};

// Zeroed record with Payload pointing at payload_len bytes of its own.
Packet *NewPacket(size_t payload_len);
void FreePacket(Packet *packet);

struct PacketDeleter {
    void operator()(Packet *packet) const { FreePacket(packet); }
};
using PacketPtr = std::unique_ptr<Packet, PacketDeleter>;

inline size_t PayloadLength(const UDPPacket &rec) {
    return rec.TotalLength > kHeaderSize ? rec.TotalLength - kHeaderSize : 0;
}
inline bool IsResponse(uint8_t type) { return type >= kFirstResponseType; }

// Header and payload of rec as one datagram; out holds kMaxDatagram bytes. Returns its length.
size_t EncodeDatagram(const UDPPacket &rec, uint8_t *out);

// The acceptance rules without a copy: fills `out` with the header, the peer and a Payload pointing into
// `datagram`, or returns false. `truncated` says the datagram did not fit the receive buffer (its real
// length is above kMaxDatagram).
bool ParseDatagram(std::span<const uint8_t> datagram, bool truncated, uint32_t peer_addr, uint16_t peer_port,
                   UDPPacket &out);

// A record of its own for a record whose Payload lives elsewhere.
Packet *CopyPacket(const UDPPacket &rec);

// The receive step: a record for a datagram that passes the acceptance rules, else null.
PacketPtr AcceptDatagram(std::span<const uint8_t> datagram, bool truncated, uint32_t peer_addr,
                         uint16_t peer_port);

// The four-way match: `response` (received or cached) answers `request`.
inline bool Answers(const UDPPacket &response, const UDPPacket &request) {
    return response.PeerAddr == request.PeerAddr && response.PeerPort == request.PeerPort &&
           response.Sequence == request.Sequence && unsigned{response.MsgType} == request.MsgType + 128u;
}

}  // namespace sorvik
