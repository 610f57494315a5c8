// libPavimo.so: video handles drawn through the host window's present on a worker per handle, PCM
// playback through the device layer's output, and the speakers' master volume.
#include <boost/thread/mutex.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/AvDevices.h"
#include "render/Pavimo.h"
#include "render/PavimoInternal.h"

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

namespace zv::render {
namespace {

#pragma pack(push, 1)
struct BitmapFileHeader {
    char type[2];
    uint32_t size;
    uint16_t reserved1, reserved2;
    uint32_t offset;
};
struct BitmapInfoHeader {
    uint32_t size;
    int32_t width, height;
    uint16_t planes, bit_count;
    uint32_t compression, image_size;
    int32_t x_pels_per_meter, y_pels_per_meter;
    uint32_t colors_used, colors_important;
};
#pragma pack(pop)
static_assert(sizeof(BitmapFileHeader) == 14 && sizeof(BitmapInfoHeader) == 40);

BitmapInfoHeader SourceHeader(int32_t width, int32_t height) {
    BitmapInfoHeader h{};
    h.size = sizeof h;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bit_count = 24;
    return h;
}

int32_t FrameBytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t bytes = int64_t{width} * height * 3;
    return bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
}

constexpr uint32_t kWaveOutDone = 957;
constexpr uint32_t kQuit = 0x12;
std::atomic<int> g_audio_handles{0};

}  // namespace

bool WriteBitmap(const std::string &path, const uint8_t *frame, int32_t width, int32_t height) {
    if (!frame || FrameBytes(width, height) == 0) return false;
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t stride = (row + 3) & ~size_t{3};
    const uint64_t pixels = static_cast<uint64_t>(stride) * height;
    if (pixels + 54 > UINT32_MAX) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const BitmapFileHeader file{{'B', 'M'}, static_cast<uint32_t>(pixels + 54), 0, 0, 54};
    const BitmapInfoHeader info = SourceHeader(width, height);
    out.write(reinterpret_cast<const char *>(&file), sizeof file);
    out.write(reinterpret_cast<const char *>(&info), sizeof info);
    static const char kPad[3] = {};
    for (int32_t y = 0; y < height; ++y) {
        out.write(reinterpret_cast<const char *>(frame + row * y), static_cast<std::streamsize>(row));
        out.write(kPad, static_cast<std::streamsize>(stride - row));
    }
    return static_cast<bool>(out.flush());
}

}  // namespace zv::render

using namespace zv;
using namespace zv::render;

struct PavimoVideo {
    // The format, the destination and the drawing.
    boost::mutex mutex;
    BitmapInfoHeader header = SourceHeader(176, 144);
    std::atomic<int32_t> frame_size{FrameBytes(176, 144)};
    ZvWindow *window = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool drawing_open = false;
    std::string snap_path;
    std::atomic<bool> visible{true}, snap_pending{false};

    struct Frame {
        uint8_t *data;
        int32_t length;
    };
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<Frame> frames;
    bool drawing = false;  // a frame taken from the queue is being drawn
    std::atomic<bool> running{false};
    std::thread worker;

    // Runs on the worker without the queue's lock and without the mutex: a host's present may call
    // back into the library, or wait for a thread that does, so only the values it needs are taken
    // under the mutex. A window given up meanwhile may still get this one picture.
    void Draw(const Frame &frame) {
        if (!visible) return;
        ZvWindow *target;
        int32_t source_width, source_height, dx, dy, dw, dh;
        std::string snap;
        {
            std::lock_guard<boost::mutex> lock(mutex);
            if (!window) return;
            // A frame queued before the size changed no longer fits the header.
            if (frame.length != FrameBytes(header.width, header.height)) return;
            if (snap_pending.exchange(false)) snap = snap_path;
            target = window;
            source_width = header.width, source_height = header.height;
            dx = x, dy = y, dw = width, dh = height;
        }
        if (!snap.empty()) WriteBitmap(snap, frame.data, source_width, source_height);
        if (target->present) target->present(target, frame.data, source_width, source_height, dx, dy, dw, dh);
    }
    void Loop() {
        av::NameThread("pavimo-video");
        std::unique_lock lock(queue_mutex);
        while (running) {
            if (frames.empty()) {
                queue_cv.wait(lock);
                continue;
            }
            const Frame frame = frames.front();
            frames.pop_front();
            drawing = true;
            lock.unlock();
            Draw(frame);
            delete[] frame.data;
            lock.lock();
            drawing = false;
        }
    }
};

struct PavimoAudio {
    int32_t channels = 1, samples_per_sec = 8000, bits = 16;
    WaveFormatEx format{};  // the device's, from the last AudioStart
    std::unique_ptr<av::AudioOutput> device;
    bool open = false, started = false;
    std::atomic<int> outstanding{0};
    int last_result = 0;
    const int instance_value = ++g_audio_handles;

    // The callback thread: a message loop that takes back the buffers the device is done with.
    struct Message {
        uint32_t msg;
        uint8_t *block;
    };
    std::mutex messages_mutex;
    std::condition_variable messages_cv;
    std::deque<Message> messages;
    std::thread callback_thread;

    void PostMessage(uint32_t msg, uint8_t *block) {
        {
            std::lock_guard lock(messages_mutex);
            messages.push_back({msg, block});
        }
        messages_cv.notify_one();
    }
    void CallbackLoop() {
        av::NameThread("pavimo-audio");
        for (;;) {
            Message m;
            {
                std::unique_lock lock(messages_mutex);
                messages_cv.wait(lock, [&] { return !messages.empty(); });
                m = messages.front();
                messages.pop_front();
            }
            if (m.msg == kQuit) return;
            if (m.msg == kWaveOutDone) {
                --outstanding;
                delete[] m.block;
            }
        }
    }
    bool StartCallbackThread() {
        try {
            callback_thread = std::thread([this] { CallbackLoop(); });
            return true;
        } catch (...) {
            return false;
        }
    }
    // The quit message comes after every done message already posted, so every returned block is
    // freed; the loop never blocks on anything else, so the join is bounded.
    void StopCallbackThread() {
        if (!callback_thread.joinable()) return;
        PostMessage(kQuit, nullptr);
        callback_thread.join();
    }
};

struct PavimoVolume {
    uint32_t channels = 1;
    bool valid = false;
};

namespace zv::render {

size_t QueuedFrames(PavimoVideo *handle) {
    std::lock_guard lock(handle->queue_mutex);
    return handle->frames.size() + (handle->drawing ? 1 : 0);
}

int OutstandingBuffers(PavimoAudio *handle) { return handle->outstanding; }

WaveFormatEx CurrentFormat(PavimoAudio *handle) { return handle->format; }

}  // namespace zv::render

// ---- video ---------------------------------------------------------------------------------------

ZV_EXPORT PavimoVideo *CreateVideoHandle(void) { return new (std::nothrow) PavimoVideo; }

ZV_EXPORT void DestroyVideoHandle(PavimoVideo *handle) {
    if (!handle) return;
    {
        std::lock_guard lock(handle->queue_mutex);
        handle->running = false;
    }
    handle->queue_cv.notify_all();
    if (handle->worker.joinable()) handle->worker.join();
    {
        std::lock_guard<boost::mutex> lock(handle->mutex);
        handle->drawing_open = false;
    }
    for (auto &frame : handle->frames) delete[] frame.data;
    delete handle;
}

ZV_EXPORT int32_t InitVideo(PavimoVideo *handle, int32_t width, int32_t height) {
    if (!handle) return 0;
    std::lock_guard<boost::mutex> lock(handle->mutex);
    handle->header.width = width;
    handle->header.height = height;
    handle->frame_size = FrameBytes(width, height);
    return 1;
}

ZV_EXPORT int32_t SetWindow(PavimoVideo *handle, ZvWindow *window, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
    if (!handle) return 0;
    std::lock_guard<boost::mutex> lock(handle->mutex);
    handle->x = x;
    handle->y = y;
    handle->width = width;
    handle->height = height;
    handle->window = window;
    return window ? 1 : 0;
}

ZV_EXPORT void VRenderResize(PavimoVideo *handle, int32_t width, int32_t height) {
    if (!handle) return;
    std::lock_guard<boost::mutex> lock(handle->mutex);
    handle->width = width;
    handle->height = height;
}

ZV_EXPORT void VShowWindow(PavimoVideo *handle) {
    if (handle) handle->visible = true;
}

ZV_EXPORT void VHideWindow(PavimoVideo *handle) {
    if (handle) handle->visible = false;
}

ZV_EXPORT int32_t VideoStart(PavimoVideo *handle) {
    if (!handle) return 0;
    {
        std::lock_guard<boost::mutex> lock(handle->mutex);
        if (!handle->window) return 0;
        handle->drawing_open = true;
    }
    handle->snap_pending = false;
    std::lock_guard lock(handle->queue_mutex);
    if (handle->running) return 1;
    handle->running = true;
    try {
        handle->worker = std::thread([handle] { handle->Loop(); });
    } catch (...) {
        handle->running = false;
        return 0;
    }
    return 1;
}

ZV_EXPORT void ShowVideo(PavimoVideo *handle, const uint8_t *frame) {
    if (!handle || !frame || !handle->running) return;
    const int32_t bytes = handle->frame_size;
    if (bytes <= 0) return;
    auto *copy = new (std::nothrow) uint8_t[bytes];
    if (!copy) return;
    std::memcpy(copy, frame, static_cast<size_t>(bytes));
    {
        std::lock_guard lock(handle->queue_mutex);
        if (handle->running) {
            handle->frames.push_back({copy, bytes});
            copy = nullptr;
        }
    }
    if (copy) {
        delete[] copy;
        return;
    }
    handle->queue_cv.notify_one();
}

ZV_EXPORT void VideoSnap(PavimoVideo *handle, const char *path) {
    if (!handle || !path) return;
    std::lock_guard<boost::mutex> lock(handle->mutex);
    handle->snap_path = path;
    handle->snap_pending = true;
}

// ---- audio ---------------------------------------------------------------------------------------

ZV_EXPORT PavimoAudio *CreateAudioHandle(void) { return new (std::nothrow) PavimoAudio; }

ZV_EXPORT void DestroyAudioHandle(PavimoAudio *handle) {
    if (!handle) return;
    if (handle->open) {
        handle->device.reset();  // hands back every queued buffer
        handle->open = false;
    }
    handle->StopCallbackThread();
    delete handle;
}

ZV_EXPORT uint8_t InitAudio(PavimoAudio *handle, int32_t channels, int32_t samples_per_sec, int32_t bits) {
    if (!handle) return 0;
    handle->samples_per_sec = samples_per_sec;
    handle->bits = bits == 8 ? 8 : 16;
    handle->channels = channels == 1 ? 1 : 2;
    return 1;
}

ZV_EXPORT uint8_t AudioStart(PavimoAudio *handle) {
    if (!handle || handle->started) return 0;
    if (!handle->StartCallbackThread()) return 0;
    handle->started = true;
    if (handle->open) return 0;
    WaveFormatEx format{kWaveFormatPcm,
                        static_cast<uint16_t>(handle->channels),
                        static_cast<uint32_t>(std::max(0, handle->samples_per_sec)),
                        0,
                        static_cast<uint16_t>(handle->channels * handle->bits / 8),
                        static_cast<uint16_t>(handle->bits),
                        0};
    format.avg_bytes_per_sec = format.block_align * format.samples_per_sec;
    handle->format = format;
    handle->outstanding = 0;
    handle->device = av::AudioOutput::Open(-1, format, [handle](void *block) {
        handle->PostMessage(kWaveOutDone, static_cast<uint8_t *>(block));
    });
    if (!handle->device) {
        handle->last_result = 1;
        handle->StopCallbackThread();
        handle->started = false;  // a later start may try again
        return 0;
    }
    handle->open = true;
    return 1;
}

ZV_EXPORT void PlayAudio(PavimoAudio *handle, const uint8_t *data, int32_t length) {
    if (!handle || !data || length <= 0 || !handle->open) return;
    if (handle->outstanding >= PAVIMO_MAX_AUDIO_BUFFERS) return;  // dropped, never delayed
    auto *block = new (std::nothrow) uint8_t[length];
    if (!block) return;
    std::memcpy(block, data, static_cast<size_t>(length));
    ++handle->outstanding;
    // A refused block comes back through the done message all the same.
    handle->last_result = handle->device->Write(block, static_cast<size_t>(length), block) ? 0 : 1;
}

ZV_EXPORT void AudioAddStream(void) {}

ZV_EXPORT void AudioRemoveStream(void) {}

// ---- volume --------------------------------------------------------------------------------------

ZV_EXPORT PavimoVolume *CreateVolumeCtrlHandle(uint32_t *minimum, uint32_t *maximum) {
    auto *handle = new (std::nothrow) PavimoVolume;
    if (!handle) return nullptr;
    long min = 0, max = 0;
    if (av::SpeakerVolumeRange(min, max)) {
        handle->valid = true;
        if (minimum) *minimum = static_cast<uint32_t>(std::max(0L, min));
        if (maximum) *maximum = static_cast<uint32_t>(std::max(0L, max));
    }
    return handle;
}

ZV_EXPORT void DestroyVolCtrlHandle(PavimoVolume *handle) { delete handle; }

ZV_EXPORT void SetAudioVolume(PavimoVolume *handle, uint32_t value) {
    if (handle && handle->valid) av::SetSpeakerVolume(static_cast<long>(value));
}

ZV_EXPORT void GetAudioVolume(PavimoVolume *handle, uint32_t *value) {
    if (!handle || !value) return;
    long v = 0;
    *value = handle->valid && av::GetSpeakerVolume(v) ? static_cast<uint32_t>(std::max(0L, v)) : 0;
}
