// The sound-control library against a private sound server (a null sink and a null source), against a
// server that accepts but never answers, and with no sound at all. The card fallback is pointed at a
// card that does not exist, so a developer's real card is never touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "components/Mivane.h"
#include "tests/support/ScopedTempDir.h"

// Declared so that posix_spawn can hand the daemon this process's environment, which already
// carries the HOME, XDG_RUNTIME_DIR and ALSA_CONFIG_PATH set with setenv.
extern char **environ;

namespace zv {
namespace {

// The library accepts only these two lines; the tests use 2, -1 and 1000 as lines it must refuse.
constexpr int32_t kPlay = kMivanePlayback, kRec = kMivaneRecording;

// No card for the ALSA fallback, whatever this machine has.
[[maybe_unused]] const bool g_no_cards = [] {
    // Static, so the folder and its asound.conf last for the whole run. The lambda runs during
    // static initialisation, before any test calls the library.
    static test::ScopedTempDir dir("zv_mivane_alsa");
    const std::string conf = dir.File("asound.conf");
    std::ofstream(conf) << "ctl.default { type hw card 99 }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    return true;
}();

// Returns a listening socket with a backlog of 8, or -1 after closing the socket if any step
// fails. It never accepts, so clients that connect just wait.
int ListenUnix(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most sizeof sun_path - 1 bytes into the zeroed struct, so the last byte stays 0
    // and the path is always terminated. A longer path is cut short.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Makes one connect attempt and closes the socket whether or not it succeeded. SetUpTestSuite uses
// it to poll for the daemon's readiness.
bool Connects(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// Each getter must read 0 and each setter must report 0 on both real lines and on two invalid
// ones.
void ExpectNothingReachable() {
    for (int32_t line : {kPlay, kRec, 2, -1}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(GetVolume(line), 0);
        EXPECT_EQ(SetVolume(line, 40), 0);
        EXPECT_EQ(SetMute(line, 1), 0);
        EXPECT_EQ(GetMute(line), 0);
    }
}

TEST(MivaneWithoutSound, EveryCallDoesNothingAndReadsZero) {
    test::ScopedTempDir dir("zv_mivane_none");
    // The address names a path inside a fresh, empty folder, so no socket exists there and every
    // connection fails.
    setenv("PULSE_SERVER", ("unix:" + dir.path().string() + "/none").c_str(), 1);
    ExpectNothingReachable();
    // Unset so that later tests in this binary do not inherit the dead address.
    unsetenv("PULSE_SERVER");
}

// The socket accepts connections into its backlog but never answers. The test passes only if both
// calls give up and return 0 instead of waiting forever.
TEST(MivaneWithoutSound, AServerThatNeverAnswersDoesNotHoldTheCaller) {
    test::ScopedTempDir dir("zv_mivane_mute");
    const std::string socket = dir.path().string() + "/native";
    const int fd = ListenUnix(socket);  // connections wait in the backlog, unanswered
    ASSERT_GE(fd, 0);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    EXPECT_EQ(GetVolume(kPlay), 0);
    EXPECT_EQ(SetMute(kRec, 1), 0);
    unsetenv("PULSE_SERVER");
    ::close(fd);
}

// One server for the suite; each test starts from full volume, not muted.
class MivaneServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the daemon, pid_ stays 0 and SetUp skips every test in the suite.
        if (::access(kDaemon, X_OK) != 0) return;
        // Allocated on the heap because it must outlive single tests, until TearDownTestSuite.
        dir_ = new test::ScopedTempDir("zv_mivane_server");
        const std::string d = dir_->path().string(), socket = d + "/native";
        // Anonymous auth means the library needs no cookie. The socket lives in the suite's own
        // folder.
        const std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        const char *argv[] = {kDaemon,
                              "-n",
                              "--daemonize=no",
                              "--exit-idle-time=-1",
                              "--use-pid-file=no",
                              "--disable-shm=yes",
                              "-L",
                              protocol.c_str(),
                              "-L",
                              "module-null-sink sink_name=zvsink",
                              "-L",
                              "module-null-source source_name=zvmic",
                              nullptr};
        // the daemon keeps its own files in the test's folder
        setenv("HOME", d.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon's stdout goes to a log file in the folder, and stderr is duplicated onto it,
        // so both end up in one file.
        posix_spawn_file_actions_addopen(&actions, 1, (d + "/log").c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A failed spawn leaves pid_ at 0, which makes every test skip.
        if (posix_spawn(&pid_, kDaemon, &actions, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        // readiness, not speed: the bound only keeps a broken daemon from hanging the suite
        for (int i = 0; pid_ && i < 600 && !Connects(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set even if the wait gave up after 600 × 50 ms = 30 s; SetUp then fails with "does not
        // answer" instead of skipping.
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("PULSE_SERVER");
        // Reaped with waitpid before dir_ is deleted, so the daemon has exited before its folder
        // is released.
        if (pid_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        delete dir_;
    }
    void SetUp() override {
        if (!pid_) GTEST_SKIP() << kDaemon << " is not installed";
        // The server is shared, so both lines go back to volume 100 and unmuted. A 1 from each
        // setter is the library's success.
        for (int32_t line : {kPlay, kRec}) {
            ASSERT_EQ(SetVolume(line, 100), 1) << "the test server does not answer";
            ASSERT_EQ(SetMute(line, 0), 1);
        }
    }

    static constexpr const char *kDaemon = "/usr/bin/pulseaudio";
    static inline test::ScopedTempDir *dir_ = nullptr;
    // A pid_ of 0 means no daemon is running; SetUp checks it.
    static inline pid_t pid_ = 0;
};

// Each case gives the value set and the value read back. 150 reads 100 and -5 reads 0, yet both
// sets still report 1. Setting the other line to 64 first, then checking it, shows that a set
// touches only its own line.
TEST_F(MivaneServer, VolumesRoundTripClampedOnEachLineAlone) {
    struct Case {
        int32_t line, set, read;
    } cases[] = {
        {kPlay, 37, 37}, {kPlay, 0, 0}, {kPlay, 150, 100}, {kRec, 1, 1}, {kRec, 99, 99}, {kRec, -5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " set " << c.set);
        const int32_t other = c.line == kPlay ? kRec : kPlay;
        ASSERT_EQ(SetVolume(other, 64), 1);
        EXPECT_EQ(SetVolume(c.line, c.set), 1);
        EXPECT_EQ(GetVolume(c.line), c.read);
        EXPECT_EQ(GetVolume(other), 64);
    }
}

TEST_F(MivaneServer, MuteRoundTripsOnEachLineAloneAndKeepsTheVolume) {
    // Set before muting: after both lines are muted and unmuted, playback must still read 30.
    ASSERT_EQ(SetVolume(kPlay, 30), 1);
    for (int32_t line : {kPlay, kRec}) {
        SCOPED_TRACE(line);
        const int32_t other = line == kPlay ? kRec : kPlay;
        EXPECT_EQ(SetMute(line, 1), 1);
        EXPECT_EQ(GetMute(line), 1);
        EXPECT_EQ(GetMute(other), 0);
        EXPECT_EQ(SetMute(line, 0), 1);
        EXPECT_EQ(GetMute(line), 0);
    }
    EXPECT_EQ(GetVolume(kPlay), 30);
}

// Playback still reads 100 and unmuted from SetUp afterwards, so the refused calls changed nothing
// on the real lines.
TEST_F(MivaneServer, OtherLinesAreRefused) {
    for (int32_t line : {2, -1, 1000}) {
        EXPECT_EQ(SetVolume(line, 10), 0);
        EXPECT_EQ(SetMute(line, 1), 0);
        EXPECT_EQ(GetVolume(line), 0);
    }
    EXPECT_EQ(GetVolume(kPlay), 100);
    EXPECT_EQ(GetMute(kPlay), 0);
}

}  // namespace
}  // namespace zv
