/*
 * Maps the program's Windows-style file names to local ones and locates the per-user folders.
 * ProgramDir reads /proc/self/exe once and caches the folder under g_dir_mutex, which also guards
 * the test override of the user root. UserDir takes the test root or an XDG location, creates the
 * folder and returns it with a trailing slash.
 */
#include "platform/Paths.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/Files.h"

namespace zv {
namespace {

std::mutex g_dir_mutex;
std::string g_dir;

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    // Only the file's character is lowered, so suffix must be passed in lower case.
    return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char want, char have) {
        return std::tolower(static_cast<unsigned char>(have)) == want;
    });
}

}  // namespace

const std::string &ProgramDir() {
    std::lock_guard lock(g_dir_mutex);
    if (g_dir.empty()) {
        char buf[PATH_MAX];
        // One byte is left spare and the returned length is used directly, since readlink writes
        // no terminator; on failure the fallback is ./.
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./");
        // Keeps everything through the last slash: /opt/zv/bin/run gives /opt/zv/bin/. With no
        // slash, npos plus one is 0, the result is empty and becomes ./.
        g_dir = exe.substr(0, exe.rfind('/') + 1);
        if (g_dir.empty()) g_dir = "./";
    }
    return g_dir;
}

void SetProgramDirForTesting(std::string dir) {
    std::lock_guard lock(g_dir_mutex);
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    g_dir = std::move(dir);
}

std::string LocalPath(std::string_view windows_path) {
    std::string p(windows_path);
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string PlatformFileName(std::string_view windows_name) {
    std::string p = LocalPath(windows_name);
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    // Example: Plugins\Sorvik.DLL becomes Plugins/libSorvik.so; case is ignored only in the suffix
    // test.
    if (EndsWithNoCase(base, ".dll")) return dir + "lib" + base.substr(0, base.size() - 4) + ".so";
    if (EndsWithNoCase(base, ".exe")) return dir + base.substr(0, base.size() - 4);
    return p;
}

std::string ProgramPath(std::string_view relative) { return ProgramDir() + PlatformFileName(relative); }

namespace {
std::string g_user_root;  // tests only; guarded by g_dir_mutex

std::string FromEnvironment(const char *variable, const char *below_home) {
    const char *xdg = std::getenv(variable);
    // A relative XDG value is ignored in favour of HOME; with no HOME either, a per-uid folder
    // under /tmp is used.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/zavira/";
    const char *home = std::getenv("HOME");
    if (home && *home) return std::string(home) + below_home + "/zavira/";
    return "/tmp/zavira-" + std::to_string(::getuid()) + "/";
}
}  // namespace

std::string UserDir(UserFolder which) {
    std::string dir;
    {
        std::lock_guard lock(g_dir_mutex);
        if (!g_user_root.empty())
            dir = g_user_root + (which == UserFolder::Config ? "config/"
                                 : which == UserFolder::Data ? "data/"
                                                             : "cache/");
    }
    if (dir.empty()) {
        switch (which) {
            case UserFolder::Config: dir = FromEnvironment("XDG_CONFIG_HOME", "/.config"); break;
            case UserFolder::Data: dir = FromEnvironment("XDG_DATA_HOME", "/.local/share"); break;
            case UserFolder::Cache: dir = FromEnvironment("XDG_CACHE_HOME", "/.cache"); break;
        }
    }
    // Created on every call, with the trailing slash removed first.
    MakeFolders(dir.substr(0, dir.size() - 1), true);
    return dir;
}

std::string UserPath(UserFolder which, std::string_view windows_relative) {
    return UserDir(which) + LocalPath(windows_relative);
}

void SetUserDirsForTesting(std::string root) {
    std::lock_guard lock(g_dir_mutex);
    if (!root.empty() && root.back() != '/') root.push_back('/');
    g_user_root = std::move(root);
}

}  // namespace zv
