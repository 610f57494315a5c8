// The client's binding of the render library ("Pavimo.dll"): TAVShowBase loads it once per process;
// each TAVShowVideo owns one video handle and looks every export up by name at each call. Without
// the library or an export, calls do nothing and yield 0.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SharedLibrary.h"
#include "platform/ZvWindow.h"

struct PavimoVideo;

namespace zv {

class TAVShowBase : public TLibraryBase<TAVShowBase> {
public:
    static constexpr char kLibraryName[] = "Pavimo.dll";
};

class TAVShowVideo {
public:
    TAVShowVideo();
    ~TAVShowVideo();
    TAVShowVideo(const TAVShowVideo &) = delete;
    TAVShowVideo &operator=(const TAVShowVideo &) = delete;

    bool Created() const { return handle_ != nullptr; }
    bool InitVideo(int32_t width, int32_t height);
    bool SetWindow(ZvWindow *window, int32_t x, int32_t y, int32_t width, int32_t height);
    void VRenderResize(int32_t width, int32_t height);
    void VShowWindow();
    void VHideWindow();
    bool VideoStart();
    // frame: 24-bit RGB, bottom-up, of the size given to InitVideo; only copied here.
    void ShowVideo(const uint8_t *frame);
    void VideoSnap(const std::string &path);

private:
    LibraryLoader *lib_ = nullptr;
    PavimoVideo *handle_ = nullptr;
};

}  // namespace zv
