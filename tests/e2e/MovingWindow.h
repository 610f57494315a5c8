// A window on an X display with a known moving picture: red left half, blue right half, a white
// square of a fifth of the height crossing the middle a step every 100 ms. Xlib stays in the source
// file: its macros break Qt's headers.
#pragma once

#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>

namespace zv::test {

class MovingWindow {
public:
    MovingWindow(const std::string &display, const std::string &title, int x = 0, int y = 0, int width = 640,
                 int height = 480);
    ~MovingWindow();
    bool ok() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Where the square's centre is on the middle row of a picture of the window (scaled, coded and
// decoded), -1 when the picture does not show the window.
inline int MovingSquareAt(const QImage &picture) {
    if (picture.isNull() || picture.width() < 16 || picture.height() < 16) return -1;
    const QImage p = picture.convertToFormat(QImage::Format_RGB32);
    const auto near = [](QRgb c, int r, int g, int b) {
        return std::abs(qRed(c) - r) < 60 && std::abs(qGreen(c) - g) < 60 && std::abs(qBlue(c) - b) < 60;
    };
    const int w = p.width(), h = p.height();
    if (!near(p.pixel(w / 8, h / 8), 255, 0, 0) || !near(p.pixel(w * 7 / 8, h / 8), 0, 0, 255)) return -1;
    int sum = 0, count = 0;
    for (int x = 0; x < w; ++x)
        if (near(p.pixel(x, h / 2), 255, 255, 255)) sum += x, ++count;
    return count ? sum / count : -1;
}

}  // namespace zv::test
