// The room's sound panel, offscreen, on both routes: what it shows at the start, what moving and
// clicking reach, and its menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <filesystem>
#include <fstream>

#include "client/room/ui/SoundPanel.h"
#include "platform/DynLib.h"
#include "platform/Paths.h"
#include "tests/media/fake_mixer.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

using test::FakeCard;
using test::FakeCards;
// Direction of the recording element, which the panel reaches on the second card only.
constexpr auto kCapture = TMixerDevice::Capture;
constexpr char kNoLibrary[] = "/nonexistent/libMivane.so";

// Two cards: the speakers at 16 of 0..31, recording on the second card at 31 of 0..31.
class SoundPanelTest : public ::testing::Test {
protected:
    // Each card's operator() returns the named element, and the braces set its minimum, maximum
    // and value. In 16-bit terms, 16 of 0..31 is 16 * 65535 / 31 = 33824.5, which rounds to 33825;
    // 31 of 0..31 is 65535. The mixer case below expects exactly these.
    void SetUp() override {
        first_("Master") = {0, 31, 16};
        second_("Capture", kCapture) = {0, 31, 31};
    }
    // The panel, which owns the volume control, is destroyed before the test's own loader of the
    // same library, in the same order Open uses.
    void TearDown() override {
        panel_.reset();
        fake_.reset();
    }
    // library: the sound-control library to load, kNoLibrary for the mixer route
    TSoundPanel &Open(const char *library, std::vector<FakeCard *> cards) {
        // Both are dropped before SetLibraryPath, so the next control loads the path given now.
        panel_.reset();  // the library in use would be kept whatever the new path
        fake_.reset();
        // Set before the panel is built, so the TVolumControl created below picks this path.
        TMivaneBase::SetLibraryPath(library);
        // A second loader of the same library, kept only to reset the fake and read its call log.
        fake_.emplace(library);
        fake_->Acquire();
        // Starts the fake with volume 30 on device 0 and 70 on device 1, which the library cases
        // expect as tbWaveOut and tbWaveIn.
        Export<void(int32_t, int32_t, uint8_t)>(*fake_, "FakeReset")(30, 70, 0);
        // The panel reads its starting values through this control during construction, which
        // explains why every log below begins with the two GetVolume calls.
        panel_ = std::make_unique<TSoundPanel>(std::make_unique<TVolumControl>(FakeCards(std::move(cards))),
                                               nullptr);
        return *panel_;
    }
    TSoundPanel &Open(const char *library) { return Open(library, {&first_, &second_}); }
    // The fake library's record of calls since the reset; a null log reads as empty.
    std::string Calls() {
        const char *log = Export<const char *()>(*fake_, "FakeLog")();
        return log ? log : "";
    }
    // Looks a child up by object name and records a failure when it is missing; it still returns
    // null, so callers that go on must check.
    template <class W>
    W *Child(const char *name) {
        W *w = panel_->findChild<W *>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }

    FakeCard first_, second_;
    std::optional<LibraryLoader> fake_;
    std::unique_ptr<TSoundPanel> panel_;
};

// For each route, the sliders take the route's range and values; when the values cannot be read,
// the sliders keep their 0..100 range at 50.
TEST_F(SoundPanelTest, SlidersStartFromTheRoutesValuesOrKeepTheirDesign) {
    struct Case {
        const char *name, *library;
        bool cards, reads_fail;
        int max_in, in, max_out, out;
    } cases[] = {
        {"library", ZV_FAKE_MIVANE_PATH, true, false, 100, 70, 100, 30},
        {"library without GetVolume", ZV_FAKE_MIVANE_PARTIAL_PATH, true, false, 100, 50, 100, 50},
        {"mixer", kNoLibrary, true, false, 65535, 65535, 65535, 33825},
        {"mixer without cards", kNoLibrary, false, false, 100, 50, 100, 50},
        {"mixer that cannot be read", kNoLibrary, true, true, 100, 50, 100, 50},
    };
    // Each case reopens the panel, so the fake is reset and the cards keep the values from SetUp.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        first_.reads_fail = second_.reads_fail = c.reads_fail;
        TSoundPanel &p =
            Open(c.library, c.cards ? std::vector<FakeCard *>{&first_, &second_} : std::vector<FakeCard *>{});
        EXPECT_EQ(Child<QSlider>("tbWaveIn")->maximum(), c.max_in);
        EXPECT_EQ(p.tbWaveIn->value(), c.in);
        EXPECT_EQ(Child<QSlider>("tbWaveOut")->maximum(), c.max_out);
        EXPECT_EQ(p.tbWaveOut->value(), c.out);
        // Opening the panel may only read; any Set call in the log fails the case.
        EXPECT_EQ(Calls().find("Set"), std::string::npos) << "nothing written back: " << Calls();
        // No route, including the library route, changes the card's Master element while opening.
        EXPECT_EQ(first_("Master").value, 16);
    }
}

// In the library route, tbWaveIn drives device 1 and tbWaveOut drives device 0; in the mixer
// route, they drive the second card's Capture and Master.
TEST_F(SoundPanelTest, MovingASliderSetsTheVolumeOfItsRoute) {
    TSoundPanel &lib = Open(ZV_FAKE_MIVANE_PATH);
    lib.tbWaveIn->setValue(55);
    // Moving to the minimum sends 0, so the log ends with SetVolume(0,0).
    lib.tbWaveOut->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(Calls(), "GetVolume(1) GetVolume(0) SetVolume(1,55) SetVolume(0,0)");
    EXPECT_EQ(first_("Master").value, 16);

    TSoundPanel &mixer = Open(kNoLibrary);
    mixer.tbWaveIn->setValue(0);
    // The mixer's maximum is 65535, which maps back to 31 on Master.
    mixer.tbWaveOut->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(second_("Capture", kCapture).value, 0);
    EXPECT_EQ(first_("Master").value, 31);

    // a slider that kept its design range still speaks in the mixer's range
    first_("Master").value = 16;
    // With reads failing, the reopened slider keeps its 0..100 range, yet its top value still
    // drives Master to the card's maximum of 31.
    first_.reads_fail = true;
    TSoundPanel &design = Open(kNoLibrary);
    design.tbWaveOut->setValue(100);
    EXPECT_EQ(first_("Master").value, 31);
}

// A checked button means muted. Its starting state comes from Master's switch on either route, and
// clicks go to the library's SetMute on device 0 or to Master's switch.
TEST_F(SoundPanelTest, ThePlaybackMuteStartsFromTheMixerAndIsAppliedThroughTheRoute) {
    for (const char *library : {ZV_FAKE_MIVANE_PATH, kNoLibrary}) {
        SCOPED_TRACE(library);
        first_("Master").on = false;
        TSoundPanel &p = Open(library);
        QPushButton *out = Child<QPushButton>("pbMuteAudioOut");
        EXPECT_TRUE(out->isChecked());
        out->click();
        EXPECT_FALSE(out->isChecked());
        out->click();
        EXPECT_TRUE(out->isChecked());
        // A pointer comparison; the loop variable holds the very pointer kNoLibrary decays to.
        if (library == kNoLibrary) {
            EXPECT_FALSE(first_("Master").on);
            p.pbMuteAudioOut->click();
            EXPECT_TRUE(first_("Master").on);
        } else {
            // Unchecking sends SetMute(0,0), and checking again sends SetMute(0,1).
            EXPECT_EQ(Calls(), "GetVolume(1) GetVolume(0) SetMute(0,0) SetMute(0,1)");
        }
    }
    // With the switch on, the next panel starts unmuted.
    first_("Master").on = true;
    EXPECT_FALSE(Open(kNoLibrary).pbMuteAudioOut->isChecked());
}

// The microphone button only reports to OnMicMute, never to the library. ResetMutes unchecks both
// buttons without reporting or writing anything.
TEST_F(SoundPanelTest, TheMicrophoneMuteGoesToTheRoomOnlyAndResetMutesClearsBothSilently) {
    TSoundPanel &p = Open(ZV_FAKE_MIVANE_PATH);
    QPushButton *in = Child<QPushButton>("pbMuteAudioIn");
    // The click before OnMicMute is set is not reported, which explains why told holds two
    // entries, not three.
    in->click();  // no receiver yet
    std::vector<bool> told;
    p.OnMicMute = [&](bool muted) { told.push_back(muted); };
    in->click();
    in->click();
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    EXPECT_TRUE(in->isChecked());

    p.pbMuteAudioOut->click();
    p.ResetMutes();
    EXPECT_FALSE(in->isChecked());
    EXPECT_FALSE(p.pbMuteAudioOut->isChecked());
    EXPECT_EQ(told.size(), 2u);
    // The only write is the playback mute from the click above; ResetMutes adds nothing.
    EXPECT_EQ(Calls(), "GetVolume(1) GetVolume(0) SetMute(0,1)");
    EXPECT_TRUE(first_("Master").on);
}

// The first menu entry starts the program dir's Tolvi with the argument "7", only when it is a
// regular file. The second entry calls OnAdvanced on every run.
TEST_F(SoundPanelTest, TheMenuStartsTheSetUpToolOnlyWhenItIsThereAndAsksTheRoomForTheRest) {
    test::ScopedTempDir dir("zv_sound_panel");
    SetProgramDirForTesting(dir.path().string());
    enum Tool { kAbsent, kFile, kFolder };
    for (Tool tool : {kAbsent, kFile, kFolder}) {
        SCOPED_TRACE(tool);
        const std::string path = dir.File("Tolvi");
        // Clears the file or folder left by the previous run.
        std::filesystem::remove_all(path);
        // The temporary stream is closed at the end of the statement, so the file exists before
        // the panel opens.
        if (tool == kFile) std::ofstream(path) << "#!/bin/sh\n";
        if (tool == kFolder) std::filesystem::create_directory(path);
        TSoundPanel &p = Open(kNoLibrary);
        std::vector<std::string> started;
        p.StartTool = [&](const std::string &program, const std::vector<std::string> &args) {
            started.push_back(program);
            started.insert(started.end(), args.begin(), args.end());
            return true;
        };
        int advanced = 0;
        p.OnAdvanced = [&] { ++advanced; };
        QMenu *menu = Child<QMenu>("pmAVSet");
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[0]->text(), "音频调节");
        EXPECT_EQ(menu->actions()[1]->text(), "高级调节");
        menu->actions()[0]->trigger();
        const std::vector<std::string> expected =
            tool == kFile ? std::vector<std::string>{path, "7"} : std::vector<std::string>{};
        EXPECT_EQ(started, expected);
        EXPECT_EQ(advanced, 0);
        menu->actions()[1]->trigger();
        EXPECT_EQ(advanced, 1);
    }
    // Restores the program dir, so later tests are not affected by the temporary one.
    SetProgramDirForTesting("");
}

TEST_F(SoundPanelTest, EveryControlHasItsNameAndAnAccessibleName) {
    Open(kNoLibrary);
    for (const char *name : {"tbWaveIn", "tbWaveOut", "pbMuteAudioOut", "pbMuteAudioIn", "pmAVSet"}) {
        QWidget *w = Child<QWidget>(name);
        // Child has already recorded a missing control; the check only avoids dereferencing null.
        if (w) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
        }
    }
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    // QT_QPA_PLATFORM must be set before the QApplication is built, and it is left alone when the
    // caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
