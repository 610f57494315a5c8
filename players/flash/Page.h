// The page the player's web view shows. Everything it loads comes through one scheme of the player's
// own, answered from the program directory, so the page needs no network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "players/flash/Movie.h"

namespace zv::flash {

inline constexpr char kScheme[] = "zvflash";
inline constexpr char kOrigin[] = "zvflash://app";
inline constexpr char kPagePath[] = "/kestio.html";
// The player's files below the program directory.
inline constexpr char kPlayerFolder[] = "ruffle";
inline constexpr int kMovieWidth = 800;
inline constexpr int kMovieHeight = 500;

// Every byte outside letters, digits, "-._~" and "/" as %XX.
std::string PercentEncodePath(std::string_view path);
// "&<>\"'" as character references.
std::string HtmlEscape(std::string_view text);

// kOrigin + "/" + the movie's encoded path below the program directory.
std::string MovieAddress(const ConfinedMovie &movie);

// The page: a transparent 800 x 500 stage, the player script from kOrigin only, and a script that
// loads the movie into the player and tells how far it got in window.zvFlash.state ("no-player",
// "loading", "loaded", "failed"); window.zvFlash.playing is true while frames advance.
std::string BuildPage(const std::string &movie_address);

// A page of another size, and one that hands the movie's Flash commands on (a game window's page).
struct PageOptions {
    int width = kMovieWidth;
    int height = kMovieHeight;
    // fscommand reaches the host as a console message (kCommandTag, command, arguments on three lines)
    // and window.zvFlash.invoke(xml) calls a function the movie exposed with an XML invoke request
    bool commands = false;
    // where the page, the player and the movie come from
    std::string origin = kOrigin;
    // the movie's parameters as a query string ("a=1&b=2"); empty: none beyond the movie address's own
    std::string parameters;
};
std::string BuildPage(const std::string &movie_address, const PageOptions &options);

inline constexpr char kCommandTag[] = "zvFlashCommand";
struct FlashCommand {
    std::string command, args;
};
// The Flash command a console message of the page carries; nothing for any other message.
std::optional<FlashCommand> ParseCommandMessage(std::string_view message);
// The script that hands an XML invoke request to the movie (the text only as a string literal).
std::string InvokeScript(std::string_view xml);

// What the scheme answers for a decoded request path: the page, a file of the player folder, or the
// one movie. Nothing for every other path.
struct Served {
    enum Kind { Page, File } kind;
    std::string file;  // for File
    std::string mime;
};
std::optional<Served> ResolveRequest(const std::string &program_dir, const ConfinedMovie &movie,
                                     std::string_view request_path);

}  // namespace zv::flash
