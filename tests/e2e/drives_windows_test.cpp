// End-to-end tests drive what a user drives (the windows: clicks, typing, menus) and what the servers
// offer (their wire protocol, command line and web pages), never the client's or the servers' insides
// to reach a state a user reaches by clicking. This reads their sources: an include of the client's or
// the servers' code other than the windows, or a call that hands the client a request or a message in
// a user's stead, fails here unless it is one of the lines listed as still to go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// What an end-to-end test may include of the project's code.
const std::vector<std::regex> &AllowedIncludes() {
    static const std::vector<std::regex> allowed = {
        std::regex("^tests/"),
        std::regex("^platform/"),
        std::regex("^protocol/"),
        // reads the stand-in camera's stamp off the screen, as a person reads a clock in the picture
        std::regex("^devices/MediaStamp\\.h$"),
        std::regex("^transport/Wire\\.h$"),
        std::regex("^client/[a-z]+/ui/"),
        std::regex("^client/foundation/QtMessagePump\\.h$"),
        std::regex("^client/hall/(LoginWindow|MainForm|OptionForm)\\.h$"),
        std::regex("^client/media/(RecvForm|SendForm|VideoPanel)\\.h$"),
    };
    return allowed;
}

// Calls that do in the client's stead what its user or a server does.
const std::vector<std::regex> &ForbiddenCalls() {
    static const std::vector<std::regex> forbidden = {
        std::regex("Session\\(\\)\\.Send[A-Za-z]*\\("),
        std::regex("(^|[^A-Za-z_])(PostMessage|SendMessage|SendMessageTo|PostCall)\\("),
        std::regex("->Login\\("),
        std::regex("StartEntry\\("),
        std::regex("[.>]Dispatch\\("),
    };
    return forbidden;
}

// The lines that predate this check, as "file|line"; each goes when its test drives the window instead
// (a listed line no longer there fails too, so the list only shrinks).
const std::set<std::string> kStillToGo = {
    // the room tests log in and enter through the hall client, not the login window and the hall page
    "room_chat_e2e_test.cpp|#include \"client/hall/HallEntry.h\"",
    "room_chat_e2e_test.cpp|#include \"client/hall/HttpClient.h\"",
    "room_chat_e2e_test.cpp|#include \"client/hall/SafeBox.h\"",
    "room_chat_e2e_test.cpp|#include \"client/media/AVDevices.h\"",
    "room_chat_e2e_test.cpp|#include \"client/messaging/HallClient.h\"",
    "room_chat_e2e_test.cpp|#include \"client/messaging/TransCenter.h\"",
    "room_chat_e2e_test.cpp|#include \"client/messaging/WindowMessages.h\"",
    "room_chat_e2e_test.cpp|#include \"client/room/RoomEffects.h\"",
    "room_chat_e2e_test.cpp|#include \"client/room/RoomGifts.h\"",
    "room_chat_e2e_test.cpp|#include \"client/foundation/TextUtils.h\"",
    "room_chat_e2e_test.cpp|client->Login(account, password);",
    "room_chat_e2e_test.cpp|entry->StartEntry(room_id, 0, client->UserId(), client->PasswordHash());",
    // a gagged member's line sent past its own window's refusal, to see the server refuse it as well
    "room_chat_e2e_test.cpp|b->room->Session().SendChat(0, \"宋体|偷偷说一句\", room::kChatLine, true, 10, "
    "0, false, false, false);",
    // the login window's transport, made by the test as the program makes it at start
    "login_e2e_test.cpp|#include \"client/messaging/TransCenter.h\"",
    // the web server's room list read with the client's HTTP helper rather than a page
    "hall_e2e_test.cpp|#include \"client/hall/HttpClient.h\"",
    // publishing and viewing below the room: the device library loaded as the program loads it, and
    // keys issued as the room server issues them
    "av_e2e_test.cpp|#include \"client/media/AVDevices.h\"",
    "av_e2e_test.cpp|#include \"server/MediaRelay.h\"",
};

struct Finding {
    std::string entry;  // "file|line"
};

std::string Trim(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Every line of the end-to-end sources that reaches into the client or the servers.
std::vector<std::string> Reaching(const std::filesystem::path &dir, const std::string &self) {
    static const std::regex include("^#\\s*include\\s*\"([^\"]+)\"");
    std::vector<std::string> found;
    for (const auto &file : std::filesystem::directory_iterator(dir)) {
        const std::string name = file.path().filename().string();
        const std::string ext = file.path().extension().string();
        if (name == self || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line);) {
            line = Trim(line);
            if (line.starts_with("//")) continue;
            std::smatch m;
            bool wrong = false;
            if (std::regex_search(line, m, include)) {
                const std::string path = m[1];
                wrong = std::none_of(AllowedIncludes().begin(), AllowedIncludes().end(),
                                     [&](const std::regex &ok) { return std::regex_search(path, ok); });
            } else {
                wrong = std::any_of(ForbiddenCalls().begin(), ForbiddenCalls().end(),
                                    [&](const std::regex &call) { return std::regex_search(line, call); });
            }
            if (wrong) found.push_back(name + "|" + line);
        }
    }
    return found;
}

TEST(EndToEndTests, DriveOnlyTheWindowsAndTheServersOwnInterfaces) {
    const auto found = Reaching(ZV_E2E_DIR, "drives_windows_test.cpp");
    std::set<std::string> seen;
    for (const auto &entry : found) {
        EXPECT_TRUE(kStillToGo.contains(entry)) << "reaches into the client or the servers: " << entry;
        seen.insert(entry);
    }
    for (const auto &entry : kStillToGo)
        EXPECT_TRUE(seen.contains(entry)) << "no longer there, take it off the list: " << entry;
}

// The check itself: what it lets through and what it stops.
TEST(EndToEndTests, TheCheckStopsInsidesAndLetsWindowsThrough) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zv_e2e_check_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "sample_e2e_test.cpp") << "#include \"client/room/ui/FormBigRoom.h\"\n"
                                                  "#include \"client/hall/LoginWindow.h\"\n"
                                                  "#include \"protocol/room/RoomChat.h\"\n"
                                                  "#include \"tests/support/UserInput.h\"\n"
                                                  "#include <QApplication>\n"
                                                  "// a comment may name PostMessage(w, 1, 0, 0)\n"
                                                  "test::Click(window->btnOK);\n"
                                                  "#include \"client/room/RoomSession.h\"\n"
                                                  "#include \"server/room/RoomCore.h\"\n"
                                                  "room->Session().SendChat(0, \"x\");\n"
                                                  "PostMessage(handle, 1124, 9, 1);\n"
                                                  "center.Dispatch(3, 47, body, n);\n"
                                                  "  client->Login(\"a\", \"b\");\n";
    const auto found = Reaching(dir, "");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "sample_e2e_test.cpp|#include \"client/room/RoomSession.h\"",
                         "sample_e2e_test.cpp|#include \"server/room/RoomCore.h\"",
                         "sample_e2e_test.cpp|room->Session().SendChat(0, \"x\");",
                         "sample_e2e_test.cpp|PostMessage(handle, 1124, 9, 1);",
                         "sample_e2e_test.cpp|center.Dispatch(3, 47, body, n);",
                         "sample_e2e_test.cpp|client->Login(\"a\", \"b\");",
                     }));
}

}  // namespace
