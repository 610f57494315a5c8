// Two members, each the client program in its own process, in a room of a zvserver process, on one
// virtual display. The test does only what users do, through the windows: game points bought in the
// 游戏 tab and there again after a new entry; 骰子 and the dice
// movie in both members' public panes; a 临时公告 with a "|" in it; a magic emotion and right after it a
// gift of two, which the room's gift interval holds back. It looks at the screen and reads the panes
// as a screen reader does.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/e2e/DesktopSession.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::A11y;
using Node = A11y::Node;

// The same string names the room in the server's data, titles the room window that Room() and
// PlaceRoom look up, and is matched whole (^…$) by xdotool.
constexpr const char *kRoomName = "同乐会";
constexpr const char *kRoomId = "5021";
// Pixels from the screen's left edge; the two room windows stay clear of each other only while the
// first is no wider than this.
constexpr int kRightLeft = 1040;  // the second member's room window, right of the first's

// Everything a screen reader reads below a node: names and texts, depth first.
void ReadAll(AtspiAccessible *a, std::string &out, int depth = 0) {
    // The depth cap ends the walk in a tree that is very deep or loops back on itself.
    if (depth > 60) return;
    gchar *name = atspi_accessible_get_name(a, nullptr);
    if (name && *name) (out += name) += "\n";
    g_free(name);
    // Only nodes with a text interface add text; the whole range 0..n is read, a zero count skips
    // the fetch, and the interface reference is dropped after use.
    if (AtspiText *t = atspi_accessible_get_text_iface(a)) {
        const int n = atspi_text_get_character_count(t, nullptr);
        gchar *s = n > 0 ? atspi_text_get_text(t, 0, n, nullptr) : nullptr;
        if (s) (out += s) += "\n";
        g_free(s);
        g_object_unref(t);
    }
    const int n = atspi_accessible_get_child_count(a, nullptr);
    // At most 2000 children are read per node, which bounds the walk through very long lists; each
    // child is a new reference, released after its subtree is read.
    for (int i = 0; i < n && i < 2000; ++i) {
        AtspiAccessible *c = atspi_accessible_get_child_at_index(a, i, nullptr);
        if (!c) continue;
        ReadAll(c, out, depth + 1);
        g_object_unref(c);
    }
}

// The first node below a with the role whose name contains part.
Node FindContaining(AtspiAccessible *a, AtspiRole role, const std::string &part, int depth = 0) {
    // Depth first, in child order, so the first match in that order wins; an empty part matches
    // every named node of the role, since find("") returns 0.
    if (depth > 40) return {};
    const int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n && i < 2000; ++i) {
        AtspiAccessible *c = atspi_accessible_get_child_at_index(a, i, nullptr);
        if (!c) continue;
        if (atspi_accessible_get_role(c, nullptr) == role) {
            gchar *name = atspi_accessible_get_name(c, nullptr);
            const bool found = name && std::string(name).find(part) != std::string::npos;
            g_free(name);
            // The matching child is handed back unreleased inside the Node; the caller releases it
            // with A11y::Release.
            if (found) return Node{c};
        }
        Node below = FindContaining(c, role, part, depth + 1);
        // The child's own reference is dropped here, while a match found below it keeps the
        // reference taken for that match.
        g_object_unref(c);
        if (below) return below;
    }
    return {};
}

// The tolerance bounds the sum of the three channel differences, e.g. (250,115,100) against coral
// (255,111,97) gives 5+4+3 = 12.
bool Near(QColor c, int r, int g, int b, int tolerance = 40) {
    return std::abs(c.red() - r) + std::abs(c.green() - g) + std::abs(c.blue() - b) <= tolerance;
}

// Coral blobs (the dice's pips) of a picture.
int Pips(const QImage &picture) {
    const int w = picture.width(), h = picture.height();
    // One flag per pixel, indexed y*w+x, marks pixels already put into a blob.
    std::vector<bool> seen(size_t(w * h));
    int blobs = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A coral pixel (tolerance 90) not yet in a blob starts a new one; the flood fill
            // below claims the rest of it so it is counted once.
            if (seen[size_t(y * w + x)] || !Near(picture.pixelColor(x, y), 255, 111, 97, 90)) continue;
            ++blobs;
            // An explicit stack instead of recursion, so a large blob does not nest one call per
            // pixel.
            std::vector<QPoint> todo{{x, y}};
            seen[size_t(y * w + x)] = true;
            while (!todo.empty()) {
                const QPoint p = todo.back();
                todo.pop_back();
                // Only the four side neighbours count, so coral pixels touching only at a corner
                // form separate blobs.
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h ||
                        seen[size_t(q.y() * w + q.x())] ||
                        !Near(picture.pixelColor(q.x(), q.y()), 255, 111, 97, 90))
                        continue;
                    // A pixel is marked when it is pushed, not when popped, so it enters the stack
                    // at most once.
                    seen[size_t(q.y() * w + q.x())] = true;
                    todo.push_back(q);
                }
            }
        }
    // Every coral blob counts, so coral in the picture that is not a pip raises the count too.
    return blobs;
}

// The pips inside the dice's outlines (their dark frames) of a picture; 0 when no die is there.
int DicePips(const QImage &picture) {
    // The union of one-pixel rects grows into the bounding box of every dark-frame pixel; a null
    // QRect united with another gives that other rect.
    QRect area;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (Near(picture.pixelColor(x, y), 61, 58, 75, 24)) area |= QRect(x, y, 1, 1);
    // A box under 40×20 is taken as stray dark pixels, not dice; 0 then fails the test's
    // at-least-3 check.
    if (area.width() < 40 || area.height() < 20) return 0;
    // Pips are counted only inside the frames' box, so coral elsewhere in the pane is left out.
    return Pips(picture.copy(area));
}

// One member's client program.
struct Client {
    // Each member gets its own home, config, data, cache and runtime directories under dir, so the
    // two programs share no settings; desk must outlive the Client, which keeps a reference to it.
    Client(const std::string &dir, const std::string &program, const test::Desktop &desk) : desk_(desk) {
        for (const char *sub : {"/home", "/run"}) fs::create_directories(dir + sub);
        // The permissions are replaced, leaving the runtime directory readable and writable by its
        // owner only.
        fs::permissions(dir + "/run", fs::perms::owner_all);
        // The child runs on the virtual desktop's display and session bus, with accessibility
        // forced on so AT-SPI sees its widgets; its output goes to client.log, which TearDown
        // keeps on failure.
        program_ = test::Child({program},
                               {{"DISPLAY", desk.display()},
                                {"DBUS_SESSION_BUS_ADDRESS", desk.bus()},
                                {"HOME", dir + "/home"},
                                {"XDG_CONFIG_HOME", dir + "/home/.config"},
                                {"XDG_DATA_HOME", dir + "/home/.local/share"},
                                {"XDG_CACHE_HOME", dir + "/home/.cache"},
                                {"XDG_RUNTIME_DIR", dir + "/run"},
                                {"PULSE_SERVER", ""},
                                {"ZV_SYNTHETIC_DEVICES", "camera,microphone"},
                                {"QT_QPA_PLATFORM", "xcb"},
                                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}},
                               dir + "/client.log");
        // The accessibility view is made from the child's pid, so it is made only after the
        // program has started.
        ui = std::make_unique<A11y>(program_.pid());
    }

    bool LogIn(const std::string &account, const std::string &password) {
        Node login;
        // Up to 90 seconds for the login dialog, as this wait also covers the program's start.
        if (!test::Eventually([&] { return bool(login = ui->Window(ATSPI_ROLE_DIALOG, "登录")); }, 90000))
            return false;
        // The user name goes into the editable text inside the combo box labelled 用户名：.
        Node user = A11y::Find(A11y::Find(login, ATSPI_ROLE_COMBO_BOX, "用户名："), ATSPI_ROLE_TEXT, "");
        Node password_box = A11y::Find(login, ATSPI_ROLE_PASSWORD_TEXT, "密码");
        Node go = A11y::Find(login, ATSPI_ROLE_PUSH_BUTTON, "登录");
        const bool typed = A11y::SetText(user, account) && A11y::SetText(password_box, password);
        // The && chain stops at the first failure: the button is not pressed if either box could
        // not be filled.
        const bool pressed = typed && A11y::Do(go, "Press");
        // The nodes are released whatever happened, before the wait for the hall.
        for (Node *n : {&login, &user, &password_box, &go}) A11y::Release(*n);
        // Logging in counts as done only when the hall frame appears.
        return pressed && test::Eventually([&] { return Has(ATSPI_ROLE_FRAME, "Zavira多人视频(大厅)"); });
    }

    bool EnterRoom(const std::string &number) {
        Node hall = ui->Window(ATSPI_ROLE_FRAME, "Zavira多人视频(大厅)");
        Node box = A11y::Find(hall, ATSPI_ROLE_TEXT, "房间号码：");
        Node go = A11y::Find(hall, ATSPI_ROLE_PUSH_BUTTON, "直接进入");
        const bool pressed = A11y::SetText(box, number) && A11y::Do(go, "Press");
        for (Node *n : {&hall, &box, &go}) A11y::Release(*n);
        return pressed && test::Eventually([&] {
                   Node room = Room();
                   Node tab = A11y::Find(room, ATSPI_ROLE_PAGE_TAB, "");
                   // rfind(…, 0) == 0 is a prefix test: entry counts once the room window has a
                   // tab whose name starts with "用户/".
                   const bool in = tab && A11y::Name(tab).rfind("用户/", 0) == 0;
                   A11y::Release(tab);
                   A11y::Release(room);
                   return in;
               });
    }

    Node Room() const { return ui->Window(ATSPI_ROLE_FRAME, kRoomName); }

    bool Has(AtspiRole role, const std::string &name) {
        Node w = ui->Window(role, name);
        const bool has = bool(w);
        A11y::Release(w);
        return has;
    }

    // Runs the action of a node of a top-level window.
    bool Do(AtspiRole window_role, const std::string &window, AtspiRole role, const std::string &name,
            const std::string &action = "Press") {
        // The window and node are looked up afresh on every call, so no handle is kept across
        // windows closing and reopening.
        Node w = ui->Window(window_role, window);
        Node n = A11y::Find(w, role, name);
        const bool done = A11y::Do(n, action);
        A11y::Release(n);
        A11y::Release(w);
        return done;
    }
    bool Press(const std::string &button) {
        return Do(ATSPI_ROLE_FRAME, kRoomName, ATSPI_ROLE_PUSH_BUTTON, button);
    }

    // A mouse click (or two) where a node of the room window is.
    bool Click(const QPoint &at, int times = 1) const {
        // A real pointer click on the virtual display, in screen coordinates, button 1, repeated
        // `times` times 120 ms apart; success is xdotool's exit status 0.
        return std::system(("DISPLAY=" + desk_.display() + " xdotool mousemove " + std::to_string(at.x()) +
                            " " + std::to_string(at.y()) + " click --repeat " + std::to_string(times) +
                            " --delay 120 1")
                               .c_str()) == 0;
    }
    bool ClickNode(AtspiRole role, const std::string &part, int times = 1) {
        Node room = Room();
        Node n = FindContaining(room.a, role, part);
        // A node that is missing or not laid out has empty extents; ClickNode then returns false
        // without clicking, which lets callers retry it inside Eventually.
        const QRect r = A11y::Extents(n);
        A11y::Release(n);
        A11y::Release(room);
        return !r.isEmpty() && Click(r.center(), times);
    }

    // The text of the label that follows the label `caption` in the room window's top row.
    std::string LabelAfter(const std::string &caption) {
        Node room = Room();
        Node label = A11y::Find(room, ATSPI_ROLE_LABEL, caption);
        // "?" stays when the caption, its parent or its next sibling is missing, so a comparison
        // with a number fails and the message shows "?".
        std::string value = "?";
        if (label) {
            AtspiAccessible *parent = atspi_accessible_get_parent(label.a, nullptr);
            const int at = atspi_accessible_get_index_in_parent(label.a, nullptr);
            if (parent) {
                // The value is the sibling right after the caption; if the caption is the last
                // child, nothing comes back and "?" stays.
                AtspiAccessible *next = atspi_accessible_get_child_at_index(parent, at + 1, nullptr);
                if (next) {
                    gchar *name = atspi_accessible_get_name(next, nullptr);
                    value = name ? name : "";
                    g_free(name);
                    if (AtspiText *t = atspi_accessible_get_text_iface(next)) {
                        const int n = atspi_text_get_character_count(t, nullptr);
                        gchar *s = n > 0 ? atspi_text_get_text(t, 0, n, nullptr) : nullptr;
                        // The text is used only when the sibling's name is empty; a name wins
                        // otherwise.
                        if (s && value.empty()) value = s;
                        g_free(s);
                        g_object_unref(t);
                    }
                    g_object_unref(next);
                }
                g_object_unref(parent);
            }
        }
        A11y::Release(label);
        A11y::Release(room);
        return value;
    }

    // A pane of the room window ("公聊", "私聊"): where it is and what a screen reader reads in it.
    QRect PaneRect(const std::string &name) {
        Node room = Room();
        Node pane = FindContaining(room.a, ATSPI_ROLE_FILLER, name);
        // The pane is looked for as a filler first, then as a panel; if neither is found the rect
        // is empty, which the test asserts against.
        if (!pane) pane = FindContaining(room.a, ATSPI_ROLE_PANEL, name);
        const QRect r = A11y::Extents(pane);
        A11y::Release(pane);
        A11y::Release(room);
        return r;
    }
    std::string RoomText() {
        Node room = Room();
        std::string all;
        // Empty when the room window is not open.
        if (room) ReadAll(room.a, all);
        A11y::Release(room);
        return all;
    }
    QRect Extents(AtspiRole role, const std::string &name) const {
        Node w = ui->Window(role, name);
        const QRect r = A11y::Extents(w);
        A11y::Release(w);
        return r;
    }

    // A reference: TearDown resets both clients before the desktop they point at.
    const test::Desktop &desk_;
    test::Child program_;
    std::unique_ptr<A11y> ui;
};

class FeaturesEndToEnd : public test::TempDirTest {
protected:
    // Missing tools or Flash files skip the test rather than fail it; accounts and the room are
    // written through the server's command line before the server starts on that data.
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char *tool : {"Xvfb", "dbus-daemon", "curl", "xdotool"})
            if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
                GTEST_SKIP() << tool << " is not installed";
        if (!fs::exists(fs::path(ZV_PROGRAM_DIR) / "ruffle/ruffle.js"))
            GTEST_SKIP() << "no Flash player files in the program directory (scripts/setup.sh fetches them)";
        data_ = P("zvdata");
        fs::create_directories(data_);
        auto admin = [&](std::vector<std::string> args) {
            args.insert(args.end(), {"--data", data_});
            return test::RunServerCommand(args);
        };
        // Both members get group 3 and 200000 gold, enough for the game points, the emotion and
        // the gift bought below.
        ASSERT_EQ(admin({"account", "add", "--id", "30021", "--password", "pw30021", "--group", "3", "--nick",
                         "甲", "--gold", "200000"}),
                  0);
        ASSERT_EQ(admin({"account", "add", "--id", "30022", "--password", "pw30022", "--group", "3", "--nick",
                         "乙", "--gold", "200000"}),
                  0);
        ASSERT_EQ(admin({"room", "add", "--id", kRoomId, "--name", kRoomName, "--district", "1", "--server",
                         "127.0.0.1:0"}),
                  0);
        // 甲 owns the room (the bulletin's right); gifts of more than one wait 10 minutes after a paid
        // effect, far longer than a loaded machine takes between the two clicks
        ASSERT_EQ(admin({"room", "set", "--id", kRoomId, "--owner", "30021", "--gift-interval", "600000"}),
                  0);
        server_ = std::make_unique<test::ServerProcess>(data_);
        // The web address is taken from the server's log line; empty means it never appeared, and
        // the log is printed.
        const std::string web = server_->Await(std::regex("web server listening on (http://[0-9.:]+)"));
        ASSERT_FALSE(web.empty()) << test::ReadAll(data_ + ".log");
        LayOutProgram(web);
        // A failed ASSERT inside LayOutProgram returns only from that helper, so SetUp checks here
        // and stops.
        if (HasFatalFailure()) return;
        desk_ = std::make_unique<test::Desktop>(P("desk"));
        ASSERT_TRUE(desk_->ok());
        // This process uses the virtual desktop's display and bus for its own grabs and AT-SPI
        // calls; atspi_init comes after, so it sees them.
        setenv("DISPLAY", desk_->display().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", desk_->bus().c_str(), 1);
        // Without an inherited AT_SPI_BUS_ADDRESS, AT-SPI finds its bus through the new session
        // bus.
        unsetenv("AT_SPI_BUS_ADDRESS");
        atspi_init();
    }
    void TearDown() override {
        if (HasFailure()) {
            const fs::path keep = fs::path(ZV_SHOT_DIR) / "features-e2e-logs";
            fs::create_directories(keep);
            // Log paths are flattened for the kept copies, e.g. "a/client.log" becomes
            // "a-client.log".
            for (const char *log : {"a/client.log", "b/client.log", "zvdata.log"})
                if (fs::exists(P(log))) {
                    std::string flat = log;
                    std::replace(flat.begin(), flat.end(), '/', '-');
                    fs::copy_file(P(log), keep / flat, fs::copy_options::overwrite_existing);
                }
        }
        // Clients go before the desktop, since each holds a reference to it; the server goes last.
        a_.reset();
        b_.reset();
        desk_.reset();
        server_.reset();
        TempDirTest::TearDown();
    }

    // Builds a private program directory: most entries are symlinks to the build, while Ombrel is
    // copied as a file and Setting is copied except Server.xml, which comes from the test's web
    // server.
    void LayOutProgram(const std::string &web) {
        const fs::path built = ZV_PROGRAM_DIR, prog = P("prog");
        fs::create_directories(prog / "Setting");
        for (const auto &e : fs::directory_iterator(built)) {
            const std::string name = e.path().filename().string();
            // These three are skipped because they are copied, fetched or written below.
            if (name == "Setting" || name == "Version.xml" || name == "Ombrel") continue;
            fs::create_symlink(e.path(), prog / name);
        }
        fs::copy_file(built / "Ombrel", prog / "Ombrel");
        for (const auto &e : fs::directory_iterator(built / "Setting"))
            if (e.path().filename() != "Server.xml")
                fs::copy(e.path(), prog / "Setting" / e.path().filename());
        // curl -f turns an HTTP error into a failing exit status, so a missing Server.xml fails
        // the assertion.
        ASSERT_EQ(std::system(("curl -fsS --max-time 10 -o '" + (prog / "Setting/Server.xml").string() +
                               "' " + web + "/Server.xml")
                                  .c_str()),
                  0);
        std::ofstream version(prog / "Version.xml", std::ios::binary);
        // CRLF lines; the update address points at the test's web server, with version 0.
        version << "[Update]\r\nVersionUrl=" << web << "/Version.xml\r\n[Version]\r\nVersion=0\r\n";
        program_ = (prog / "Ombrel").string();
    }

    void Shot(const std::string &name, const QRect &r) {
        const std::string dir = ZV_SHOT_DIR;
        fs::create_directories(dir);
        desk_->Grab(r).save(QString::fromStdString(dir + "/" + name));
    }
    void PlaceRoom(Client &c, int left) {
        // The window title is matched whole, so only the room window of this client's pid is moved
        // to (left, 0).
        ASSERT_EQ(std::system(("DISPLAY=" + desk_->display() + " xdotool search --all --pid " +
                               std::to_string(c.program_.pid()) + " --name '^" + kRoomName +
                               "$' windowmove " + std::to_string(left) + " 0 >/dev/null")
                                  .c_str()),
                  0);
        // The move is asynchronous; this waits up to 20 s until AT-SPI reports the new left edge.
        ASSERT_TRUE(
            test::Eventually([&] { return c.Extents(ATSPI_ROLE_FRAME, kRoomName).left() == left; }, 20000));
    }

    std::string data_, program_;
    std::unique_ptr<test::ServerProcess> server_;
    std::unique_ptr<test::Desktop> desk_;
    std::unique_ptr<Client> a_, b_;
};

TEST_F(FeaturesEndToEnd, GamePointsDiceBulletinsAndTheGiftInterval) {
    a_ = std::make_unique<Client>(P("a"), program_, *desk_);
    b_ = std::make_unique<Client>(P("b"), program_, *desk_);
    ASSERT_TRUE(a_->LogIn("30021", "pw30021")) << test::ReadAll(P("a/client.log"));
    ASSERT_TRUE(b_->LogIn("30022", "pw30022")) << test::ReadAll(P("b/client.log"));
    ASSERT_TRUE(a_->EnterRoom(kRoomId));
    ASSERT_TRUE(b_->EnterRoom(kRoomId));
    // Placing both windows side by side makes the later screen grabs of each pane show that
    // member's own window.
    PlaceRoom(*a_, 0);
    PlaceRoom(*b_, kRightLeft);
    // Taken once; a's window is placed again at the same left after re-entry, so room_a still
    // frames it.
    const QRect room_a = a_->Extents(ATSPI_ROLE_FRAME, kRoomName);
    const QRect room_b = b_->Extents(ATSPI_ROLE_FRAME, kRoomName);

    // ---- game points: three bought in the 游戏 tab, there after a new entry, one spent on a game
    ASSERT_TRUE(a_->Do(ATSPI_ROLE_FRAME, kRoomName, ATSPI_ROLE_PAGE_TAB, "游戏"));
    // Retried because the list item may not be laid out yet when the tab opens; it is
    // double-clicked.
    ASSERT_TRUE(test::Eventually([&] { return a_->ClickNode(ATSPI_ROLE_LIST_ITEM, "游戏兑", 2); }, 20000));
    if (!test::Eventually([&] { return a_->Has(ATSPI_ROLE_DIALOG, "金币兑点"); }, 20000)) {
        // On failure a screenshot and the first 6000 characters the program reads out are kept for
        // diagnosis.
        Shot("features-debug-games.png", room_a);
        Node app = a_->ui->App();
        std::string all;
        ReadAll(app.a, all);
        A11y::Release(app);
        FAIL() << "no points box; the program reads:\n" << all.substr(0, 6000);
    }
    {
        Node box = a_->ui->Window(ATSPI_ROLE_DIALOG, "金币兑点");
        Node text = A11y::Find(box, ATSPI_ROLE_TEXT, "");
        ASSERT_TRUE(A11y::SetText(text, "3"));
        A11y::Release(text);
        A11y::Release(box);
    }
    ASSERT_TRUE(a_->Do(ATSPI_ROLE_DIALOG, "金币兑点", ATSPI_ROLE_PUSH_BUTTON, "确定"));
    // Three points bought show as "3" in the label after 游戏点：.
    EXPECT_TRUE(test::Eventually([&] { return a_->LabelAfter("游戏点：") == "3"; }, 20000))
        << "bought: " << a_->LabelAfter("游戏点：");
    // Leaving and entering again, then reading "3" again, shows the points outlast a new entry.
    ASSERT_TRUE(a_->Press("退出房间"));
    ASSERT_TRUE(test::Eventually([&] { return !a_->Has(ATSPI_ROLE_FRAME, kRoomName); }, 20000));
    ASSERT_TRUE(a_->EnterRoom(kRoomId));
    PlaceRoom(*a_, 0);
    EXPECT_TRUE(test::Eventually([&] { return a_->LabelAfter("游戏点：") == "3"; }, 20000))
        << "after entry: " << a_->LabelAfter("游戏点：");
    Shot("features-game-points-after-entry.png", room_a);

    // ---- dice: the movie in both members' public panes, on the same faces
    const QRect pane_a = a_->PaneRect("公聊"), pane_b = b_->PaneRect("公聊");
    ASSERT_FALSE(pane_a.isEmpty());
    ASSERT_FALSE(pane_b.isEmpty());
    ASSERT_TRUE(a_->Press("骰子"));
    int pips_a = 0, pips_b = 0;
    EXPECT_TRUE(test::Eventually(
        [&] {
            pips_a = DicePips(desk_->Grab(pane_a));
            pips_b = DicePips(desk_->Grab(pane_b));
            // Both panes must show at least 3 pips and the same count, read from grabs taken in
            // the same poll.
            return pips_a >= 3 && pips_a == pips_b;
        },
        60000))
        << "pips " << pips_a << " and " << pips_b;
    // settled: the same count a while later
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    pips_a = DicePips(desk_->Grab(pane_a));
    pips_b = DicePips(desk_->Grab(pane_b));
    EXPECT_EQ(pips_a, pips_b);
    EXPECT_GE(pips_a, 3);
    EXPECT_LE(pips_a, 18);
    std::printf("dice: %d pips in each public pane\n", pips_a);
    Shot("features-dice-a.png", pane_a);
    Shot("features-dice-b.png", pane_b);

    // ---- a bulletin with a "|" in it arrives whole
    const std::string bulletin = "今晚|八点 开唱";
    ASSERT_TRUE(a_->Press("临时公告"));
    ASSERT_TRUE(test::Eventually([&] { return a_->Has(ATSPI_ROLE_DIALOG, "公告"); }, 20000));
    {
        Node dialog = a_->ui->Window(ATSPI_ROLE_DIALOG, "公告");
        Node text = A11y::Find(dialog, ATSPI_ROLE_TEXT, "消息内容");
        ASSERT_TRUE(A11y::SetText(text, bulletin));
        A11y::Release(text);
        A11y::Release(dialog);
    }
    ASSERT_TRUE(a_->Do(ATSPI_ROLE_DIALOG, "公告", ATSPI_ROLE_PUSH_BUTTON, "发送"));
    EXPECT_TRUE(test::Eventually(
        [&] {
            const std::string all = b_->RoomText();
            return all.find("【临时公告】") != std::string::npos && all.find(bulletin) != std::string::npos;
        },
        30000))
        << b_->RoomText();
    Shot("features-bulletin-b.png", room_b);

    // ---- a magic emotion, then at once a gift of two: held by the gift interval
    ASSERT_TRUE(a_->ClickNode(ATSPI_ROLE_LIST_ITEM, "乙"));
    {
        // the quantity typed into its box, as a user types it
        Node room = a_->Room();
        Node count = A11y::Find(room, ATSPI_ROLE_LABEL, "数量");
        const QRect r = A11y::Extents(count);
        A11y::Release(count);
        A11y::Release(room);
        ASSERT_FALSE(r.isEmpty());
        // The quantity box is clicked 14 px right of the 数量 label's right edge.
        ASSERT_TRUE(a_->Click(QPoint(r.right() + 14, r.center().y())));  // the box beside its label
        // ctrl+a and BackSpace clear the box, "2" types the quantity, and Delete removes anything
        // left after the cursor.
        ASSERT_EQ(
            std::system(("DISPLAY=" + desk_->display() + " xdotool key --delay 80 ctrl+a BackSpace 2 Delete")
                            .c_str()),
            0);
    }
    ASSERT_TRUE(a_->Press("魔法表情"));
    ASSERT_TRUE(test::Eventually([&] { return a_->Has(ATSPI_ROLE_DIALOG, "魔法表情"); }, 20000));
    {
        Node dialog = a_->ui->Window(ATSPI_ROLE_DIALOG, "魔法表情");
        Node item = A11y::Find(dialog, ATSPI_ROLE_LIST_ITEM, "");
        const QRect r = A11y::Extents(item);
        A11y::Release(item);
        A11y::Release(dialog);
        ASSERT_TRUE(a_->Click(r.center()));
    }
    ASSERT_TRUE(a_->Do(ATSPI_ROLE_DIALOG, "魔法表情", ATSPI_ROLE_PUSH_BUTTON, "确定"));
    // the emotion went out: 乙 is told
    ASSERT_TRUE(test::Eventually(
        [&] { return b_->RoomText().find("给你发送了一个魔法表情") != std::string::npos; }, 20000));
    ASSERT_TRUE(a_->Do(ATSPI_ROLE_FRAME, kRoomName, ATSPI_ROLE_PAGE_TAB, "浪漫"));
    // The gift of two follows at once; with the 600000 ms interval set in SetUp, a's pane must
    // show the wait notice instead.
    ASSERT_TRUE(a_->ClickNode(ATSPI_ROLE_LIST_ITEM, "玫瑰"));
    EXPECT_TRUE(test::Eventually(
        [&] { return a_->RoomText().find("间隔时间未到，请稍候……") != std::string::npos; }, 20000))
        << a_->RoomText();
    Shot("features-gift-interval-a.png", room_a);
}

}  // namespace
}  // namespace zv
