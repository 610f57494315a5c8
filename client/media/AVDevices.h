// The client's binding of the device library ("Vorlane.dll"): loaded once per process with a use
// count, told the application window on the first load, and its six class descriptors kept. Objects
// of the classes come out with Create already called and are freed with delete (see
// devices/uAVInterface.h); free them before the last Unload. Without the library, or without one
// of its classes, nothing is made.
#pragma once

#include <memory>
#include <string>

#include "devices/uAVInterface.h"
#include "platform/SharedLibrary.h"

namespace zv {

class TAVDevicesBase : public TLibraryBase<TAVDevicesBase> {
public:
    static constexpr char kLibraryName[] = "Vorlane.dll";
};

class TAVDevices {
public:
    // Loads the library once (use-counted) and keeps its six classes; false without it. The first
    // load that names a window hands it to the library as the owner of its windows.
    static bool Load(ZvWindow *app_window);
    static void Unload();
    static bool Loaded();

    // New objects of the library's classes, Create already called; null without the library.
    static std::unique_ptr<TAudioCap> NewAudioCap();
    static std::unique_ptr<TAudioPlayer> NewAudioPlayer();
    static std::unique_ptr<TAudioConverting> NewAudioConverter(const std::string &driver_path);
    static std::unique_ptr<TAudioDrvList> NewAudioDrvList();
    static std::unique_ptr<TVideoDrvList> NewVideoDrvList();
    // owner: the window the capture is drawn into; null: the application window.
    static std::unique_ptr<TVideoCap> NewVideoCap(ZvWindow *owner = nullptr);
};

}  // namespace zv
