#include "players/flash/Movie.h"

#include <filesystem>
#include <system_error>

namespace zv::flash {

namespace fs = std::filesystem;

std::string MovieArgument(int argc, const char *const *argv) {
    if (argc < 2 || !argv[1]) return {};
    std::string_view arg = argv[1];
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') arg = arg.substr(1, arg.size() - 2);
    return std::string(arg);
}

namespace {

// `inner` lies strictly below `folder` (both already resolved).
std::optional<fs::path> Below(const fs::path &folder, const fs::path &inner) {
    auto f = folder.begin();
    auto i = inner.begin();
    for (; f != folder.end(); ++f, ++i)
        if (i == inner.end() || *f != *i) return std::nullopt;
    if (i == inner.end()) return std::nullopt;
    fs::path rest;
    for (; i != inner.end(); ++i) rest /= *i;
    return rest;
}

}  // namespace

std::optional<ConfinedMovie> ConfineMovie(const std::string &program_dir, std::string_view argument) {
    if (argument.empty() || program_dir.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(argument), ec), ec);
    if (ec) return std::nullopt;
    // a folder, or a link to one, is no movie
    if (fs::is_directory(resolved, ec)) return std::nullopt;
    for (std::string_view name : kMovieFolders) {
        // the folder itself may be a link (a shared data folder); what is inside may not leave it
        const fs::path folder = fs::weakly_canonical(fs::path(program_dir) / name, ec);
        if (ec) continue;
        if (auto rest = Below(folder, resolved))
            return ConfinedMovie{resolved.string(), (fs::path(name) / *rest).generic_string()};
    }
    return std::nullopt;
}

}  // namespace zv::flash
