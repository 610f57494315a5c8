/*
 * Produces the version text that the hall compares. VersionNumberText packs a four-part dotted
 * version into one decimal number. FileVersionText returns that number for the running executable
 * and returns a YYYYMMDD modification date for any other file.
 */
#include "client/hall/FileVersion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <sstream>
#include <vector>

#ifndef ZV_VERSION
// Used only when the build does not define a version.
#define ZV_VERSION "0.0.0.0"
#endif

namespace zv {

std::string VersionNumberText(std::string version) {
    std::replace(version.begin(), version.end(), ',', '.');
    version.erase(std::remove(version.begin(), version.end(), ' '), version.end());
    std::vector<std::string> parts;
    std::stringstream in(version);
    for (std::string p; std::getline(in, p, '.');) parts.push_back(p);
    if (parts.size() != 4) return version;
    auto num = [](const std::string &s) -> uint64_t {
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
        return std::stoull(s);
    };
    const uint64_t v = (num(parts[0]) << 24) + (num(parts[1]) << 16) + num(parts[2]) * 256 + num(parts[3]);
    // The sum is cut to 32 bits; parts above 255 spill into their neighbours.
    return std::to_string(static_cast<uint32_t>(v));
}

std::string FileVersionText(const std::string &path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        char real[PATH_MAX];
        // Both paths are resolved, so a link to the running executable still gets the build
        // version.
        if (::realpath(path.c_str(), real) && std::string(real) == self) return VersionNumberText(ZV_VERSION);
    }
    std::tm local{};
    const std::time_t t = st.st_mtime;
    localtime_r(&t, &local);
    char text[16];
    // Eight digits plus the terminator fit in the 16-byte buffer.
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

}  // namespace zv
