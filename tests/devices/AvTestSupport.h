// Shared by the capture, render and device library tests: synthetic devices only (set before
// main, so the machine's own hardware never changes what the tests see), bounded waits, a window
// that records what is drawn into it, and a look at the process's threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ZvWindow.h"

namespace zv::testing {

// Polls until pred holds or timeout_ms passed; returns pred's last value. The bound is for a failing
// test only, so it allows for a busy machine with sanitizers.
inline bool WaitFor(const std::function<bool()> &pred, int timeout_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sets ZV_SYNTHETIC_DEVICES for the scope (call before creating instances, on the test thread).
class SyntheticDevices {
public:
    explicit SyntheticDevices(const char *value);
    ~SyntheticDevices();

private:
    std::string previous_;
};

// True while a thread of the process has a name that starts with prefix.
bool ThreadRunning(const std::string &prefix);
// True once no such thread is left: a joined thread may stay listed for a moment after the join.
inline bool ThreadGone(const std::string &prefix) {
    return WaitFor([&] { return !ThreadRunning(prefix); }, 5000);
}

// A host window whose present records each picture.
struct RecordingWindow {
    struct Picture {
        std::vector<uint8_t> rgb;
        int32_t width, height, x, y, w, h;
    };
    RecordingWindow();
    ZvWindow *handle() { return &window.zv; }
    size_t Count();
    Picture Last();

    struct Holder {
        ZvWindow zv;
        RecordingWindow *owner;
    } window;
    std::mutex mutex;
    std::vector<Picture> pictures;  // only the last few are kept whole
    size_t count = 0;
};

}  // namespace zv::testing
