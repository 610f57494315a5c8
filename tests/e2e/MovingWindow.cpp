/*
 * Opens its own X connection, creates and maps a window, and repaints it every 100 ms from a
 * thread until destruction. The connection, window, stop flag and thread live in State behind a
 * pointer, and the destructor must stop and join the thread before closing the display the thread
 * draws through.
 */
#include "tests/e2e/MovingWindow.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zv::test {

struct MovingWindow::State {
    Display *display = nullptr;
    ::Window window = 0;
    std::atomic<bool> running{true};
    std::thread thread;
};

MovingWindow::MovingWindow(const std::string &display, const std::string &title, int x, int y, int width,
                           int height)
    : state_(new State) {
    State &s = *state_;
    s.display = XOpenDisplay(display.c_str());
    // Without a display, no window or thread is made, and ok() reports false.
    if (!s.display) return;
    s.window = XCreateSimpleWindow(s.display, DefaultRootWindow(s.display), x, y, unsigned(width),
                                   unsigned(height), 0, 0, 0);
    XStoreName(s.display, s.window, title.c_str());
    XMapWindow(s.display, s.window);
    XSync(s.display, False);
    // Captures s by reference. State is owned on the heap by state_, and the destructor joins this
    // thread before state_ is freed.
    s.thread = std::thread([&s, width, height] {
        const int square = height / 5;
        GC gc = XCreateGC(s.display, s.window, 0, nullptr);
        for (int step = 0; s.running; ++step) {
            // kept on top: what covers a window is what a grab of it shows
            XRaiseWindow(s.display, s.window);
            XSetForeground(s.display, gc, 0xFF0000);
            XFillRectangle(s.display, s.window, gc, 0, 0, unsigned(width / 2), unsigned(height));
            XSetForeground(s.display, gc, 0x0000FF);
            XFillRectangle(s.display, s.window, gc, width / 2, 0, unsigned(width - width / 2),
                           unsigned(height));
            XSetForeground(s.display, gc, 0xFFFFFF);
            // With the default 640x480, square is 96 and the range is 544. So x goes 0, 25, 51,
            // and so on, and step 22 gives 563 % 544 = 19, wrapping about every 2.2 s.
            XFillRectangle(s.display, s.window, gc, (step * width / 25) % (width - square),
                           (height - square) / 2, unsigned(square), unsigned(square));
            XSync(s.display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        XFreeGC(s.display, gc);
    });
}

MovingWindow::~MovingWindow() {
    // The loop checks the flag once per step, so the join can wait up to one 100 ms sleep.
    state_->running = false;
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->display) XCloseDisplay(state_->display);
}

bool MovingWindow::ok() const { return state_->display != nullptr; }

}  // namespace zv::test
