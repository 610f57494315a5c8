/*
 * These are the sound panel's controls and their link to a TVolumControl. The constructor chooses
 * a volume route once. It builds the buttons, sliders and menu, and reads the system volumes into
 * the sliders, rescaling them to the route's range. Only then does it connect the signals, so
 * later slider moves and mute clicks write back through the same route. Every handler runs inside
 * Guarded, so an exception from the mixer or a callback stops in the handler. The microphone mute
 * and the advanced item only call the room's callbacks.
 */
#include "client/room/ui/SoundPanel.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace zv {

namespace {

// A slider keeps this 0..100 design range, starting at 50, until a successful read rescales it.
constexpr int kDesignMax = 100;
constexpr int kDesignPosition = 50;
constexpr int kLibraryMax = kMivaneMaxVolume;
constexpr int kMixerMax = static_cast<int>(kMixerMaxVolume);

QSlider *VolumeSlider(QWidget *parent, const char *name, const QString &accessible) {
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    s->setAccessibleName(accessible);
    s->setToolTip(accessible);
    s->setRange(0, kDesignMax);
    s->setValue(kDesignPosition);
    return s;
}

void SetScale(QSlider *s, int max, int position) {
    // The range is set before the value so the value is not clamped to the old range. Steps are 1%
    // and 10% of max, at least 1. For example, max 65535 gives steps of 655 and 6553.
    s->setRange(0, max);
    s->setSingleStep(std::max(1, max / 100));
    s->setPageStep(std::max(1, max / 10));
    s->setValue(position);
}

QPushButton *MuteButton(QWidget *parent, const char *name, const QString &text, const QString &accessible) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(accessible);
    b->setToolTip(accessible);
    b->setCheckable(true);
    return b;
}

// A slider that kept its design range because its first read failed still sends values of the route's
// own scale, so a mixer that comes back is not set to almost nothing.
int ToRouteScale(const QSlider *s, int position, int route_max) {
    if (s->maximum() == route_max || s->maximum() <= 0) return position;
    // The result is rounded to the nearest value, and int64 keeps position*route_max from
    // overflowing. For example, position 50 on the design maximum of 100 with route_max 65535
    // gives (3276750+50)/100 = 32768. The maximum()<=0 check avoids dividing by zero.
    return static_cast<int>((int64_t{position} * route_max + s->maximum() / 2) / s->maximum());
}

template <class F>
void Guarded(F f) {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

TSoundPanel::TSoundPanel(QWidget *parent) : TSoundPanel(std::make_unique<TVolumControl>(), parent) {}

TSoundPanel::TSoundPanel(std::unique_ptr<TVolumControl> volume, QWidget *parent)
    : QWidget(parent), volume_(std::move(volume)), route_(ChooseVolumeRoute(*volume_)) {
    setObjectName("pnlSound");
    StartTool = [](const std::string &path, const std::vector<std::string> &args) {
        return StartProgram(path, args);
    };

    pbMuteAudioIn = MuteButton(this, "pbMuteAudioIn", "静音", "麦克风静音");
    tbWaveIn = VolumeSlider(this, "tbWaveIn", "麦克风音量");
    pbMuteAudioOut = MuteButton(this, "pbMuteAudioOut", "静音", "扬声器静音");
    tbWaveOut = VolumeSlider(this, "tbWaveOut", "扬声器音量");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : {static_cast<QWidget *>(pbMuteAudioIn), static_cast<QWidget *>(tbWaveIn),
                       static_cast<QWidget *>(pbMuteAudioOut), static_cast<QWidget *>(tbWaveOut)})
        row->addWidget(w);

    pmAVSet = new QMenu(this);
    pmAVSet->setObjectName("pmAVSet");
    pmAVSet->setAccessibleName("音频设置");
    miAudioSetup = pmAVSet->addAction("音频调节");
    miAudioSetup->setObjectName("miAudioSetup");
    miAdvanced = pmAVSet->addAction("高级调节");
    miAdvanced->setObjectName("miAdvanced");

    // The playback mute shown comes from the card's mixer whichever route applies it, as it always has.
    if (volume_->GetLineMute(mlSpeakers)) pbMuteAudioOut->setChecked(true);
    LoadVolumes();

    // connected after loading, so showing the system's values does not write them back
    connect(tbWaveIn, &QSlider::valueChanged, this, [this](int v) { Guarded([&] { ApplyWaveIn(v); }); });
    connect(tbWaveOut, &QSlider::valueChanged, this, [this](int v) { Guarded([&] { ApplyWaveOut(v); }); });
    connect(pbMuteAudioOut, &QPushButton::clicked, this,
            [this](bool muted) { Guarded([&] { ApplyOutMute(muted); }); });
    connect(pbMuteAudioIn, &QPushButton::clicked, this, [this](bool muted) {
        Guarded([&] {
            if (OnMicMute) OnMicMute(muted);
        });
    });
    connect(miAudioSetup, &QAction::triggered, this, [this] { Guarded([&] { StartAudioSetup(); }); });
    connect(miAdvanced, &QAction::triggered, this, [this] {
        Guarded([&] {
            if (OnAdvanced) OnAdvanced();
        });
    });
}

TSoundPanel::~TSoundPanel() = default;

void TSoundPanel::ResetMutes() {
    // setChecked does not emit clicked, so the mixer and OnMicMute are not touched.
    pbMuteAudioOut->setChecked(false);
    pbMuteAudioIn->setChecked(false);
}

// A failed read leaves the slider as designed.
void TSoundPanel::LoadVolumes() {
    // The library route reads the recording and playback channels on its own scale. Otherwise the
    // record volume and the speakers line are read on the mixer scale.
    if (route_ == TVolumeRoute::Library) {
        if (auto v = volume_->TryGetVolume(kMivaneRecording)) SetScale(tbWaveIn, kLibraryMax, *v);
        if (auto v = volume_->TryGetVolume(kMivanePlayback)) SetScale(tbWaveOut, kLibraryMax, *v);
    } else {
        if (auto v = volume_->TryGetRecordVolume()) SetScale(tbWaveIn, kMixerMax, static_cast<int>(*v));
        if (auto v = volume_->TryGetLineVolume(mlSpeakers))
            SetScale(tbWaveOut, kMixerMax, static_cast<int>(*v));
    }
}

void TSoundPanel::ApplyWaveIn(int position) {
    if (route_ == TVolumeRoute::Library)
        volume_->SetVolume(kMivaneRecording, ToRouteScale(tbWaveIn, position, kLibraryMax));
    else
        volume_->SetRecordVolume(static_cast<uint32_t>(ToRouteScale(tbWaveIn, position, kMixerMax)));
}

void TSoundPanel::ApplyWaveOut(int position) {
    if (route_ == TVolumeRoute::Library)
        volume_->SetVolume(kMivanePlayback, ToRouteScale(tbWaveOut, position, kLibraryMax));
    else
        volume_->SetLineVolume(mlSpeakers,
                               static_cast<uint32_t>(ToRouteScale(tbWaveOut, position, kMixerMax)));
}

// The mute goes through the same route as the volume, although the button's initial state was read
// from the mixer.
void TSoundPanel::ApplyOutMute(bool muted) {
    if (route_ == TVolumeRoute::Library)
        volume_->SetMute(kMivanePlayback, muted);
    else
        volume_->SetLineMute(mlSpeakers, muted);
}

// Only the tool's own file in the program directory is started, and only when it is there.
void TSoundPanel::StartAudioSetup() {
    const std::string path = ProgramPath("Tolvi.exe");
    // The error_code overload makes a failed check return false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || !StartTool) return;
    StartTool(path, {"7"});
}

}  // namespace zv
