/*
 * Keeps process-wide state for the device library behind one mutex: the loaded library, a use
 * count, whether the application window was handed over, and the six class descriptors. Load and
 * Unload adjust the count. The last Unload clears the descriptors and withdraws the window. The
 * New functions make objects from the descriptors under the same lock, so Unload cannot clear them
 * while an object is being made.
 */
#include "client/media/AVDevices.h"

#include <mutex>

namespace zv {
namespace {

constexpr uint8_t kClassCount = 6;

struct Binding {
    std::mutex mutex;
    LibraryLoader *lib = nullptr;
    int uses = 0;
    bool window_given = false;
    const TAVModClass *classes[kClassCount] = {};
};

Binding &State() {
    // A function-local static, so it is built on first use.
    static Binding state;
    return state;
}

void InitHandle(LibraryLoader &lib, ZvWindow *window) {
    try {
        // A missing export or a throw from the library is ignored, so the window hand-over is best
        // effort.
        Export<decltype(::_InitHandle)>(lib, "_InitHandle")(window);
    } catch (...) {
    }
}

// Under the lock: the library stays loaded while the object is made.
template <class T, class CreateFn>
std::unique_ptr<T> New(uint8_t index, CreateFn create) {
    Binding &s = State();
    std::lock_guard lock(s.mutex);
    const TAVModClass *cls = s.classes[index];
    // Indices used below: 0 audio driver list, 1 audio capture, 2 audio player, 3 audio converter,
    // 4 video driver list, 5 video capture.
    if (!cls || !cls->NewInstance) return nullptr;
    try {
        std::unique_ptr<T> object(static_cast<T *>(cls->NewInstance()));
        // If create throws, the unique_ptr deletes the half-made object and null is returned.
        if (object) create(*object);
        return object;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

bool TAVDevices::Load(ZvWindow *app_window) {
    Binding &s = State();
    std::lock_guard lock(s.mutex);
    LibraryLoader *lib = TAVDevicesBase::AddRef();
    if (!lib) return false;
    // Counted only after a successful AddRef, which keeps Unload's Release balanced.
    ++s.uses;
    if (!s.lib) {
        s.lib = lib;
        try {
            // A missing export or a throw leaves the remaining descriptors null, so those classes
            // make nothing.
            Export<decltype(::_GetModClass)> get(*lib, "_GetModClass");
            for (uint8_t i = 0; i < kClassCount; ++i) s.classes[i] = get(i);
        } catch (...) {
        }
    }
    if (app_window && !s.window_given) {
        InitHandle(*lib, app_window);
        s.window_given = true;
    }
    return true;
}

void TAVDevices::Unload() {
    Binding &s = State();
    std::lock_guard lock(s.mutex);
    // An Unload without a matching successful Load does nothing and releases no reference.
    if (s.uses == 0) return;
    if (--s.uses == 0) {
        // the library may stay mapped: it must not keep a window that is about to go
        if (s.window_given) InitHandle(*s.lib, nullptr);
        s.window_given = false;
        s.lib = nullptr;
        for (auto &cls : s.classes) cls = nullptr;
    }
    TAVDevicesBase::Release();
}

bool TAVDevices::Loaded() {
    Binding &s = State();
    std::lock_guard lock(s.mutex);
    return s.lib != nullptr;
}

std::unique_ptr<TAudioCap> TAVDevices::NewAudioCap() {
    return New<TAudioCap>(1, [](TAudioCap &o) { o.Create(); });
}

std::unique_ptr<TAudioPlayer> TAVDevices::NewAudioPlayer() {
    return New<TAudioPlayer>(2, [](TAudioPlayer &o) { o.Create(); });
}

std::unique_ptr<TAudioConverting> TAVDevices::NewAudioConverter(const std::string &driver_path) {
    return New<TAudioConverting>(3, [&](TAudioConverting &o) { o.Create(driver_path.c_str()); });
}

std::unique_ptr<TAudioDrvList> TAVDevices::NewAudioDrvList() {
    return New<TAudioDrvList>(0, [](TAudioDrvList &o) { o.Create(); });
}

std::unique_ptr<TVideoDrvList> TAVDevices::NewVideoDrvList() {
    return New<TVideoDrvList>(4, [](TVideoDrvList &o) { o.Create(); });
}

std::unique_ptr<TVideoCap> TAVDevices::NewVideoCap(ZvWindow *owner) {
    return New<TVideoCap>(5, [owner](TVideoCap &o) { o.Create(owner); });
}

}  // namespace zv
