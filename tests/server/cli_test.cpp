/*
 * Tests the server's command line. ParseCommand turns an argument list into either a Command or a
 * complaint string. RunAdminCommand carries out a Command against the database in the --data
 * folder, writes to an output and an error stream, and returns a status. The cases expect 0 on
 * success, 1 when an account number is already taken, and 2 for every other refusal they list.
 * Each test works in its own TempDir, runs its commands there, then opens data + "/zvserver.db"
 * with Store::Open to check what the commands wrote.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <tuple>

#include "ServerTestSupport.h"
#include "platform/Gbk.h"
#include "server/Cli.h"
#include "server/room/RoomSettings.h"

namespace zv::server {
namespace {

using namespace testing;

// Each case pairs an argument list with a phrase its complaint must contain. The check is a
// substring search, so the full message may say more than the phrase.
TEST(ServerCommandLine, MistakesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char *complaint;
    } const cases[] = {
        {{"bogus"}, "unknown command 'bogus'"},
        {{"account"}, "wants a sub-command"},
        {{"account", "drop"}, "unknown command 'account drop'"},
        {{"--chat-port"}, "--chat-port wants a value"},
        {{"--colour", "red"}, "has no option --colour"},
        {{"account", "add", "--id", "5"}, "needs --id and --password"},
        {{"account", "set", "--gold", "5"}, "needs --id or --account"},
        {{"account", "set", "--id", "5", "--unlock=yes"}, "--unlock takes no value"},
        {{"room", "add", "--id", "5"}, "needs --name"},
        {{"notice"}, "takes 1 argument(s), got 0"},
        {{"notice", "a", "b"}, "takes 1 argument(s), got 2"},
        {{"room", "castle", "--king", "5"}, "'room castle' needs --id"},
        {{"room", "castle", "--id", "7"}, "needs --king, --queen or --amount"},
        {{"recharge"}, "wants a sub-command"},
        {{"recharge", "confirm"}, "'recharge confirm' needs --order"},
    };
    for (const auto &c : cases) {
        const auto parsed = ParseCommand(c.args);
        // ASSERT ends the test when a mistaken list parses as a Command. Without it, the
        // std::get<std::string> on the next line would throw.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.complaint;
        EXPECT_NE(std::get<std::string>(parsed).find(c.complaint), std::string::npos)
            << std::get<std::string>(parsed);
    }
    // With no verb the command is "serve". An option's value may be joined with '=' or given as
    // the next argument; both forms appear here.
    const auto serve = std::get<Command>(ParseCommand({"--data=/x", "--chat-port", "9"}));
    EXPECT_EQ(serve.verb, "serve");
    EXPECT_EQ(serve.Option("--data"), "/x");
    EXPECT_EQ(serve.Option("--chat-port"), "9");
}

TEST(ServerCommandLine, AdministrationChangesTheDataFolder) {
    TempDir dir;
    const std::string data = dir.File("data");
    // Appends the same --data folder and a cheap --hash-iterations to every command, so all calls
    // share one database. A parse failure is reported and returns -1, which matches no expected
    // status. out_text gets the output and error text joined, for substring checks.
    auto run = [&](std::vector<std::string> args, std::string *out_text = nullptr) {
        args.insert(args.end(), {"--data", data, "--hash-iterations", "1000"});
        const auto parsed = ParseCommand(args);
        if (auto *why = std::get_if<std::string>(&parsed)) {
            ADD_FAILURE() << *why;
            return -1;
        }
        std::ostringstream out, err;
        const int status = RunAdminCommand(std::get<Command>(parsed), out, err);
        if (out_text) *out_text = out.str() + err.str();
        return status;
    };
    EXPECT_EQ(
        run({"account", "add", "--id", "30001", "--password", "秘密", "--nick", "新人", "--gold", "50"}), 0);
    // This set names the account with --account instead of --id.
    EXPECT_EQ(run({"account", "set", "--account", "30001", "--safe-password", "box", "--group", "3"}), 0);
    // The --charge of -500 is read back below twice: once as the room's entry_charge, and later as
    // the room record's MsPerPoint.
    EXPECT_EQ(
        run({"room", "add", "--id", "7", "--name", "七号", "--server", "127.0.0.1:9100", "--charge", "-500"}),
        0);
    EXPECT_EQ(run({"notice", "hello"}), 0);
    std::string complaint;
    // "lots" is no number, so the command is refused with status 2 before anything is written.
    EXPECT_EQ(run({"account", "set", "--id", "30001", "--gold", "lots"}, &complaint), 2);
    EXPECT_NE(complaint.find("--gold wants a whole number"), std::string::npos) << complaint;
    // An address with no port is refused; the complaint shows the ADDRESS:PORT form it wants.
    EXPECT_EQ(run({"room", "set", "--id", "7", "--server", "127.0.0.1"}, &complaint), 2);
    EXPECT_NE(complaint.find("ADDRESS:PORT"), std::string::npos) << complaint;
    // These arguments parse. The refusal comes from the data, since 30001 exists, and that is why
    // the status is 1, not 2.
    EXPECT_EQ(run({"account", "add", "--id", "30001", "--password", "x"}, &complaint), 1) << "number taken";

    auto store = Store::Open(data + "/zvserver.db");
    // the clear password is taken as the client would send it: MD5 of its GBK bytes
    EXPECT_EQ(store->CheckLogin(30001, "", MD5Hex(ToGbk("秘密")), kStartMs).result, LoginResult::Ok);
    // "box" is plain ASCII, whose GBK bytes are the same, so MD5Hex of the literal matches what
    // the command stored.
    EXPECT_EQ(store->CheckSafePassword(30001, MD5Hex("box")), SafeOpenResult::Ok);
    const auto a = *store->FindAccount(30001);
    EXPECT_EQ(a.nickname, "新人");
    EXPECT_EQ(a.group, 3);
    EXPECT_EQ(a.gold, 50);
    const auto room = *store->FindRoom(7);
    EXPECT_EQ(room.server_port, 9100);
    EXPECT_EQ(room.entry_charge, -500);
    // The notice waits in the store as unsent until something takes it.
    EXPECT_EQ(store->TakeUnsentNotices().at(0).text, "hello");
    store.reset();

    // the room's own settings, staff lists and rights table
    std::ofstream(dir.File("rights.txt")) << "3|6|1|2\r\n1|0|7|8\r\n";
    EXPECT_EQ(run({"room", "set", "--id", "7", "--owner", "30001", "--max-users", "40", "--locked", "1",
                   "--vip", "1", "--chat-interval", "2000", "--welcome", "欢迎+再来", "--rights-file",
                   dir.File("rights.txt")}),
              0);
    EXPECT_EQ(run({"room", "staff", "--id", "7", "--user", "30001", "--list", "manager"}), 0);
    std::string shown;
    EXPECT_EQ(run({"room", "show", "--id", "7"}, &shown), 0);
    // Each fragment must appear somewhere in the show output; their order is not checked.
    for (const char *part : {"owner 30001", "max users 40", "chat interval 2000", "options locked vip",
                             "managers 30001", "welcome 欢迎+再来", "    3|6|1|2\n    1|0|7|8\n"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
    // Clearing --locked leaves the vip option set, as the next checks confirm.
    EXPECT_EQ(run({"room", "set", "--id", "7", "--locked", "0"}), 0);
    store = Store::Open(data + "/zvserver.db");
    const RoomSettings settings = LoadRoomSettings(*store, 7);
    EXPECT_FALSE(settings.record.Option(room::kOptRoomLocked));
    EXPECT_TRUE(settings.record.Option(room::kOptVipRoom));
    EXPECT_EQ(settings.record.MsPerPoint, -500) << "the entry charge became the points rate";
    // The rights file is kept byte for byte, CRLF ends included.
    EXPECT_EQ(settings.rights, "3|6|1|2\r\n1|0|7|8\r\n");
    store.reset();

    // A line with three fields is refused, and the complaint names the x|y|A|B layout.
    std::ofstream(dir.File("bad.txt")) << "3|6|1\r\n";
    EXPECT_EQ(run({"room", "set", "--id", "7", "--rights-file", dir.File("bad.txt")}, &complaint), 2);
    EXPECT_NE(complaint.find("x|y|A|B"), std::string::npos) << complaint;
    // what the room window would refuse, or could not receive whole, is refused here
    std::ofstream(dir.File("spaced.txt")) << "3 | 6|1|2\r\n";
    // Spaces around a field are refused too.
    EXPECT_EQ(run({"room", "set", "--id", "7", "--rights-file", dir.File("spaced.txt")}, &complaint), 2);
    {
        std::ofstream big(dir.File("big.txt"));
        // There are 200 lines of 13 to 15 bytes each: 10 lines × 13 + 90 × 14 + 100 × 15 = 2890
        // bytes, all for type 6. This is refused with a complaint about bytes.
        for (int y = 0; y < 200; ++y) big << "6|" << y << "|0|65535\r\n";
    }
    EXPECT_EQ(run({"room", "set", "--id", "7", "--rights-file", dir.File("big.txt")}, &complaint), 2);
    EXPECT_NE(complaint.find("bytes"), std::string::npos) << complaint;
    {
        // more than one answer holds, but each member's window gets only its own type's share
        std::ofstream shared(dir.File("shared.txt"));
        // Types 6 and 7 get 90 lines each: 10 × 13 + 80 × 14 = 1250 bytes per type, 2500 in all.
        // It is accepted, so the size limit applies to each type's share, somewhere between 1250
        // and 2890 bytes.
        for (int x : {6, 7})
            for (int y = 0; y < 90; ++y) shared << x << "|" << y << "|0|65535\r\n";
    }
    EXPECT_EQ(run({"room", "set", "--id", "7", "--rights-file", dir.File("shared.txt")}, &complaint), 0)
        << complaint;
    // 39999 is no account, so staffing it is refused with status 2.
    EXPECT_EQ(run({"room", "staff", "--id", "7", "--user", "39999"}, &complaint), 2);
    // A --video-channels value of 4 is refused with status 2.
    EXPECT_EQ(run({"room", "set", "--id", "7", "--video-channels", "4"}, &complaint), 2);
}

TEST(ServerCommandLine, StarRanksVehiclesAndTheCastle) {
    TempDir dir;
    const std::string data = dir.File("data");
    // Unlike the first test, this lambda assumes every list parses; std::get would throw on a
    // complaint.
    auto run = [&](std::vector<std::string> args, std::string *out_text = nullptr) {
        args.insert(args.end(), {"--data", data, "--hash-iterations", "1000"});
        std::ostringstream out, err;
        const int status = RunAdminCommand(std::get<Command>(ParseCommand(args)), out, err);
        if (out_text) *out_text = out.str() + err.str();
        return status;
    };
    ASSERT_EQ(run({"account", "add", "--id", "30001", "--password", "x", "--nick", "国王"}), 0);
    ASSERT_EQ(run({"room", "add", "--id", "7", "--name", "七号"}), 0);
    // One set command may carry several options at once.
    EXPECT_EQ(run({"account", "set", "--id", "30001", "--week-star", "3", "--vehicle", "12"}), 0);
    EXPECT_EQ(run({"account", "set", "--id", "30001", "--month-star", "8"}), 0);
    // The castle gets a king and an amount; the queen stays unset and shows as "none" below.
    EXPECT_EQ(run({"room", "castle", "--id", "7", "--king", "30001", "--amount", "500"}), 0);

    struct Case {
        std::vector<std::string> args;
        // Each refusal returns 2 with its complaint. 4294967296 is one past the largest 32-bit
        // unsigned value. 900000000 parses as a number but still draws the "--king wants a whole
        // number" complaint.
        const char *complaint;
    } const mistakes[] = {
        {{"account", "set", "--id", "30001", "--week-star", "9"}, "--week-star wants a whole number 0..8"},
        {{"account", "set", "--id", "30001", "--vehicle", "-1"}, "--vehicle wants a whole number"},
        {{"room", "castle", "--id", "7", "--queen", "39999"}, "there is no account 39999"},
        {{"room", "castle", "--id", "8", "--king", "30001"}, "there is no room 8"},
        {{"room", "castle", "--id", "7", "--amount", "4294967296"}, "--amount wants a whole number"},
        {{"room", "castle", "--id", "7", "--king", "900000000"}, "--king wants a whole number"},
    };
    for (const auto &m : mistakes) {
        std::string complaint;
        EXPECT_EQ(run(m.args, &complaint), 2) << m.complaint;
        EXPECT_NE(complaint.find(m.complaint), std::string::npos) << complaint;
    }

    std::string shown;
    EXPECT_EQ(run({"room", "show", "--id", "7"}, &shown), 0);
    EXPECT_NE(shown.find("castle king 30001 国王  queen none  amount 500"), std::string::npos) << shown;
    auto store = Store::Open(data + "/zvserver.db");
    const auto a = *store->FindAccount(30001);
    // The vehicle compares as unsigned 12u, while the star ranks compare as plain ints.
    EXPECT_EQ(std::tuple(a.week_star, a.month_star, a.vehicle), std::tuple(3, 8, 12u));
    const Castle c = store->FindCastle(7);
    EXPECT_EQ(std::tuple(c.king, c.queen, c.amount), std::tuple(30001u, 0u, 500u));
    // since_ms is set when the command runs, so only that it was set is checked.
    EXPECT_GT(c.since_ms, 0);
}

// A trial account ends a number of days from now; 0 makes it a full account again.
TEST(ServerCommandLine, TrialAccounts) {
    TempDir dir;
    const std::string data = dir.File("data");
    auto run = [&](std::vector<std::string> args, std::string *out_text = nullptr) {
        args.insert(args.end(), {"--data", data, "--hash-iterations", "1000"});
        std::ostringstream out, err;
        const int status = RunAdminCommand(std::get<Command>(ParseCommand(args)), out, err);
        if (out_text) *out_text = out.str() + err.str();
        return status;
    };
    // The time is taken before the add, so a 7-day trial must end at least 7 × 86,400,000 =
    // 604,800,000 ms later. It must also end less than 8 days later, which leaves slack for the
    // command's own run time.
    const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    ASSERT_EQ(run({"account", "add", "--id", "30001", "--password", "x", "--trial-days", "7"}), 0);
    std::string listed;
    EXPECT_EQ(run({"account", "list"}, &listed), 0);
    // 'account list' marks a trial account with the word "trial".
    EXPECT_NE(listed.find("  trial"), std::string::npos) << listed;
    {
        auto store = Store::Open(data + "/zvserver.db");
        const int64_t until = store->FindAccount(30001)->trial_until_ms;
        EXPECT_GE(until, before + 7 * 86'400'000LL);
        EXPECT_LT(until, before + 8 * 86'400'000LL);
    }
    std::string complaint;
    // A negative day count is refused with status 2.
    EXPECT_EQ(run({"account", "set", "--id", "30001", "--trial-days", "-1"}, &complaint), 2);
    EXPECT_NE(complaint.find("--trial-days wants a whole number"), std::string::npos) << complaint;
    // 0 clears trial_until_ms, making the account a full one again.
    EXPECT_EQ(run({"account", "set", "--id", "30001", "--trial-days", "0"}), 0);
    auto store = Store::Open(data + "/zvserver.db");
    EXPECT_EQ(store->FindAccount(30001)->trial_until_ms, 0);
}

}  // namespace
}  // namespace zv::server
