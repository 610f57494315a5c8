/*
 * Starts other programs without a shell and never waits for them: every child that starts is
 * reaped by its own detached thread. StartProgram and StartProgramWithInput go through Spawn,
 * which runs the file at the given path with posix_spawn and this process's environment.
 * StartProgramWithInput first writes the whole input into a pipe and closes its write end, then
 * maps the read end onto the child's child_fd. StartProgramFromFile forks and runs an open
 * descriptor with fexecve, learning through a second pipe whether the exec failed.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>

extern char **environ;

namespace zv {

namespace {

// The pointers borrow the strings' buffers, so the array is valid only while first and args live;
// the trailing null ends it as exec-style calls require.
std::vector<char *> Argv(const std::string &first, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(first.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        // Retried on EINTR so the child does not stay a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool Spawn(const std::string &path, const std::vector<std::string> &args,
           const posix_spawn_file_actions_t *actions) {
    if (path.empty()) return false;
    std::vector<char *> argv = Argv(path, args);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), environ) != 0) return false;
    ReapInBackground(pid);
    return true;
}

}  // namespace

bool StartProgram(const std::string &path, const std::vector<std::string> &args) {
    return Spawn(path, args, nullptr);
}

bool StartProgramWithInput(const std::string &path, const std::vector<std::string> &args,
                           std::string_view input, int child_fd) {
    int p[2];
    // Descriptors 0 to 2 are refused so the child keeps its standard input and output.
    if (child_fd < 3 || ::pipe2(p, O_CLOEXEC) != 0) return false;
    // a pipe holds far more than a credential: the write never blocks
    bool ok = ::write(p[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(p[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[0], child_fd);
    ok = ok && Spawn(path, args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[0]);
    return ok;
}

bool StartProgramFromFile(int fd, const std::string &name, const std::vector<std::string> &args) {
    if (fd < 0) return false;
    std::vector<char *> argv = Argv(name, args);
    // the child reports a failed exec through this pipe; a successful exec closes it
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        ::close(report[0]);
        ::fexecve(fd, argv.data(), environ);
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    ReapInBackground(pid);
    // The read returns 0 only when every write end closed with no data: the parent's copy was
    // closed above and the child's closes by close-on-exec when fexecve succeeds. A reported errno
    // makes n positive and the result false.
    return n == 0;
}

bool IsBrowsableUrl(std::string_view url) {
    auto starts = [&](std::string_view scheme) {
        if (url.size() <= scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        return true;
    };
    if (!starts("http://") && !starts("https://")) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

bool OpenUrl(const std::string &url) {
    if (!IsBrowsableUrl(url)) return false;
    return StartProgram("/usr/bin/xdg-open", {url});
}

}  // namespace zv
