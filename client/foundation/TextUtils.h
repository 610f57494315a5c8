// Text and address helpers of the room windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The characters between the n-th and the (n+1)-th separator (n = 0: from the start); empty when the
// closing separator is missing.
std::string FieldAt(std::string_view text, char separator, unsigned n);

// Skips to the first decimal digit, takes the run of digits as a number and deletes from the text
// everything up to and including the character after that run. False (text unchanged) when there is
// no digit or the number does not fit in 64 bits.
bool TakeNumber(std::string &text, uint64_t &number);

// The pieces between separators; an empty last piece is left out.
std::vector<std::string> SplitText(std::string_view text, char separator);

// IPv4 in network byte order.
std::string AddrToText(uint32_t addr);
std::string AddrToMaskedText(uint32_t addr);  // a.b.c.*
// First IPv4 address the resolver gives, network order; 0 when empty or unresolvable.
uint32_t ResolveHost(const std::string &host);

}  // namespace zv
