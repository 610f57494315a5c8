/*
 * Suppresses sanitizer reports from GLib and GStreamer, and points the device library at synthetic
 * devices before main runs. It also implements the scoped ZV_SYNTHETIC_DEVICES override, a
 * thread-name scan over /proc/self/task, and the RecordingWindow whose present callback keeps
 * recent pictures under its mutex. The thread scan backs ThreadRunning and ThreadGone. Tests read
 * the window's pictures from their own thread through Count and Last.
 */
#include "tests/devices/AvTestSupport.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

// GStreamer and GLib synchronise their own threads with futexes that the thread sanitizer does not
// see, and keep their registries for the life of the process.
extern "C" const char *__tsan_default_suppressions() {
    // The thread sanitizer calls this at start-up and keeps the returned text. A string literal
    // has static storage, so it stays valid for the whole process. Each called_from_lib line
    // covers one library or plugin. The race, mutex and deadlock patterns catch any frame inside
    // those libraries.
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgstreamer-1.0.so\n"
           "called_from_lib:libgstbase-1.0.so\n"
           "called_from_lib:libgstapp-1.0.so\n"
           "called_from_lib:libgstvideo-1.0.so\n"
           "called_from_lib:libgstaudio-1.0.so\n"
           "called_from_lib:liborc-0.4.so\n"
           "called_from_lib:libgstcoreelements.so\n"
           "called_from_lib:libgstvideotestsrc.so\n"
           "called_from_lib:libgstaudiotestsrc.so\n"
           "called_from_lib:libgstvideoconvertscale.so\n"
           "called_from_lib:libgstvideorate.so\n"
           "called_from_lib:libgstaudioconvert.so\n"
           "called_from_lib:libgstaudioresample.so\n"
           "called_from_lib:libgstautodetect.so\n"
           "race:*libglib-2.0.so*\nrace:*libgobject-2.0.so*\nrace:*libgst*\n"
           "mutex:*libglib-2.0.so*\nmutex:*libgst*\n"
           "deadlock:*libgst*\ndeadlock:*libglib-2.0.so*\n";
}

// The leak checker reads this at exit. Allocations reached through these libraries, the GStreamer
// plugin directory, ALSA or gst_init_check are not reported.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\nleak:libgstbase-1.0.so\n"
           "leak:libgstvideo-1.0.so\nleak:libgstaudio-1.0.so\nleak:libgstapp-1.0.so\n"
           "leak:/usr/lib/x86_64-linux-gnu/gstreamer-1.0/\nleak:libasound.so\nleak:gst_init_check\n";
}

namespace {
// Before main, before any thread: the tests see only the synthetic camera and microphone.
const bool kSynthetic = [] {
    // Runs while this file's statics are initialised, so every test in the process starts from the
    // synthetic camera and microphone, with "only" hiding real hardware. The third argument 1
    // overwrites any value the environment already had.
    setenv("ZV_SYNTHETIC_DEVICES", "camera,microphone,only", 1);
    setenv("GST_REGISTRY_FORK", "no", 1);  // no helper process scanning plugins
    return true;
}();
}  // namespace

namespace zv::testing {

// An unset variable is saved as "", so when the scope ends the variable is left set to an empty
// value rather than removed.
SyntheticDevices::SyntheticDevices(const char *value) {
    const char *old = std::getenv("ZV_SYNTHETIC_DEVICES");
    previous_ = old ? old : "";
    setenv("ZV_SYNTHETIC_DEVICES", value, 1);
}

// Puts back the value saved by the constructor. Scopes must end in reverse order of creation, or
// an outer value is lost.
SyntheticDevices::~SyntheticDevices() { setenv("ZV_SYNTHETIC_DEVICES", previous_.c_str(), 1); }

// Each entry in /proc/self/task is one live thread, and its comm file holds that thread's name.
// Linux keeps at most 15 characters of the name, so a longer prefix never matches.
bool ThreadRunning(const std::string &prefix) {
    DIR *dir = opendir("/proc/self/task");
    // Without /proc no thread is reported, so ThreadGone succeeds at once.
    if (!dir) return false;
    bool found = false;
    while (dirent *e = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        // rfind with start position 0 only matches at the beginning, which makes this a
        // starts-with test.
        if (name.rfind(prefix, 0) == 0) found = true;
    }
    closedir(dir);
    return found;
}

// The callback receives only the ZvWindow pointer. Holder puts that ZvWindow first and stores
// owner next to it, so the callback can reach this object. The RecordingWindow must therefore stay
// at one address while it is in use. send and post are left null.
RecordingWindow::RecordingWindow() {
    window.owner = this;
    window.zv.send = nullptr;
    window.zv.post = nullptr;
    window.zv.present = [](ZvWindow *self, const uint8_t *rgb, int32_t width, int32_t height, int32_t x,
                           int32_t y, int32_t w, int32_t h) {
        // Valid only because zv is Holder's first member, so the ZvWindow pointer is also the
        // Holder's address.
        auto *owner = reinterpret_cast<Holder *>(self)->owner;
        std::lock_guard lock(owner->mutex);
        // Copies width × height × 3 bytes, so rgb must hold a whole packed RGB picture of that
        // size. x, y, w and h are stored exactly as received.
        owner->pictures.push_back(
            {std::vector<uint8_t>(rgb, rgb + size_t(width) * height * 3), width, height, x, y, w, h});
        // Keeps only the newest 4 pictures, while count goes on counting every call.
        if (owner->pictures.size() > 4) owner->pictures.erase(owner->pictures.begin());
        ++owner->count;
    };
}

size_t RecordingWindow::Count() {
    std::lock_guard lock(mutex);
    return count;
}

// Returns a copy taken under the lock. If nothing has been presented yet, it returns a default
// Picture with empty rgb.
RecordingWindow::Picture RecordingWindow::Last() {
    std::lock_guard lock(mutex);
    return pictures.empty() ? Picture{} : pictures.back();
}

}  // namespace zv::testing
