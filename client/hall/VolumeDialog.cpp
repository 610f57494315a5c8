/*
 * Shows one volume slider, plus a mute box for playback only, over a TVolumControl. The route
 * chosen at construction decides whether the device library's numbered lines or the mixer's
 * speaker and recording calls are used. Load reads the current state into the widgets with their
 * signals blocked. Afterwards each user change goes straight to the control through Apply or
 * ApplyMute.
 */
#include "client/hall/VolumeDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace zv {

namespace {

// The library's lines
constexpr int32_t kLibraryPlayback = 0, kLibraryRecording = 1;

}  // namespace

TfrmVolume::TfrmVolume(TVolumControl &volume, Kind kind, QWidget *parent)
    : QDialog(parent), volume_(volume), kind_(kind), route_(ChooseVolumeRoute(volume)) {
    const bool playback = kind == Playback;
    setObjectName(playback ? "frmSoundSet" : "frmVoiceSet");
    setWindowTitle(playback ? "设置声音" : "设置语音");
    auto *layout = new QVBoxLayout(this);
    auto *caption = new QLabel(playback ? "播放音量" : "录音音量", this);
    layout->addWidget(caption);
    auto *row = new QHBoxLayout;
    tbVolume = new QSlider(Qt::Horizontal, this);
    tbVolume->setObjectName("tbVolume");
    tbVolume->setAccessibleName(playback ? "播放音量" : "录音音量");
    // The library route works in 0..100. The mixer route uses the mixer's own maximum, and the
    // percentage label rescales to it.
    tbVolume->setRange(0, route_ == TVolumeRoute::Library ? 100 : int(kMixerMaxVolume));
    tbVolume->setMinimumWidth(220);
    lblValue = new QLabel(this);
    lblValue->setObjectName("lblValue");
    lblValue->setMinimumWidth(40);
    row->addWidget(tbVolume, 1);
    row->addWidget(lblValue);
    layout->addLayout(row);
    cbMute = new QCheckBox("静音", this);
    cbMute->setObjectName("cbMute");
    cbMute->setVisible(playback);
    layout->addWidget(cbMute);
    auto *close = new QPushButton("关闭", this);
    close->setObjectName("btnClose");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Connected before Load, which relies on blocking these signals so that showing the current
    // values writes nothing back.
    connect(tbVolume, &QSlider::valueChanged, this, [this](int v) { Apply(v); });
    connect(cbMute, &QCheckBox::toggled, this, [this](bool on) { ApplyMute(on); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    Load();
}

void TfrmVolume::Load() {
    int value = 0;
    bool muted = false;
    if (route_ == TVolumeRoute::Library) {
        value = volume_.GetVolume(kind_ == Playback ? kLibraryPlayback : kLibraryRecording);
        // Recording never reads a mute state, so its checkbox, which is hidden, stays unchecked.
        if (kind_ == Playback) muted = volume_.GetMute(kLibraryPlayback);
    } else if (kind_ == Playback) {
        value = int(volume_.GetLineVolume(mlSpeakers));
        muted = volume_.GetLineMute(mlSpeakers);
    } else {
        value = int(volume_.GetRecordVolume());
    }
    // Without the blockers, setValue and setChecked would fire Apply and ApplyMute and write the
    // values just read back to the device.
    const QSignalBlocker a(tbVolume), b(cbMute);
    tbVolume->setValue(value);
    cbMute->setChecked(muted);
    // Percentage of the slider's maximum, with the divisor at least 1. Example: position 37 of 100
    // shows "37%".
    lblValue->setText(QString::number(tbVolume->value() * 100 / std::max(1, tbVolume->maximum())) + "%");
}

void TfrmVolume::Apply(int position) {
    lblValue->setText(QString::number(position * 100 / std::max(1, tbVolume->maximum())) + "%");
    if (route_ == TVolumeRoute::Library)
        volume_.SetVolume(kind_ == Playback ? kLibraryPlayback : kLibraryRecording, position);
    else if (kind_ == Playback)
        volume_.SetLineVolume(mlSpeakers, uint32_t(position));
    else
        volume_.SetRecordVolume(uint32_t(position));
}

// Mute applies only to playback: the library's playback line or the mixer's speakers.
void TfrmVolume::ApplyMute(bool muted) {
    if (route_ == TVolumeRoute::Library)
        volume_.SetMute(kLibraryPlayback, muted);
    else
        volume_.SetLineMute(mlSpeakers, muted);
}

}  // namespace zv
