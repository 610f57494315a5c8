// uAVInterface: the device library's six abstract device classes, one declaration for the library
// (libVorlane.so) and the client. The client gets a class descriptor from _GetModClass, makes an
// object with NewInstance, calls its Create, then writes the shared fields and calls the virtual
// operations; it frees the object with delete.
//
// Virtual slots follow the listed order of each class (Create where the class lists it), with the
// destructor last. The shared fields follow the object header (the vtable pointer) packed, so each
// format record directly follows the byte before it.
#pragma once

#include <cstdint>

#include "components/AcmDriver.h"
#include "platform/ZvWindow.h"

namespace zv {

// Names handed out through Name: UTF-8, zero-terminated, cut on a character boundary.
using TAVName = char[256];

// The property page of a video capture device: the device's picture controls (brightness, contrast,
// ...). TVideoCap::ShowPropertyPage sends kAVPropertyPageMessage to its owner window with a
// TAVPropertyPage * as wparam, valid during the call; the owner shows the controls and changes them
// through Set while the page is open. The answer is nonzero when a page was shown.
inline constexpr uint32_t kAVPropertyPageMessage = 4901;
struct TAVPropertyPage {
    TAVName DeviceName;
    int32_t Count;
    // control index (0 .. Count - 1): its label ("BRIGHTNESS", ...), range and value
    void (*Control)(TAVPropertyPage *self, int32_t index, TAVName &label, int32_t *minimum, int32_t *maximum,
                    int32_t *value);
    void (*Set)(TAVPropertyPage *self, int32_t index, int32_t value);
    void *Data;
};

#pragma pack(push, 1)

// A method pointer: the code and the object it is called on.
struct TChunkEvent {
    void (*Code)(void *Data, const uint8_t *Buffer, int32_t Length);
    void *Data;
};
struct TFrameEvent {
    void (*Code)(void *Data, const uint8_t *Frame, int32_t Size);
    void *Data;
};

class TAudioDrvList {
public:
    virtual int32_t Count() = 0;
    // Out of range: an empty text.
    virtual void Name(int32_t index, TAVName &text) = 0;
    // Out of range: -1.
    virtual int32_t DeviceId(int32_t index) = 0;
    virtual void Create() = 0;
    virtual ~TAudioDrvList() = default;

    struct TItem {
        char Name[33];  // the product name, at most 32 bytes
        int32_t DeviceId;
    };
    int32_t ItemCount = 0;
    TItem *Items = nullptr;
};

class TAudioCap {
public:
    // Level of channel 0 in percent while active, else 0.
    virtual int32_t Level() = 0;
    virtual void Create() = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual ~TAudioCap() = default;

    uint8_t Active = 0;
    int32_t DeviceId = -1;  // -1: the system's default input
    WaveFormat68 Format{};
    int32_t ChunkSize = 0;  // bytes per OnChunk call
    TChunkEvent OnChunk{};  // on the capture thread, whole blocks only
};

class TAudioPlayer {
public:
    virtual int32_t Level() = 0;
    virtual void Create() = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual void Write(const uint8_t *data, int32_t length) = 0;
    virtual ~TAudioPlayer() = default;

    uint8_t Active = 0;
    int32_t DeviceId = -1;
    WaveFormat68 Format{};
};

class TAudioConverting {
public:
    virtual uint8_t *OutputBuffer() = 0;
    virtual int32_t OutputLength() = 0;
    // driver_path: the audio codec driver library.
    virtual void Create(const char *driver_path) = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // length 1..10000.
    virtual bool Convert(const uint8_t *data, int32_t length) = 0;
    virtual ~TAudioConverting() = default;

    uint8_t FOpen = 0;  // the open state (the operation Open takes the plain name)
    WaveFormat68 SourceFormat{};
    WaveFormat68 TargetFormat{};
};

class TVideoDrvList {
public:
    virtual int32_t Count() = 0;
    virtual void Name(int32_t index, TAVName &text) = 0;
    virtual void Create() = 0;
    virtual ~TVideoDrvList() = default;

    int32_t ItemCount = 0;
    TAVName *Items = nullptr;
};

class TVideoCap {
public:
    // The window's own operations: frames are drawn into owner (null: the application window given
    // to _InitHandle) at the bounds.
    virtual void Create(ZvWindow *owner) = 0;
    virtual void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // Sizes 0..5: 160x120, 176x144, 224x168, 320x240, 352x288, 640x480.
    virtual void SetSizeIndex(uint8_t index) = 0;
    virtual void SetDeviceName(const char *name) = 0;
    virtual bool OpenGraph() = 0;
    virtual void CloseGraph() = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Shows the camera's picture controls over the owner window (kAVPropertyPageMessage); nothing
    // without an open graph.
    virtual void ShowPropertyPage() = 0;
    virtual ~TVideoCap() = default;

    int32_t FrameSize = 0;
    uint8_t *FrameBuffer = nullptr;  // bottom-up BGR rows of the last frame
    TAVName DeviceName{};
    uint8_t SizeIndex = 0;
    int32_t FrameRate = 0;
    TFrameEvent OnFrame{};       // on the capture thread
    uint32_t LastFrameTick = 0;  // milliseconds, monotonic; 0 before the first frame
};

#pragma pack(pop)

// A class descriptor handed out by _GetModClass.
struct TAVModClass {
    const char *ClassName;
    // A new object of the class as a pointer to its abstract class (0 TAudioDrvList, 1 TAudioCap,
    // 2 TAudioPlayer, 3 TAudioConverting, 4 TVideoDrvList, 5 TVideoCap); call Create next.
    void *(*NewInstance)();
};

}  // namespace zv

extern "C" {
// The library's windows take this window as their owner.
void _InitHandle(ZvWindow *application);
// 0..5 as above; any other index: null.
const zv::TAVModClass *_GetModClass(uint8_t index);
}
