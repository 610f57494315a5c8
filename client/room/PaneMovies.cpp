/*
 * Writes a dice throw into the public pane as the legacy movie object, and later rewrites such
 * objects into frames of the program's own player. DiceLine builds the object with a
 * four-parameter query. PaneMovieFrames scans HTML for that exact object head, built from the same
 * directory, and validates the query with ParseDiceQuery. It emits a frame whose query is rebuilt
 * by DiceQuery from the parsed numbers. Objects that do not match or fail to parse are copied
 * unchanged.
 */
#include "client/room/PaneMovies.h"

#include <charconv>
#include <cstdio>

#include "client/room/ChatHtml.h"

namespace zv {

namespace {

constexpr char kObjectHead[] =
    "<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" width=\"240\" height=\"100\"> "
    "<param name=\"movie\" value=\"";
constexpr char kObjectTail[] = "\"> <param name=\"quality\" value=\"high\"></object>";

// The same escaped address is used both when writing a line and when searching for one, so the
// head in PaneMovieFrames only matches lines written for the same directory.
std::string MovieAddress(const std::string &dir) { return EscapeHtml(FileAddress(dir + kDiceMovie)); }

// Accepts one or two decimal digits that fill the text and lie in low..high. Example: "6" passes
// for 1..6; "07", "+1" and "" fail.
bool Number(std::string_view text, int low, int high, int &out) {
    if (text.empty() || text.size() > 2) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

}  // namespace

std::string DiceLine(const std::string &thrower, const std::string &dir, uint32_t a, uint32_t b, uint32_t c) {
    char query[96];
    // Roll is always written as 1. The die values are not range-checked here, so a value outside
    // 1..6 later fails ParseDiceQuery and the object stays as inert markup.
    std::snprintf(query, sizeof query, "?point=%d&point2=%d&point3=%d&roll=%d", int(a), int(b), int(c), 1);
    return "<font size =2 color = red>" + thrower + "掷出骰子：</font>" + kObjectHead + MovieAddress(dir) +
           query + kObjectTail + "<br>";
}

// Parameters must appear in this fixed order with nothing between or after them. Example:
// "point=1&point2=2&point3=3&roll=1" parses, while the same pairs reordered, or with "&x=1"
// appended, give nothing.
std::optional<TDiceThrow> ParseDiceQuery(const std::string &query) {
    // exactly the four parameters, in this order, as the line writes them
    static const char *const kNames[] = {"point=", "point2=", "point3=", "roll="};
    TDiceThrow t;
    std::string_view rest = query;
    for (int i = 0; i < 4; ++i) {
        const std::string_view name = kNames[i];
        if (rest.substr(0, name.size()) != name) return std::nullopt;
        rest.remove_prefix(name.size());
        // The first three values end at the next "&"; roll runs to the end of the text.
        const size_t end = i < 3 ? rest.find('&') : rest.size();
        if (end == std::string_view::npos) return std::nullopt;
        int value = 0;
        if (!(i < 3 ? Number(rest.substr(0, end), 1, 6, value) : Number(rest.substr(0, end), 0, 1, value)))
            return std::nullopt;
        (i < 3 ? t.Dice[size_t(i)] : t.Roll) = value;
        rest.remove_prefix(i < 3 ? end + 1 : end);
    }
    return t;
}

std::string DiceQuery(const TDiceThrow &t) {
    return "point=" + std::to_string(t.Dice[0]) + "&point2=" + std::to_string(t.Dice[1]) +
           "&point3=" + std::to_string(t.Dice[2]) + "&roll=" + std::to_string(t.Roll);
}

std::string PaneMovieFrames(const std::string &html, const std::string &dir) {
    const std::string head = std::string(kObjectHead) + MovieAddress(dir) + "?";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = html.find(head, from)) != std::string::npos;) {
        // When an object has no closing tail the scan stops, and the remaining text, including
        // that head, is copied as is.
        const size_t query = at + head.size(), tail = html.find(kObjectTail, query);
        if (tail == std::string::npos) break;
        out.append(html, from, at - from);
        const auto t = ParseDiceQuery(html.substr(query, tail - query));
        // sizeof counts the terminating NUL, hence the minus one.
        const size_t end = tail + sizeof kObjectTail - 1;
        if (t) {
            // The frame's query is rebuilt from the parsed numbers, so no other text from the
            // original query reaches the player.
            out += "<iframe class=\"movie\" src=\"" + std::string(kPaneMovieScheme) + "://" + kPaneMovieHost +
                   "/dice.html?" + EscapeHtml(DiceQuery(*t)) + "\" width=\"" +
                   std::to_string(kDiceMovieWidth) + "\" height=\"" + std::to_string(kDiceMovieHeight) +
                   "\" scrolling=\"no\" sandbox=\"allow-scripts allow-same-origin\" "
                   "style=\"border:0;vertical-align:middle;background:transparent\" title=\"骰子 " +
                   std::to_string(t->Dice[0]) + " " + std::to_string(t->Dice[1]) + " " +
                   std::to_string(t->Dice[2]) + "\"></iframe>";
        } else {
            out.append(html, at, end - at);
        }
        from = end;
    }
    out.append(html, from, std::string::npos);
    return out;
}

}  // namespace zv
