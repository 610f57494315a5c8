// Trimming and line splitting, one way for every text the program reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv {

// ASCII blanks (space, tab, CR, LF, VT, FF); GBK trail bytes are never blanks.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

// Lines split at LF, a CR before it dropped; a final break makes no empty last line.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace zv
