// The stand-in camera's colour bars, sampled across the upper part of a picture: yellow, red and blue
// where they belong, so a flipped, empty or foreign picture does not pass.
#pragma once

#include <QColor>
#include <QImage>

namespace zv::test {

inline bool ShowsColourBars(const QImage &picture) {
    if (picture.isNull()) return false;
    const int y = picture.height() / 4;
    auto at = [&](int bar) { return picture.pixelColor(picture.width() * (2 * bar + 1) / 14, y); };
    const QColor yellow = at(1), red = at(5), blue = at(6);
    return yellow.red() > 140 && yellow.green() > 140 && yellow.blue() < 110 && red.red() > 140 &&
           red.green() < 110 && red.blue() < 110 && blue.blue() > 140 && blue.red() < 110;
}

}  // namespace zv::test
