/*
 * Splits the player's one command text at commas into the PlayerArgs fields, and rebuilds that
 * text from the program's arguments.
 */
#include "players/fireworks/Arguments.h"

#include <charconv>
#include <vector>

namespace zv::fireworks {

namespace {

// Every comma splits, so "a,,b" gives "a", "", "b" and a trailing comma adds an empty last field.
std::vector<std::string_view> SplitAtCommas(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

PlayerArgs ParseCommandLine(std::string_view command_line) {
    PlayerArgs args;
    if (command_line.empty()) return args;
    const std::vector<std::string_view> f = SplitAtCommas(command_line);
    args.description_path = std::string(f[0]);
    if (f.size() > 1) args.extend_key = std::string(f[1]);
    if (f.size() > 2) args.fireworks_key = std::string(f[2]);
    if (f.size() > 3) {
        int ms = 0;
        const auto [end, ec] = std::from_chars(f[3].data(), f[3].data() + f[3].size(), ms);
        // The whole field must be digits: "25x", " 25" or "+25" keeps 2500.
        if (ec == std::errc() && end == f[3].data() + f[3].size() && ms >= 0) args.display_time_ms = ms;
    }
    if (f.size() > 4) args.line1 = std::string(f[4]);
    if (f.size() > 5) args.line2 = std::string(f[5]);
    return args;
}

std::string JoinArguments(int argc, const char *const *argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        // Arguments are joined by blanks, so a comma inside any one of them still splits fields.
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

}  // namespace zv::fireworks
