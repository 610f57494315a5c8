// Two members, each the client program in its own process, in a room of a zvserver process, on one
// virtual display; the test does only what users do, through the windows. A trial account of the
// community's administrators (试用站长) is in the room when its owner (小美, a VIP member) comes in:
// the administrator reads the owner's entry line with the owner's level name, the room-management
// menu offers "修改房间设置" to the owner and not to the trial account, and the owner's "视频设置"
// opens the options window.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/DesktopSession.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::A11y;
using Node = A11y::Node;

constexpr const char *kRoomName = "规矩房";
constexpr const char *kHall = "Zavira多人视频(大厅)";

// Everything a screen reader can read below a node: names and texts.
void CollectText(AtspiAccessible *a, std::string &out, int depth, int &budget) {
    // Stops below depth 60 or once the shared budget goes negative. The budget is passed by
    // reference and drops by one for each node visited, so every branch draws from the same count.
    // RoomText's 20000, for example, caps the whole walk at 20000 nodes, even for a very deep or
    // wide tree.
    if (depth > 60 || --budget < 0) return;
    // Each string AT-SPI returns belongs to the caller and is freed with g_free. g_free ignores
    // null, so a lookup that fails costs nothing.
    gchar *name = atspi_accessible_get_name(a, nullptr);
    if (name && *name) out += std::string(name) + "\n";
    g_free(name);
    // Nodes that have a text interface add their full contents after their name, so both labels
    // and chat panes reach the output. The interface reference is released after the read.
    if (AtspiText *t = atspi_accessible_get_text_iface(a)) {
        const int n = atspi_text_get_character_count(t, nullptr);
        gchar *s = n > 0 ? atspi_text_get_text(t, 0, n, nullptr) : nullptr;
        if (s && *s) out += std::string(s) + "\n";
        g_free(s);
        g_object_unref(t);
    }
    const int n = atspi_accessible_get_child_count(a, nullptr);
    // At most 400 children of any node are visited. Each child reference is unreferenced after the
    // recursive call returns.
    for (int i = 0; i < n && i < 400; ++i) {
        AtspiAccessible *c = atspi_accessible_get_child_at_index(a, i, nullptr);
        if (!c) continue;
        CollectText(c, out, depth + 1, budget);
        g_object_unref(c);
    }
}

// Returns all that the shell command writes to standard output, read in chunks of up to 511 bytes.
// If popen fails, the result is an empty string.
std::string Run(const std::string &command) {
    std::string text;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) text += buf;
        ::pclose(p);
    }
    return text;
}

// One member's client program.
struct Client {
    // Gives the client its own home, config, data, cache and runtime directories under dir, so two
    // clients on one desktop share no settings. The program starts on the shared display and
    // session bus with synthetic camera and microphone, accessibility forced on, and its output in
    // client.log.
    Client(const std::string &dir, const std::string &program, const test::Desktop &desk) : desk_(desk) {
        for (const char *sub : {"/home", "/run"}) fs::create_directories(dir + sub);
        // The XDG runtime directory must be accessible to its owner only.
        fs::permissions(dir + "/run", fs::perms::owner_all);
        program_ = test::Child({program},
                               {{"DISPLAY", desk.display()},
                                {"DBUS_SESSION_BUS_ADDRESS", desk.bus()},
                                {"HOME", dir + "/home"},
                                {"XDG_CONFIG_HOME", dir + "/home/.config"},
                                {"XDG_DATA_HOME", dir + "/home/.local/share"},
                                {"XDG_CACHE_HOME", dir + "/home/.cache"},
                                {"XDG_RUNTIME_DIR", dir + "/run"},
                                {"ZV_SYNTHETIC_DEVICES", "camera,microphone"},
                                {"QT_QPA_PLATFORM", "xcb"},
                                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}},
                               dir + "/client.log");
        // The accessibility view needs the process id, so it can only be built after program_ has
        // started.
        ui = std::make_unique<A11y>(program_.pid());
    }

    // Waits up to 90 seconds for the login dialog, types the account and password, then presses
    // 登录. Returns true only once the hall frame appears. All four nodes are released whether or
    // not the steps succeeded.
    bool LogIn(const std::string &account, const std::string &password) {
        Node login;
        if (!test::Eventually([&] { return bool(login = ui->Window(ATSPI_ROLE_DIALOG, "登录")); }, 90000))
            return false;
        // The editable field of the user name combo box has no name, so it is found by role with
        // an empty name inside the combo labelled 用户名：.
        Node user = A11y::Find(A11y::Find(login, ATSPI_ROLE_COMBO_BOX, "用户名："), ATSPI_ROLE_TEXT, "");
        Node password_box = A11y::Find(login, ATSPI_ROLE_PASSWORD_TEXT, "密码");
        Node go = A11y::Find(login, ATSPI_ROLE_PUSH_BUTTON, "登录");
        const bool typed = A11y::SetText(user, account) && A11y::SetText(password_box, password);
        // The button is pressed only if both texts were set.
        const bool pressed = typed && A11y::Do(go, "Press");
        for (Node *n : {&login, &user, &password_box, &go}) A11y::Release(*n);
        return pressed && test::Eventually([&] { return Has(ATSPI_ROLE_FRAME, kHall); });
    }

    // 房间号码 + 直接进入; true once the room window shows its member list.
    bool EnterRoom(const std::string &number) {
        // Nodes are released before the wait, which looks the room window up again on every try.
        Node hall = ui->Window(ATSPI_ROLE_FRAME, kHall);
        Node box = A11y::Find(hall, ATSPI_ROLE_TEXT, "房间号码：");
        Node go = A11y::Find(hall, ATSPI_ROLE_PUSH_BUTTON, "直接进入");
        const bool pressed = A11y::SetText(box, number) && A11y::Do(go, "Press");
        for (Node *n : {&hall, &box, &go}) A11y::Release(*n);
        return pressed && test::Eventually([&] {
                   Node room = ui->Window(ATSPI_ROLE_FRAME, kRoomName);
                   Node tab = A11y::Find(room, ATSPI_ROLE_PAGE_TAB, "");
                   // rfind(prefix, 0) == 0 is a starts-with test. The room counts as entered once
                   // its first page tab's name starts with 用户/.
                   const bool in = tab && A11y::Name(tab).rfind("用户/", 0) == 0;
                   A11y::Release(tab);
                   A11y::Release(room);
                   return in;
               });
    }

    // Only whether the window exists is reported; the node is released at once.
    bool Has(AtspiRole role, const std::string &name) {
        Node w = ui->Window(role, name);
        const bool has = bool(w);
        A11y::Release(w);
        return has;
    }
    // Runs the named accessible action, such as "Press" or "ShowMenu", on a button found by name
    // in the room window, and returns what A11y::Do reports.
    bool Do(const std::string &button, const std::string &action) {
        Node room = ui->Window(ATSPI_ROLE_FRAME, kRoomName);
        Node b = A11y::Find(room, ATSPI_ROLE_PUSH_BUTTON, button);
        const bool done = A11y::Do(b, action);
        A11y::Release(b);
        A11y::Release(room);
        return done;
    }
    // Flattens every name and text in the room window, up to 20000 nodes. The result is empty if
    // the window is not found.
    std::string RoomText() {
        Node room = ui->Window(ATSPI_ROLE_FRAME, kRoomName);
        std::string text;
        int budget = 20000;
        if (room) CollectText(room.a, text, 0, budget);
        A11y::Release(room);
        return text;
    }
    // Screen rectangle of the top-level window with this role and name.
    QRect Extents(AtspiRole role, const std::string &name) {
        Node w = ui->Window(role, name);
        const QRect r = A11y::Extents(w);
        A11y::Release(w);
        return r;
    }

    // The program's visible top-level windows, by X window id.
    std::set<std::string> Windows() const {
        // xdotool prints one window id per line for the program's process. Blank lines are
        // skipped, and the result is a set so OpenMenu can compare snapshots taken before and
        // after.
        std::set<std::string> ids;
        std::istringstream in(Run("DISPLAY=" + desk_.display() + " xdotool search --onlyvisible --pid " +
                                  std::to_string(program_.pid()) + " --classname '.*' 2>/dev/null"));
        for (std::string id; std::getline(in, id);)
            if (!id.empty()) ids.insert(id);
        return ids;
    }
    // Parses xdotool's --shell output of KEY=value lines. A key that doesn't match reads as 0, so
    // a window that vanished gives an empty QRect.
    static QRect Geometry(const test::Desktop &desk, const std::string &id) {
        const std::string shell =
            Run("DISPLAY=" + desk.display() + " xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        auto value = [&](const char *key) {
            std::smatch m;
            return std::regex_search(shell, m, std::regex(std::string(key) + "=(-?[0-9]+)")) ? std::stoi(m[1])
                                                                                             : 0;
        };
        return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
    }
    // Opens the menu of a button of the room window; where it shows on the screen.
    QRect OpenMenu(const std::string &button) {
        const auto before = Windows();
        if (!Do(button, "ShowMenu")) return {};
        std::string menu;
        test::Eventually(
            [&] {
                for (const auto &id : Windows())
                    if (!before.contains(id)) menu = id;
                return !menu.empty();
            },
            20000);
        // An empty rectangle tells the caller that no menu appeared; the test asserts on it.
        if (menu.empty()) return {};
        // Waits for the menu to be painted so the screen grab is not blank.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn
        return Geometry(desk_, menu);
    }
    // Sends the key through xdotool to whatever window has focus on this display.
    void Key(const std::string &key) {
        std::system(("DISPLAY=" + desk_.display() + " xdotool key " + key + " >/dev/null 2>&1").c_str());
    }

    // Refers to the fixture's Desktop, so the Desktop must outlive every Client; TearDown resets
    // both clients before the desktop.
    const test::Desktop &desk_;
    test::Child program_;
    // Declared last, so it is destroyed before program_.
    std::unique_ptr<A11y> ui;
};

// Dark (text) pixels in each of n equal rows of a picture.
std::vector<int> DarkPerRow(const QImage &picture, int rows) {
    std::vector<int> dark(size_t(rows), 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 90)
                ++dark[size_t(std::min(rows - 1, y * rows / picture.height()))];
    return dark;
}

class RoomRulesEndToEnd : public test::TempDirTest {
protected:
    // Skips the test if any of the required tools is missing. It then writes two accounts and a
    // room into a fresh data directory, starts the server and waits for its web address, lays out
    // the program, and starts the virtual desktop. Finally it points this process's AT-SPI client
    // at that desktop's bus.
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char *tool : {"Xvfb", "dbus-daemon", "curl", "xdotool"})
            if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
                GTEST_SKIP() << tool << " is not installed";
        data_ = P("zvdata");
        fs::create_directories(data_);
        // Appends --data to each command, so every command writes into the same directory the
        // server later reads.
        auto admin = [&](std::vector<std::string> args) {
            args.insert(args.end(), {"--data", data_});
            return test::RunServerCommand(args);
        };
        // a trial account of the community's administrators, and the room's owner, a VIP member
        ASSERT_EQ(admin({"account", "add", "--id", "30021", "--password", "pw30021", "--group", "1", "--nick",
                         "试用站长", "--trial-days", "7"}),
                  0);
        ASSERT_EQ(admin({"account", "add", "--id", "30022", "--password", "pw30022", "--group", "3", "--nick",
                         "小美"}),
                  0);
        ASSERT_EQ(admin({"room", "add", "--id", "5021", "--name", kRoomName, "--district", "1", "--server",
                         "127.0.0.1:0", "--owner", "30022"}),
                  0);
        server_ = std::make_unique<test::ServerProcess>(data_);
        // Await returns the captured address. An empty result means the line never appeared, and
        // the server log is printed.
        const std::string web = server_->Await(std::regex("web server listening on (http://[0-9.:]+)"));
        ASSERT_FALSE(web.empty()) << test::ReadAll(data_ + ".log");
        LayOutProgram(web);
        // An ASSERT inside LayOutProgram only returns from that helper, so SetUp checks for a
        // fatal failure itself before going on.
        if (HasFatalFailure()) return;
        desk_ = std::make_unique<test::Desktop>(P("desk"));
        ASSERT_TRUE(desk_->ok());
        setenv("DISPLAY", desk_->display().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", desk_->bus().c_str(), 1);
        // With the inherited accessibility bus address removed, atspi_init looks up the
        // accessibility bus through the desktop's session bus.
        unsetenv("AT_SPI_BUS_ADDRESS");
        atspi_init();
    }
    // On failure, the client and server logs are kept under ZV_SHOT_DIR with slashes flattened;
    // for example trial/client.log becomes trial-client.log. The clients are reset before the
    // desktop they refer to, and the desktop before the server.
    void TearDown() override {
        if (HasFailure()) {
            const fs::path keep = fs::path(ZV_SHOT_DIR) / "room-rules-e2e-logs";
            fs::create_directories(keep);
            for (const char *log : {"trial/client.log", "owner/client.log", "zvdata.log"})
                if (fs::exists(P(log))) {
                    std::string flat = log;
                    std::replace(flat.begin(), flat.end(), '/', '-');
                    fs::copy_file(P(log), keep / flat, fs::copy_options::overwrite_existing);
                }
        }
        trial_.reset();
        owner_.reset();
        desk_.reset();
        server_.reset();
        TempDirTest::TearDown();
    }

    // Builds a program directory in the temporary dir. Every built entry is symlinked except
    // Setting, Version.xml and the executable, which is copied. Setting is copied without its
    // Server.xml, which is fetched instead from the running server. Version.xml is written to
    // point at that server.
    void LayOutProgram(const std::string &web) {
        const fs::path built = ZV_PROGRAM_DIR, prog = P("prog");
        fs::create_directories(prog / "Setting");
        for (const auto &e : fs::directory_iterator(built)) {
            const std::string name = e.path().filename().string();
            if (name == "Setting" || name == "Version.xml" || name == "Ombrel") continue;
            fs::create_symlink(e.path(), prog / name);
        }
        fs::copy_file(built / "Ombrel", prog / "Ombrel");
        for (const auto &e : fs::directory_iterator(built / "Setting"))
            if (e.path().filename() != "Server.xml")
                fs::copy(e.path(), prog / "Setting" / e.path().filename());
        // curl -f turns an HTTP error into a nonzero exit, so the assert also fails when the
        // server refuses the request.
        ASSERT_EQ(std::system(("curl -fsS --max-time 10 -o '" + (prog / "Setting/Server.xml").string() +
                               "' " + web + "/Server.xml")
                                  .c_str()),
                  0);
        std::ofstream version(prog / "Version.xml", std::ios::binary);
        // Writes the file with CRLF line ends, in [section] / key=value form, pointing its version
        // address at the test server.
        version << "[Update]\r\nVersionUrl=" << web << "/Version.xml\r\n[Version]\r\nVersion=0\r\n";
        program_ = (prog / "Ombrel").string();
    }

    // Saves the grab under ZV_SHOT_DIR with the given name and returns it for pixel checks.
    QImage Shot(const std::string &name, const QRect &r) {
        const QImage picture = desk_->Grab(r);
        const std::string dir = ZV_SHOT_DIR;
        fs::create_directories(dir);
        picture.save(QString::fromStdString(dir + "/" + name));
        return picture;
    }
    // the room window of a client moved to x, so the two sit side by side
    void Place(Client &c, int x) {
        // The anchored name pattern matches only windows titled exactly with the room name that
        // belong to this client's process. Each of them is moved to (x, 0).
        std::system(("DISPLAY=" + desk_->display() + " xdotool search --all --pid " +
                     std::to_string(c.program_.pid()) + " --name '^" + kRoomName + "$' windowmove " +
                     std::to_string(x) + " 0 >/dev/null 2>&1")
                        .c_str());
    }

    // data_ is the server's data directory; program_ is the path of the laid-out executable.
    std::string data_, program_;
    std::unique_ptr<test::ServerProcess> server_;
    std::unique_ptr<test::Desktop> desk_;
    // Held as pointers so TearDown can destroy them in a set order.
    std::unique_ptr<Client> trial_, owner_;
};

TEST_F(RoomRulesEndToEnd, ATrialAccountIsLimitedLevelNamesShowAndTheRoomOpensTheOptions) {
    // Both clients run on the same desktop; each has its own directory under the temporary dir.
    trial_ = std::make_unique<Client>(P("trial"), program_, *desk_);
    owner_ = std::make_unique<Client>(P("owner"), program_, *desk_);
    ASSERT_TRUE(trial_->LogIn("30021", "pw30021")) << test::ReadAll(P("trial/client.log"));
    ASSERT_TRUE(owner_->LogIn("30022", "pw30022")) << test::ReadAll(P("owner/client.log"));
    ASSERT_TRUE(trial_->EnterRoom("5021"));
    // Moved after entering, since the room window must exist. The trial account sits at x 0 and
    // the owner at x 1040.
    Place(*trial_, 0);
    ASSERT_TRUE(owner_->EnterRoom("5021"));
    Place(*owner_, 1040);

    // the owner's entry line names the owner's level
    std::string text;
    // Rereads the trial account's room for up to 60 seconds. text keeps the last read so a failure
    // can print it.
    const bool named = test::Eventually(
        [&] {
            text = trial_->RoomText();
            return text.find("VIP会员 进入房间") != std::string::npos;
        },
        60000);
    // The screenshot is taken before the expectation so the picture is kept even when the check
    // fails.
    const QRect trial_room = trial_->Extents(ATSPI_ROLE_FRAME, kRoomName);
    Shot("room-rules-entry-line.png", trial_room);
    EXPECT_TRUE(named) << "no level name in the entry line; the pane reads:\n" << text;

    // 房间管理: "修改房间设置" (the last of 锁房, 解锁, 修改房间设置) is there for the owner, greyed for the
    // trial account
    const QRect trial_menu = trial_->OpenMenu("房间管理");
    ASSERT_FALSE(trial_menu.isEmpty());
    const QImage trial_items = Shot("room-rules-trial-menu.png", trial_menu);
    // Escape dismisses this menu before the owner's menu is opened.
    trial_->Key("Escape");
    const QRect owner_menu = owner_->OpenMenu("房间管理");
    ASSERT_FALSE(owner_menu.isEmpty());
    const QImage owner_items = Shot("room-rules-owner-menu.png", owner_menu);
    owner_->Key("Escape");
    // Each menu is split into three bands, one per item. The owner passes when the last item has
    // more dark pixels than the first. The trial account passes when its last item has under a
    // quarter of the first's dark pixels; for example, t = 300 250 60 passes because 60 × 4 = 240
    // < 300.
    const std::vector<int> t = DarkPerRow(trial_items, 3), o = DarkPerRow(owner_items, 3);
    std::printf("dark pixels by row: trial %d %d %d, owner %d %d %d\n", t[0], t[1], t[2], o[0], o[1], o[2]);
    EXPECT_GT(o[2], o[0]) << "the owner's 修改房间设置 is drawn as an item to pick";
    EXPECT_LT(t[2] * 4, t[0]) << "the trial account's 修改房间设置 is not greyed";

    // 视频设置 in the room opens the options window
    ASSERT_TRUE(owner_->Do("视频设置", "Press"));
    EXPECT_TRUE(test::Eventually([&] { return owner_->Has(ATSPI_ROLE_DIALOG, "个人设置"); }, 30000))
        << "no options window";
    // A full-desktop shot that covers both room windows side by side.
    Shot("room-rules-options-from-room.png", QRect(0, 0, 2080, 1024));
}

}  // namespace
}  // namespace zv
