// libVorlane.so: the device classes of uAVInterface over the media device layer.
#include <gst/app/gstappsink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "devices/AvDevices.h"
#include "devices/uAVInterface.h"
#include "platform/DynLib.h"

// Makes the two entry points unmangled and visible from the shared library.
#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

namespace zv {
namespace {

// Fallback window for video presentation and the property page when a capture has no owner.
// _InitHandle sets it.
std::atomic<ZvWindow *> g_application{nullptr};

// Copies a UTF-8 text into a fixed field, cut on a character boundary.
void CopyName(const std::string &text, char *out, size_t size) {
    // Leaves room for the terminator. If the cut lands on a UTF-8 continuation byte (10xxxxxx), it
    // steps back so that character is dropped whole. For example, with size 4 and text "ab" plus a
    // 3-byte character, n=3 is a continuation byte, so n falls to 2 and only "ab" is copied. size
    // must be at least 1.
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// Accepts only plain PCM: mono or stereo, 8 or 16 bits, with block_align equal to one sample
// frame. For example, stereo 16-bit needs block_align 4. avg_bytes_per_sec only has to be
// positive.
bool ValidPcm(const WaveFormatEx &f) {
    return f.format_tag == kWaveFormatPcm && (f.channels == 1 || f.channels == 2) &&
           (f.bits_per_sample == 8 || f.bits_per_sample == 16) && f.samples_per_sec > 0 &&
           f.block_align == f.channels * f.bits_per_sample / 8 && f.avg_bytes_per_sec > 0;
}

// -1 (any negative id): the system's default device.
av::DevicePtr PickDevice(av::DeviceKind kind, int32_t id) {
    // A non-negative id indexes the current full enumeration, so ids shift if devices come or go.
    // An id out of range gives null.
    if (id < 0) return av::DefaultDevice(kind);
    auto list = av::EnumerateDevices(kind);
    return static_cast<size_t>(id) < list.size() ? list[static_cast<size_t>(id)] : nullptr;
}

uint32_t TickMs() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Forcing the low bit costs one millisecond of resolution: 1000 and 1001 both read as 1001.
    return static_cast<uint32_t>(ms) | 1u;  // never 0, which means "no frame yet"
}

// A pipeline that ends in an appsink whose samples go to a member function.
class SinkPipeline {
public:
    ~SinkPipeline() { Reset(); }
    GstBin *bin() { return GST_BIN(pipeline_); }
    // Any previous pipeline is discarded first, so a second Make rebuilds from scratch. Callers
    // add their elements to bin() before AttachSink.
    bool Make(const char *name) {
        Reset();
        if (!av::InitGStreamer()) return false;
        pipeline_ = gst_pipeline_new(name);
        return pipeline_ != nullptr;
    }
    // Binding the handler as a template argument lets a captureless lambda serve as the C
    // callback, with the owner passed as user data. The owner must outlive streaming, which Halt
    // or Reset ends.
    template <class Owner, void (Owner::*Handle)(GstSample *)>
    bool AttachSink(GstElement *last, Owner *owner) {
        GstElement *sink = av::MakeAppSink("sink");
        // A missing upstream element counts as failure. The new sink was never added to the bin,
        // so it is sunk and released here.
        if (!sink || !last) {
            if (sink) gst_object_unref(gst_object_ref_sink(sink));
            return false;
        }
        GstAppSinkCallbacks callbacks{};
        // Runs on the streaming thread. Each pulled sample goes to the owner and is then released,
        // and the flow continues even when nothing could be pulled.
        callbacks.new_sample = [](GstAppSink *s, gpointer data) -> GstFlowReturn {
            if (GstSample *sample = gst_app_sink_pull_sample(s)) {
                (static_cast<Owner *>(data)->*Handle)(sample);
                gst_sample_unref(sample);
            }
            return GST_FLOW_OK;
        };
        // No destroy notify is given because the pipeline does not own the owner.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, owner, nullptr);
        gst_bin_add(bin(), sink);
        return gst_element_link(last, sink);
    }
    bool Play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    // Returns when no sample callback runs any more.
    void Halt() {
        if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    }
    // Halts before dropping the last reference, so no callback can reach an owner that is being
    // destroyed.
    void Reset() {
        Halt();
        if (pipeline_) gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }
    explicit operator bool() const { return pipeline_ != nullptr; }

private:
    GstElement *pipeline_ = nullptr;
};

// ---- wave-in device list -----------------------------------------------------------------------

class TAcmAudioDrvList final : public TAudioDrvList {
public:
    ~TAcmAudioDrvList() override { delete[] Items; }
    int32_t Count() override { return ItemCount; }
    void Name(int32_t index, TAVName &text) override {
        text[0] = 0;
        if (index >= 0 && index < ItemCount) CopyName(Items[index].Name, text, sizeof text);
    }
    int32_t DeviceId(int32_t index) override {
        return index >= 0 && index < ItemCount ? Items[index].DeviceId : -1;
    }
    void Create() override {
        const auto devices = av::EnumerateDevices(av::DeviceKind::AudioIn);
        delete[] Items;
        // Sized one past the device count and zero-initialised. ItemCount grows only for devices
        // that pass the format check.
        Items = new TItem[devices.size() + 1]{};
        ItemCount = 0;
        for (size_t i = 0; i < devices.size(); ++i) {
            // DeviceId keeps the index in the full enumeration, which is what PickDevice expects.
            // A list position and its id can therefore differ once any device is skipped.
            if (!devices[i]->SupportsAudio(11025, 1, 8)) continue;  // the first format bit
            TItem &item = Items[ItemCount++];
            CopyName(devices[i]->friendly_name(), item.Name, sizeof item.Name);
            item.DeviceId = static_cast<int32_t>(i);
        }
    }
};

// ---- wave-in capture ---------------------------------------------------------------------------

// Blocks hold ChunkSize bytes rounded up to whole sample frames: every OnChunk call gets exactly one
// full block, never a partial one.
class TAcmAudioCap final : public TAudioCap {
public:
    ~TAcmAudioCap() override { Stop(); }
    // The peak of the most recent buffer, reported as 0 while inactive.
    int32_t Level() override { return Active ? level_.load() : 0; }
    void Create() override { DeviceId = -1; }
    bool Start() override {
        if (Active) return false;
        const WaveFormatEx format = Format.header;
        // The format is copied here, so later changes to Format do not affect a running capture.
        if (!ValidPcm(format) || ChunkSize <= 0) return false;
        av::DevicePtr device = PickDevice(av::DeviceKind::AudioIn, DeviceId);
        if (!device || !pipeline_.Make("zv-wave-in")) return false;
        format_ = format;
        const size_t align = format.block_align;
        // Rounds ChunkSize up to whole frames. With stereo 16-bit (align 4), 1000 stays 1000 and
        // 1001 becomes (1001+3)/4*4 = 1004. The block size is also passed to AddAudioSource.
        block_size_ = (static_cast<size_t>(ChunkSize) + align - 1) / align * align;
        block_.assign(block_size_, 0);
        fill_ = 0;
        level_ = 0;
        GstElement *last =
            av::AddAudioSource(pipeline_.bin(), *device, format, static_cast<int>(block_size_));
        // A failure to link or to start drops the whole pipeline, and Active stays 0.
        if (!pipeline_.AttachSink<TAcmAudioCap, &TAcmAudioCap::OnSample>(last, this) || !pipeline_.Play()) {
            pipeline_.Reset();
            return false;
        }
        Active = 1;
        return true;
    }
    void Stop() override {
        // Resets first so OnSample has stopped before the block buffer is freed.
        pipeline_.Reset();
        block_.clear();
        block_.shrink_to_fit();
        Active = 0;
    }

private:
    void OnSample(GstSample *sample) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        // The level is taken over the whole incoming buffer, before it is split into blocks.
        level_ = av::PeakPercent(map.data, map.size, format_);
        size_t offset = 0;
        // Splits or joins buffers into fixed blocks, carrying the remainder across calls. With
        // 1000-byte blocks, a 1500-byte buffer gives one chunk and carries 500. A second 1500
        // gives two more chunks: 500 completes the carried half, then a full 1000 follows. A
        // partial block left at Stop is never delivered.
        while (offset < map.size) {
            const size_t n = std::min(map.size - offset, block_size_ - fill_);
            std::memcpy(block_.data() + fill_, map.data + offset, n);
            fill_ += n;
            offset += n;
            if (fill_ == block_size_) {
                // block_ is refilled right after the call returns, so the receiver must copy
                // anything it keeps.
                if (OnChunk.Code)
                    OnChunk.Code(OnChunk.Data, block_.data(), static_cast<int32_t>(block_size_));
                fill_ = 0;
            }
        }
        gst_buffer_unmap(buffer, &map);
    }

    SinkPipeline pipeline_;
    WaveFormatEx format_{};
    std::vector<uint8_t> block_;
    size_t block_size_ = 0, fill_ = 0;
    std::atomic<int> level_{0};
};

// ---- wave-out player ---------------------------------------------------------------------------

class TAcmAudioPlayer final : public TAudioPlayer {
public:
    ~TAcmAudioPlayer() override { Stop(); }
    int32_t Level() override { return Active ? level_.load() : 0; }
    void Create() override { DeviceId = -1; }
    bool Start() override {
        if (Active) return false;
        if (!ValidPcm(Format.header)) return false;
        format_ = Format.header;
        // AudioOutput holds each block until it calls this back. The callback frees the block and
        // lowers queued_.
        output_ = av::AudioOutput::Open(DeviceId, format_, [this](void *block) {
            delete[] static_cast<uint8_t *>(block);
            --queued_;
        });
        if (!output_) return false;
        Active = 1;
        return true;
    }
    void Stop() override {
        // Exceptions are swallowed because the destructor calls Stop.
        try {
            output_.reset();  // hands back every queued block
        } catch (...) {
        }
        Active = 0;
    }
    void Write(const uint8_t *data, int32_t length) override {
        // Writes are dropped silently when inactive, empty, or when kMaxQueuedBlocks blocks are
        // pending. The data is copied, so the caller may reuse its buffer at once.
        if (!Active || !output_ || !data || length <= 0) return;
        try {
            // A writer faster than real time must not queue without end.
            if (queued_ >= kMaxQueuedBlocks) return;
            level_ = av::PeakPercent(data, static_cast<size_t>(length), format_);
            auto *block = new uint8_t[length];
            std::memcpy(block, data, static_cast<size_t>(length));
            // The count is raised before Write, so a block handed back during Write cannot push
            // queued_ below its true value.
            ++queued_;
            if (!output_->Write(block, static_cast<size_t>(length), block)) {
                // a refused block is handed back through done all the same
            }
        } catch (...) {
        }
    }

private:
    // Upper bound on blocks handed to the output and not yet returned through the done callback.
    static constexpr int kMaxQueuedBlocks = 64;
    WaveFormatEx format_{};
    std::unique_ptr<av::AudioOutput> output_;
    std::atomic<int> queued_{0}, level_{0};
};

// ---- converter ---------------------------------------------------------------------------------

class TDrvAudioConverting final : public TAudioConverting {
public:
    // Shared size of the source and target buffers. Convert rejects longer input and clamps the
    // reported output to this.
    static constexpr uint32_t kBufferBytes = 10000;

    // Tears down in reverse of Create: close any open stream, send disable then free to the
    // driver, then release the library.
    ~TDrvAudioConverting() override {
        Close();
        if (proc_) {
            Send(0, kDrvDisable, 0, 0);
            Send(0, kDrvFree, 0, 0);
        }
        proc_ = nullptr;
        if (library_) library_->Release();
    }
    uint8_t *OutputBuffer() override { return target_.data(); }
    int32_t OutputLength() override { return output_length_; }
    void Create(const char *driver_path) override {
        std::error_code ec;
        // Does nothing further when the path is not a regular file, will not load, or lacks
        // DriverProc. proc_ then stays null and Open fails.
        if (!driver_path || !std::filesystem::is_regular_file(driver_path, ec)) return;
        library_ = std::make_unique<LibraryLoader>(driver_path);
        if (!library_->Acquire()) return;  // not a library
        proc_ = reinterpret_cast<DriverProcFn>(library_->Symbol("DriverProc"));
        if (!proc_) return;
        // Sends load, then enable, then points the stream structures at this object's buffers and
        // formats.
        Send(0, kDrvLoad, 0, 0);
        Send(0, kDrvEnable, 0, 0);
        PrepareStream();
    }
    bool Open() override {
        Close();
        if (!proc_) return false;
        // A zero id from the open message means failure.
        driver_id_ = static_cast<uintptr_t>(Send(0, kDrvOpen, 0, 0));
        if (!driver_id_) return false;
        PrepareStream();
        // Tries the query flag first and retries as non-realtime if the driver refuses it. If both
        // are refused, the driver instance is closed again.
        instance_.open_flags = kAcmOpenQuery;
        bool ok = Send(driver_id_, kAcmStreamOpen, reinterpret_cast<intptr_t>(&instance_), 0) == kAcmOk;
        if (!ok) {
            instance_.open_flags = kAcmOpenNonRealtime;
            ok = Send(driver_id_, kAcmStreamOpen, reinterpret_cast<intptr_t>(&instance_), 0) == kAcmOk;
        }
        if (!ok) {
            Send(driver_id_, kDrvClose, 0, 0);
            driver_id_ = 0;
            return false;
        }
        FOpen = 1;
        return true;
    }
    void Close() override {
        if (FOpen && proc_) Send(driver_id_, kDrvClose, 0, 0);
        driver_id_ = 0;
        output_length_ = 0;
        FOpen = 0;
    }
    bool Convert(const uint8_t *data, int32_t length) override {
        // Input must be 1 to 10000 bytes. It is copied into source_, which header_ points at, so
        // the driver never sees caller memory.
        if (!FOpen || !proc_ || !data || length < 1 || length > static_cast<int32_t>(kBufferBytes))
            return false;
        std::memcpy(source_.data(), data, static_cast<size_t>(length));
        header_.source_length = static_cast<uint32_t>(length);
        header_.source_used = 0;
        header_.target_used = 0;
        header_.target_length = kBufferBytes;
        instance_.open_flags = kAcmOpenNonRealtime;
        if (Send(driver_id_, kAcmStreamConvert, reinterpret_cast<intptr_t>(&instance_),
                 reinterpret_cast<intptr_t>(&header_)) != kAcmOk) {
            output_length_ = 0;
            return false;
        }
        // A failed conversion reports 0. A driver claiming more than the buffer is clamped to
        // kBufferBytes.
        output_length_ = static_cast<int32_t>(std::min(header_.target_used, kBufferBytes));
        return true;
    }

private:
    // Every driver call passes through here so driver exceptions never escape. Messages from
    // kAcmStreamOpen upward then report kAcmNotPossible, and the rest report 0.
    intptr_t Send(uintptr_t id, uint32_t message, intptr_t p1, intptr_t p2) {
        try {
            return proc_(id, nullptr, message, p1, p2);
        } catch (...) {
            return message >= kAcmStreamOpen ? kAcmNotPossible : 0;
        }
    }
    // Re-zeroes both structures and points them at the public SourceFormat/TargetFormat headers
    // themselves, not at copies, and at this object's buffers.
    void PrepareStream() {
        std::memset(&instance_, 0, sizeof instance_);
        instance_.size = sizeof instance_;
        instance_.source = &SourceFormat.header;
        instance_.target = &TargetFormat.header;
        std::memset(&header_, 0, sizeof header_);
        header_.size = sizeof header_;
        header_.source = source_.data();
        header_.target = target_.data();
        header_.target_length = kBufferBytes;
    }

    std::unique_ptr<LibraryLoader> library_;
    DriverProcFn proc_ = nullptr;
    uintptr_t driver_id_ = 0;
    AcmStreamInstance instance_{};
    AcmStreamHeader header_{};
    std::vector<uint8_t> source_ = std::vector<uint8_t>(kBufferBytes),
                         target_ = std::vector<uint8_t>(kBufferBytes);
    int32_t output_length_ = 0;
};

// ---- video ---------------------------------------------------------------------------------------

class TDSVideoDrvList final : public TVideoDrvList {
public:
    ~TDSVideoDrvList() override { delete[] Items; }
    int32_t Count() override { return ItemCount; }
    void Name(int32_t index, TAVName &text) override {
        text[0] = 0;
        if (index >= 0 && index < ItemCount) CopyName(Items[index], text, sizeof text);
    }
    void Create() override {
        const auto devices = av::EnumerateDevices(av::DeviceKind::Video);
        delete[] Items;
        // Unlike the audio list nothing is filtered, so name index i is always device index i.
        Items = new TAVName[devices.size() + 1]{};
        ItemCount = static_cast<int32_t>(devices.size());
        for (size_t i = 0; i < devices.size(); ++i)
            CopyName(devices[i]->friendly_name(), Items[i], sizeof(TAVName));
    }
};

class TDSVideoCap final : public TVideoCap {
public:
    ~TDSVideoCap() override { CloseGraph(); }
    // owner may be null; presentation and the property page then fall back to g_application.
    void Create(ZvWindow *owner) override { owner_ = owner; }
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override {
        // Target rectangle for presenting frames; a zero width or height turns presentation off.
        x_ = x, y_ = y, w_ = width, h_ = height;
    }
    void SetSizeIndex(uint8_t index) override {
        // SizeIndex and DeviceName are read only by OpenGraph. A change made while open but
        // stopped takes effect only after CloseGraph and a new OpenGraph.
        if (!started_) SizeIndex = index;
    }
    void SetDeviceName(const char *name) override {
        if (!started_) CopyName(name ? name : "", DeviceName, sizeof DeviceName);
    }
    bool OpenGraph() override {
        if (open_ || started_) return false;
        // The last device whose name matches DeviceName wins, and the first device is used when
        // none match. DeviceName is then rewritten to the chosen device's name.
        const auto devices = av::EnumerateDevices(av::DeviceKind::Video);
        if (devices.empty()) return false;
        av::DevicePtr device = devices.front();
        for (const auto &d : devices)
            if (d->friendly_name() == DeviceName) device = d;
        CopyName(device->friendly_name(), DeviceName, sizeof DeviceName);
        // A zero rate becomes 7 fps, a frame time of 10000000/7 = 1428571 (100 ns units). A
        // negative rate passes 0, which leaves the rate open.
        if (FrameRate == 0) FrameRate = 7;
        static constexpr int kSizes[6][2] = {{160, 120}, {176, 144}, {224, 168},
                                             {320, 240}, {352, 288}, {640, 480}};
        // Indices above 5 use 640x480. For example, index 3 gives 320x240 and a buffer of
        // 320*240*3 = 230400 bytes.
        const int index = std::min<int>(SizeIndex, 5);
        width_ = kSizes[index][0];
        height_ = kSizes[index][1];
        if (!pipeline_.Make("zv-video-cap")) return false;
        GstElement *last = av::AddVideoSource(pipeline_.bin(), *device, width_, height_,
                                              FrameRate > 0 ? 10000000 / FrameRate : 0);
        // a colour-balance stage gives every camera picture controls for the property page (it
        // passes frames through untouched while they are at their defaults)
        if (GstElement *balance = last ? gst_element_factory_make("videobalance", nullptr) : nullptr) {
            gst_bin_add(pipeline_.bin(), balance);
            // If the balance stage cannot be linked it is removed, and the camera output feeds the
            // sink directly.
            if (gst_element_link(last, balance))
                last = balance;
            else
                gst_bin_remove(pipeline_.bin(), balance);
        }
        if (!pipeline_.AttachSink<TDSVideoCap, &TDSVideoCap::OnSample>(last, this)) {
            pipeline_.Reset();
            return false;
        }
        // FrameBuffer and FrameSize point into buffer_ until CloseGraph clears them.
        buffer_.assign(static_cast<size_t>(width_) * height_ * 3, 0);
        FrameBuffer = buffer_.data();
        FrameSize = static_cast<int32_t>(buffer_.size());
        open_ = true;
        return true;
    }
    void CloseGraph() override {
        // Stops first so no sample callback touches buffer_ while it is freed.
        Stop();
        pipeline_.Reset();
        FrameBuffer = nullptr;
        FrameSize = 0;
        buffer_.clear();
        open_ = false;
    }
    bool Start() override {
        if (started_) return false;
        // Start opens the graph on demand with the current size and device settings.
        if (!open_ && !OpenGraph()) return false;
        // 0 marks "no frame yet" for this run; TickMs never returns 0.
        LastFrameTick = 0;
        started_ = true;
        // On a failed start the graph stays open, so Start can be retried without rebuilding.
        if (!pipeline_.Play()) {
            pipeline_.Halt();
            started_ = false;
            return false;
        }
        return true;
    }
    void Stop() override {
        pipeline_.Halt();
        started_ = false;
    }
    // Nothing is sent when the graph is not open, when there is no window or send function, or
    // when the pipeline exposes no controls.
    void ShowPropertyPage() override {
        ZvWindow *window = owner_ ? owner_ : g_application.load();
        if (!open_ || !window || !window->send) return;
        TAVPropertyPage page{};
        CopyName(DeviceName, page.DeviceName, sizeof page.DeviceName);
        controls_ = av::PictureControls(pipeline_.bin());
        page.Count = static_cast<int32_t>(controls_.size());
        page.Data = this;
        // Both callbacks work on controls_ as read when the page was built, reached through
        // page.Data.
        page.Control = [](TAVPropertyPage *self, int32_t index, TAVName &label, int32_t *minimum,
                          int32_t *maximum, int32_t *value) {
            auto *cap = static_cast<TDSVideoCap *>(self->Data);
            label[0] = 0;
            if (index < 0 || static_cast<size_t>(index) >= cap->controls_.size()) return;
            const av::PictureControl &c = cap->controls_[static_cast<size_t>(index)];
            CopyName(c.label, label, sizeof(TAVName));
            if (minimum) *minimum = c.minimum;
            if (maximum) *maximum = c.maximum;
            if (value) *value = c.value;
        };
        page.Set = [](TAVPropertyPage *self, int32_t index, int32_t value) {
            auto *cap = static_cast<TDSVideoCap *>(self->Data);
            if (index < 0 || static_cast<size_t>(index) >= cap->controls_.size()) return;
            av::PictureControl &c = cap->controls_[static_cast<size_t>(index)];
            // The cached value changes only when the pipeline accepted the setting, and it is
            // clamped to the range; 150 against -100..100 is stored as 100.
            if (av::SetPictureControl(cap->pipeline_.bin(), c.label, value))
                c.value = std::clamp(value, c.minimum, c.maximum);
        };
        if (page.Count > 0)
            window->send(window, kAVPropertyPageMessage, reinterpret_cast<uintptr_t>(&page), 0);
    }

private:
    std::vector<av::PictureControl> controls_;  // as the property page last read or set them
    void OnSample(GstSample *sample) {
        int w = 0, h = 0;
        // Only frames of exactly the frame size are taken.
        if (!av::CopyBottomUp(sample, scratch(), buffer_.size(), w, h) ||
            static_cast<size_t>(w) * h * 3 != buffer_.size())
            return;
        std::memcpy(buffer_.data(), scratch_.data(), buffer_.size());
        // Stamped before the callbacks, so a receiver reading LastFrameTick sees this frame's
        // time.
        LastFrameTick = TickMs();
        if (OnFrame.Code) OnFrame.Code(OnFrame.Data, buffer_.data(), FrameSize);
        ZvWindow *window = owner_ ? owner_ : g_application.load();
        // present receives the frame's own size and the target rectangle set by SetBounds.
        if (window && window->present && w_ > 0 && h_ > 0)
            window->present(window, buffer_.data(), w, h, x_, y_, w_, h_);
    }
    // Keeps scratch_ the same size as buffer_ on every call.
    uint8_t *scratch() {
        scratch_.resize(buffer_.size());
        return scratch_.data();
    }

    SinkPipeline pipeline_;
    ZvWindow *owner_ = nullptr;
    int32_t x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    int width_ = 0, height_ = 0;
    bool open_ = false, started_ = false;
    std::vector<uint8_t> buffer_, scratch_;
};

// Converts to Base before erasing to void*, so the loader must cast back to that same base type.
template <class Base, class Impl>
void *New() {
    return static_cast<Base *>(new Impl);
}

const TAVModClass kClasses[] = {
    {"TAcmAudioDrvList", &New<TAudioDrvList, TAcmAudioDrvList>},
    {"TAcmAudioCap", &New<TAudioCap, TAcmAudioCap>},
    {"TAcmAudioPlayer", &New<TAudioPlayer, TAcmAudioPlayer>},
    {"TDrvAudioConverting", &New<TAudioConverting, TDrvAudioConverting>},
    {"TDSVideoDrvList", &New<TVideoDrvList, TDSVideoDrvList>},
    {"TDSVideoCap", &New<TVideoCap, TDSVideoCap>},
};

}  // namespace
}  // namespace zv

// Stores the window used by captures that were created without an owner.
ZV_EXPORT void _InitHandle(ZvWindow *application) { zv::g_application = application; }

// An out-of-range index returns null, so a caller can walk indices from 0 until null.
ZV_EXPORT const zv::TAVModClass *_GetModClass(uint8_t index) {
    return index < std::size(zv::kClasses) ? &zv::kClasses[index] : nullptr;
}
