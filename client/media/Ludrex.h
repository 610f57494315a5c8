// The client's binding of the capture library ("Ludrex.dll"): TLudrexBase loads it once per process;
// each TLudrex owns one capture instance and binds every export by name at creation. Without the
// library or an export, calls do nothing and yield 0.
//
// The callbacks may be changed at any time from the caller's thread; a call already running on the
// library's thread finishes with the old one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SharedLibrary.h"
#include "platform/ZvWindow.h"

struct LudrexInstance;

namespace zv {

class TLudrexBase : public TLibraryBase<TLudrexBase> {
public:
    static constexpr char kLibraryName[] = "Ludrex.dll";
};

class TLudrex {
public:
    // (data, length, start time in 100-ns units), on the library's worker thread
    using DataFn = std::function<void(const uint8_t *data, int32_t length, uint64_t start)>;
    using CodeFn = std::function<void(int32_t value)>;

    // Audio buffers and level values are asked for only when their callback is given here.
    explicit TLudrex(DataFn video = {}, CodeFn event = {}, DataFn audio = {}, CodeFn level = {});
    ~TLudrex();
    TLudrex(const TLudrex &) = delete;
    TLudrex &operator=(const TLudrex &) = delete;

    bool Created() const { return instance_ != nullptr; }
    void SetVideoCallback(DataFn fn);
    void SetEventCallback(CodeFn fn);

    int32_t GetCapDevCount(uint8_t kind);
    std::string GetCapDevName(uint8_t kind, int32_t index);
    bool SelectCapDev(int32_t video_index, int32_t audio_index);
    bool SetPreview(ZvWindow *parent, int32_t width, int32_t height);
    bool ShowPreview(bool show);
    void PreviewResize(int32_t width, int32_t height);
    bool GetVideoCapDevProperty(int32_t &width, int32_t &height, int32_t &fps);
    bool SetVideoCapDevProperty(int32_t width, int32_t height, int32_t fps);
    bool GetAudioCapDevProperty(int16_t &channels, int32_t &samples_per_sec, int16_t &bits);
    bool SetAudioCapDevProperty(int16_t channels, int32_t samples_per_sec, int16_t bits);
    bool ShowDevPropertyPage(uint8_t kind, int32_t index, ZvWindow *owner);
    int32_t GetCurAudCapDevVolume();
    void SetCurAudCapDevVolume(int32_t volume);
    bool Run();
    void Stop();
    bool Reset();
    // 0 also when the export is missing.
    uint8_t AVGetLastError();

private:
    struct Callbacks;
    LibraryLoader *lib_ = nullptr;
    LudrexInstance *instance_ = nullptr;
    std::shared_ptr<Callbacks> callbacks_;
};

}  // namespace zv
