// libLudrex.so: capture instances over GStreamer. Each instance keeps one pipeline (the graph);
// Run adds a bin per selected device (source chain ending in an appsink, the data sink) and
// starts the event thread, which watches for lost devices and stream errors and tears the bins
// down once Stop has cleared Running. Sinks copy each buffer onto a delivery queue; one worker per
// queue calls the caller's callback.
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/Ludrex.h"
#include "capture/LudrexInternal.h"
#include "devices/AvDevices.h"
#include "devices/ScreenSource.h"

// Gives exported functions C linkage and default visibility, so they stay visible even when
// symbols are hidden by default.
#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

namespace zv::capture {
namespace {

using av::DeviceKind;
using av::DevicePtr;

// Values a newly chosen video device falls back to; kDefaultFrameTime is 10000000 / 15 = 666666
// units of 100 ns, which GetVideoCapDevProperty reports as 15 frames per second.
constexpr int32_t kDefaultWidth = 320, kDefaultHeight = 240;
constexpr int64_t kDefaultFrameTime = 10000000 / 15;
// Largest width or height SetVideoCapDevProperty accepts.
constexpr int32_t kMaxDimension = 4096;
constexpr int kAudioBufferBytes = 960;

// Atomic because streaming and worker threads read these hooks while the caller may set them.
std::atomic<TraceSink> g_trace{nullptr};
std::atomic<SampleProbe> g_probe{nullptr};
std::mutex g_stdout_mutex;

// With a sink set every line goes there and nothing reaches stdout; otherwise the mutex keeps
// lines from different threads from interleaving.
void Trace(const char *line) {
    if (TraceSink sink = g_trace.load()) return sink(line);
    std::lock_guard lock(g_stdout_mutex);
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
}

// Split a 64-bit start time into the two 32-bit halves the callbacks take: 0x100000002 gives low 2
// and high 1.
uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Start time of a buffer in 100-ns units.
uint64_t StartTime(GstBuffer *buffer) {
    // GStreamer timestamps are nanoseconds, so dividing by 100 gives 100-ns units: 1,500,000 ns
    // becomes 15000. A buffer without a timestamp reports 0.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    return GST_CLOCK_TIME_IS_VALID(pts) ? pts / 100 : 0;
}

// block_align and avg_bytes_per_sec are derived: MakePcm(1, 8000, 16) gives 2 bytes per block and
// 16000 bytes per second.
WaveFormatEx MakePcm(int channels, int rate, int bits) {
    WaveFormatEx f{kWaveFormatPcm,
                   static_cast<uint16_t>(channels),
                   static_cast<uint32_t>(rate),
                   0,
                   static_cast<uint16_t>(channels * bits / 8),
                   static_cast<uint16_t>(bits),
                   0};
    f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
    return f;
}

// A first-in first-out queue of private copies, delivered to one callback by one worker.
class DeliveryQueue {
public:
    // The worker is not started here; Push frees blocks until Start runs.
    DeliveryQueue(const char *thread_name, LudrexDataCallback callback, intptr_t user)
        : thread_name_(thread_name), callback_(callback), user_(user) {
        Trace("Pool construct");
    }
    // Stops the worker first, so no callback is still reading an item while leftover copies are
    // freed.
    ~DeliveryQueue() {
        Halt();
        for (Item &item : items_) delete[] item.data;
    }
    DeliveryQueue(const DeliveryQueue &) = delete;
    DeliveryQueue &operator=(const DeliveryQueue &) = delete;

    // A second Start while running does nothing, so each queue has at most one worker.
    void Start() {
        std::lock_guard lock(mutex_);
        if (running_) return;
        running_ = true;
        thread_ = std::thread([this] { Loop(); });
    }
    void Stop() {
        Trace("Pool Stop begin");
        Halt();
        Trace("Pool Stop end");
    }
    bool Running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    // Takes the block; dropped unless the worker runs.
    void Push(uint8_t *data, int32_t length, uint64_t start) {
        {
            // Ownership moves into the queue under the lock; data is cleared so the code after the
            // lock knows whether it must free the block.
            std::lock_guard lock(mutex_);
            if (running_) {
                items_.push_back({data, length, start});
                data = nullptr;
            }
        }
        if (data) {
            delete[] data;
            return;
        }
        // Only a queued block wakes the worker; a dropped one has already been freed.
        cv_.notify_one();
    }

private:
    struct Item {
        uint8_t *data;
        int32_t length;
        uint64_t start;
    };
    // Moves the thread out under the lock and joins outside it, because the worker needs the lock
    // to see running_ cleared. A second Halt finds no joinable thread and just returns.
    void Halt() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            thread = std::move(thread_);
        }
        cv_.notify_all();
        if (thread.joinable()) thread.join();
    }
    // Waits on the queue rather than polling, so a frame reaches the callback without the 10 ms
    // poll's delay; an idle worker still looks at the running byte every 10 ms.
    void Loop() {
        av::NameThread(thread_name_);
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (!running_) break;
                if (items_.empty()) {
                    // After every wake-up, timed out or not, the loop re-checks running_ and the
                    // queue.
                    cv_.wait_for(lock, std::chrono::milliseconds(10));
                    continue;
                }
            }
            Trace("Pool Thread work begin");
            // Holding the lock through the callback makes Push on a streaming thread wait until a
            // slow callback returns.
            std::lock_guard lock(mutex_);  // held while the callback runs
            Item &item = items_.front();
            Trace("Pool callback  begin");
            // The block is freed right after the callback returns, so the callback must copy
            // anything it keeps.
            callback_(item.data, item.length, Low(item.start), High(item.start), user_);
            Trace("Pool callback  end");
            delete[] item.data;
            items_.pop_front();
            Trace("Pool Thread work end");
        }
        Trace("Pool Thread exit");
    }

    const char *thread_name_;
    LudrexDataCallback callback_;
    intptr_t user_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace

void SetTraceSink(TraceSink sink) { g_trace = sink; }

void SetSampleProbe(SampleProbe probe) { g_probe = probe; }

// Emits one level value per block and returns the count, or 0 for null data or anything other than
// mono or stereo with 8 or 16 bits.
size_t LevelValues(const uint8_t *data, size_t length, const WaveFormatEx &format, LevelSink sink,
                   void *context) {
    const bool pcm = format.channels == 1 || format.channels == 2;
    if (!data || !pcm || (format.bits_per_sample != 8 && format.bits_per_sample != 16) ||
        format.block_align == 0)
        return 0;
    // Whole blocks only: 960 bytes of mono 16-bit audio with block_align 2 give 480 values; a
    // trailing partial block is ignored.
    const size_t n = length / format.block_align;
    for (size_t i = 0; i < n; ++i) {
        // 8-bit samples are unsigned, so subtracting 127 centres them; a 16-bit sample is
        // assembled little-endian and divided by 256, so -32768 becomes -128 and 32767 becomes
        // 127.
        const int32_t value = format.bits_per_sample == 8
                                  ? data[i] - 127
                                  : static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8) / 256;
        sink(context, value);
    }
    return n;
}

}  // namespace zv::capture

using namespace zv;
using namespace zv::capture;

// One capture instance behind the C interface; callbacks, user value and callback object are fixed
// at creation.
struct LudrexInstance {
    LudrexInstance(LudrexDataCallback v, LudrexDataCallback a, LudrexLevelCallback l, LudrexEventCallback e,
                   intptr_t user, LudrexCallbackObject *object)
        : video_cb(v),
          audio_cb(a),
          level_cb(l),
          event_cb(e),
          user_value(user),
          object(object),
          video_queue("ludrex-video", v, user),
          audio_queue("ludrex-audio", a, user) {}

    // set at creation
    const LudrexDataCallback video_cb, audio_cb;
    const LudrexLevelCallback level_cb;
    const LudrexEventCallback event_cb;
    const intptr_t user_value;
    LudrexCallbackObject *const object;
    // Each queue has its own worker and callback, so slow audio delivery never delays video
    // delivery.
    DeliveryQueue video_queue, audio_queue;

    GstElement *pipeline = nullptr;
    // Device lists keyed by LUDREX_KIND_VIDEO and LUDREX_KIND_AUDIO, filled by Enumerate.
    std::map<int, std::vector<DevicePtr>> devices;
    // The filters are the selected devices Run builds chains for; the defaults are what index -2
    // selects.
    DevicePtr video_filter, audio_filter, default_video, default_audio;
    int32_t width = kDefaultWidth, height = kDefaultHeight;
    int64_t frame_time = kDefaultFrameTime;  // 100-ns units
    WaveFormatEx audio_format = MakePcm(1, 8000, 16);

    // preview
    ZvWindow *parent = nullptr;
    // Atomic because the preview thread reads them while the caller may resize.
    std::atomic<int32_t> preview_width{0}, preview_height{0};
    // preview_requested asks for a preview chain on the next Run; preview_made says the current
    // run built one, and is what ShowPreview and PreviewResize check.
    bool preview_requested = false, preview_made = false;
    std::atomic<bool> visible{false};

    // the chains of the current run
    GstElement *video_bin = nullptr, *audio_bin = nullptr, *audio_source = nullptr;
    // Streaming threads come from GStreamer's pools: they see what Run set up through these locks,
    // one per sink so that a slow preview never holds up capture.
    std::mutex video_mutex, preview_mutex, audio_mutex;
    // Snapshot of audio_format taken by Run, so level values follow the format the chain was built
    // with even if audio_format changes later.
    WaveFormatEx stream_audio_format{};
    // Reused frame buffers, each guarded by its own sink's mutex.
    std::vector<uint8_t> scratch, preview_scratch;

    // Set by Run once the pipeline plays; Stop or EndRun clears it, which ends EventLoop.
    std::atomic<bool> running{false};
    std::thread event_thread;
    // Holds the hotplug subscription; Teardown resets it to end notifications.
    std::shared_ptr<void> hotplug;
    struct Event {
        int kind;  // 0 video, 1 audio, 2 stream error
        bool present;
    };
    std::mutex inbox_mutex;
    std::condition_variable inbox_cv;
    std::deque<Event> inbox;

    // Only the latest code is kept; most entry points reset it to LUDREX_OK first.
    std::atomic<uint8_t> last_error{0};

    void Fail(uint8_t code) { last_error = code; }
    // Notifies after releasing the lock so the woken event thread finds the mutex free.
    void Post(Event e) {
        {
            std::lock_guard lock(inbox_mutex);
            inbox.push_back(e);
        }
        inbox_cv.notify_all();
    }

    void Enumerate();
    void ReleaseDevices();
    // Waits for a pending teardown (after Stop) or stops a run and waits for its teardown.
    void EndRun();
    bool BuildVideo();
    bool BuildAudio();
    void EventLoop();
    void Teardown();

    void OnVideoSample(GstSample *sample);
    void OnPreviewSample(GstSample *sample);
    void OnAudioSample(GstSample *sample);
};

namespace {

GstBusSyncReply OnBusMessage(GstBus *, GstMessage *message, gpointer data) {
    // Runs synchronously on whichever thread posts the message, so it only calls Post, which takes
    // its own lock.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) static_cast<LudrexInstance *>(data)->Post({2, false});
    return GST_BUS_DROP;  // nothing else is read; the bus must not fill up
}

template <void (LudrexInstance::*Handle)(GstSample *)>
GstFlowReturn OnNewSample(GstAppSink *sink, gpointer data) {
    // The sample is released after the handler returns, so handlers must copy what they keep;
    // GST_FLOW_OK is returned even when no sample was pulled, keeping the stream going.
    if (GstSample *sample = gst_app_sink_pull_sample(sink)) {
        (static_cast<LudrexInstance *>(data)->*Handle)(sample);
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

template <void (LudrexInstance::*Handle)(GstSample *)>
void SetSampleHandler(GstElement *sink, LudrexInstance *instance) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &OnNewSample<Handle>;
    // The instance is the user data with no destroy notify, so it must outlive the sink.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, instance, nullptr);
}

size_t FrameBytes(GstSample *sample) {
    GstVideoInfo info;
    GstCaps *caps = gst_sample_get_caps(sample);
    if (!caps || !gst_video_info_from_caps(&info, caps)) return 0;
    // Three bytes per pixel of the negotiated size: 320 by 240 gives 230400. Missing or unreadable
    // caps give 0, and the handlers then skip the sample.
    return static_cast<size_t>(GST_VIDEO_INFO_WIDTH(&info)) * GST_VIDEO_INFO_HEIGHT(&info) * 3;
}

// -1 release, -2 the default, an index in the list that device, past the end release, any other
// negative value no change. True when a device was chosen by index or as the default.
bool Choose(DevicePtr &selected, const std::vector<DevicePtr> &list, const DevicePtr &fallback,
            int32_t index) {
    // A release, or an index past the end, returns false, so the caller leaves the stored format
    // alone.
    if (index == -1) {
        selected.reset();
    } else if (index == -2) {
        selected = fallback;
        return true;
    } else if (index >= 0) {
        if (static_cast<size_t>(index) < list.size()) {
            selected = list[index];
            return true;
        }
        selected.reset();
    }
    return false;
}

}  // namespace

void LudrexInstance::Enumerate() {
    // Without a pipeline the lists stay empty, and GetCapDevCount reports 0.
    if (!pipeline) return;
    devices[LUDREX_KIND_VIDEO] = av::EnumerateDevices(DeviceKind::Video);
    devices[LUDREX_KIND_AUDIO] = av::EnumerateDevices(DeviceKind::AudioIn);
    // never the screen: it is shared only when chosen
    if (!devices[LUDREX_KIND_VIDEO].empty() && !av::IsScreenDevice(*devices[LUDREX_KIND_VIDEO].front()))
        default_video = devices[LUDREX_KIND_VIDEO].front();
    if (!devices[LUDREX_KIND_AUDIO].empty()) default_audio = devices[LUDREX_KIND_AUDIO].front();
    // Each Fail overwrites the last, so with no devices at all last_error ends as
    // LUDREX_NO_AUDIO_DEVICE.
    if (devices[LUDREX_KIND_VIDEO].empty()) Fail(LUDREX_NO_VIDEO_DEVICE);
    if (devices[LUDREX_KIND_AUDIO].empty()) Fail(LUDREX_NO_AUDIO_DEVICE);
}

void LudrexInstance::ReleaseDevices() {
    video_filter.reset();
    audio_filter.reset();
    default_audio.reset();
    default_video.reset();
    devices.clear();
}

// Returns at once when no event thread was started or it has been joined. Clearing running and
// notifying wakes EventLoop, which tears the run down before join returns.
void LudrexInstance::EndRun() {
    if (!event_thread.joinable()) return;
    running = false;
    inbox_cv.notify_all();
    event_thread.join();
}

bool LudrexInstance::BuildVideo() {
    // The comma operator records the error and returns false in one statement.
    if (!video_filter || !pipeline) return Fail(LUDREX_NO_VIDEO_SELECTED), false;
    GstElement *bin = gst_bin_new("Video Capture");
    GstElement *source = nullptr;
    // source receives the device element; whether it was set chooses between the two failure codes
    // below.
    GstElement *last = av::AddVideoSource(GST_BIN(bin), *video_filter, width, height, frame_time, &source);
    GstElement *sink = av::MakeAppSink("Video DataSink");
    bool ok = last && sink;
    if (ok) {
        SetSampleHandler<&LudrexInstance::OnVideoSample>(sink, this);
        gst_bin_add(GST_BIN(bin), sink);
        if (preview_requested) {
            // The preview must never hold up capture: it gets the newest frame only, on its own thread.
            GstElement *tee = gst_element_factory_make("tee", nullptr);
            GstElement *queue = gst_element_factory_make("queue", nullptr);
            GstElement *preview = av::MakeAppSink("Video Renderer");
            ok = tee && queue && preview;
            if (ok) {
                // The queue holds one buffer with no byte or time limit; leaky downstream drops
                // the older buffer when a new one arrives.
                g_object_set(queue, "max-size-buffers", 1, "max-size-bytes", 0, "max-size-time",
                             G_GUINT64_CONSTANT(0), nullptr);
                gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
                SetSampleHandler<&LudrexInstance::OnPreviewSample>(preview, this);
                gst_bin_add_many(GST_BIN(bin), tee, queue, preview, nullptr);
                ok = gst_element_link(last, tee) && gst_element_link(tee, sink) &&
                     gst_element_link_many(tee, queue, preview, nullptr);
            } else {
                // Elements never added to the bin are still floating; taking and dropping a
                // reference frees them.
                for (GstElement *e : {tee, queue, preview})
                    if (e) gst_object_unref(gst_object_ref_sink(e));
            }
        } else {
            ok = gst_element_link(last, sink);
        }
    } else if (sink) {
        // The sink was never added to the bin, so it is freed on its own.
        gst_object_unref(gst_object_ref_sink(sink));
    }
    if (!ok) {
        // Unreferencing the bin also frees every element already added to it.
        gst_object_unref(gst_object_ref_sink(bin));
        return Fail(source ? LUDREX_VIDEO_RENDER_FAILED : LUDREX_VIDEO_ADD_FAILED), false;
    }
    gst_bin_add(GST_BIN(pipeline), bin);
    video_bin = bin;
    // The worker starts before the pipeline plays, so the first queued frames are not dropped.
    video_queue.Start();
    return true;
}

bool LudrexInstance::BuildAudio() {
    if (!audio_filter || !pipeline) return Fail(LUDREX_NO_AUDIO_SELECTED), false;
    GstElement *bin = gst_bin_new("Audio Device");
    GstElement *source = nullptr;
    GstElement *last =
        av::AddAudioSource(GST_BIN(bin), *audio_filter, audio_format, kAudioBufferBytes, &source);
    GstElement *sink = av::MakeAppSink("Audio DataSink");
    // One sink serves the data and the level values: both see the same buffers in the same order.
    const bool ok = last && sink && (gst_bin_add(GST_BIN(bin), sink), gst_element_link(last, sink));
    if (!ok) {
        // When the source chain failed, the sink was never added and must be freed separately.
        if (sink && !last) gst_object_unref(gst_object_ref_sink(sink));
        gst_object_unref(gst_object_ref_sink(bin));
        return Fail(source ? LUDREX_AUDIO_RENDER_FAILED : LUDREX_AUDIO_ADD_FAILED), false;
    }
    SetSampleHandler<&LudrexInstance::OnAudioSample>(sink, this);
    gst_bin_add(GST_BIN(pipeline), bin);
    audio_bin = bin;
    // Kept so SetCurAudCapDevVolume can apply a new level to the running source.
    audio_source = source;
    audio_queue.Start();
    return true;
}

void LudrexInstance::OnVideoSample(GstSample *sample) {
    // The lock orders this handler against Run's format snapshot and against the final wait in
    // DestroyLudrex.
    std::lock_guard lock(video_mutex);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    const size_t bytes = FrameBytes(sample);
    if (!buffer || bytes == 0) return;
    const uint64_t start = StartTime(buffer);
    // The probe sees every frame whose caps give a size, before the copy and whether or not anyone
    // receives it.
    if (SampleProbe probe = g_probe.load()) probe(start);
    int w = 0, h = 0;
    // A callback object gets the frame synchronously on the streaming thread from the reused
    // scratch buffer; a plain callback gets a fresh copy through the video queue.
    if (object) {
        scratch.resize(bytes);
        if (av::CopyBottomUp(sample, scratch.data(), bytes, w, h))
            object->OnVideo(scratch.data(), static_cast<int32_t>(bytes), Low(start), High(start), 0);
    } else if (video_cb) {
        auto *block = new uint8_t[bytes];
        if (!av::CopyBottomUp(sample, block, bytes, w, h)) {
            delete[] block;
            return;
        }
        // The queue now owns the block and frees it after delivery or when it drops it.
        video_queue.Push(block, static_cast<int32_t>(bytes), start);
    }
}

void LudrexInstance::OnPreviewSample(GstSample *sample) {
    std::lock_guard lock(preview_mutex);
    // Frames are dropped while hidden or until a parent with a present function is set.
    if (!visible || !parent || !parent->present) return;
    const size_t bytes = FrameBytes(sample);
    int w = 0, h = 0;
    preview_scratch.resize(bytes);
    if (bytes && av::CopyBottomUp(sample, preview_scratch.data(), bytes, w, h))
        parent->present(parent, preview_scratch.data(), w, h, 0, 0, preview_width, preview_height);
}

void LudrexInstance::OnAudioSample(GstSample *sample) {
    std::lock_guard lock(audio_mutex);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    // A missing or unmappable buffer is skipped; a mapped one stays mapped until both data and
    // level consumers have read it.
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const uint64_t start = StartTime(buffer);
    const auto length = static_cast<int32_t>(map.size);
    if (object) {
        // The object reads the mapped memory directly, valid only during the call; the plain
        // callback path copies it first.
        object->OnAudio(map.data, length, Low(start), High(start), 0);
    } else if (audio_cb) {
        auto *block = new uint8_t[map.size];
        std::memcpy(block, map.data, map.size);
        audio_queue.Push(block, length, start);
    }
    // Levels come from the same bytes as the data. The lambdas capture nothing, so they convert to
    // the function pointer LevelValues takes, with the object or callback passed through the
    // context pointer.
    if (object)
        LevelValues(
            map.data, map.size, stream_audio_format,
            [](void *o, int32_t v) { static_cast<LudrexCallbackObject *>(o)->OnLevel(v); }, object);
    else if (level_cb)
        LevelValues(
            map.data, map.size, stream_audio_format,
            [](void *cb, int32_t v) { reinterpret_cast<LudrexLevelCallback>(cb)(v); },
            reinterpret_cast<void *>(level_cb));
    gst_buffer_unmap(buffer, &map);
}

// Runs on the thread Run starts and ends the run itself: once running is cleared it leaves the
// loop and calls Teardown.
void LudrexInstance::EventLoop() {
    av::NameThread("ludrex-events");
    bool lost[2] = {false, false};
    while (running) {
        std::deque<Event> events;
        {
            std::unique_lock lock(inbox_mutex);
            // Wakes at least every 300 ms, so a cleared running flag is noticed even without a
            // notification.
            inbox_cv.wait_for(lock, std::chrono::milliseconds(300),
                              [&] { return !inbox.empty() || !running; });
            // Swapping takes the whole batch, so the event callback runs without the inbox lock
            // and Post never waits on it.
            events.swap(inbox);
        }
        for (const Event &e : events) {
            int32_t code;
            if (e.kind == 2) {
                code = LUDREX_STREAM_ERROR;
                Fail(LUDREX_STREAM_ERROR);
            } else {
                // A device is "back" only after it was lost; the monitor also reports present devices.
                if (e.present && !lost[e.kind]) continue;
                // Example: a lost video device posts present false, lost[0] becomes true and
                // LUDREX_VIDEO_LOST is reported; a later present true clears it and reports
                // LUDREX_VIDEO_BACK; a further present true is skipped.
                lost[e.kind] = !e.present;
                const bool video = e.kind == 0;
                Fail(video ? LUDREX_VIDEO_LOST : LUDREX_AUDIO_LOST);
                code = video ? (e.present ? LUDREX_VIDEO_BACK : LUDREX_VIDEO_LOST)
                             : (e.present ? LUDREX_AUDIO_BACK : LUDREX_AUDIO_LOST);
            }
            if (event_cb) event_cb(code);
        }
    }
    Teardown();
}

void LudrexInstance::Teardown() {
    // Ending hotplug first stops new device events from being posted during the teardown.
    hotplug.reset();
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);  // no streaming thread runs after this
    for (GstElement **bin : {&video_bin, &audio_bin})
        if (*bin) {
            // Removing a bin drops the pipeline's reference to it, freeing that chain.
            gst_bin_remove(GST_BIN(pipeline), *bin);
            *bin = nullptr;
        }
    audio_source = nullptr;
    preview_made = false;
    {
        std::lock_guard lock(inbox_mutex);
        // Events left from this run must not reach the next one.
        inbox.clear();
    }
    // The queues stop after the pipeline reaches NULL, when no sink pushes into them any more.
    video_queue.Stop();
    audio_queue.Stop();
}

namespace {

// Returns an instance even without a pipeline, with LUDREX_GRAPH_FAILED as its last error, so the
// caller can read the reason; only a failed allocation gives null.
LudrexInstance *Create(LudrexDataCallback v, LudrexDataCallback a, LudrexLevelCallback l,
                       LudrexEventCallback e, intptr_t user, LudrexCallbackObject *object) {
    auto *instance = new (std::nothrow) LudrexInstance(v, a, l, e, user, object);
    if (!instance) return nullptr;
    if (av::InitGStreamer()) instance->pipeline = gst_pipeline_new("Ludrex");
    if (!instance->pipeline) {
        instance->Fail(LUDREX_GRAPH_FAILED);
        return instance;
    }
    // Takes the floating reference, so the single unref in DestroyLudrex frees the pipeline.
    gst_object_ref_sink(instance->pipeline);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(instance->pipeline));
    // The handler receives the instance pointer, which is why DestroyLudrex removes it before
    // freeing the instance.
    gst_bus_set_sync_handler(bus, OnBusMessage, instance, nullptr);
    gst_object_unref(bus);
    instance->Enumerate();
    return instance;
}

void CopyName(const std::string &text, char *out) {
    // Copies at most LUDREX_NAME_BYTES - 1 bytes and always terminates. If the cut lands on a
    // UTF-8 continuation byte (top bits 10), n moves back to the start of that character, so a
    // name never ends in a partial character.
    size_t n = std::min<size_t>(text.size(), LUDREX_NAME_BYTES - 1);
    while (n > 0 && n < text.size() && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

ZV_EXPORT LudrexInstance *CreateLudrex(LudrexDataCallback video, LudrexDataCallback audio,
                                       LudrexLevelCallback level, LudrexEventCallback event,
                                       intptr_t user_value) {
    return Create(video, audio, level, event, user_value, nullptr);
}

ZV_EXPORT LudrexInstance *CreateLudrexEx(void *callback) {
    // The callback object takes the place of all four plain callbacks.
    return Create(nullptr, nullptr, nullptr, nullptr, 0, static_cast<LudrexCallbackObject *>(callback));
}

ZV_EXPORT void DestroyLudrex(LudrexInstance *instance) {
    if (!instance) return;
    // The run is ended and its event thread joined before devices and pipeline go away.
    instance->EndRun();
    instance->ReleaseDevices();
    if (instance->pipeline) {
        GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(instance->pipeline));
        // Clearing the sync handler before the last unref keeps bus messages from reaching the
        // instance.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(instance->pipeline);
    }
    // The last sample handlers ran on pool threads; their locks order them before the free.
    { std::scoped_lock lock(instance->video_mutex, instance->preview_mutex, instance->audio_mutex); }
    delete instance;
}

ZV_EXPORT void GetCapDevCount(LudrexInstance *instance, uint8_t kind, int32_t *count) {
    if (!instance || !count) return;
    // find rather than operator[], so querying a kind adds no empty entry.
    auto it = instance->devices.find(kind);
    *count = it == instance->devices.end() ? 0 : static_cast<int32_t>(it->second.size());
}

ZV_EXPORT void GetCapDevName(LudrexInstance *instance, uint8_t kind, int32_t index, char *name) {
    if (!instance || !name) return;
    // The name stays empty for an unknown kind or an index outside the list.
    name[0] = 0;
    auto it = instance->devices.find(kind);
    if (it != instance->devices.end() && index >= 0 && static_cast<size_t>(index) < it->second.size())
        CopyName(it->second[index]->friendly_name(), name);
}

ZV_EXPORT uint8_t SelectCapDev(LudrexInstance *instance, int32_t video_index, int32_t audio_index) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    // Selection is refused while running; otherwise EndRun only waits for a teardown that Stop
    // started.
    if (instance->running) return instance->Fail(LUDREX_FORMAT_FAILED), 0;
    instance->EndRun();
    try {
        auto &d = instance->devices;
        // operator[] creates an empty list for a kind never enumerated. Choosing by index or as
        // the default resets the format to its defaults; other values keep it.
        if (Choose(instance->video_filter, d[LUDREX_KIND_VIDEO], instance->default_video, video_index)) {
            instance->width = kDefaultWidth;
            instance->height = kDefaultHeight;
            instance->frame_time = kDefaultFrameTime;
        }
        if (Choose(instance->audio_filter, d[LUDREX_KIND_AUDIO], instance->default_audio, audio_index))
            instance->audio_format = MakePcm(1, 8000, 16);
    } catch (...) {
    }
    // Returns 1 even when an index past the end released the device; GetVideoCapDevProperty then
    // reports LUDREX_NO_VIDEO_SELECTED.
    return 1;
}

ZV_EXPORT uint8_t SetPreview(LudrexInstance *instance, ZvWindow *parent, int32_t width, int32_t height) {
    if (!instance) return 0;
    // When not running, this waits for a teardown still under way after Stop before the preview
    // settings change.
    if (!instance->running) instance->EndRun();
    {
        std::lock_guard lock(instance->preview_mutex);  // a running preview picks up the new parent
        instance->parent = parent;
    }
    instance->preview_width = width;
    instance->preview_height = height;
    instance->preview_requested = true;  // the preview chain itself comes with the next Run
    return 1;
}

ZV_EXPORT uint8_t ShowPreview(LudrexInstance *instance, uint8_t show) {
    if (!instance) return 0;
    if (!instance->running) instance->EndRun();
    // Until a Run has built the preview chain there is nothing to show, so 0 is returned.
    if (!instance->preview_made) return 0;
    instance->visible = show != 0;
    return 1;
}

ZV_EXPORT void PreviewResize(LudrexInstance *instance, int32_t width, int32_t height) {
    if (!instance) return;
    if (!instance->running) instance->EndRun();
    if (!instance->preview_made) return;
    instance->preview_width = width;
    instance->preview_height = height;
}

ZV_EXPORT uint8_t GetVideoCapDevProperty(LudrexInstance *instance, int32_t *width, int32_t *height,
                                         int32_t *fps) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    if (!instance->video_filter) return instance->Fail(LUDREX_NO_VIDEO_SELECTED), 0;
    if (width) *width = instance->width;
    if (height) *height = instance->height;
    // Converts back from 100-ns units: a frame_time of 333333 gives 30.
    if (fps) *fps = instance->frame_time ? static_cast<int32_t>(10000000 / instance->frame_time) : 0;
    return 1;
}

ZV_EXPORT uint8_t SetVideoCapDevProperty(LudrexInstance *instance, int32_t width, int32_t height,
                                         int32_t fps) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    // All three -2 means nothing would change; the error is recorded but 1 is still returned.
    if (width == -2 && height == -2 && fps == -2) return instance->Fail(LUDREX_INVALID_PARAMETER), 1;
    if (fps == 0 || (fps < 0 && fps != -2)) return instance->Fail(LUDREX_INVALID_PARAMETER), 0;
    if (!instance->video_filter) return instance->Fail(LUDREX_NO_VIDEO_SELECTED), 0;
    // A connected, running chain keeps its format.
    if (instance->running) return instance->Fail(LUDREX_FORMAT_FAILED), 0;
    instance->EndRun();
    // -2 keeps that value.
    const int32_t w = width == -2 ? instance->width : width;
    // Example: width -2, height -480, fps 30 keeps the current width, takes height 480 and sets
    // frame_time to 333333.
    const int32_t h = height == -2 ? instance->height : std::abs(height);
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension)
        return instance->Fail(LUDREX_FORMAT_FAILED), 0;
    instance->width = w;
    instance->height = h;
    // Integer division, so 7 fps gives 1428571.
    if (fps != -2) instance->frame_time = 10000000 / fps;
    return 1;
}

ZV_EXPORT uint8_t GetAudioCapDevProperty(LudrexInstance *instance, int16_t *channels,
                                         int32_t *samples_per_sec, int16_t *bits) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    if (!instance->audio_filter) return instance->Fail(LUDREX_NO_AUDIO_SELECTED), 0;
    const WaveFormatEx &f = instance->audio_format;
    if (channels) *channels = static_cast<int16_t>(f.channels);
    if (samples_per_sec) *samples_per_sec = static_cast<int32_t>(f.samples_per_sec);
    if (bits) *bits = static_cast<int16_t>(f.bits_per_sample);
    return 1;
}

ZV_EXPORT uint8_t SetAudioCapDevProperty(LudrexInstance *instance, int16_t channels, int32_t samples_per_sec,
                                         int16_t bits) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    if (!instance->audio_filter) return instance->Fail(LUDREX_NO_AUDIO_SELECTED), 0;
    if (instance->running) return instance->Fail(LUDREX_FORMAT_FAILED), 0;
    instance->EndRun();
    // Unsupported values are coerced rather than rejected: 3 channels, 48000 samples per second
    // and 24 bits become stereo, 8000 and 16 bits.
    const int rate = samples_per_sec == 11025 || samples_per_sec == 22050 || samples_per_sec == 44100
                         ? samples_per_sec
                         : 8000;
    instance->audio_format = MakePcm(channels == 1 ? 1 : 2, rate, bits == 8 ? 8 : 16);
    return 1;
}

ZV_EXPORT uint8_t ShowDevPropertyPage(LudrexInstance *instance, uint8_t kind, int32_t index,
                                      ZvWindow *owner) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    auto it = instance->devices.find(kind);
    // A valid index still returns 0, with LUDREX_NO_PROPERTY_PAGE instead of
    // LUDREX_INVALID_PARAMETER.
    if (it == instance->devices.end() || index < 0 || static_cast<size_t>(index) >= it->second.size())
        return instance->Fail(LUDREX_INVALID_PARAMETER), 0;
    // No device here offers a page of controls of its own.
    return instance->Fail(LUDREX_NO_PROPERTY_PAGE), 0;
}

ZV_EXPORT int32_t GetCurAudCapDevVolume(LudrexInstance *instance, int32_t *volume) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    double level = 0;
    if (!instance->audio_filter || !av::GetMicrophoneLevel(*instance->audio_filter, level))
        return instance->Fail(LUDREX_NO_AUDIO_DEVICE), 0;
    // Rounds the level scaled by 100: 0.456 becomes 46.
    const auto percent = static_cast<int32_t>(std::lround(level * 100));
    if (volume) *volume = percent;
    return percent;
}

ZV_EXPORT void SetCurAudCapDevVolume(LudrexInstance *instance, int32_t volume) {
    if (!instance) return;
    instance->Fail(LUDREX_OK);
    if (!instance->running) instance->EndRun();
    // Clamps before scaling: 150 becomes 1.0 and -5 becomes 0.0.
    const double level = std::clamp(volume, 0, 100) / 100.0;
    if (!instance->audio_filter || !av::SetMicrophoneLevel(*instance->audio_filter, level))
        return instance->Fail(LUDREX_NO_AUDIO_DEVICE);
    // A running chain gets the new level on its source at once; otherwise it is only stored for
    // the device.
    if (instance->running) av::ApplyMicrophoneLevel(*instance->audio_filter, instance->audio_source);
}

ZV_EXPORT uint8_t Run(LudrexInstance *instance) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    // Ends any previous run first, so its bins are removed before new ones are built.
    instance->EndRun();
    if (!instance->pipeline) return instance->Fail(LUDREX_GRAPH_FAILED), 0;
    // A chain that fails to build leaves its code in last_error while the pipeline is still
    // started with the other.
    if (instance->audio_filter) instance->BuildAudio();
    if (instance->video_filter) instance->BuildVideo();
    instance->preview_made = instance->preview_requested;
    // Preview frames flow as soon as the run starts unless ShowPreview hides them.
    instance->visible = true;
    {
        // All three locks, since each sample handler runs under its own and the audio handler
        // reads this snapshot.
        std::scoped_lock lock(instance->video_mutex, instance->preview_mutex, instance->audio_mutex);
        instance->stream_audio_format = instance->audio_format;
    }
    // On failure the teardown runs here, because no event thread exists yet to do it.
    if (gst_element_set_state(instance->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        instance->Fail(LUDREX_RUN_FAILED);
        instance->Teardown();
        return 0;
    }
    instance->running = true;
    // Only plain-callback instances watch for hotplug; the display names are captured by value so
    // the lambda never reads the filters later.
    if (!instance->object) {
        const std::string video = instance->video_bin ? instance->video_filter->display_name() : "";
        const std::string audio = instance->audio_bin ? instance->audio_filter->display_name() : "";
        instance->hotplug =
            av::SubscribeHotplug([instance, video, audio](const std::string &name, bool present) {
                if (!video.empty() && name == video) instance->Post({0, present});
                if (!audio.empty() && name == audio) instance->Post({1, present});
            });
    }
    // Started only after running is set, so EventLoop does not exit at once.
    instance->event_thread = std::thread([instance] { instance->EventLoop(); });
    return 1;
}

// Returns without waiting: the event thread tears the run down, and the next call that runs EndRun
// joins it.
ZV_EXPORT void Stop(LudrexInstance *instance) {
    if (!instance) return;
    instance->running = false;
    instance->inbox_cv.notify_all();
}

ZV_EXPORT void Snap(LudrexInstance *instance) { Stop(instance); }

ZV_EXPORT uint8_t Reset(LudrexInstance *instance) {
    if (!instance) return 0;
    instance->Fail(LUDREX_OK);
    instance->EndRun();
    instance->ReleaseDevices();
    // Afterwards no device is selected, so Run builds no chain until SelectCapDev is called again.
    instance->Enumerate();
    return 1;
}

ZV_EXPORT uint8_t AVGetLastError(LudrexInstance *instance) {
    // A null instance reads as 0.
    return instance ? instance->last_error.load() : 0;
}
