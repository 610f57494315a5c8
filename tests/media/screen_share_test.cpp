// Sharing the screen as a camera: on a virtual display, a window with a known moving picture (red
// left half, blue right half, a white square crossing the middle) is chosen as the video device,
// published through a zvserver process's media relay, and a receive window decodes pictures that
// show it. Also where the entries are offered and where they are absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "client/foundation/DataFiles.h"
#include "client/media/AVDevices.h"
#include "client/media/RecvForm.h"
#include "client/media/SendForm.h"
#include "client/media/VideoPanel.h"
#include "devices/AvDevices.h"
#include "devices/ScreenSource.h"
#include "platform/MessageQueue.h"
#include "platform/Paths.h"
#include "server/MediaRelay.h"
#include "tests/devices/AvTestSupport.h"
#include "tests/e2e/MovingWindow.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/TempDir.h"

// The process environment, passed to posix_spawnp so that Xvfb inherits the test's variables.
extern char **environ;

namespace zv {
namespace {

template <class Pred>
bool WaitFor(Pred pred, int patience_ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < patience_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

constexpr const char *kTitle = "Zavira Screen Test";

// A virtual display of its own; ended with the object.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        // With -displayfd, Xvfb chooses a free display number and writes it, followed by a
        // newline, to the given descriptor.
        const char *argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                              "1024x768x24", "-nolisten",  "tcp",      nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Xvfb's standard error goes to /dev/null.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // For example, "99" followed by a newline gives ":99".
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        // pid_ is 0 when the spawn failed, and there is nothing to stop.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string &name() const { return name_; }

private:
    pid_t pid_ = 0;
    std::string name_;
};

// Sets or takes away (nullptr) an environment variable for the scope.
class Env {
public:
    // The old value is saved before the change; the destructor puts it back, or unsets the
    // variable if it had no value.
    Env(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Env() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char *name_;
    std::optional<std::string> old_;
};

// Friendly names of the video devices, in the order the enumeration returns them.
std::vector<std::string> VideoNames() {
    std::vector<std::string> names;
    for (const auto &d : av::EnumerateDevices(av::DeviceKind::Video)) names.push_back(d->friendly_name());
    return names;
}

class ScreenShare : public test::TempDirTest {};

TEST_F(ScreenShare, EntriesAreOfferedAfterTheCamerasOnlyWhereTheScreenCanBeCaptured) {
    VirtualDisplay x;
    ASSERT_FALSE(x.name().empty()) << "no virtual display";
    test::MovingWindow window(x.name(), kTitle);
    ASSERT_TRUE(window.ok());
    // Both variables are removed for the whole test, so DISPLAY decides unless a case sets
    // WAYLAND_DISPLAY.
    Env wayland("WAYLAND_DISPLAY", nullptr), session("XDG_SESSION_TYPE", nullptr);
    // Expected entries: one for the whole screen, and one for each window, named by the screen
    // entry, " - " and the window's title.
    const std::string whole = av::kScreenShareName, one = whole + " - " + kTitle;
    struct Case {
        const char *devices, *display, *wayland;
        std::vector<std::string> names;
    } cases[] = {
        {"camera,only,screen", x.name().c_str(), nullptr, {"Zavira Test Pattern Camera", whole, one}},
        {"camera,only", x.name().c_str(), nullptr, {"Zavira Test Pattern Camera"}},  // tests see no screens
        {"camera,only,screen", nullptr, nullptr, {"Zavira Test Pattern Camera"}},    // no display
        {"camera,only,screen",
         x.name().c_str(),
         "wayland-0",
         {"Zavira Test Pattern Camera"}},                                           // no portal yet
        {"camera,only,screen", ":98765", nullptr, {"Zavira Test Pattern Camera"}},  // a display that is gone
    };
    for (const Case &c : cases) {
        // The Env objects are destroyed at the end of each iteration, so no case inherits another
        // case's variables.
        Env devices("ZV_SYNTHETIC_DEVICES", c.devices), display("DISPLAY", c.display),
            w("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(VideoNames(), c.names) << c.devices << " " << (c.display ? c.display : "-");
    }
    // never the default camera: with only the screen, there is none
    Env devices("ZV_SYNTHETIC_DEVICES", "only,screen"), display("DISPLAY", x.name().c_str());
    EXPECT_EQ(VideoNames().size(), 2u);
    EXPECT_EQ(av::DefaultDevice(av::DeviceKind::Video), nullptr);
}

constexpr uint32_t kChannel = 9002;

// Issues a key for the role on kChannel from the current Unix time in seconds, with 3600 as the
// last argument.
uint32_t Key(const server::RelaySecret &secret, server::RelayRole role) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return server::IssueRelayKey(secret, role, kChannel, now, 3600);
}

// Runs with the saved index either pointing at the window's entry or left stale.
class SharedWindow : public ScreenShare, public ::testing::WithParamInterface<bool> {};

// With a stale index (another window opened since the choice moved the entries) the chosen window is
// still the one shared, found by its name.
TEST_P(SharedWindow, AReceiverSeesTheChosenWindowMove) {
    const bool stale_index = GetParam();
    VirtualDisplay x;
    ASSERT_FALSE(x.name().empty()) << "no virtual display";
    test::MovingWindow window(x.name(), kTitle);
    ASSERT_TRUE(window.ok());
    Env display("DISPLAY", x.name().c_str()), wayland("WAYLAND_DISPLAY", nullptr),
        session("XDG_SESSION_TYPE", nullptr), devices("ZV_SYNTHETIC_DEVICES", "microphone,only,screen");

    // the options dialog's choice: the window's entry, by index and name
    const auto names = VideoNames();
    const std::string entry = std::string(av::kScreenShareName) + " - " + kTitle;
    const auto found = std::find(names.begin(), names.end(), entry);
    ASSERT_NE(found, names.end());
    // The whole screen entry comes first, so a stale index of 0 points at the whole screen, and
    // only the saved name can lead to the window.
    ASSERT_EQ(names.front(), av::kScreenShareName);
    SetUserDirsForTesting(P("user"));
    std::filesystem::create_directories(P("user"));
    {
        TClientSettings settings(UserPath(UserFolder::Config, "Setting\\ClientSetting.ini"));
        TVideoSetting v = settings.Video();
        // found - names.begin() is the position of the window's entry.
        v.VideoDevIndex = stale_index ? 0 : found - names.begin();
        v.VideoDevName = entry;
        v.VideoFrameNS = 10;
        settings.SetVideo(v);
    }

    const std::string data = P("zvdata");
    std::filesystem::create_directories(data);
    server::RelaySecret secret;
    // The same 32 bytes are written to relay.secret below as 64 hex characters, so the keys issued
    // in this test come from the secret the server is given.
    secret.bytes.fill(0x5A);
    {
        std::ofstream f(data + "/relay.secret", std::ios::trunc);
        for (int i = 0; i < 32; ++i) f << "5a";
    }
    test::ServerProcess server(data);
    const std::string relay = server.Await(std::regex("media relay listening on ([0-9.:]+)"));
    ASSERT_FALSE(relay.empty());
    const uint16_t port = uint16_t(std::stoi(relay.substr(relay.find(':') + 1)));

    TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
    TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
    TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
    TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH);
    // This time the real relay client library, talking to the server's media relay.
    TMDTClientBase::SetLibraryPath(ZV_NEMBRA_PATH);
    TAVDevicesBase::SetLibraryPath(ZV_VORLANE_PATH);
    SetProgramDirForTesting(ZV_PROGRAM_DIR);
    MessageQueue queue;
    Window host(queue, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(0); });
    ASSERT_TRUE(TAVDevices::Load(host.handle()));
    {
        QWidget room;
        room.resize(250, 450);
        QWidget dock(&room);
        dock.setGeometry(0, 0, 240, 450);
        room.show();

        TSendParam &p = SendParam();
        p = {};
        p.LabelText = "小雨";
        p.RelayAddr1 = 0x0100007F;
        p.RelayPort1 = port;
        p.ChannelValue = kChannel;
        // The publish key and the view key are issued from the same secret and channel.
        p.PublishKey = Key(secret, server::RelayRole::kPublish);
        TSendForm send(queue, &dock);
        send.SetUser(10002, 3);
        send.StartSend(0);

        TReceiveBlock block;
        block.WindowKind = 1;
        block.RelayAddr1 = 0x0100007F;
        block.RelayPort1 = port;
        block.ChannelValue = kChannel;
        block.PublishKey = Key(secret, server::RelayRole::kView);
        block.SlotIndex = 1;
        TRecvForm viewer(queue, &dock);
        viewer.SetSlotIndex(1);
        viewer.SetBlock(block, 0);
        viewer.SetSizeMode(0);
        viewer.show();
        viewer.SetRecvUser(10002, 3, 0, 0, "小雨");
        viewer.SetMicMedia(true, true);

        // the square crosses the picture: several places seen by the receiver
        std::set<int> places;
        EXPECT_TRUE(WaitFor([&] {
            const int at = test::MovingSquareAt(viewer.pnlVideo->Picture());
            if (at >= 0) places.insert(at / 8);
            return places.size() >= 3;
        })) << "the receiver never showed the window moving";
        // the publisher's own preview shows what is sent
        EXPECT_GE(test::MovingSquareAt(send.pnlVedio->Picture()), 0) << "the preview";
        const QImage received = viewer.pnlVideo->Picture();
        EXPECT_EQ(received.size(), QSize(240, 180));
        // When the variable is set, a screenshot of the room is saved to that path.
        if (const char *shot = std::getenv("ZV_SCREEN_SHARE_SCREENSHOT")) room.grab().save(shot);
        EXPECT_GT(send.Core().VideoFramesSent(), 0u);

        send.StopSend();
        // Clearing the receive user is done while the forms still exist, before the scope ends.
        viewer.SetRecvUser(0, 0, 0, 0, "");
    }
    TAVDevices::Unload();
    // After Unload, no thread may remain with either of these names.
    for (const char *thread : {"pavimo-video", "ludrex-"}) EXPECT_TRUE(testing::ThreadGone(thread)) << thread;
}

// Runs the test twice, with false and with true as the stale index flag.
INSTANTIATE_TEST_SUITE_P(Index, SharedWindow, ::testing::Bool());

}  // namespace
}  // namespace zv

// Runs the tests through the shared Qt test entry point.
int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
