// zvserver as its own process for the end-to-end tests. It ends with the test (its standard input
// closes when the test process goes, and it runs with --stop-on-eof) and never holds the test's
// output open (its stderr goes to a log file).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

extern char **environ;

namespace zv::test {

inline pid_t SpawnServer(std::vector<std::string> args, int stdout_fd, int stdin_fd, const std::string &log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), ZV_SERVER_PATH);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, ZV_SERVER_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// An admin command (account add, room add, ...): its exit status.
inline int RunServerCommand(const std::vector<std::string> &args) {
    const pid_t pid = SpawnServer(args, -1, -1, "/dev/null");
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return status;
}

// An admin command's output (account list, room show, ...).
inline std::string ServerCommandOutput(const std::vector<std::string> &args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = SpawnServer(args, out[1], -1, "/dev/null");
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return text;
}

class ServerProcess {
public:
    // Serves the data folder on free ports; the log goes beside the folder.
    explicit ServerProcess(const std::string &data_dir, std::vector<std::string> extra = {}) {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {"--data",     data_dir, "--chat-port",  "0", "--hall-port",  "0",
                                         "--web-port", "0",      "--relay-port", "0", "--stop-on-eof"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = SpawnServer(args, out[1], in[0], data_dir + ".log");
        ::close(out[1]);
        ::close(in[0]);
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stdout_) ::fclose(stdout_);
        if (stdin_ >= 0) ::close(stdin_);
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    pid_t pid() const { return pid_; }

    // The first group of the first line the server prints that matches; empty when it ends first.
    std::string Await(const std::regex &pattern) {
        char line[512];
        while (pid_ > 0 && stdout_ && std::fgets(line, sizeof line, stdout_)) {
            std::cmatch m;
            if (std::regex_search(line, m, pattern)) return m[1];
        }
        return {};
    }

private:
    pid_t pid_ = 0;
    FILE *stdout_ = nullptr;
    int stdin_ = -1;
};

}  // namespace zv::test
