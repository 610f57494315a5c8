// Message bodies: little-endian integers, 64-bit amounts as low then high 32 bits, TDateTime doubles,
// IPv4 addresses kept in network order, and two kinds of text in GBK:
//   Chars[n]  n bytes, zero-filled, no length byte
//   Text[n]   one length byte (0..n) and n bytes, the bytes after the text zero
// plus the variable short string (length byte and that many bytes). Texts are UTF-8 in the program
// and cut on the wire without splitting a double-byte character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The largest body a datagram carries.
inline constexpr size_t kMaxBody = 2031;

class WireWriter {
public:
    WireWriter() = default;
    explicit WireWriter(size_t reserve) { buf_.reserve(reserve); }

    WireWriter &U8(uint8_t v);
    WireWriter &U16(uint16_t v);
    WireWriter &U32(uint32_t v);
    WireWriter &I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    WireWriter &U64(uint64_t v);  // low 32 bits, then high
    WireWriter &I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
    WireWriter &DateTime(double days);
    WireWriter &Ipv4(uint32_t addr_network_order);
    WireWriter &Bytes(const void *data, size_t size);
    WireWriter &Zeros(size_t count);

    WireWriter &Chars(std::string_view utf8, size_t width);
    WireWriter &CharsRaw(std::string_view gbk, size_t width);
    WireWriter &Text(std::string_view utf8, size_t capacity);
    WireWriter &TextRaw(std::string_view gbk, size_t capacity);
    WireWriter &ShortString(std::string_view utf8, size_t max_bytes = 255);

    // overwrites 4 bytes already written (length or count fields filled in afterwards)
    void PatchU32(size_t offset, uint32_t v);

    size_t size() const { return buf_.size(); }
    const uint8_t *data() const { return buf_.data(); }
    const std::vector<uint8_t> &bytes() const { return buf_; }
    std::vector<uint8_t> Take() { return std::move(buf_); }

private:
    std::vector<uint8_t> buf_;
};

// Reads never go past the body: a read that runs out yields zero / empty and the reader stays failed.
class WireReader {
public:
    WireReader(const void *data, size_t size) : p_(static_cast<const uint8_t *>(data)), size_(size) {}
    explicit WireReader(const std::vector<uint8_t> &v) : WireReader(v.data(), v.size()) {}

    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - pos_; }
    bool Has(size_t n) const { return ok_ && remaining() >= n; }
    WireReader &Seek(size_t offset);
    WireReader &Skip(size_t n);

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    int64_t I64() { return static_cast<int64_t>(U64()); }
    double DateTime();
    uint32_t Ipv4();
    bool Bytes(void *out, size_t n);

    // GBK bytes up to the first zero of the field
    std::string CharsRaw(size_t width);
    std::string Chars(size_t width);
    // a length byte larger than the capacity is held to the capacity
    std::string TextRaw(size_t capacity);
    std::string Text(size_t capacity);
    std::string ShortStringRaw();
    std::string ShortString();

private:
    const uint8_t *Take(size_t n);

    const uint8_t *p_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// TDateTime: days since 1899-12-30, the fraction is the time of day.
double UnixMsToDateTime(int64_t unix_ms);
int64_t DateTimeToUnixMs(double days);
// "yyyy-mm-dd hh:mm:ss" of a TDateTime, which holds the sender's local time already.
std::string FormatDateTime(double days);

}  // namespace zv
