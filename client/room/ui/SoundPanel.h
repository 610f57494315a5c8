// The room's sound controls: recording and playback volume, playback mute, the microphone mute that
// the room hands to its publishing window, and the audio settings menu.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/media/VolumControl.h"

class QAction;
class QMenu;
class QPushButton;
class QSlider;

namespace zv {

class TSoundPanel : public QWidget {
public:
    // Owns its own TVolumControl.
    explicit TSoundPanel(QWidget *parent = nullptr);
    // volume: the room's volume control (tests pass one with a fake mixer).
    TSoundPanel(std::unique_ptr<TVolumControl> volume, QWidget *parent);
    ~TSoundPanel() override;

    // Both mute buttons back to off, without applying anything; the room calls it when it fills its mic
    // slot windows.
    void ResetMutes();

    TVolumeRoute Route() const { return route_; }
    TVolumControl &Volume() { return *volume_; }

    // Set by the room: the microphone mute button's new state (the publishing window's MicMuted).
    std::function<void(bool muted)> OnMicMute;
    // Set by the room: the "高级调节" item (the room asks the hall for the options window).
    std::function<void()> OnAdvanced;
    // Starts the audio set-up tool; tests record it instead.
    std::function<bool(const std::string &path, const std::vector<std::string> &args)> StartTool;

    QSlider *tbWaveIn;            // recording volume
    QSlider *tbWaveOut;           // playback volume
    QPushButton *pbMuteAudioOut;  // checked: playback muted
    QPushButton *pbMuteAudioIn;   // checked: microphone muted
    // The audio settings menu; the room pops it up from its own button.
    QMenu *pmAVSet;
    QAction *miAudioSetup;  // "音频调节"
    QAction *miAdvanced;    // "高级调节"

private:
    void LoadVolumes();
    void ApplyWaveIn(int position);
    void ApplyWaveOut(int position);
    void ApplyOutMute(bool muted);
    void StartAudioSetup();

    std::unique_ptr<TVolumControl> volume_;
    TVolumeRoute route_;
};

}  // namespace zv
