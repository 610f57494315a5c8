// Reliable requests sent and not yet answered. A wheel with one slot per tick of the retransmission wait
// says which records are due on a tick without looking at the others; a hash index on the fields an
// answer must match finds a record without a walk through all of them. Owns its records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "transport/PacketList.h"
#include "transport/Wire.h"

namespace sorvik {

class PendingTable {
public:
    // A record added after tick n is due on tick n + kSlots.
    static constexpr size_t kSlots = 9;

    PendingTable() { buckets_.fill(nullptr); }
    PendingTable(const PendingTable &) = delete;
    PendingTable &operator=(const PendingTable &) = delete;

    size_t size() const { return size_; }

    void Add(Packet *p) {
        p->slot = uint32_t(now_ % kSlots);
        slots_[p->slot].PushBack(p);
        p->hash_next = nullptr;
        Packet **link = &buckets_[Bucket(p->rec.PeerAddr, p->rec.PeerPort, p->rec.Sequence)];
        while (*link) link = &(*link)->hash_next;  // behind older ones: the oldest match is found first
        *link = p;
        ++size_;
    }

    // Takes out the oldest record that `response` answers, or returns null.
    Packet *TakeAnswered(const UDPPacket &response) {
        for (Packet **link = &buckets_[Bucket(response.PeerAddr, response.PeerPort, response.Sequence)];
             *link; link = &(*link)->hash_next) {
            Packet *p = *link;
            if (!Answers(response, p->rec)) continue;
            *link = p->hash_next;
            Unlist(p);
            return p;
        }
        return nullptr;
    }

    // Takes out p if it is still here; `key` is p's record as it was added (p itself may be gone).
    bool Remove(const Packet *p, const UDPPacket &key) {
        for (Packet **link = &buckets_[Bucket(key.PeerAddr, key.PeerPort, key.Sequence)]; *link;
             link = &(*link)->hash_next) {
            if (*link != p) continue;
            *link = p->hash_next;
            Unlist(const_cast<Packet *>(p));
            return true;
        }
        return false;
    }

    // One tick: moves the records due now to `due`, in the order they were added.
    void Advance(PacketList &due) {
        ++now_;
        PacketList &slot = slots_[now_ % kSlots];
        for (Packet *p = slot.front(); p; p = p->next) Unindex(p);
        size_ -= slot.size();
        due.Append(slot);
    }

private:
    static constexpr size_t kBuckets = 1024;

    static size_t Bucket(uint32_t addr, uint16_t port, uint32_t sequence) {
        uint64_t h = (uint64_t(addr) << 16 | port) * 0x9E3779B97F4A7C15ull ^ sequence * 0xC2B2AE3D27D4EB4Full;
        return size_t(h >> 54) % kBuckets;
    }

    void Unlist(Packet *p) {
        slots_[p->slot].Remove(p);
        --size_;
    }

    void Unindex(Packet *p) {
        for (Packet **link = &buckets_[Bucket(p->rec.PeerAddr, p->rec.PeerPort, p->rec.Sequence)]; *link;
             link = &(*link)->hash_next)
            if (*link == p) {
                *link = p->hash_next;
                return;
            }
    }

    std::array<PacketList, kSlots> slots_;
    std::array<Packet *, kBuckets> buckets_;
    uint64_t now_ = 0;
    size_t size_ = 0;
};

}  // namespace sorvik
