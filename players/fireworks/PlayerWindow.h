// The player's window: 255 x 255, frameless, always on top, no taskbar entry, see-through where the
// frames are, at the screen's origin; closes itself when the fade ends.
#pragma once

#include <QImage>
#include <QWidget>

#include "players/fireworks/FadeSchedule.h"
#include "players/fireworks/Frames.h"

namespace zv::fireworks {

class PlayerWindow : public QWidget {
public:
    PlayerWindow(TimerService &timers, const PlayerArgs &args, Chosen chosen);

    // Shows the window and starts drawing and fading.
    void Start();

    // Runs once the fade has closed the window.
    std::function<void()> on_closed;

    const FadeSchedule &schedule() const { return schedule_; }
    const QImage &frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FrameSequence frames_;
    FadeSchedule schedule_;
    QImage frame_;
    int frame_alpha_ = 255;
};

}  // namespace zv::fireworks
