// Two members, each the client program in its own process (own home, own sound server, the stand-in
// camera and microphone), in a room of a zvserver process, on one virtual display. The test does only
// what users do, through the windows: log in, enter the room by number, 排麦 → 上公麦, 声音开关, 下麦;
// and it looks at the viewer's screen and listens to the viewer's speakers.
#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "devices/MediaStamp.h"
#include "platform/Gbk.h"
#include "tests/e2e/DesktopSession.h"
#include "tests/e2e/MovingWindow.h"
#include "tests/e2e/RoomMember.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/ColourBars.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::A11y;
using Node = A11y::Node;

constexpr const char *kRoomName = "麦上见";
constexpr int kSpeakerLeft = 1040;  // the speaker's room window, right of the viewer's

// Reads the stand-in camera's stamp in the picture at r until it has seen `count` pictures, each
// later than the one before (frame number and capture time both rising): the picture lives. The
// frame numbers seen, empty when the picture froze or showed no stamp.
std::vector<uint32_t> AdvancingStamps(const test::Desktop &desk, const QRect &r, size_t count) {
    std::vector<uint32_t> frames;
    std::optional<stamp::Stamp> last;
    test::Eventually(
        [&] {
            const auto now = desk.ReadStamp(r);
            if (!now) return false;
            if (last && stamp::FramesBetween(last->frame, now->frame) > 0 &&
                stamp::ElapsedMs(now->time_ms, last->time_ms) > 0)
                frames.push_back(now->frame);
            if (!last) frames.push_back(now->frame);
            if (!last || stamp::FramesBetween(last->frame, now->frame) > 0) last = now;
            return frames.size() >= count;
        },
        30000);
    if (frames.size() < count) frames.clear();
    return frames;
}

class MicEndToEnd : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char *tool : {"Xvfb", "dbus-daemon", "pulseaudio", "parec", "curl", "xdotool"})
            if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
                GTEST_SKIP() << tool << " is not installed";
        data_ = P("zvdata");
        fs::create_directories(data_);
        // two members and a room of this run, on a free port
        auto admin = [&](std::vector<std::string> args) {
            args.insert(args.end(), {"--data", data_});
            return test::RunServerCommand(args);
        };
        ASSERT_EQ(admin({"account", "add", "--id", "30011", "--password", "pw30011", "--group", "3", "--nick",
                         "小雨"}),
                  0);
        ASSERT_EQ(admin({"account", "add", "--id", "30012", "--password", "pw30012", "--group", "3", "--nick",
                         "阿木"}),
                  0);
        ASSERT_EQ(admin({"room", "add", "--id", "5011", "--name", kRoomName, "--district", "1", "--server",
                         "127.0.0.1:0"}),
                  0);
        // a basic member, and a room of the speaker's own (its owner may open a private mic)
        ASSERT_EQ(admin({"account", "add", "--id", "30013", "--password", "pw30013", "--group", "6", "--nick",
                         "小白"}),
                  0);
        ASSERT_EQ(admin({"room", "add", "--id", "5012", "--name", kRoomName, "--district", "1", "--server",
                         "127.0.0.1:0"}),
                  0);
        ASSERT_EQ(admin({"room", "set", "--id", "5012", "--owner", "30011"}), 0);
        server_ = std::make_unique<test::ServerProcess>(data_);
        const std::string web = server_->Await(std::regex("web server listening on (http://[0-9.:]+)"));
        ASSERT_FALSE(web.empty()) << test::ReadAll(data_ + ".log");
        program_ = test::LayOutProgram(ZV_PROGRAM_DIR, P("prog"), web);
        ASSERT_FALSE(program_.empty());
        desk_ = std::make_unique<test::Desktop>(P("desk"));
        ASSERT_TRUE(desk_->ok());
        // this process reads the windows through the same session bus
        setenv("DISPLAY", desk_->display().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", desk_->bus().c_str(), 1);
        unsetenv("AT_SPI_BUS_ADDRESS");
        atspi_init();
    }
    void TearDown() override {
        if (HasFailure()) {
            // what the programs said, kept beside the screenshots for whoever reads the failure
            const fs::path keep = fs::path(ZV_SHOT_DIR) / "mic-e2e-logs";
            fs::create_directories(keep);
            for (const char *log : {"speaker/client.log", "viewer/client.log", "speaker/sound/pulse.log",
                                    "viewer/sound/pulse.log", "viewer/sound/parec.log", "zvdata.log"})
                if (fs::exists(P(log))) {
                    std::string flat = log;
                    std::replace(flat.begin(), flat.end(), '/', '-');
                    fs::copy_file(P(log), keep / flat, fs::copy_options::overwrite_existing);
                }
        }
        speaker_.reset();
        viewer_.reset();
        desk_.reset();
        server_.reset();
        TempDirTest::TearDown();
    }

    void Shot(const std::string &name, const QRect &r) {
        const QImage picture = desk_->Grab(r);
        const std::string dir = ZV_SHOT_DIR;
        fs::create_directories(dir);
        picture.save(QString::fromStdString(dir + "/" + name));
    }

    std::string data_, program_;
    std::unique_ptr<test::ServerProcess> server_;
    std::unique_ptr<test::Desktop> desk_;
    std::unique_ptr<test::RoomMember> speaker_, viewer_;
};

TEST_F(MicEndToEnd, OnTheMicTheOthersSeeAndHearYouWithoutTouchingAnything) {
    speaker_ = std::make_unique<test::RoomMember>(P("speaker"), program_, *desk_, kRoomName);
    viewer_ = std::make_unique<test::RoomMember>(P("viewer"), program_, *desk_, kRoomName);
    ASSERT_TRUE(speaker_->LogIn("30011", "pw30011")) << test::ReadAll(P("speaker/client.log"));
    ASSERT_TRUE(viewer_->LogIn("30012", "pw30012")) << test::ReadAll(P("viewer/client.log"));
    ASSERT_TRUE(speaker_->EnterRoom("5011"));
    ASSERT_TRUE(viewer_->EnterRoom("5011"));
    // side by side, as on a wide desktop
    ASSERT_TRUE(speaker_->PlaceRoomWindow(kSpeakerLeft, 0));
    ASSERT_TRUE(viewer_->PlaceRoomWindow(0, 0));
    ASSERT_TRUE(test::Eventually([&] { return viewer_->RoomWindow().topLeft() == QPoint(0, 0); }, 20000));
    Shot("mic-viewer-before.png", viewer_->RoomWindow());

    // where the viewer's slots show their pictures, read before anything moves
    const std::vector<QRect> pictures = viewer_->SlotPictures();
    ASSERT_FALSE(pictures.empty());

    // 排麦 → 上公麦, and nothing else
    QElapsedTimer since;
    ASSERT_TRUE(speaker_->PickFromMenu("排麦", 1));  // 上公麦
    since.start();
    // a living picture in one of the slots: the colour bars, and stamps that keep advancing
    int64_t bars_ms = -1;
    int shown_in = -1;
    const bool bars = test::Eventually([&] {
        for (size_t i = 0; i < pictures.size(); ++i)
            if (test::ShowsColourBars(desk_->Grab(pictures[i]))) {
                bars_ms = since.elapsed();
                shown_in = int(i);
                return true;
            }
        return false;
    });
    ASSERT_TRUE(bars) << "no slot of the viewer shows the speaker's picture";
    const std::vector<uint32_t> frames = AdvancingStamps(*desk_, pictures[size_t(shown_in)], 5);
    EXPECT_FALSE(frames.empty()) << "the viewer's picture of the speaker is frozen or carries no stamp";
    std::printf("picture in the viewer's slot %lld ms after 上公麦, moving at %lld ms\n",
                static_cast<long long>(bars_ms), static_cast<long long>(since.elapsed()));
    test::RoomMember::Slot slot;
    EXPECT_TRUE(test::Eventually([&] { return (slot = viewer_->SlotOf("小雨")).found; }))
        << "no slot of the viewer names the speaker";
    Shot("mic-viewer-on-mic.png", viewer_->RoomWindow());
    // the viewer's switches follow the speaker's: picture on, sound not published yet
    slot = viewer_->SlotOf("小雨");
    EXPECT_TRUE(slot.video_on && slot.video_enabled);
    EXPECT_FALSE(slot.audio_enabled);

    // the speaker switches the sound on in the publishing window; the viewer's speakers carry the tone
    // the viewer's speakers are recorded from before the press, so the tone's onset can be told
    // bursts that keep arriving, each the next of the microphone's cycle of pitches
    int64_t onset_ms = -1;
    std::vector<stamp::Burst> bursts;
    {
        Node sound = speaker_->PublishingSwitch("声音开关");
        ASSERT_TRUE(sound);
        test::Speakers::Recording recording(viewer_->speakers);
        ASSERT_TRUE(test::Eventually([&] { return recording.Count() > 0; }, 20000));
        const size_t pressed_at = recording.Count();
        ASSERT_TRUE(A11y::Do(sound, "Toggle"));
        A11y::Release(sound);
        test::Eventually([&] {
            const std::vector<int16_t> s = recording.Samples();
            if (s.size() <= pressed_at) return false;
            bursts = stamp::FindBursts(s.data() + pressed_at, s.size() - pressed_at, 11025);
            return bursts.size() >= 4;
        });
        if (!bursts.empty()) onset_ms = int64_t(bursts.front().onset) * 1000 / 11025;
    }
    ASSERT_GE(bursts.size(), 4u) << "the viewer's speakers did not carry the speaker's bursts";
    // each burst a new one: a player that repeats what it played hears the same pitch twice (a
    // busy machine may lose one now and then, which this does not count)
    for (size_t i = 1; i < bursts.size(); ++i)
        EXPECT_NE(bursts[i].pitch, bursts[i - 1].pitch) << "burst " << i << " repeats the one before";
    std::printf("first burst from the viewer's speakers %lld ms after 声音开关\n",
                static_cast<long long>(onset_ms));
    EXPECT_TRUE(test::Eventually([&] {
        slot = viewer_->SlotOf("小雨");
        return slot.audio_on && slot.audio_enabled;
    }));

    // the speaker turns the picture off: the viewer's slot says so and shows no picture; and on again
    const QRect picture = viewer_->SlotOf("小雨").picture;
    Node video = speaker_->PublishingSwitch("视频开关");
    ASSERT_TRUE(A11y::Do(video, "Toggle"));
    EXPECT_TRUE(test::Eventually([&] {
        slot = viewer_->SlotOf("小雨");
        return !slot.video_on && !slot.video_enabled && !test::ShowsColourBars(desk_->Grab(picture));
    })) << "the viewer still shows the speaker's picture";
    Shot("mic-viewer-picture-off.png", viewer_->RoomWindow());
    ASSERT_TRUE(A11y::Do(video, "Toggle"));
    A11y::Release(video);
    EXPECT_TRUE(test::Eventually([&] {
        slot = viewer_->SlotOf("小雨");
        return slot.video_on && slot.video_enabled && test::ShowsColourBars(desk_->Grab(picture));
    })) << "the picture did not come back";
    // moved by the test, so placed where it was put
    Shot("mic-speaker.png", QRect(QPoint(kSpeakerLeft, 0), viewer_->RoomWindow().size()));

    // 下麦 empties the slot
    ASSERT_TRUE(speaker_->Press(ATSPI_ROLE_PUSH_BUTTON, "下麦"));
    EXPECT_TRUE(test::Eventually([&] { return !viewer_->SlotOf("小雨").found; }))
        << "the slot still names the speaker";
    Shot("mic-viewer-after.png", viewer_->RoomWindow());
}

// A button of the viewer's slot window that names the member.
Node SlotButton(test::RoomMember &c, const std::string &nick, const std::string &button) {
    Node found;
    Node room = c.ui->Window(ATSPI_ROLE_FRAME, kRoomName);
    auto windows = A11y::FindAll(room, ATSPI_ROLE_FILLER, "接收视频");
    for (Node &w : windows) {
        Node label = A11y::Find(w, ATSPI_ROLE_LABEL, nick);
        if (!label) continue;
        A11y::Release(label);
        found = A11y::Find(w, ATSPI_ROLE_PUSH_BUTTON, button);
        break;
    }
    A11y::Release(windows);
    A11y::Release(room);
    return found;
}

bool HasNode(test::RoomMember &c, AtspiRole window_role, const std::string &window, AtspiRole role,
             const std::string &name) {
    Node w = c.ui->Window(window_role, window);
    Node n = A11y::Find(w, role, name);
    const bool has = bool(n);
    A11y::Release(n);
    A11y::Release(w);
    return has;
}

// 喝彩 on the speaker's video window counts on the viewer's slot window and on the speaker's own
// publishing window; a member without the right who asks to watch a VIP private mic is told so.
TEST_F(MicEndToEnd, AcclaimsCountOnTheVideoWindowsAndAVipPrivateMicRefusesABasicMember) {
    speaker_ = std::make_unique<test::RoomMember>(P("speaker"), program_, *desk_, kRoomName);
    viewer_ = std::make_unique<test::RoomMember>(P("viewer"), program_, *desk_, kRoomName);
    ASSERT_TRUE(speaker_->LogIn("30011", "pw30011")) << test::ReadAll(P("speaker/client.log"));
    ASSERT_TRUE(viewer_->LogIn("30013", "pw30013")) << test::ReadAll(P("viewer/client.log"));
    ASSERT_TRUE(speaker_->EnterRoom("5012"));
    ASSERT_TRUE(viewer_->EnterRoom("5012"));
    ASSERT_TRUE(speaker_->PlaceRoomWindow(kSpeakerLeft, 0));
    ASSERT_TRUE(viewer_->PlaceRoomWindow(0, 0));
    ASSERT_TRUE(test::Eventually([&] { return viewer_->RoomWindow().topLeft() == QPoint(0, 0); }, 20000));

    // 排麦 → 上公麦; the viewer's slot names the speaker
    ASSERT_TRUE(speaker_->PickFromMenu("排麦", 1));
    ASSERT_TRUE(test::Eventually([&] { return viewer_->SlotOf("小雨").found; }))
        << "no slot of the viewer names the speaker";
    // the viewer cheers with the counter of the speaker's window
    Node cheer = SlotButton(*viewer_, "小雨", "今日彩条数:0");
    ASSERT_TRUE(cheer) << "the slot window has no counter at 0";
    ASSERT_TRUE(A11y::Do(cheer, "Press"));
    A11y::Release(cheer);
    EXPECT_TRUE(test::Eventually([&] {
        Node counted = SlotButton(*viewer_, "小雨", "今日彩条数:1");
        const bool has = bool(counted);
        A11y::Release(counted);
        return has;
    })) << "the viewer's slot window did not count the acclaim";
    EXPECT_TRUE(test::Eventually([&] {
        Node room = speaker_->ui->Window(ATSPI_ROLE_FRAME, kRoomName);
        Node window = A11y::Find(room, ATSPI_ROLE_FILLER, "发送单元");
        Node counted = A11y::Find(window, ATSPI_ROLE_PUSH_BUTTON, "今日彩条数:1");
        const bool has = bool(counted);
        for (Node *n : {&counted, &window, &room}) A11y::Release(*n);
        return has;
    })) << "the speaker's publishing window did not count the acclaim";
    Shot("acclaim-viewer.png", viewer_->RoomWindow());
    Shot("acclaim-speaker.png", QRect(QPoint(kSpeakerLeft, 0), viewer_->RoomWindow().size()));

    // 下麦, then 排麦 → 开启私麦（仅VIP用户可接收）
    ASSERT_TRUE(speaker_->Press(ATSPI_ROLE_PUSH_BUTTON, "下麦"));
    ASSERT_TRUE(test::Eventually(
        [&] { return HasNode(*speaker_, ATSPI_ROLE_FRAME, kRoomName, ATSPI_ROLE_PUSH_BUTTON, "排麦"); }));
    ASSERT_TRUE(speaker_->PickFromMenu("排麦", 2));
    // the viewer's private pane offers it: 点击接收
    Node link;
    ASSERT_TRUE(test::Eventually([&] {
        Node room = viewer_->ui->Window(ATSPI_ROLE_FRAME, kRoomName);
        link = A11y::Find(room, ATSPI_ROLE_LINK, "点击接收", 80);
        A11y::Release(room);
        return bool(link);
    })) << "the viewer was not offered the private mic";
    const QRect at = A11y::Extents(link);
    A11y::Release(link);
    ASSERT_FALSE(at.isEmpty());
    ASSERT_EQ(
        std::system(("DISPLAY=" + desk_->display() + " xdotool mousemove " + std::to_string(at.center().x()) +
                     " " + std::to_string(at.center().y()) + " click 1")
                        .c_str()),
        0);
    // the refusal, with its upgrade link, over the viewer's room window
    EXPECT_TRUE(test::Eventually([&] {
        return HasNode(*viewer_, ATSPI_ROLE_DIALOG, "提示信息", ATSPI_ROLE_LABEL, "您没有接收VIP私麦的权限!");
    })) << "no refusal dialog";
    Node dialog = viewer_->ui->Window(ATSPI_ROLE_DIALOG, "提示信息");
    const QRect box = A11y::Extents(dialog);
    EXPECT_TRUE(viewer_->RoomWindow().contains(box.center())) << "the dialog opens over its room window";
    Shot("vip-private-mic-refused.png", viewer_->RoomWindow());
    Node ok = A11y::Find(dialog, ATSPI_ROLE_PUSH_BUTTON, "确定");
    EXPECT_TRUE(A11y::Do(ok, "Press"));
    A11y::Release(ok);
    A11y::Release(dialog);
    EXPECT_TRUE(test::Eventually([&] { return !viewer_->Has(ATSPI_ROLE_DIALOG, "提示信息"); }));
}

// The speaker shares a window of the desktop in place of a camera (chosen earlier in the options):
// the viewer's slot shows that window, moving, with nothing changed on the viewer's side.
TEST_F(MicEndToEnd, AWindowSharedInPlaceOfTheCameraIsWhatTheRoomSees) {
    // below the room windows, uncovered
    const std::string title = "Zavira Screen Test";
    test::MovingWindow shared(desk_->display(), title, 1100, 745, 360, 270);
    ASSERT_TRUE(shared.ok());
    {
        // the speaker's choice, stored as the options window stores it (index, name in the ANSI code page)
        const fs::path setting = P("speaker/home/.config/zavira/Setting");
        fs::create_directories(setting);
        std::ofstream ini(setting / "ClientSetting.ini", std::ios::binary);
        ini << "[Video]\r\nVideoDevIndex=2\r\nVideoDevName=" << ToGbk("屏幕共享 - " + title)
            << "\r\nVideoFrameNS=10\r\n";
    }
    speaker_ = std::make_unique<test::RoomMember>(P("speaker"), program_, *desk_, kRoomName,
                                                  "camera,microphone,only,screen");
    viewer_ = std::make_unique<test::RoomMember>(P("viewer"), program_, *desk_, kRoomName);
    ASSERT_TRUE(speaker_->LogIn("30011", "pw30011")) << test::ReadAll(P("speaker/client.log"));
    ASSERT_TRUE(viewer_->LogIn("30012", "pw30012")) << test::ReadAll(P("viewer/client.log"));
    ASSERT_TRUE(speaker_->EnterRoom("5011"));
    ASSERT_TRUE(viewer_->EnterRoom("5011"));
    for (auto [who, left] : {std::pair{speaker_.get(), kSpeakerLeft}, {viewer_.get(), 0}})
        ASSERT_EQ(std::system(("DISPLAY=" + desk_->display() + " xdotool search --all --pid " +
                               std::to_string(who->program_.pid()) + " --name '^" + kRoomName +
                               "$' windowmove " + std::to_string(left) + " 0 >/dev/null")
                                  .c_str()),
                  0);
    ASSERT_TRUE(test::Eventually([&] { return viewer_->RoomWindow().topLeft() == QPoint(0, 0); }, 20000));
    const std::vector<QRect> pictures = viewer_->SlotPictures();
    ASSERT_FALSE(pictures.empty());

    // 排麦 → 上公麦: a slot of the viewer shows the window, its square at several places
    ASSERT_TRUE(speaker_->PickFromMenu("排麦", 1));
    std::set<int> places;
    EXPECT_TRUE(test::Eventually([&] {
        for (const QRect &r : pictures) {
            const int at = test::MovingSquareAt(desk_->Grab(r));
            if (at >= 0) places.insert(at / 8);
        }
        return places.size() >= 3;
    })) << "no slot of the viewer shows the shared window moving";
    Shot("screen-share-viewer.png", viewer_->RoomWindow());
    Shot("screen-share-speaker.png", QRect(QPoint(kSpeakerLeft, 0), viewer_->RoomWindow().size()));

    ASSERT_TRUE(speaker_->Press(ATSPI_ROLE_PUSH_BUTTON, "下麦"));
    EXPECT_TRUE(test::Eventually([&] { return !viewer_->SlotOf("小雨").found; }));
}

}  // namespace
}  // namespace zv
