// Files the program keeps for its user: the umask respected, credentials for the owner only, the
// user's own folders; programs handed a secret without a command line and started from a checked file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The child is not ours to wait for: poll for what it writes, patiently on a busy machine.
std::string AwaitFile(const std::string &path, size_t at_least) {
    for (int i = 0; i < 6000; ++i) {
        auto bytes = ReadWholeFile(path);
        if (bytes && bytes->size() >= at_least) return *bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadWholeFile(path).value_or("");
}

TEST(Files, NewFilesFollowTheUmaskCredentialsAreForTheOwnerOnly) {
    const test::ScopedTempDir dir("zvmodes");
    const mode_t old = ::umask(027);
    struct Case {
        const char *name;
        FileAccess access;
        mode_t expected;
    } const cases[] = {{"plain", FileAccess::Default, 0640}, {"secret", FileAccess::Private, 0600}};
    for (const auto &c : cases) {
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(WriteFileAtomic(path, "x", c.access));
        EXPECT_EQ(ModeOf(path), c.expected) << c.name;
    }
    ::umask(077);
    EXPECT_TRUE(WriteFileAtomic(dir.File("tight"), "x"));
    EXPECT_EQ(ModeOf(dir.File("tight")), 0600u);
    ::umask(old);
    // an existing file keeps what it had, unless it holds a credential
    const std::string kept = dir.File("kept");
    ASSERT_TRUE(WriteFileAtomic(kept, "a"));
    ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
    ASSERT_TRUE(WriteFileAtomic(kept, "b"));
    EXPECT_EQ(ModeOf(kept), 0604u);
    ASSERT_TRUE(WriteFileAtomic(kept, "c", FileAccess::Private));
    EXPECT_EQ(ModeOf(kept), 0600u);
    // nothing is left beside the target
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 4u);
}

TEST(Paths, UserFoldersFollowXdgAndAreTheOwnersOnly) {
    const test::ScopedTempDir dir("zvxdg");
    const std::string root = dir.path().string();
    const char *home = std::getenv("HOME");
    const std::string old_home = home ? home : "";
    ::setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);  // not absolute: the default below HOME
    ::setenv("HOME", (root + "/home").c_str(), 1);
    EXPECT_EQ(UserDir(UserFolder::Config), root + "/cfg/zavira/");
    EXPECT_EQ(UserPath(UserFolder::Data, "Setting\\Server.xml"), root + "/data/zavira/Setting/Server.xml");
    EXPECT_EQ(UserDir(UserFolder::Cache), root + "/home/.cache/zavira/");
    EXPECT_EQ(ModeOf(root + "/cfg/zavira"), 0700u);
    EXPECT_EQ(ModeOf(root + "/home/.cache/zavira"), 0700u);
    SetUserDirsForTesting(root + "/t");
    EXPECT_EQ(UserDir(UserFolder::Cache), root + "/t/cache/");
    SetUserDirsForTesting({});
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
    if (home)
        ::setenv("HOME", old_home.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(Process, ASecretHandedOverADescriptorIsNotOnTheCommandLine) {
    const test::ScopedTempDir dir("zvinput");
    const std::string out = dir.File("out"), arguments = dir.File("args");
    const std::string secret = "\"|10001|0123456789abcdef\"";
    // the child copies what it reads on descriptor 3, then its own command line
    ASSERT_TRUE(StartProgramWithInput(
        "/bin/sh",
        {"-c", "cat <&3 > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; tr '\\0' ' ' < /proc/$$/cmdline > \"$2\"", "sh",
         out, arguments},
        secret));
    EXPECT_EQ(AwaitFile(out, secret.size()), secret);
    EXPECT_EQ(AwaitFile(arguments, 1).find("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(StartProgramWithInput("/nonexistent/program", {}, secret));
}

TEST(Process, AProgramStartsFromTheFileThatWasOpened) {
    const test::ScopedTempDir dir("zvfexec");
    const std::string program = dir.File("program"), out = dir.File("out");
    // a copy of a real program, opened, then its path replaced by something else
    ASSERT_TRUE(WriteFileAtomic(program, ReadWholeFile("/bin/echo").value_or(""), FileAccess::Private));
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteFileAtomic(program, "#!/bin/sh\nexit 1\n"));
    // echo writes its argument to the standard output, which the child inherits: a pipe read here
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const int saved = ::dup(1);
    ::dup2(p[1], 1);
    const bool started = StartProgramFromFile(fd, program, {"from-the-open-file"});
    ::dup2(saved, 1);
    ::close(saved);
    ::close(p[1]);
    ::close(fd);
    ASSERT_TRUE(started);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(p[0]);
    EXPECT_EQ(got, "from-the-open-file\n");
    EXPECT_FALSE(StartProgramFromFile(-1, program, {}));
}

}  // namespace
}  // namespace zv
