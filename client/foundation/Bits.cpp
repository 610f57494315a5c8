/*
 * Reads and writes single bits of a byte array, most significant bit first, and tests the flags of
 * a 32-bit value by viewing it as four little-endian bytes.
 */
#include "client/foundation/Bits.h"

namespace zv {

bool TestBit(const uint8_t *bytes, size_t size, unsigned n) {
    if (!bytes || n / 8 >= size) return false;
    // Bit 9, for example, is in byte 1 under the mask 0x80 >> 1 = 0x40.
    return (bytes[n / 8] & (0x80u >> (n % 8))) != 0;
}

void SetBit(uint8_t *bytes, size_t size, unsigned n, bool on) {
    if (!bytes || n / 8 >= size) return;
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (n % 8));
    if (on)
        bytes[n / 8] |= mask;
    else
        bytes[n / 8] &= static_cast<uint8_t>(~mask);
}

bool TestFlag(uint32_t value, unsigned n) {
    const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return TestBit(le, n);
}

}  // namespace zv
