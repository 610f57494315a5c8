// A temporary folder that goes away with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zv::test {

// A new folder under the system's temporary folder, gone with all it holds when this goes, also when
// an assertion ends the test early.
class ScopedTempDir {
public:
    explicit ScopedTempDir(std::string prefix = "zv") {
        // parameterised tests have slashes in their names, which would leave parent folders behind
        for (char &c : prefix)
            if (c == '/') c = '_';
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScopedTempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScopedTempDir(const ScopedTempDir &) = delete;
    ScopedTempDir &operator=(const ScopedTempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string File(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace zv::test
