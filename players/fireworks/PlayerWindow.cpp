/*
 * A frameless, always-on-top tool window at the screen's origin that shows the pictures
 * FrameSequence draws, with FadeSchedule deciding when to draw and when to close.
 */
#include "players/fireworks/PlayerWindow.h"

#include <QPainter>

namespace zv::fireworks {

PlayerWindow::PlayerWindow(TimerService &timers, const PlayerArgs &args, Chosen chosen)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      frames_(std::move(chosen), QString::fromStdString(args.line1), QString::fromStdString(args.line2)),
      schedule_(timers, args.display_time_ms,
                {[this] {
                     frame_ = frames_.DrawNext();
                     // like a layered window, the alpha takes effect with the next frame
                     frame_alpha_ = schedule_.alpha();
                     update();
                 },
                 [this] {
                     close();
                     // The owner hears of the end only if on_closed is set.
                     if (on_closed) on_closed();
                 }}) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kSide, kSide);
    move(0, 0);
}

void PlayerWindow::Start() {
    show();
    schedule_.Start();
}

void PlayerWindow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Source mode first clears the translucent backing, then the frame is drawn over it at alpha /
    // 255 opacity: alpha 128 shows it at about half.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(frame_alpha_ / 255.0);
    p.drawImage(0, 0, frame_);
}

}  // namespace zv::fireworks
