// Flash movies in the chat panes. The room writes a dice throw as the movie element the chat always
// carried; the panes have no plug-ins, so the pane layer turns each such element of the program's own
// dice movie into a frame of our player, which plays it with the thrown values. Nothing else becomes a
// frame: any other element stays inert markup.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace zv {

// The player's scheme and the host that answers the panes' movie frames.
inline constexpr char kPaneMovieScheme[] = "zvflash";
inline constexpr char kPaneMovieHost[] = "dice";
inline constexpr char kDiceMovie[] = "Images/Dice.swf";
inline constexpr int kDiceMovieWidth = 240, kDiceMovieHeight = 100;

// The public pane's line of a throw; thrower: the thrower's link or "神秘人 "; dir: the program
// directory with a trailing slash.
std::string DiceLine(const std::string &thrower, const std::string &dir, uint32_t a, uint32_t b, uint32_t c);

// The thrown values of a frame's query ("point=1&point2=2&point3=3&roll=1"): each die 1..6, roll 0 or 1;
// nothing for anything else.
struct TDiceThrow {
    std::array<int, 3> Dice{};
    int Roll = 1;
};
std::optional<TDiceThrow> ParseDiceQuery(const std::string &query);
std::string DiceQuery(const TDiceThrow &t);

// The line with every dice movie element of the program directory as a player frame.
std::string PaneMovieFrames(const std::string &html, const std::string &dir);

}  // namespace zv
