/*
 * Thin POSIX wrappers. ReadWholeFile reads until end of file and retries interrupted reads.
 * WriteFileAtomic first makes the parent folders, then writes every byte to a freshly created
 * temporary beside the target. It sets the permissions, syncs, closes and renames the temporary
 * over the target, and removes the temporary if any step fails.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace zv {

std::optional<std::string> ReadWholeFile(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

bool MakeFolders(const std::string &path, bool private_folder) {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    // Each pass makes the next prefix ending before a slash. "/a/b" gives "" (skipped), then "/a",
    // then "/a/b". The position past the end stops the loop.
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
        pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (partial.empty()) continue;
        // EEXIST is accepted, so the mode applies only to folders made here. The stat below
        // catches a prefix that exists as a plain file.
        if (::mkdir(partial.c_str(), private_folder ? 0700 : 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteFileAtomic(const std::string &path, std::string_view bytes, FileAccess access) {
    const size_t slash = path.rfind('/');
    // If making the folders fails, the failure shows when the open below fails.
    if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
    // open() rather than mkstemp(): a new file gets what the umask allows, not always 0600
    static std::atomic<uint32_t> counter{0};
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The pid plus a process-wide counter gives names like "cfg.ini.1234-0.tmp". O_EXCL turns
        // a clash into EEXIST, which tries the next counter value up to 100 times; any other error
        // gives up at once.
        name = path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    access == FileAccess::Private ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    // Loops over short writes and EINTR; a write of zero bytes counts as failure.
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    struct stat st {};
    // Default copies an existing target's permission bits onto the temporary, so the rename keeps
    // them. With no target, the umask-based mode from open stands.
    if (access == FileAccess::Private)
        ok = ok && ::fchmod(fd, 0600) == 0;
    else if (::stat(path.c_str(), &st) == 0)
        ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && ::fsync(fd) == 0;
    // Close runs even after a failure, and its own error also fails the write.
    ok = (::close(fd) == 0) && ok;
    // The rename swaps the target in one step, so readers see either the old file or the new one.
    ok = ok && ::rename(name.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(name.c_str());
    return ok;
}

bool FileExists(const std::string &path) {
    struct stat st {};
    // Only a regular file counts; a directory gives false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace zv
