// Each wire record is described once, by a function template
//
//     template <class Io> void Fields(Io &io, Rec<Io, LoginRequest> &r) { io.U32(r.UserId); ... }
//
// that the writer (Out) and the reader (In) both run, so the two directions cannot drift apart.
// Encode / Decode put the message type in front and check the body's minimum length; a reader
// never reads past the body and holds every length and count field to what arrived.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Gbk.h"
#include "protocol/Wire.h"

namespace zv::wire {

using Body = std::vector<uint8_t>;

class Out {
public:
    static constexpr bool kWriting = true;
    explicit Out(WireWriter &w) : w_(w) {}

    void U8(const uint8_t &v) { w_.U8(v); }
    void U16(const uint16_t &v) { w_.U16(v); }
    void U32(const uint32_t &v) { w_.U32(v); }
    void I32(const int32_t &v) { w_.I32(v); }
    void I64(const int64_t &v) { w_.I64(v); }
    void DateTime(const double &v) { w_.DateTime(v); }
    void Ipv4(const uint32_t &v) { w_.Ipv4(v); }
    void Chars(const std::string &s, size_t width) { w_.Chars(s, width); }
    void Text(const std::string &s, size_t capacity) { w_.Text(s, capacity); }
    // a Text[n] field that ends the body and may arrive cut short
    void TextAtEnd(const std::string &s, size_t capacity) { w_.Text(s, capacity); }
    void Pad(size_t n) { w_.Zeros(n); }
    // bytes kept as they are (bit fields, reserved bytes a peer may use)
    template <size_t N>
    void Bytes(const std::array<uint8_t, N> &b) {
        w_.Bytes(b.data(), N);
    }
    // a length byte and that many bytes
    void ShortString(const std::string &s, size_t max_bytes = 255) { w_.ShortString(s, max_bytes); }

    // u32 holding the size of the whole body (filled in by Finish)
    void BodyLength() {
        length_at_ = w_.size();
        w_.U32(0);
    }
    // the byte count of a text that ends the body, placed before it
    void TailLength16(const std::string &tail, size_t max_bytes) {
        w_.U16(uint16_t(TailBytes(tail, max_bytes).size()));
    }
    void TailLength32(const std::string &tail, size_t max_bytes) {
        w_.U32(uint32_t(TailBytes(tail, max_bytes).size()));
    }
    // the text that ends the body: at most max_bytes GBK bytes, never a split character. present only
    // matters to the reader (a flag elsewhere in the record says whether the text is there).
    void Tail(const std::string &text, size_t max_bytes, bool present = true) {
        const std::string g = TailBytes(text, max_bytes);
        w_.Bytes(g.data(), g.size());
    }
    // u32 count, then at most max_count entries
    template <class T, class F>
    void List32(const std::vector<T> &items, size_t max_count, size_t entry_size, F &&each) {
        Count32(items, max_count);
        Items(items, entry_size, each);
    }
    // a count field placed before other fields; Items then writes that many entries
    template <class T>
    void Count8(const std::vector<T> &items, size_t max_count) {
        w_.U8(uint8_t(Counted(items, std::min<size_t>(max_count, 255))));
    }
    template <class T>
    void Count16(const std::vector<T> &items, size_t max_count) {
        w_.U16(uint16_t(Counted(items, std::min<size_t>(max_count, 65535))));
    }
    template <class T>
    void Count32(const std::vector<T> &items, size_t max_count) {
        w_.U32(uint32_t(Counted(items, max_count)));
    }
    template <class T, class F>
    void Items(const std::vector<T> &items, size_t entry_size, F &&each) {
        for (size_t i = 0; i < count_ && i < items.size(); ++i) each(*this, items[i]);
    }

    void Finish() {
        if (length_at_) w_.PatchU32(*length_at_, uint32_t(w_.size()));
    }

private:
    static std::string TailBytes(const std::string &text, size_t max_bytes) {
        return GbkCut(ToGbk(text), max_bytes);
    }
    template <class T>
    size_t Counted(const std::vector<T> &items, size_t max_count) {
        count_ = std::min(items.size(), max_count);
        return count_;
    }

    WireWriter &w_;
    std::optional<size_t> length_at_;
    size_t count_ = 0;
};

class In {
public:
    static constexpr bool kWriting = false;
    explicit In(WireReader &r) : r_(r), limit_(r.size()) {}

    void U8(uint8_t &v) { v = r_.U8(); }
    void U16(uint16_t &v) { v = r_.U16(); }
    void U32(uint32_t &v) { v = r_.U32(); }
    void I32(int32_t &v) { v = r_.I32(); }
    void I64(int64_t &v) { v = r_.I64(); }
    void DateTime(double &v) { v = r_.DateTime(); }
    void Ipv4(uint32_t &v) { v = r_.Ipv4(); }
    void Chars(std::string &s, size_t width) { s = r_.Chars(width); }
    void Text(std::string &s, size_t capacity) { s = r_.Text(capacity); }
    void TextAtEnd(std::string &s, size_t capacity) {
        const size_t claimed = std::min<size_t>(r_.U8(), capacity);
        s = Take(std::min(claimed, Left()));
    }
    void Pad(size_t n) { r_.Skip(n); }
    template <size_t N>
    void Bytes(std::array<uint8_t, N> &b) {
        r_.Bytes(b.data(), N);
    }
    void ShortString(std::string &s, size_t max_bytes = 255) {
        const size_t claimed = std::min<size_t>(r_.U8(), max_bytes);
        s = Take(std::min(claimed, Left()));
    }

    // the body's own length never reaches past what arrived
    void BodyLength() { limit_ = std::min<size_t>(r_.U32(), r_.size()); }
    void TailLength16(std::string &, size_t) { tail_ = r_.U16(); }
    void TailLength32(std::string &, size_t) { tail_ = r_.U32(); }
    void Tail(std::string &text, size_t max_bytes, bool present = true) {
        text.clear();
        if (!present) return;
        if (tail_) {
            text = Take(std::min(*tail_, Left()));
        } else {
            // no length field: the text runs to the body's end or its first zero
            std::string raw = TakeRaw(Left());
            raw.resize(std::min(raw.find('\0'), raw.size()));
            text = FromGbk(GbkCut(raw, max_bytes));
        }
    }
    template <class T, class F>
    void List32(std::vector<T> &items, size_t max_count, size_t entry_size, F &&each) {
        Count32(items, max_count);
        Items(items, entry_size, each);
    }
    template <class T>
    void Count8(std::vector<T> &, size_t max_count) {
        count_ = std::min<size_t>(r_.U8(), max_count);
    }
    template <class T>
    void Count16(std::vector<T> &, size_t max_count) {
        count_ = std::min<size_t>(r_.U16(), max_count);
    }
    template <class T>
    void Count32(std::vector<T> &, size_t max_count) {
        count_ = std::min<size_t>(r_.U32(), max_count);
    }
    // entries past the end of the body are not read
    template <class T, class F>
    void Items(std::vector<T> &items, size_t entry_size, F &&each) {
        items.assign(std::min(count_, Left() / entry_size), T{});
        for (auto &item : items) each(*this, item);
    }

    void Finish() {}

private:
    size_t Left() const { return r_.ok() && limit_ > r_.position() ? limit_ - r_.position() : 0; }
    std::string TakeRaw(size_t n) {
        std::string raw(n, '\0');
        r_.Bytes(raw.data(), n);
        return raw;
    }
    std::string Take(size_t n) { return FromGbk(TakeRaw(n)); }

    WireReader &r_;
    size_t limit_;
    std::optional<size_t> tail_;
    size_t count_ = 0;
};

// The record as the description sees it: read-only when writing.
template <class Io, class T>
using Rec = std::conditional_t<Io::kWriting, const T, T>;

// Type field, then the record's fields.
template <class T>
Body Encode(uint8_t type, const T &record, size_t reserve = 64) {
    WireWriter w(reserve);
    w.U32(type);
    Out out(w);
    Fields(out, record);
    out.Finish();
    return w.Take();
}

// Nothing when the body is shorter than min_size; the type field is skipped, not checked.
template <class T>
std::optional<T> Decode(const uint8_t *p, size_t n, size_t min_size) {
    if (!p || n < min_size || n < 4) return std::nullopt;
    WireReader r(p, n);
    r.Skip(4);
    In in(r);
    T record{};
    Fields(in, record);
    return record;
}

}  // namespace zv::wire
