// Drawing the player's frames: fireworks, extended resource and the two text lines, into a 255 x 255
// picture with per-pixel alpha.
#pragma once

#include <QImage>
#include <QString>

#include "players/fireworks/Description.h"

namespace zv::fireworks {

inline constexpr int kSide = 255;

class FrameSequence {
public:
    FrameSequence(Chosen chosen, QString line1, QString line2);

    // Draws the current frames, then moves each resource on by one frame.
    QImage DrawNext();

private:
    QImage Draw() const;

    Chosen chosen_;
    QString line1_, line2_;
    int fireworks_index_ = 0;
    int extended_index_ = 0;
};

}  // namespace zv::fireworks
