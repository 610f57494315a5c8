// One member's client program for whole-program runs (tests and benchmarks): its own home, its own
// sound server, the stand-in camera and microphone, driven through its windows as a user does.
#pragma once

#include <atspi/atspi.h>

#include <QRect>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DesktopSession.h"

namespace zv::test {

// A program directory at prog: the built program and its files (from built), with the server list
// and version file of the web server at web. The program's path, empty when it could not be laid out.
inline std::string LayOutProgram(const std::filesystem::path &built, const std::filesystem::path &prog,
                                 const std::string &web) {
    namespace fs = std::filesystem;
    fs::create_directories(prog / "Setting");
    for (const auto &e : fs::directory_iterator(built)) {
        const std::string name = e.path().filename().string();
        if (name == "Setting" || name == "Version.xml" || name == "Ombrel") continue;
        fs::create_symlink(e.path(), prog / name);
    }
    // the program finds its files beside its own path, so it is copied, not linked
    fs::copy_file(built / "Ombrel", prog / "Ombrel");
    for (const auto &e : fs::directory_iterator(built / "Setting"))
        if (e.path().filename() != "Server.xml") fs::copy(e.path(), prog / "Setting" / e.path().filename());
    if (std::system(("curl -fsS --max-time 10 -o '" + (prog / "Setting/Server.xml").string() + "' " + web +
                     "/Server.xml")
                        .c_str()) != 0)
        return {};
    std::ofstream version(prog / "Version.xml", std::ios::binary);
    version << "[Update]\r\nVersionUrl=" << web << "/Version.xml\r\n[Version]\r\nVersion=0\r\n";
    return (prog / "Ombrel").string();
}

using Node = A11y::Node;

// One member's client program.
struct RoomMember {
    // devices: the stand-in devices the program is given (ZV_SYNTHETIC_DEVICES)
    RoomMember(const std::string &dir, const std::string &program, const Desktop &desk, std::string room_name,
               const std::string &devices = "camera,microphone")
        : speakers(dir + "/sound"), desk_(desk), room_(std::move(room_name)) {
        namespace fs = std::filesystem;
        for (const char *sub : {"/home", "/run"}) fs::create_directories(dir + sub);
        fs::permissions(dir + "/run", fs::perms::owner_all);
        program_ = Child({program},
                         {{"DISPLAY", desk.display()},
                          {"DBUS_SESSION_BUS_ADDRESS", desk.bus()},
                          {"HOME", dir + "/home"},
                          {"XDG_CONFIG_HOME", dir + "/home/.config"},
                          {"XDG_DATA_HOME", dir + "/home/.local/share"},
                          {"XDG_CACHE_HOME", dir + "/home/.cache"},
                          {"XDG_RUNTIME_DIR", dir + "/run"},
                          {"PULSE_SERVER", speakers.address()},
                          // the stand-in camera and microphone, and the speakers of its own sound server
                          {"ZV_SYNTHETIC_DEVICES", devices},
                          {"QT_QPA_PLATFORM", "xcb"},
                          {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}},
                         dir + "/client.log");
        ui = std::make_unique<A11y>(program_.pid());
    }

    // Types the account and password into the login window and presses 登录; true once the hall shows.
    bool LogIn(const std::string &account, const std::string &password) {
        Node login;
        if (!Eventually([&] { return bool(login = ui->Window(ATSPI_ROLE_DIALOG, "登录")); }, 90000))
            return false;
        Node user = A11y::Find(A11y::Find(login, ATSPI_ROLE_COMBO_BOX, "用户名："), ATSPI_ROLE_TEXT, "");
        Node password_box = A11y::Find(login, ATSPI_ROLE_PASSWORD_TEXT, "密码");
        Node go = A11y::Find(login, ATSPI_ROLE_PUSH_BUTTON, "登录");
        const bool typed = A11y::SetText(user, account) && A11y::SetText(password_box, password);
        const bool pressed = typed && A11y::Do(go, "Press");
        for (Node *n : {&login, &user, &password_box, &go}) A11y::Release(*n);
        return pressed && Eventually([&] { return Has(ATSPI_ROLE_FRAME, "Zavira多人视频(大厅)"); });
    }

    // 房间号码 + 直接进入 in the hall; true once the room window shows.
    bool EnterRoom(const std::string &number) {
        Node hall = ui->Window(ATSPI_ROLE_FRAME, "Zavira多人视频(大厅)");
        Node box = A11y::Find(hall, ATSPI_ROLE_TEXT, "房间号码：");
        Node go = A11y::Find(hall, ATSPI_ROLE_PUSH_BUTTON, "直接进入");
        const bool pressed = A11y::SetText(box, number) && A11y::Do(go, "Press");
        for (Node *n : {&hall, &box, &go}) A11y::Release(*n);
        return pressed && Eventually([&] {
                   Node room = ui->Window(ATSPI_ROLE_FRAME, room_);
                   // entered: the member list counts its members
                   Node tab = A11y::Find(room, ATSPI_ROLE_PAGE_TAB, "");
                   const bool in = tab && A11y::Name(tab).rfind("用户/", 0) == 0;
                   A11y::Release(tab);
                   A11y::Release(room);
                   return in;
               });
    }

    // Presses a button of the room window, or picks an item of the menu it opens.
    bool Press(AtspiRole role, const std::string &name, const std::string &action = "Press") {
        Node room = ui->Window(ATSPI_ROLE_FRAME, room_);
        Node b = A11y::Find(room, role, name);
        const bool done = A11y::Do(b, action);
        A11y::Release(b);
        A11y::Release(room);
        return done;
    }
    // How many windows of the program are on the screen; an open menu is one of them.
    int VisibleWindows() const {
        const std::string command = "DISPLAY=" + desk_.display() + " xdotool search --onlyvisible --pid " +
                                    std::to_string(program_.pid()) + " --classname '.*' 2>/dev/null";
        FILE *p = ::popen(command.c_str(), "r");
        if (!p) return -1;
        int lines = 0;
        for (int c; (c = std::fgetc(p)) != EOF;)
            if (c == '\n') ++lines;
        ::pclose(p);
        return lines;
    }

    // Opens a button's menu and picks its nth item from the keyboard, as a keyboard user does: the
    // menu's items are not in the window tree while it is open.
    bool PickFromMenu(const std::string &button, int nth) {
        const int windows = VisibleWindows();
        Node room = ui->Window(ATSPI_ROLE_FRAME, room_);
        Node b = A11y::Find(room, ATSPI_ROLE_PUSH_BUTTON, button);
        const bool opened =
            A11y::Do(b, "ShowMenu") && Eventually([&] { return VisibleWindows() > windows; }, 20000);
        A11y::Release(b);
        A11y::Release(room);
        if (!opened) return false;
        std::string keys;
        for (int i = 0; i < nth; ++i) keys += " Down";
        // the menu takes the keyboard once it is shown; the keys go to whatever has it
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::system(
                   ("DISPLAY=" + desk_.display() + " xdotool key --delay 100" + keys + " Return").c_str()) ==
                   0 &&
               Eventually([&] { return VisibleWindows() == windows; }, 20000);
    }

    // A switch of the publishing window (发送单元), which sits over the speaker's slot.
    Node PublishingSwitch(const std::string &name) {
        Node room = ui->Window(ATSPI_ROLE_FRAME, room_);
        Node window = A11y::Find(room, ATSPI_ROLE_FILLER, "发送单元");
        Node b = A11y::Find(window, ATSPI_ROLE_CHECK_BOX, name);
        A11y::Release(window);
        A11y::Release(room);
        return b;
    }

    bool Has(AtspiRole role, const std::string &name) {
        Node w = ui->Window(role, name);
        const bool has = bool(w);
        A11y::Release(w);
        return has;
    }

    // The slot window of the room that names the member, with its picture and switches.
    struct Slot {
        bool found = false;
        QRect picture;
        bool video_on = false, video_enabled = false, audio_on = false, audio_enabled = false;
    };
    Slot SlotOf(const std::string &nick) {
        Slot s;
        Node room = ui->Window(ATSPI_ROLE_FRAME, room_);
        auto windows = A11y::FindAll(room, ATSPI_ROLE_FILLER, "接收视频");
        for (Node &w : windows) {
            Node label = A11y::Find(w, ATSPI_ROLE_LABEL, nick);
            if (!label) continue;
            A11y::Release(label);
            Node picture = A11y::Find(w, ATSPI_ROLE_FILLER, "视频画面");
            Node video = A11y::Find(w, ATSPI_ROLE_CHECK_BOX, "视频开关");
            Node audio = A11y::Find(w, ATSPI_ROLE_CHECK_BOX, "声音开关");
            s.found = true;
            s.picture = A11y::Extents(picture);
            s.video_on = A11y::Has(video, ATSPI_STATE_CHECKED);
            s.video_enabled = A11y::Has(video, ATSPI_STATE_ENABLED);
            s.audio_on = A11y::Has(audio, ATSPI_STATE_CHECKED);
            s.audio_enabled = A11y::Has(audio, ATSPI_STATE_ENABLED);
            for (Node *n : {&picture, &video, &audio}) A11y::Release(*n);
            break;
        }
        A11y::Release(windows);
        A11y::Release(room);
        return s;
    }
    std::vector<QRect> SlotPictures() {
        std::vector<QRect> all;
        Node room = ui->Window(ATSPI_ROLE_FRAME, room_);
        auto windows = A11y::FindAll(room, ATSPI_ROLE_FILLER, "接收视频");
        for (Node &w : windows) {
            Node picture = A11y::Find(w, ATSPI_ROLE_FILLER, "视频画面");
            if (picture) all.push_back(A11y::Extents(picture));
            A11y::Release(picture);
        }
        A11y::Release(windows);
        A11y::Release(room);
        return all;
    }
    // Moves the room window to (left, top) of the screen, over the windows placed before it.
    bool PlaceRoomWindow(int left, int top) {
        return std::system(("DISPLAY=" + desk_.display() + " xdotool search --all --pid " +
                            std::to_string(program_.pid()) + " --name '^" + room_ + "$' windowmove " +
                            std::to_string(left) + " " + std::to_string(top) + " windowraise >/dev/null")
                               .c_str()) == 0;
    }
    QRect RoomWindow() {
        Node room = ui->Window(ATSPI_ROLE_FRAME, room_);
        const QRect r = A11y::Extents(room);
        A11y::Release(room);
        return r;
    }

    Speakers speakers;
    const Desktop &desk_;
    std::string room_;
    Child program_;
    std::unique_ptr<A11y> ui;
};

}  // namespace zv::test
