// The volume control: the sound-control library's binding (a fake library that records its calls),
// the choice of route, and the mixer route over sound cards in memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "client/media/VolumControl.h"
#include "platform/DynLib.h"
#include "tests/media/fake_mixer.h"

namespace zv {
namespace {

using test::FakeCard;
using test::FakeCards;
constexpr auto kPlay = TMixerDevice::Playback;
constexpr auto kCapture = TMixerDevice::Capture;

// The fake library's own record, read through a second use of the loaded library.
class FakeLibrary {
public:
    // Acquires a second hold on the library the control loads, and resets the fake: volume 30 on
    // device 0, 70 on device 1, and an empty log.
    explicit FakeLibrary(const char *path) : lib_(path) {
        lib_.Acquire();
        Export<void(int32_t, int32_t, uint8_t)>(lib_, "FakeReset")(30, 70, 0);
    }
    // Drops only this hold; the control's own use is counted separately by TMivaneBase.
    ~FakeLibrary() { lib_.Release(); }
    std::string Log() const {
        const char *log = Export<const char *()>(lib_, "FakeLog")();
        return log ? log : "";
    }

private:
    LibraryLoader lib_;
};

TEST(VolumeLibrary, EachOperationReachesTheLibraryByNameAndTheLibraryGoesWithTheControl) {
    TMivaneBase::SetLibraryPath(ZV_FAKE_MIVANE_PATH);
    {
        TVolumControl control(FakeCards({}));
        FakeLibrary fake(ZV_FAKE_MIVANE_PATH);
        // Counts the control's use only; the FakeLibrary's loader is not included.
        EXPECT_EQ(TMivaneBase::UseCount(), 1);
        EXPECT_EQ(control.GetVolume(1), 70);
        EXPECT_TRUE(control.SetVolume(0, 42));
        EXPECT_EQ(control.GetVolume(0), 42);
        EXPECT_TRUE(control.SetMute(0, true));
        EXPECT_FALSE(control.GetMute(1));
        EXPECT_EQ(fake.Log(), "GetVolume(1) SetVolume(0,42) GetVolume(0) SetMute(0,1) GetMute(1)");
    }
    // The control's destructor gives up the library's use.
    EXPECT_EQ(TMivaneBase::UseCount(), 0);
}

// Device 9 makes the fake throw. The binding catches the exception, so GetVolume gives 0,
// TryGetVolume gives nullopt and SetVolume gives false, and the next call still works.
TEST(VolumeLibrary, AnExceptionInTheLibraryIsDroppedWithAZeroResult) {
    TMivaneBase::SetLibraryPath(ZV_FAKE_MIVANE_PATH);
    TVolumControl control(FakeCards({}));
    EXPECT_EQ(control.GetVolume(9), 0);
    EXPECT_EQ(control.TryGetVolume(9), std::nullopt);
    EXPECT_FALSE(control.SetVolume(9, 10));
    EXPECT_EQ(control.GetVolume(1), 70);  // still usable
}

// The route follows the library's loading alone; missing operations are skipped with zero results.
TEST(VolumeLibrary, TheRouteAndTheOperationsFollowWhatTheLibraryHas) {
    struct Case {
        const char *name, *path;
        TVolumeRoute route;
        std::optional<int32_t> read;
        bool set, mute;
        const char *log;
    } cases[] = {
        {"whole library", ZV_FAKE_MIVANE_PATH, TVolumeRoute::Library, 30, true, true,
         "GetVolume(0) SetVolume(1,5) SetMute(0,1) GetMute(0)"},
        {"SetVolume only", ZV_FAKE_MIVANE_PARTIAL_PATH, TVolumeRoute::Library, std::nullopt, true, false,
         "SetVolume(1,5)"},
        {"no library", "/nonexistent/libMivane.so", TVolumeRoute::Mixer, std::nullopt, false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TMivaneBase::SetLibraryPath(c.path);
        TVolumControl control(FakeCards({}));
        FakeLibrary fake(c.path);
        EXPECT_EQ(ChooseVolumeRoute(control), c.route);
        EXPECT_EQ(control.TryGetVolume(0), c.read);
        EXPECT_EQ(control.SetVolume(1, 5), c.set);
        EXPECT_EQ(control.SetMute(0, true), c.mute);
        EXPECT_FALSE(control.GetMute(0));
        EXPECT_EQ(fake.Log(), c.log);
    }
}

// A path that cannot be loaded, so every control in these tests takes the mixer route over the
// fake cards.
class VolumeMixer : public ::testing::Test {
protected:
    void SetUp() override { TMivaneBase::SetLibraryPath("/nonexistent/libMivane.so"); }
};

// Reads round to the nearest value: 16 of 0..31 gives 33825, and -32 of -64..0 gives 32768; a raw
// 40 above the maximum gives 65535. Writes use the same rounding: 32768 gives 15.5002, which
// rounds to 16, and 70000 is held to 31.
TEST_F(VolumeMixer, TheCardsRangeMapsOntoSixteenBitsBothWays) {
    struct Case {
        long min, max, raw;
        uint32_t wide;
    } reads[] = {{0, 31, 31, 65535},
                 {0, 31, 0, 0},
                 {0, 31, 16, 33825},
                 {-64, 0, -32, 32768},
                 {0, 31, 40, 65535}},
      writes[] = {
          {0, 31, 31, 65535}, {0, 31, 16, 32768}, {0, 31, 0, 0}, {-64, 0, -32, 32768}, {0, 31, 31, 70000}};
    FakeCard card;
    TVolumControl control(FakeCards({&card}));
    for (const Case &c : reads) {
        SCOPED_TRACE(testing::Message() << "read " << c.min << ".." << c.max << " raw " << c.raw);
        card("Master") = {c.min, c.max, c.raw};
        EXPECT_EQ(control.GetLineVolume(mlSpeakers), c.wide);
    }
    for (const Case &c : writes) {
        SCOPED_TRACE(testing::Message() << "write " << c.wide << " to " << c.min << ".." << c.max);
        // The value starts at 5, which no case expects, so a write that reaches the element always
        // shows.
        card("Master") = {c.min, c.max, 5};
        control.SetLineVolume(mlSpeakers, c.wide);
        EXPECT_EQ(card("Master").value, c.raw);
    }
}

// Each line reaches its element on the first card; lines the card lacks read 0 and change nothing.
TEST_F(VolumeMixer, EachLineReachesItsElement) {
    struct Case {
        const char *name;
        int32_t line;
        std::vector<std::pair<const char *, TMixerDevice::Direction>> present;
        int touched;  // index into present, -1: none
    } cases[] = {
        {"speakers: master", mlSpeakers, {{"Master", kPlay}, {"PCM", kPlay}}, 0},
        {"speakers: PCM without master", mlSpeakers, {{"PCM", kPlay}, {"Capture", kCapture}}, 0},
        {"microphone mixed into the output", mlMicrophone, {{"Mic", kCapture}, {"Mic", kPlay}}, 1},
        {"microphone recording only", mlMicrophone, {{"Mic", kCapture}, {"Capture", kCapture}}, 0},
        {"wave-out", mlWaveOut, {{"Master", kPlay}, {"PCM", kPlay}}, 1},
        {"synthesizer", mlSynthesizer, {{"Synth", kPlay}, {"PCM", kPlay}}, 0},
        {"no synthesizer", mlSynthesizer, {{"Master", kPlay}, {"PCM", kPlay}}, -1},
        {"no such line", 4, {{"Master", kPlay}, {"PCM", kPlay}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCard card;
        // Every present element starts at 20 of 0..100 with its switch on.
        for (const auto &[name, d] : c.present) card(name, d) = {0, 100, 20};
        TVolumControl control(FakeCards({&card}));
        // 20 of 0..100 is 20 * 65535 / 100 = 13107.
        EXPECT_EQ(control.GetLineVolume(c.line), c.touched < 0 ? 0u : 13107u);  // 20 of 100
        control.SetLineVolume(c.line, 65535);
        control.SetLineMute(c.line, true);
        for (size_t i = 0; i < c.present.size(); ++i) {
            const auto &e = card(c.present[i].first, c.present[i].second);
            // Only the touched element moves to 100 and is switched off; every other element stays
            // at 20 and on.
            EXPECT_EQ(e.value, static_cast<int>(i) == c.touched ? 100 : 20) << c.present[i].first;
            EXPECT_EQ(e.on, static_cast<int>(i) != c.touched) << c.present[i].first;
        }
    }
}

// Muting turns only the switch off; unmuting turns it back on, and the value of 10 stays as it
// was.
TEST_F(VolumeMixer, MuteIsTheSwitchTurnedOff) {
    FakeCard card;
    card("Master") = {0, 31, 10};
    TVolumControl control(FakeCards({&card}));
    EXPECT_FALSE(control.GetLineMute(mlSpeakers));
    control.SetLineMute(mlSpeakers, true);
    EXPECT_FALSE(card("Master").on);
    EXPECT_TRUE(control.GetLineMute(mlSpeakers));
    control.SetLineMute(mlSpeakers, false);
    EXPECT_TRUE(card("Master").on);
    EXPECT_EQ(card("Master").value, 10);

    // Without a switch, a line reads as unmuted even while on is false, and unmuting does not turn
    // the switch on.
    card("Master").has_switch = false;  // a control without a switch cannot be muted
    card("Master").on = false;
    EXPECT_FALSE(control.GetLineMute(mlSpeakers));
    control.SetLineMute(mlSpeakers, false);
    EXPECT_FALSE(card("Master").on);
}

TEST_F(VolumeMixer, RecordingIsOnTheSecondCardSoOneCardReadsZeroAndChangesNothing) {
    FakeCard first, second;
    // Both cards get a full Capture, so a read from either card would give 65535.
    for (FakeCard *card : {&first, &second}) card->operator()("Capture", kCapture) = {0, 31, 31};
    std::vector<int> opened;
    {
        TVolumControl one_card(FakeCards({&first}, &opened));
        EXPECT_EQ(one_card.GetRecordVolume(), 0u);
        one_card.SetRecordVolume(0);
        EXPECT_EQ(first("Capture", kCapture).value, 31);
        // Each of the two operations opens card index 1, which the fake lacks, so neither reaches
        // the first card.
        EXPECT_EQ(opened, (std::vector<int>{1, 1}));
    }
    TVolumControl two_cards(FakeCards({&first, &second}));
    EXPECT_EQ(two_cards.GetRecordVolume(), 65535u);
    two_cards.SetRecordVolume(0);
    EXPECT_EQ(second("Capture", kCapture).value, 0);
    EXPECT_EQ(first("Capture", kCapture).value, 31);
}

TEST_F(VolumeMixer, WithoutAnyCardEveryOperationReadsZero) {
    // The real control is checked only on a machine with no sound cards, where its results are
    // known.
    const bool no_cards = ::access("/proc/asound/cards", F_OK) != 0;
    TVolumControl fake(FakeCards({}));
    TVolumControl real;  // the machine's own cards: read only
    for (TVolumControl *control : {&fake, &real}) {
        if (control == &real && !no_cards) continue;
        EXPECT_EQ(control->GetRecordVolume(), 0u);
        EXPECT_EQ(control->TryGetLineVolume(mlSpeakers), std::nullopt);
        EXPECT_FALSE(control->GetLineMute(mlSpeakers));
        EXPECT_EQ(ChooseVolumeRoute(*control), TVolumeRoute::Mixer);
    }
    // Writes on a control with no cards have nothing to check; they must only return.
    fake.SetLineVolume(mlSpeakers, 100);
    fake.SetLineMute(mlSpeakers, true);
    fake.SetRecordVolume(100);
}

}  // namespace
}  // namespace zv
