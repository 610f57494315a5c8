/*
 * Encodes and decodes message bodies byte by byte. WireWriter appends little-endian integers, the
 * raw bits of TDateTime doubles and GBK text fields to a growing vector. WireReader pulls the same
 * shapes back out of a borrowed buffer. Every reader method goes through Take, so the first short
 * read fails the reader and moves it to the end, and every later read then yields zero or empty.
 * The text helpers convert UTF-8 to GBK and cut it before writing, and convert back with FromGbk
 * after reading, while the free functions convert between TDateTime days and Unix milliseconds.
 */
#include "protocol/Wire.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/Gbk.h"

namespace zv {

WireWriter &WireWriter::U8(uint8_t v) {
    buf_.push_back(v);
    return *this;
}

WireWriter &WireWriter::U16(uint16_t v) {
    buf_.push_back(static_cast<uint8_t>(v));
    buf_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

WireWriter &WireWriter::U32(uint32_t v) {
    // Byte i holds bits 8i to 8i+7, so 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

WireWriter &WireWriter::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    return U32(static_cast<uint32_t>(v >> 32));
}

WireWriter &WireWriter::DateTime(double days) {
    uint64_t bits;
    // The double's bit pattern is sent unchanged as a U64, low word first.
    std::memcpy(&bits, &days, 8);
    return U64(bits);
}

// Written as the 4 bytes in memory rather than through U32, so an address already in network order
// keeps that order on the wire.
WireWriter &WireWriter::Ipv4(uint32_t addr) { return Bytes(&addr, 4); }

WireWriter &WireWriter::Bytes(const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    if (size) buf_.insert(buf_.end(), p, p + size);
    return *this;
}

WireWriter &WireWriter::Zeros(size_t count) {
    buf_.insert(buf_.end(), count, 0);
    return *this;
}

WireWriter &WireWriter::CharsRaw(std::string_view gbk, size_t width) {
    // The GBK prefix is padded with zeros to width; for example, 5 bytes in a field of 8 give 5
    // bytes and 3 zeros.
    size_t n = GbkPrefixLength(gbk, width);
    Bytes(gbk.data(), n);
    return Zeros(width - n);
}

WireWriter &WireWriter::Chars(std::string_view utf8, size_t width) { return CharsRaw(ToGbk(utf8), width); }

WireWriter &WireWriter::TextRaw(std::string_view gbk, size_t capacity) {
    // A length byte cannot count past 255, so the capacity is held there: a capacity of 300 still
    // writes only 1 + 255 bytes.
    if (capacity > 255) capacity = 255;
    size_t n = GbkPrefixLength(gbk, capacity);
    U8(static_cast<uint8_t>(n));
    Bytes(gbk.data(), n);
    return Zeros(capacity - n);
}

WireWriter &WireWriter::Text(std::string_view utf8, size_t capacity) {
    return TextRaw(ToGbk(utf8), capacity);
}

WireWriter &WireWriter::ShortString(std::string_view utf8, size_t max_bytes) {
    std::string gbk = ToGbk(utf8);
    // Unlike TextRaw, no padding follows, so the field is 1 + n bytes long.
    size_t n = GbkPrefixLength(gbk, max_bytes > 255 ? 255 : max_bytes);
    U8(static_cast<uint8_t>(n));
    return Bytes(gbk.data(), n);
}

void WireWriter::PatchU32(size_t offset, uint32_t v) {
    // An offset whose 4 bytes are not all written yet is ignored and the buffer stays as it is.
    if (offset + 4 > buf_.size()) return;
    for (int i = 0; i < 4; ++i) buf_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

const uint8_t *WireReader::Take(size_t n) {
    // Once failed, every later Take fails, even for 0 bytes; pos_ jumps to the end so remaining()
    // becomes 0.
    if (!ok_ || remaining() < n) {
        ok_ = false;
        pos_ = size_;
        return nullptr;
    }
    const uint8_t *p = p_ + pos_;
    pos_ += n;
    return p;
}

WireReader &WireReader::Seek(size_t offset) {
    // Seeking to exactly size_ is allowed, but any offset past it fails the reader. A reader that
    // has already failed stays at the end.
    if (offset > size_) {
        ok_ = false;
        pos_ = size_;
    } else if (ok_) {
        pos_ = offset;
    }
    return *this;
}

WireReader &WireReader::Skip(size_t n) {
    Take(n);
    return *this;
}

uint8_t WireReader::U8() {
    const uint8_t *p = Take(1);
    return p ? p[0] : 0;
}

uint16_t WireReader::U16() {
    const uint8_t *p = Take(2);
    return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint32_t WireReader::U32() {
    const uint8_t *p = Take(4);
    if (!p) return 0;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t WireReader::U64() {
    // Checked up front so that a truncated value yields 0 rather than its low half with a zero
    // high half.
    if (!Has(8)) {
        Take(8);
        return 0;
    }
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | (hi << 32);
}

double WireReader::DateTime() {
    uint64_t bits = U64();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

uint32_t WireReader::Ipv4() {
    uint32_t a = 0;
    Bytes(&a, 4);
    return a;
}

bool WireReader::Bytes(void *out, size_t n) {
    const uint8_t *p = Take(n);
    if (!p) {
        // On a short read the output is zero-filled, so callers never see stale memory.
        if (n) std::memset(out, 0, n);
        return false;
    }
    if (n) std::memcpy(out, p, n);
    return true;
}

std::string WireReader::CharsRaw(size_t width) {
    // The whole width is consumed even when the text stops early at a zero byte. A field with no
    // zero keeps all width bytes.
    const uint8_t *p = Take(width);
    if (!p) return {};
    size_t n = 0;
    while (n < width && p[n]) ++n;
    return std::string(reinterpret_cast<const char *>(p), n);
}

std::string WireReader::Chars(size_t width) { return FromGbk(CharsRaw(width)); }

std::string WireReader::TextRaw(size_t capacity) {
    // The length byte and all capacity bytes are consumed. A length byte of 200 with a capacity of
    // 20 yields 20 bytes.
    const uint8_t *p = Take(capacity + 1);
    if (!p) return {};
    size_t n = std::min<size_t>(p[0], capacity);
    return std::string(reinterpret_cast<const char *>(p + 1), n);
}

std::string WireReader::Text(size_t capacity) { return FromGbk(TextRaw(capacity)); }

std::string WireReader::ShortStringRaw() {
    // A length byte whose bytes are missing fails the reader and yields empty, not a partial
    // string.
    if (!Has(1)) {
        Take(1);
        return {};
    }
    size_t n = U8();
    const uint8_t *p = Take(n);
    return p ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

std::string WireReader::ShortString() { return FromGbk(ShortStringRaw()); }

namespace {
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as TDateTime
constexpr double kMsPerDay = 86400000.0;
}  // namespace

// For example, 0 ms gives 25569.0, and 43200000 ms (12 h) gives 25569.5.
double UnixMsToDateTime(int64_t unix_ms) { return kUnixEpochDays + static_cast<double>(unix_ms) / kMsPerDay; }

int64_t DateTimeToUnixMs(double days) {
    // NaN or infinity has no integer result, so it maps to 0.
    if (!std::isfinite(days)) return 0;
    return static_cast<int64_t>(std::llround((days - kUnixEpochDays) * kMsPerDay));
}

std::string FormatDateTime(double days) {
    // Only whole seconds are broken down. gmtime_r applies no time-zone shift to the value.
    const std::time_t t = std::time_t(DateTimeToUnixMs(days) / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace zv
