// The options window's sound settings: the playback ("设置声音") or recording ("设置语音") volume of this
// computer through the program's own volume control, so they work without any desktop mixer program.
#pragma once

#include <QDialog>

#include "client/media/VolumControl.h"

class QCheckBox;
class QLabel;
class QSlider;

namespace zv {

class TfrmVolume : public QDialog {
public:
    enum Kind { Playback, Recording };
    TfrmVolume(TVolumControl &volume, Kind kind, QWidget *parent = nullptr);

    // Reads the volume (and the playback mute) again.
    void Load();

    QSlider *tbVolume;
    QCheckBox *cbMute;  // playback only
    QLabel *lblValue;

private:
    void Apply(int position);
    void ApplyMute(bool muted);

    TVolumControl &volume_;
    const Kind kind_;
    const TVolumeRoute route_;
};

}  // namespace zv
