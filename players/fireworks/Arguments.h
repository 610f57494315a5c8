// What the fireworks player is told on its command line.
#pragma once

#include <string>
#include <string_view>

namespace zv::fireworks {

struct PlayerArgs {
    // Relative paths resolve against the current directory; "\" and "/" both separate folders.
    std::string description_path = "Fireworks\\Fireworks.xml";
    std::string extend_key = "/qr";
    std::string fireworks_key = "/qq";
    int display_time_ms = 2500;
    std::string line1;
    std::string line2;
};

// The whole command line is one text of six comma-separated fields, split at every comma.
// An empty line keeps every default. A line with fewer fields sets the fields it has, in order, and
// the missing trailing ones keep their defaults; pieces past the sixth are ignored. A present field
// is taken as it is (an empty key names no resource), except a display time that is not a
// non-negative decimal number, which keeps the default.
PlayerArgs ParseCommandLine(std::string_view command_line);

// The program's arguments joined by single blanks: the one text the player parses.
std::string JoinArguments(int argc, const char *const *argv);

}  // namespace zv::fireworks
