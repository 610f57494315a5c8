// A window on an X display with a known moving picture: red left half, blue right half, a white
// square of kMovingSquare pixels crossing the middle a step every 100 ms. Kept apart from Qt's
// headers, which Xlib's macros break.
#pragma once

#include <memory>
#include <string>

namespace zv::test {

inline constexpr int kMovingWidth = 640, kMovingHeight = 480, kMovingSquare = 96;

class MovingWindow {
public:
    MovingWindow(const std::string &display, const std::string &title);
    ~MovingWindow();
    bool ok() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zv::test
