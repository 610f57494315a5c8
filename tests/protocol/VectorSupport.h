// Pieces the known-answer tests share: addresses as records keep them, bodies as hex, where two
// bodies part.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zv::test {

// An address as the records keep it: network order, whatever the host.
inline uint32_t Net(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

inline std::string Hex(const std::vector<uint8_t> &b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15], ' '};
    return s;
}

inline size_t FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

}  // namespace zv::test
