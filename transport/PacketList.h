// Intrusive doubly linked list of packet records in arrival order. Owns its records: whatever is still
// listed when the list dies is freed.
#pragma once

#include <cstddef>
#include <utility>

#include "transport/Wire.h"

namespace sorvik {

class PacketList {
public:
    PacketList() = default;
    PacketList(const PacketList &) = delete;
    PacketList &operator=(const PacketList &) = delete;
    ~PacketList() { Clear(); }

    bool empty() const { return head_ == nullptr; }
    size_t size() const { return size_; }
    Packet *front() const { return head_; }

    void PushBack(Packet *p) {
        p->next = nullptr;
        p->prev = tail_;
        (tail_ ? tail_->next : head_) = p;
        tail_ = p;
        ++size_;
    }

    void PushFront(Packet *p) {
        p->prev = nullptr;
        p->next = head_;
        (head_ ? head_->prev : tail_) = p;
        head_ = p;
        ++size_;
    }

    Packet *PopFront() {
        Packet *p = head_;
        if (p) Remove(p);
        return p;
    }

    // p must be on this list.
    void Remove(Packet *p) {
        (p->prev ? p->prev->next : head_) = p->next;
        (p->next ? p->next->prev : tail_) = p->prev;
        p->prev = p->next = nullptr;
        --size_;
    }

    bool Contains(const Packet *p) const {
        for (const Packet *q = head_; q; q = q->next)
            if (q == p) return true;
        return false;
    }

    template <class Pred>
    Packet *FindIf(Pred pred) const {
        for (Packet *q = head_; q; q = q->next)
            if (pred(q->rec)) return q;
        return nullptr;
    }

    // Moves every record of other to the back of this list, keeping their order.
    void Append(PacketList &other) {
        if (other.empty()) return;
        other.head_->prev = tail_;
        (tail_ ? tail_->next : head_) = other.head_;
        tail_ = other.tail_;
        size_ += other.size_;
        other.head_ = other.tail_ = nullptr;
        other.size_ = 0;
    }

    void Swap(PacketList &other) {
        std::swap(head_, other.head_);
        std::swap(tail_, other.tail_);
        std::swap(size_, other.size_);
    }

    void Clear() {
        while (Packet *p = PopFront()) FreePacket(p);
    }

private:
    Packet *head_ = nullptr;
    Packet *tail_ = nullptr;
    size_t size_ = 0;
};

}  // namespace sorvik
