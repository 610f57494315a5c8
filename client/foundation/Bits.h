// Rights and option flags: bit n of a byte array lives in byte n / 8, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Bits past `size` bytes read as clear and are never written.
bool TestBit(const uint8_t *bytes, size_t size, unsigned n);
void SetBit(uint8_t *bytes, size_t size, unsigned n, bool on);

template <size_t N>
bool TestBit(const uint8_t (&bytes)[N], unsigned n) {
    return TestBit(bytes, N, n);
}
template <size_t N>
void SetBit(uint8_t (&bytes)[N], unsigned n, bool on) {
    SetBit(bytes, N, n, on);
}

// TestBit over the four little-endian bytes of value: flag 0 is bit 7, flag 7 bit 0, flag 8 bit 15,
// flag 31 bit 24. False for n > 31.
bool TestFlag(uint32_t value, unsigned n);

}  // namespace zv
