/*
 * Turns a settings file's text into a list of name/value entries, stopping at the first malformed
 * or repeated name with a reason that names the file and line. ParseSettings walks the text one
 * line at a time and skips blank and comment lines. ReadSettingsFile reads the whole file and
 * hands its text to ParseSettings. FlagValue reads one entry as an on/off switch.
 */
#include "server/SettingsFile.h"

#include <algorithm>
#include <cctype>

#include "platform/Files.h"

namespace zv::server {
namespace {

// The casts to unsigned char keep bytes above 0x7F, such as those of UTF-8 text, from reaching
// isspace as negative values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// "max-sessions" and "hash-workers2" pass; "", "-x", "Max" and "a_b" fail.
bool ValidName(std::string_view name) {
    return !name.empty() && name.front() != '-' && std::all_of(name.begin(), name.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
               c == '-';
    });
}

}  // namespace

std::variant<std::vector<Setting>, std::string> ParseSettings(std::string_view text,
                                                              const std::string &file) {
    std::vector<Setting> settings;
    int number = 0;
    // A last line without a newline is still read, and a trailing newline adds no empty line:
    // "a=1\nb" gives two lines, "a=1\n" gives one.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The count rises before blank and comment lines are skipped, so error reasons carry the
        // line number an editor shows.
        ++number;
        line = Trim(line);
        // Only a whole line is a comment; a '#' after a value stays part of the value.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        Setting s;
        s.line = number;
        // Only the first '=' splits, so "a = b=c" has the value "b=c". A line without '=' takes
        // the whole line as its name and has_value stays false, which is how a bare flag is
        // written.
        const size_t eq = line.find('=');
        s.name = std::string(Trim(line.substr(0, eq)));
        if (eq != std::string_view::npos) {
            std::string_view value = Trim(line.substr(eq + 1));
            // Quotes are dropped only when they close both ends: "\"\"" gives an empty value that
            // still counts as set, while a lone '"' is kept as it is.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            s.value = std::string(value);
            s.has_value = true;
        }
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (!ValidName(s.name)) return where + "wants \"name = value\", not '" + std::string(line) + "'";
        // A name already set on an earlier line fails the whole parse, and the reason names the
        // later line.
        if (std::any_of(settings.begin(), settings.end(), [&](const Setting &o) { return o.name == s.name; }))
            return where + "'" + s.name + "' is set twice";
        settings.push_back(std::move(s));
    }
    return settings;
}

std::variant<std::vector<Setting>, std::string> ReadSettingsFile(const std::string &file) {
    const auto text = ReadWholeFile(file);
    if (!text) return "cannot read the settings file " + file;
    return ParseSettings(*text, file);
}

// A flag named without a value is on. The value is lower-cased first, so "YES" and "Off" are read,
// while "2" or "maybe" give monostate for the caller to reject.
std::variant<bool, std::monostate> FlagValue(const Setting &setting) {
    if (!setting.has_value) return true;
    std::string v = setting.value;
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
    if (v == "false" || v == "no" || v == "off" || v == "0") return false;
    return std::monostate{};
}

}  // namespace zv::server
