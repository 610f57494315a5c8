// Which movie the player may show, and which files its page may read. Movies come only from the
// program directory's movie folders, so a command line cannot make the player read other files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::flash {

// The folders below the program directory that hold movies.
inline constexpr std::string_view kMovieFolders[] = {"GiftImage", "MigFace", "GameItem", "Images"};

// The first argument without one pair of surrounding double quotes (the client quotes the path);
// empty when there is none.
std::string MovieArgument(int argc, const char *const *argv);

struct ConfinedMovie {
    std::string path;      // with symlinks and ".." resolved
    std::string relative;  // below the program directory: "GiftImage/412.swf"
};

// The movie when `argument` names a file (present or not) inside one of the movie folders of
// `program_dir`, after resolving symlinks and ".."; relative arguments resolve against the current
// folder. Nothing for anything else, a folder included.
std::optional<ConfinedMovie> ConfineMovie(const std::string &program_dir, std::string_view argument);

}  // namespace zv::flash
