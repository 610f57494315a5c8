// zvserver's settings file (--config FILE, /etc/zavira/zvserver.conf when installed as a service):
// one "name = value" a line, names being the command line's options without "--"; '#' starts a
// comment line. A flag is named alone or with a value of true/false.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zv::server {

struct Setting {
    std::string name;   // without "--"
    std::string value;  // trimmed, surrounding double quotes removed
    bool has_value = false;
    int line = 0;
};

// A readable reason ("FILE:LINE: ...") when the text is malformed.
std::variant<std::vector<Setting>, std::string> ParseSettings(std::string_view text, const std::string &file);
std::variant<std::vector<Setting>, std::string> ReadSettingsFile(const std::string &file);

// The value of a flag: true for none/true/yes/on/1, false for false/no/off/0, nothing otherwise.
std::variant<bool, std::monostate> FlagValue(const Setting &setting);

}  // namespace zv::server
