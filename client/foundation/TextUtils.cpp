/*
 * Small text and address helpers: fixed-separator field access and splitting, pulling leading
 * numbers out of a string, and IPv4 formatting and lookup. Each function stands alone and keeps no
 * state.
 */
#include "client/foundation/TextUtils.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace zv {

// For "a|b|c": n = 1 gives "b", while n = 2 gives empty because "c" has no closing separator.
std::string FieldAt(std::string_view text, char separator, unsigned n) {
    size_t start = 0;
    for (unsigned i = 0; i < n; ++i) {
        size_t p = text.find(separator, start);
        if (p == std::string_view::npos) return {};
        start = p + 1;
    }
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(start, end - start));
}

bool TakeNumber(std::string &text, uint64_t &number) {
    size_t first = text.find_first_of("0123456789");
    if (first == std::string::npos) return false;
    size_t end = first;
    uint64_t v = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        uint64_t d = static_cast<uint64_t>(text[end] - '0');
        // Checked before multiplying, so v * 10 + d never wraps.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
        ++end;
    }
    number = v;
    // For "ab12,cd" the number is 12 and five characters go, leaving "cd"; when the digits end the
    // text, everything is erased.
    text.erase(0, std::min(end + 1, text.size()));
    return true;
}

std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    // "<=" still lets an empty piece after a separator be seen: "a,,b," gives "a", "", "b", and
    // empty text gives no pieces.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            if (start < text.size()) out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string AddrToText(uint32_t addr) {
    // Bytes are read in memory order, which for network order is the dotted order.
    const auto *b = reinterpret_cast<const uint8_t *>(&addr);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string AddrToMaskedText(uint32_t addr) {
    std::string text = AddrToText(addr);
    return text.substr(0, text.rfind('.') + 1) + "*";
}

uint32_t ResolveHost(const std::string &host) {
    if (host.empty()) return 0;
    in_addr a{};
    // Dotted literals are converted directly without asking the resolver.
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) return a.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
    uint32_t out = 0;
    // Only the first IPv4 entry is taken; the list is freed on every path after a successful
    // lookup.
    for (addrinfo *it = res; it; it = it->ai_next) {
        if (it->ai_family == AF_INET) {
            out = reinterpret_cast<const sockaddr_in *>(it->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(res);
    return out;
}

}  // namespace zv
