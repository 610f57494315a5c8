// Text at the edge: the program works in UTF-8, files and the wire carry GBK (code page 936).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// Characters GBK cannot hold become '?'.
std::string ToGbk(std::string_view utf8);
// Bytes that are not valid GBK become U+FFFD.
std::string FromGbk(std::string_view gbk);

// Length of the longest prefix of at most max_bytes that ends on a character boundary.
size_t GbkPrefixLength(std::string_view gbk, size_t max_bytes);
// The text cut to at most max_bytes without splitting a double-byte character.
std::string GbkCut(std::string_view gbk, size_t max_bytes);
inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace zv
