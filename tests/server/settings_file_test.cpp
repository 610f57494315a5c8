/*
 * Checks that ParseCommand reads a settings file named by --config and fills in only the options
 * the command line leaves unset, and that each mistake in the file is reported with the file's
 * name and line number. Every case writes its file under the same name in a temporary folder, so
 * an expected complaint can include that name.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ServerTestSupport.h"
#include "server/Cli.h"
#include "server/SettingsFile.h"

namespace zv::server {
namespace {

using testing::TempDir;

// Writes text to zvserver.conf in dir and returns its path. Every call reuses that name, so each
// call replaces the file the previous call wrote.
std::string WriteSettings(const TempDir &dir, const std::string &text) {
    const std::string path = dir.File("zvserver.conf");
    // Binary mode keeps the \r\n in the test text as written, so the settings parser itself has to
    // drop the carriage return.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(ServerSettingsFile, FillsInWhatTheCommandLineLeavesOut) {
    TempDir dir;
    const std::string conf = WriteSettings(dir,
                                           "# the service's settings\n"
                                           "data = /var/lib/zavira\r\n"
                                           "  address=0.0.0.0  \n"
                                           "\n"
                                           "line = \"电信 线路\"\n"
                                           "chat-port = 8190\n"
                                           "stop-on-eof = false\n"
                                           "; an older comment style\n");
    // With no verb on the command line the verb is serve, and the --chat-port given here must
    // outrank the file's 8190.
    const auto serve = std::get<Command>(ParseCommand({"--config", conf, "--chat-port", "9000"}));
    EXPECT_EQ(serve.verb, "serve");
    EXPECT_EQ(serve.Option("--data"), "/var/lib/zavira");
    EXPECT_EQ(serve.Option("--address"), "0.0.0.0");
    EXPECT_EQ(serve.Option("--line"), "电信 线路");
    EXPECT_EQ(serve.Option("--chat-port"), "9000");  // the command line wins
    // A flag set to false leaves the option out entirely rather than storing the word.
    EXPECT_FALSE(serve.Has("--stop-on-eof"));

    // an administration command takes the data folder and passes over the serving settings
    const auto list = std::get<Command>(ParseCommand({"account", "list", "--config", conf}));
    EXPECT_EQ(list.Option("--data"), "/var/lib/zavira");
    EXPECT_FALSE(list.Has("--address"));
    EXPECT_FALSE(list.Has("--chat-port"));

    // A bare name with no value turns a flag on, the same as true.
    const auto flag = std::get<Command>(ParseCommand({"--config", WriteSettings(dir, "stop-on-eof\n")}));
    EXPECT_TRUE(flag.Has("--stop-on-eof"));
}

TEST(ServerSettingsFile, MistakesNameTheLine) {
    TempDir dir;
    struct Case {
        const char *text;
        const char *complaint;
    } const cases[] = {
        {"data = /x\ncolour = red\n", "zvserver.conf:2: unknown setting 'colour'"},
        {"web-port\n", ":1: 'web-port' wants a value"},
        {"stop-on-eof = maybe\n", "'stop-on-eof' wants true or false"},
        {"= 5\n", ":1: wants \"name = value\""},
        {"--data = /x\n", ":1: wants \"name = value\""},
        {"data = /x\ndata = /y\n", ":2: 'data' is set twice"},
        {"config = /etc/other.conf\n", "unknown setting 'config'"},
    };
    // Each file is one or two lines, and each complaint is matched as a substring. So the line
    // prefix is checked only where a case spells it out, for example ":2:" for the second of two
    // data lines.
    for (const auto &c : cases) {
        const auto parsed = ParseCommand({"--config", WriteSettings(dir, c.text)});
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
        EXPECT_NE(std::get<std::string>(parsed).find(c.complaint), std::string::npos)
            << std::get<std::string>(parsed);
    }
    // A path that was never written yields an error string instead of a Command.
    const auto missing = ParseCommand({"--config", dir.File("none.conf")});
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_NE(std::get<std::string>(missing).find("cannot read the settings file"), std::string::npos);
}

}  // namespace
}  // namespace zv::server
