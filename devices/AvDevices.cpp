/*
 * Turns the machine's cameras, microphones and speakers, plus synthetic test devices and screens,
 * into Device objects, and builds GStreamer source chains and audio output pipelines from them.
 * Enumeration asks a GstDeviceMonitor once per call, while hot-plug subscribers share one started
 * monitor that is counted by listener. Synthetic devices are chosen by ZV_SYNTHETIC_DEVICES and
 * driven by pad probes that read the atomic SyntheticState objects, which SetSyntheticPresent and
 * FailSyntheticOnce write from other threads. Output goes either to an appsrc pipeline or to a
 * timer thread that plays nothing, and volumes go to ALSA or to values in memory when the mixer is
 * synthetic. Functions that need GStreamer call InitGStreamer first.
 */
#include "devices/AvDevices.h"

#include "devices/ScreenSource.h"

#include <alsa/asoundlib.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/colorbalance.h>
#include <gst/video/video.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "devices/MediaStamp.h"

namespace zv::av {
namespace {

// The two ids below serve as the display names of the synthetic devices, so SetSyntheticPresent
// can report them through the same hot-plug handlers as real devices.
constexpr const char *kCameraName = "Zavira Test Pattern Camera";
constexpr const char *kMicrophoneName = "Zavira Tone Microphone";
constexpr const char *kCameraId = "synthetic:camera";
constexpr const char *kMicrophoneId = "synthetic:microphone";

// Read by pad probes on streaming threads and written by the control functions on other threads,
// hence atomics. While present is false, every buffer is dropped. fail_once makes exactly one
// buffer post an error.
struct SyntheticState {
    std::atomic<bool> present{true};
    std::atomic<bool> fail_once{false};
    std::atomic<uint32_t> frames{0};  // camera: pictures stamped so far
};
// Every synthetic element of a kind shares one state, so frames counts pictures across all camera
// elements created so far.
SyntheticState g_camera, g_microphone;

// Every non-Video kind maps to the microphone state, so the public setters reject AudioOut before
// calling this.
SyntheticState &State(DeviceKind kind) { return kind == DeviceKind::Video ? g_camera : g_microphone; }

// The default branch covers AudioOut. The result is also the class filter handed to device
// monitors.
const char *DeviceClass(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Video: return "Video/Source";
        case DeviceKind::AudioIn: return "Audio/Source";
        default: return "Audio/Sink";
    }
}

// Yields an empty string both for a null structure and for a missing key, so callers only test for
// empty.
std::string Property(const GstStructure *props, const char *name) {
    if (!props) return {};
    const char *value = gst_structure_get_string(props, name);
    return value ? value : std::string();
}

// What stays the same for a device across enumerations and hot-plug messages.
std::string DisplayName(GstDevice *device) {
    // The first listed key with a non-empty value wins. If none has one, the display name is used,
    // giving "<class>:<id>", for example "Audio/Source:" followed by the node name.
    GstStructure *props = gst_device_get_properties(device);
    std::string id;
    for (const char *key : {"device.path", "api.v4l2.path", "object.path", "node.name", "udev.id",
                            "device.name", "alsa.card_name"}) {
        id = Property(props, key);
        if (!id.empty()) break;
    }
    if (props) gst_structure_free(props);
    gchar *klass = gst_device_get_device_class(device);
    std::string result = klass ? klass : "";
    g_free(klass);
    result += ':';
    if (id.empty()) {
        gchar *name = gst_device_get_display_name(device);
        id = name ? name : "";
        g_free(name);
    }
    return result + id;
}

// Declared early because the probe helpers below call it before its definition.
bool HasProperty(GstElement *element, const char *name);

// The stand-in camera's picture: colour bars with a white block crossing the bottom band, and the
// stamp (frame number and capture time) across the top, so that a frozen, repeated or late picture
// can be told by whoever sees it.
void DrawStamp(GstPad *pad, GstPadProbeInfo *info, uint32_t frame_number) {
    // Only negotiated caps describe the layout. Without them, or for pictures under 40x30, the
    // buffer passes untouched.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps) return;
    GstVideoInfo vi;
    const bool known = gst_video_info_from_caps(&vi, caps);
    gst_caps_unref(caps);
    if (!known || GST_VIDEO_INFO_WIDTH(&vi) < 40 || GST_VIDEO_INFO_HEIGHT(&vi) < 30) return;
    // Drawing covers packed RGB, or YUV with at least two planes. Any other layout is left alone.
    const bool rgb = GST_VIDEO_INFO_IS_RGB(&vi);
    if (!rgb && !(GST_VIDEO_INFO_IS_YUV(&vi) && GST_VIDEO_INFO_N_PLANES(&vi) >= 2)) return;
    // make_writable may hand back a copy, so the copy is stored in the probe info for downstream
    // to receive the drawn picture.
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &vi, buffer, GST_MAP_WRITE)) return;
    const int width = GST_VIDEO_INFO_WIDTH(&vi), height = GST_VIDEO_INFO_HEIGHT(&vi);
    // packed RGB: every byte of the pixel; planar YUV: brightness, and no colour in the chroma planes
    auto fill = [&](int x0, int y0, int x1, int y1, bool white) {
        // In RGB every byte of a pixel gets the same value. In YUV the luma plane is written one
        // byte per pixel, with 235 and 16 as limited-range white and black.
        const int pixel = rgb ? GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0) : 1;
        auto *base = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        const uint8_t value = rgb ? (white ? 0xFF : 0x00) : (white ? 235 : 16);
        for (int y = y0; y < y1; ++y)
            std::memset(base + size_t(y) * size_t(stride) + size_t(x0 * pixel), value,
                        size_t((x1 - x0) * pixel));
        if (rgb) return;
        // Chroma planes take coordinates scaled by their subsampling, for example x 100 becomes 50
        // at half width, and are set to 128, which means no colour.
        for (guint plane = 1; plane < GST_VIDEO_INFO_N_PLANES(&vi); ++plane) {
            const int comp = int(plane);
            const int px = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, comp);
            const int cx0 = GST_VIDEO_SUB_SCALE(GST_VIDEO_FORMAT_INFO_W_SUB(vi.finfo, comp), x0),
                      cx1 = GST_VIDEO_SUB_SCALE(GST_VIDEO_FORMAT_INFO_W_SUB(vi.finfo, comp), x1),
                      cy0 = GST_VIDEO_SUB_SCALE(GST_VIDEO_FORMAT_INFO_H_SUB(vi.finfo, comp), y0),
                      cy1 = GST_VIDEO_SUB_SCALE(GST_VIDEO_FORMAT_INFO_H_SUB(vi.finfo, comp), y1);
            auto *p = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
            const int s = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            for (int y = cy0; y < cy1; ++y)
                std::memset(p + size_t(y) * size_t(s) + size_t(cx0 * px), 128, size_t((cx1 - cx0) * px));
        }
    };
    // the moving block: its place follows the frame's time, a quarter of the picture's width a second
    const int w = width / 8, h = height / 12;
    // Example: width 640 gives a block 80 wide. At 2000 ms, 2000*640/4000 = 320, taken modulo 560
    // so the block stays inside the picture. A missing timestamp pins it at the left edge.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const uint64_t ms = GST_CLOCK_TIME_IS_VALID(pts) ? pts / GST_MSECOND : 0;
    const int x0 = int((ms * uint64_t(width) / 4000) % uint64_t(width - w)), y0 = height - h - height / 24;
    // Even coordinates keep the block aligned with 2x2-subsampled chroma.
    fill(x0 & ~1, y0 & ~1, (x0 + w) & ~1, (y0 + h) & ~1, true);
    // the frame leaves the camera now: that is its capture time
    stamp::Draw({frame_number, stamp::NowMs()}, width, height,
                [&](const stamp::CellBox &b, bool white) { fill(b.x0, b.y0, b.x1, b.y1, white); });
    // Unmapping ends the write access before the probe lets the buffer go on.
    gst_video_frame_unmap(&frame);
}

// The stand-in microphone's sound: the bursts of the shared schedule instead of a steady tone, the
// buffer's last sample taken as captured now, at the level the source's volume is set to.
void SoundBursts(GstPad *pad, GstPadProbeInfo *info) {
    // Sample format, rate and channel count come from the negotiated caps. Formats outside the
    // table, such as big-endian or 24-bit, keep the source's own samples.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps) return;
    const GstStructure *st = gst_caps_get_structure(caps, 0);
    const char *format = gst_structure_get_string(st, "format");
    int rate = 0, channels = 0;
    gst_structure_get_int(st, "rate", &rate);
    gst_structure_get_int(st, "channels", &channels);
    const std::string fmt = format ? format : "";
    gst_caps_unref(caps);
    const int bytes = fmt == "U8" || fmt == "S8"         ? 1
                      : fmt == "S16LE"                   ? 2
                      : fmt == "S32LE" || fmt == "F32LE" ? 4
                      : fmt == "F64LE"                   ? 8
                                                         : 0;
    if (bytes == 0 || rate <= 0 || channels <= 0) return;
    // 0.8 is used when the element has no volume property. Otherwise the source's volume, set by
    // ApplyMicrophoneLevel, scales the bursts.
    double level = 0.8;
    if (GstElement *element = gst_pad_get_parent_element(pad)) {
        if (HasProperty(element, "volume")) g_object_get(element, "volume", &level, nullptr);
        gst_object_unref(element);
    }
    // As in DrawStamp, a writable copy may replace the buffer and is stored back so downstream
    // gets the new samples.
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return;
    const size_t frames = map.size / size_t(bytes * channels);
    const int64_t last_us = stamp::MonotonicUs();
    for (size_t i = 0; i < frames; ++i) {
        // Samples are spaced 1e6/rate microseconds back from now. Example: at 8000 Hz with 160
        // frames, the first sample is 159*125 = 19875 us earlier.
        const int64_t t = last_us - int64_t(frames - 1 - i) * 1000000 / rate;
        const double v = std::clamp(level * 0.8 * stamp::BurstSample(t), -1.0, 1.0);
        for (int c = 0; c < channels; ++c) {
            uint8_t *p = map.data + (i * size_t(channels) + size_t(c)) * size_t(bytes);
            // U8 is offset by 128 to unsigned, while S8 stays signed.
            if (bytes == 1) {
                *p = uint8_t(std::lround(v * 127) + (fmt == "U8" ? 128 : 0));
            } else if (fmt == "S16LE") {
                const auto x = int16_t(std::lround(v * 32767));
                std::memcpy(p, &x, 2);
            } else if (fmt == "S32LE") {
                const auto x = int32_t(std::llround(v * 2147483647.0));
                std::memcpy(p, &x, 4);
            } else if (fmt == "F32LE") {
                const auto x = float(v);
                std::memcpy(p, &x, 4);
            } else {
                std::memcpy(p, &v, 8);
            }
        }
    }
    gst_buffer_unmap(buffer, &map);
}

// Events and queries pass untouched, and only buffers are stamped, dropped or failed.
GstPadProbeReturn SyntheticProbe(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
    auto *state = static_cast<SyntheticState *>(data);
    // exchange clears the flag in the same step, so exactly one buffer posts the element error,
    // and that buffer is dropped.
    if (state->fail_once.exchange(false)) {
        if (GstElement *element = gst_pad_get_parent_element(pad)) {
            GST_ELEMENT_ERROR(element, RESOURCE, READ, ("synthetic device failure"), (nullptr));
            gst_object_unref(element);
        }
        return GST_PAD_PROBE_DROP;
    }
    if (!state->present) return GST_PAD_PROBE_DROP;
    // Post-increment, so the first picture carries frame number 0.
    if (state == &g_camera) DrawStamp(pad, info, state->frames++);
    if (state == &g_microphone) SoundBursts(pad, info);
    return GST_PAD_PROBE_OK;
}

// Lets callers set a property only when the element's class has it, so elements without it get no
// GLib warnings.
bool HasProperty(GstElement *element, const char *name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// ---- hot-plug ----------------------------------------------------------------------------------

struct Hotplug {
    std::mutex mutex;
    std::map<int, HotplugHandler> handlers;
    int next_id = 1;
    std::mutex monitor_mutex;
    GstDeviceMonitor *monitor = nullptr;
    int listeners = 0;

    void Dispatch(const std::string &display, bool present) {
        std::lock_guard lock(mutex);
        for (auto &[id, handler] : handlers) handler(display, present);
    }
};

Hotplug &Plugs() {
    // Deliberately never freed.
    static auto *hotplug = new Hotplug;  // outlives every static destructor that may unsubscribe
    return *hotplug;
}

// As a sync handler it runs on whichever thread posts the message. Returning DROP for every
// message keeps the bus queue empty. The parsed device carries a reference, which is released once
// its name is taken.
GstBusSyncReply OnMonitorMessage(GstBus *, GstMessage *message, gpointer) {
    GstDevice *device = nullptr;
    bool present;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED) {
        gst_message_parse_device_added(message, &device);
        present = true;
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED) {
        gst_message_parse_device_removed(message, &device);
        present = false;
    } else {
        return GST_BUS_DROP;
    }
    const std::string display = DisplayName(device);
    gst_object_unref(device);
    Plugs().Dispatch(display, present);
    return GST_BUS_DROP;
}

// Watches video and audio sources at once. The sync handler is installed before starting, so
// devices reported at start reach the handlers. Null on failure.
GstDeviceMonitor *StartMonitor() {
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    for (DeviceKind kind : {DeviceKind::Video, DeviceKind::AudioIn}) {
        GstCaps *caps = gst_caps_from_string(kind == DeviceKind::Video ? "video/x-raw" : "audio/x-raw");
        gst_device_monitor_add_filter(monitor, DeviceClass(kind), caps);
        gst_caps_unref(caps);
    }
    GstBus *bus = gst_device_monitor_get_bus(monitor);
    gst_bus_set_sync_handler(bus, OnMonitorMessage, nullptr, nullptr);
    gst_object_unref(bus);
    if (!gst_device_monitor_start(monitor)) {
        gst_object_unref(monitor);
        return nullptr;
    }
    return monitor;
}

// ---- mixer -------------------------------------------------------------------------------------

void QuietAlsa(const char *, int, const char *, int, const char *, ...) {}

// Opened afresh by each volume call and closed when it goes out of scope. When opening, attaching
// or loading fails, mixer_ stays null and every lookup returns null.
class AlsaMixer {
public:
    AlsaMixer() {
        static std::once_flag quiet;
        // ALSA reports a missing card on stderr; here a missing card is an ordinary case.
        std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietAlsa); });
        // ZV_MIXER_CARD chooses the card, and an empty value counts as unset.
        const char *card = std::getenv("ZV_MIXER_CARD");
        if (snd_mixer_open(&mixer_, 0) < 0) {
            mixer_ = nullptr;
            return;
        }
        if (snd_mixer_attach(mixer_, card && *card ? card : "default") < 0 ||
            snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 || snd_mixer_load(mixer_) < 0) {
            snd_mixer_close(mixer_);
            mixer_ = nullptr;
        }
    }
    ~AlsaMixer() {
        if (mixer_) snd_mixer_close(mixer_);
    }
    AlsaMixer(const AlsaMixer &) = delete;
    AlsaMixer &operator=(const AlsaMixer &) = delete;

    // Takes the first active simple element whose name matches exactly.
    snd_mixer_elem_t *Find(const char *name) const {
        if (!mixer_) return nullptr;
        for (snd_mixer_elem_t *e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e))
            if (snd_mixer_selem_is_active(e) && std::strcmp(snd_mixer_selem_get_name(e), name) == 0) return e;
        return nullptr;
    }
    // Prefers Master, then Speaker, then PCM, and only accepts an element with a playback volume.
    snd_mixer_elem_t *Speakers() const {
        for (const char *name : {"Master", "Speaker", "PCM"})
            if (auto *e = Find(name); e && snd_mixer_selem_has_playback_volume(e)) return e;
        return nullptr;
    }
    // The microphone input: switched on; the inputs that would record the playback switched off.
    snd_mixer_elem_t *Microphone() const {
        for (const char *name : {"Stereo Mix", "Wave", "Mono Mix"})
            if (auto *e = Find(name); e && snd_mixer_selem_has_capture_switch(e))
                snd_mixer_selem_set_capture_switch_all(e, 0);
        for (const char *name : {"麦克风", "Microphone", "Mic", "Capture"}) {
            auto *e = Find(name);
            if (!e || !snd_mixer_selem_has_capture_volume(e)) continue;
            if (snd_mixer_selem_has_capture_switch(e)) snd_mixer_selem_set_capture_switch_all(e, 1);
            return e;
        }
        return nullptr;
    }

private:
    snd_mixer_t *mixer_ = nullptr;
};

constexpr long kSyntheticVolumeMax = 65535;
// Starts at three quarters of the range: 65535*3/4 = 49151.
std::atomic<long> g_synthetic_speakers{kSyntheticVolumeMax * 3 / 4};

std::mutex g_levels_mutex;
// A device missing from the map reads as kDefaultSyntheticLevel.
std::map<std::string, double> g_synthetic_levels;  // by display name
constexpr double kDefaultSyntheticLevel = 0.5;

// Only where the machine's own devices are hidden: a stand-in camera or microphone on a machine
// that lacks one leaves its speakers and mixer real.
bool SyntheticMixer() { return SyntheticDevices().only; }

// ---- audio output ------------------------------------------------------------------------------

int64_t DurationNs(size_t length, const WaveFormatEx &format) {
    // A zero byte rate gives zero duration, so SilentOutput returns such blocks at once. Example:
    // 8000 bytes at 16000 bytes/s is 500,000,000 ns.
    if (format.avg_bytes_per_sec == 0) return 0;
    return static_cast<int64_t>(length) * 1000000000LL / format.avg_bytes_per_sec;
}

// Plays nothing, in real time: each block is handed back when its duration has passed.
class SilentOutput final : public AudioOutput {
public:
    // The thread starts here and runs until destruction.
    SilentOutput(const WaveFormatEx &format, Done done) : format_(format), done_(std::move(done)) {
        thread_ = std::thread([this] { Loop(); });
    }
    // After the thread has stopped, the cookies still queued are handed back, so each written
    // cookie returns exactly once.
    ~SilentOutput() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        for (auto &item : queue_) done_(item.cookie);
    }
    bool Write(const uint8_t *, size_t length, void *cookie) override {
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            // After an idle spell a block starts from now, while back-to-back blocks chain.
            // Example: two 500 ms blocks written at 0 end at 0.5 s and 1.0 s.
            end_ = std::max(end_, now) + std::chrono::nanoseconds(DurationNs(length, format_));
            queue_.push_back({cookie, end_});
        }
        cv_.notify_all();
        return true;
    }
    bool silent() const override { return true; }

private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        void *cookie;
        Clock::time_point end;
    };
    // Waits until the front block's end time. done_ is called without the lock, so it may call
    // Write.
    void Loop() {
        NameThread("zv-silent-out");
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (queue_.empty()) {
                cv_.wait(lock);
                continue;
            }
            // Copied because the element is popped before done_ runs.
            const Item front = queue_.front();
            if (Clock::now() < front.end) {
                cv_.wait_until(lock, front.end);
                continue;
            }
            queue_.pop_front();
            lock.unlock();
            done_(front.cookie);
            lock.lock();
        }
    }
    WaveFormatEx format_;
    Done done_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    Clock::time_point end_{};
    bool stop_ = false;
    std::thread thread_;
};

// Sound is played as it comes, not by its arrival time: blocks arrive with the network's jitter, and a
// sink that keeps to their arrival stamps cuts out or skips sound at every late one. What waits before
// the device is kept short instead: a block that finds more than this much sound waiting is dropped,
// so a stall costs a gap, never a lasting delay.
constexpr int64_t kOutputQueueMs = 40;
// Applied to sinks that have both properties: an 80 ms device buffer in 10 ms periods.
constexpr gint64 kOutputBufferUs = 80000, kOutputPeriodUs = 10000;

// With sync off, the sink plays each buffer on arrival, whatever its timestamp.
void TuneOutput(GstElement *sink) {
    if (!sink) return;
    if (HasProperty(sink, "sync")) g_object_set(sink, "sync", FALSE, nullptr);
    if (HasProperty(sink, "buffer-time") && HasProperty(sink, "latency-time"))
        g_object_set(sink, "buffer-time", kOutputBufferUs, "latency-time", kOutputPeriodUs, nullptr);
}

class GstOutput final : public AudioOutput {
public:
    // Example: 16000 bytes/s times 40 ms gives a limit of 640 queued bytes.
    GstOutput(GstElement *pipeline, GstElement *src, const WaveFormatEx &format, Done done)
        : pipeline_(pipeline),
          src_(src),
          max_queued_bytes_(uint64_t(format.avg_bytes_per_sec) * kOutputQueueMs / 1000),
          done_(std::move(done)) {}
    ~GstOutput() override {
        // Freeing the queued buffers calls Release for each, so done_ must still work here, which
        // it does because members outlive the destructor body.
        gst_element_set_state(pipeline_, GST_STATE_NULL);  // frees every queued buffer
        gst_object_unref(src_);
        gst_object_unref(pipeline_);
    }
    // The caller's data is wrapped, not copied, and must stay valid until done_ gets its cookie. A
    // dropped block gets its cookie back at once and false.
    bool Write(const uint8_t *data, size_t length, void *cookie) override {
        guint64 queued = 0;
        g_object_get(src_, "current-level-bytes", &queued, nullptr);
        if (queued > max_queued_bytes_) {
            done_(cookie);
            return false;
        }
        auto *ctx = new Returned{this, cookie};
        GstBuffer *buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t *>(data),
                                                        length, 0, length, ctx, &GstOutput::Release);
        return gst_app_src_push_buffer(GST_APP_SRC(src_), buffer) == GST_FLOW_OK;  // takes the buffer
    }
    bool silent() const override { return false; }

private:
    struct Returned {
        GstOutput *output;
        void *cookie;
    };
    // Runs when the last reference to the buffer goes, on whatever thread drops it, and hands back
    // the cookie.
    static void Release(gpointer data) {
        auto *ctx = static_cast<Returned *>(data);
        ctx->output->done_(ctx->cookie);
        delete ctx;
    }
    GstElement *pipeline_, *src_;
    uint64_t max_queued_bytes_;
    Done done_;
};

// The sound server's default when one answers (an audio element connects on its way to READY),
// else ALSA's "default", which a server's ALSA plugin routes the same way, else whatever the
// system ranks first.
GstElement *SystemDefaultElement(DeviceKind kind) {
    // The probe element only tests whether the server answers. Only a synchronous SUCCESS counts,
    // and a fresh element is returned. The last fallback may be null.
    const bool input = kind == DeviceKind::AudioIn;
    if (GstElement *probe = gst_element_factory_make(input ? "pulsesrc" : "pulsesink", nullptr)) {
        gst_object_ref_sink(probe);
        const bool answers = gst_element_set_state(probe, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
        if (answers) return gst_element_factory_make(input ? "pulsesrc" : "pulsesink", nullptr);
    }
    if (GstElement *alsa = gst_element_factory_make(input ? "alsasrc" : "alsasink", nullptr)) {
        g_object_set(alsa, "device", "default", nullptr);
        return alsa;
    }
    return gst_element_factory_make(input ? "autoaudiosrc" : "autoaudiosink", nullptr);
}

}  // namespace

// ---- set-up and devices --------------------------------------------------------------------------

bool InitGStreamer() {
    // Initialised once, thread-safely, by the static. A failure is cached and never retried.
    static const bool ok = [] { return gst_init_check(nullptr, nullptr, nullptr) == TRUE; }();
    return ok;
}

// Read on every call. Unset, empty or "0" means none, and "1" means camera and microphone.
// Otherwise it is a comma list of exact, untrimmed words, and unknown words are ignored. Example:
// "camera,only" gives a synthetic camera, hides real devices and makes the mixer synthetic.
SyntheticConfig SyntheticDevices() {
    SyntheticConfig c;
    const char *value = std::getenv("ZV_SYNTHETIC_DEVICES");
    if (!value || !*value || std::strcmp(value, "0") == 0) return c;
    if (std::strcmp(value, "1") == 0) {
        c.camera = c.microphone = true;
        return c;
    }
    std::stringstream list(value);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item == "camera") c.camera = true;
        if (item == "microphone") c.microphone = true;
        if (item == "only") c.only = true;
        if (item == "screen") c.screen = true;
    }
    return c;
}

// Takes its own reference on the GstDevice, which the destructor releases.
Device::Device(DeviceKind kind, std::string friendly, std::string display, GstDevice *device, bool synthetic,
               bool system_default)
    : kind_(kind),
      friendly_(std::move(friendly)),
      display_(std::move(display)),
      device_(device ? GST_DEVICE(gst_object_ref(device)) : nullptr),
      synthetic_(synthetic),
      system_default_(system_default) {}

Device::~Device() {
    if (device_) gst_object_unref(device_);
}

// Precedence: system default, screen, real device, then synthetic test source. Synthetic sources
// are live, so they produce at clock pace, and get the probe with their kind's shared state.
GstElement *Device::CreateElement() const {
    if (!InitGStreamer()) return nullptr;
    if (system_default_) return SystemDefaultElement(kind_);
    if (IsScreenDevice(*this)) return CreateScreenElement(*this);
    if (!synthetic_) return device_ ? gst_device_create_element(device_, nullptr) : nullptr;
    GstElement *e =
        gst_element_factory_make(kind_ == DeviceKind::Video ? "videotestsrc" : "audiotestsrc", nullptr);
    if (!e) return nullptr;
    g_object_set(e, "is-live", TRUE, nullptr);
    if (kind_ == DeviceKind::Video) {
        gst_util_set_object_arg(G_OBJECT(e), "pattern", "smpte");
    } else {
        // the bursts are written over the source's own sound (SoundBursts)
        gst_util_set_object_arg(G_OBJECT(e), "wave", "silence");
        ApplyMicrophoneLevel(*this, e);
    }
    GstPad *pad = gst_element_get_static_pad(e, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, SyntheticProbe, &State(kind_), nullptr);
    gst_object_unref(pad);
    return e;
}

// Answers yes whenever no caps can be had. The format is checked only by sample format, rate and
// channels, with any bit depth other than 8 tested as S16LE.
bool Device::SupportsAudio(int rate, int channels, int bits) const {
    if (synthetic_ || !device_) return true;
    GstCaps *caps = gst_device_get_caps(device_);
    if (!caps) return true;
    WaveFormatEx f{kWaveFormatPcm,
                   static_cast<uint16_t>(channels),
                   static_cast<uint32_t>(rate),
                   0,
                   0,
                   static_cast<uint16_t>(bits),
                   0};
    GstCaps *want = PcmCaps(f);
    const bool ok = gst_caps_can_intersect(caps, want);
    gst_caps_unref(want);
    gst_caps_unref(caps);
    return ok;
}

namespace {
// The screen and its windows come after the cameras, so a camera keeps its place in the list.
void AppendScreens(std::vector<DevicePtr> &list) {
    for (DevicePtr &screen : ScreenDevices()) list.push_back(std::move(screen));
}
}  // namespace

// Synthetic devices come first. With "only", or when GStreamer cannot start, no real devices are
// listed, and screens are added only for "only" together with "screen". The monitor is queried
// once, never started.
std::vector<DevicePtr> EnumerateDevices(DeviceKind kind) {
    std::vector<DevicePtr> list;
    const SyntheticConfig c = SyntheticDevices();
    if (kind == DeviceKind::Video && c.camera)
        list.push_back(std::make_shared<Device>(kind, kCameraName, kCameraId, nullptr, true));
    if (kind == DeviceKind::AudioIn && c.microphone)
        list.push_back(std::make_shared<Device>(kind, kMicrophoneName, kMicrophoneId, nullptr, true));
    if (c.only || !InitGStreamer()) {
        if (kind == DeviceKind::Video && c.only && c.screen) AppendScreens(list);
        return list;
    }

    GstDeviceMonitor *monitor = gst_device_monitor_new();
    GstCaps *caps = gst_caps_from_string(kind == DeviceKind::Video ? "video/x-raw" : "audio/x-raw");
    gst_device_monitor_add_filter(monitor, DeviceClass(kind), caps);
    gst_caps_unref(caps);
    GList *devices = gst_device_monitor_get_devices(monitor);
    for (GList *l = devices; l; l = l->next) {
        GstDevice *device = GST_DEVICE(l->data);
        gchar *name = gst_device_get_display_name(device);
        list.push_back(std::make_shared<Device>(kind, name ? name : "", DisplayName(device), device, false));
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    if (kind == DeviceKind::Video) AppendScreens(list);
    return list;
}

// Video returns the first camera, synthetic or real. Audio returns a synthetic device if listed
// first, else a system-default Device, whose CreateElement goes through SystemDefaultElement.
DevicePtr DefaultDevice(DeviceKind kind) {
    auto list = EnumerateDevices(kind);
    if (list.empty()) return nullptr;
    // The screen is shared only when chosen by name, never in place of a missing camera.
    if (kind == DeviceKind::Video && IsScreenDevice(*list.front())) return nullptr;
    if (list.front()->synthetic() || kind == DeviceKind::Video) return list.front();
    return std::make_shared<Device>(kind, "default", std::string(DeviceClass(kind)) + ":default", nullptr,
                                    false, true);
}

// The returned handle's deleter unsubscribes when the last copy is released. real is captured so
// that release undoes exactly what subscribing did, even if the environment changes in between.
std::shared_ptr<void> SubscribeHotplug(HotplugHandler handler) {
    Hotplug &plugs = Plugs();
    int id;
    {
        std::lock_guard lock(plugs.mutex);
        id = plugs.next_id++;
        plugs.handlers[id] = std::move(handler);
    }
    // The real monitor runs while anyone listens; synthetic devices need none. It is started and
    // stopped outside the dispatch lock: starting reports the present devices through it.
    const bool real = !SyntheticDevices().only && InitGStreamer();
    if (real) {
        std::lock_guard lock(plugs.monitor_mutex);
        // A failed start still counts the listener, leaving monitor null until the count falls
        // back to zero.
        if (plugs.listeners++ == 0) plugs.monitor = StartMonitor();
    }
    return std::shared_ptr<void>(nullptr, [id, real](void *) {
        Hotplug &p = Plugs();
        {
            std::lock_guard lock(p.mutex);
            p.handlers.erase(id);
        }
        if (!real) return;
        std::lock_guard lock(p.monitor_mutex);
        if (--p.listeners == 0 && p.monitor) {
            gst_device_monitor_stop(p.monitor);
            gst_object_unref(p.monitor);
            p.monitor = nullptr;
        }
    });
}

// Only an actual change is reported, under the synthetic id that is also that device's display
// name.
void SetSyntheticPresent(DeviceKind kind, bool present) {
    if (kind == DeviceKind::AudioOut) return;
    if (State(kind).present.exchange(present) == present) return;
    Plugs().Dispatch(kind == DeviceKind::Video ? kCameraId : kMicrophoneId, present);
}

bool SyntheticPresent(DeviceKind kind) { return kind != DeviceKind::AudioOut && State(kind).present.load(); }

// The next buffer from any element of that kind posts the error.
void FailSyntheticOnce(DeviceKind kind) {
    if (kind != DeviceKind::AudioOut) State(kind).fail_once = true;
}

// ---- chains ------------------------------------------------------------------------------------

namespace {

// Adds the elements to bin and links them in order; false (bin keeps them) when a link fails.
bool AddChain(GstBin *bin, std::initializer_list<GstElement *> elements) {
    // When any element is missing, each non-null one is sunk and released, so floating elements
    // are destroyed rather than leaked.
    for (GstElement *e : elements)
        if (!e) {
            for (GstElement *f : elements)
                if (f) gst_object_unref(gst_object_ref_sink(f));
            return false;
        }
    // All elements are added before linking, so after a failed link they stay in bin, with earlier
    // links kept.
    for (GstElement *e : elements) gst_bin_add(bin, e);
    GstElement *previous = nullptr;
    for (GstElement *e : elements) {
        if (previous && !gst_element_link(previous, e)) return false;
        previous = e;
    }
    return true;
}

}  // namespace

// Builds source, convert, scale, rate and a BGR capsfilter at the requested size, and returns the
// filter as the tail to link from. *source is written before the chain is built.
GstElement *AddVideoSource(GstBin *bin, const Device &device, int width, int height, int64_t frame_time_100ns,
                           GstElement **source) {
    if (IsScreenDevice(device)) return AddScreenSource(bin, device, width, height, frame_time_100ns, source);
    GstElement *src = device.CreateElement();
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement *scale = gst_element_factory_make("videoscale", nullptr);
    GstElement *rate = gst_element_factory_make("videorate", nullptr);
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    if (rate) g_object_set(rate, "drop-only", TRUE, nullptr);  // never invents frames
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                                        width, "height", G_TYPE_INT, height, nullptr);
    // Frame time is in 100 ns units: 333333 gives 10000000/333333, about 30 fps. Zero, negative or
    // too large values leave the rate free.
    if (frame_time_100ns > 0 && frame_time_100ns <= G_MAXINT)
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 10000000,
                            static_cast<int>(frame_time_100ns), nullptr);
    if (filter) g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    if (source) *source = src;
    return AddChain(bin, {src, convert, scale, rate, filter}) ? filter : nullptr;
}

namespace {

// The element whose colour balance a person changes: a source's own (the camera's hardware) first.
GstColorBalance *PictureBalance(GstBin *bin) {
    // Holds a reference on each candidate and returns the first hardware balance, else the first
    // of any kind. The caller releases the result.
    if (!bin) return nullptr;
    GstColorBalance *fallback = nullptr;
    GstIterator *it = gst_bin_iterate_all_by_interface(bin, GST_TYPE_COLOR_BALANCE);
    GValue item = G_VALUE_INIT;
    GstColorBalance *chosen = nullptr;
    while (!chosen && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        auto *balance = GST_COLOR_BALANCE(gst_object_ref(element));
        if (gst_color_balance_get_balance_type(balance) == GST_COLOR_BALANCE_HARDWARE) {
            chosen = balance;
        } else if (!fallback) {
            fallback = balance;
        } else {
            gst_object_unref(balance);
        }
        // Resetting drops the iterator's reference each round.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (chosen) {
        if (fallback) gst_object_unref(fallback);
        return chosen;
    }
    return fallback;
}

}  // namespace

// Empty when no element in the bin offers a colour balance.
std::vector<PictureControl> PictureControls(GstBin *bin) {
    std::vector<PictureControl> out;
    GstColorBalance *balance = PictureBalance(bin);
    if (!balance) return out;
    for (const GList *l = gst_color_balance_list_channels(balance); l; l = l->next) {
        auto *channel = GST_COLOR_BALANCE_CHANNEL(l->data);
        out.push_back({channel->label ? channel->label : "", channel->min_value, channel->max_value,
                       gst_color_balance_get_value(balance, channel)});
    }
    gst_object_unref(balance);
    return out;
}

// Only the first channel with an exactly equal label is set, clamped to its range. Example: 300 on
// a 0–255 channel sets 255.
bool SetPictureControl(GstBin *bin, const std::string &label, int value) {
    GstColorBalance *balance = PictureBalance(bin);
    if (!balance) return false;
    bool set = false;
    for (const GList *l = gst_color_balance_list_channels(balance); l && !set; l = l->next) {
        auto *channel = GST_COLOR_BALANCE_CHANNEL(l->data);
        if (!channel->label || label != channel->label) continue;
        gst_color_balance_set_value(balance, channel,
                                    std::clamp(value, channel->min_value, channel->max_value));
        set = true;
    }
    gst_object_unref(balance);
    return set;
}

// 8-bit becomes U8, and every other depth becomes S16LE.
GstCaps *PcmCaps(const WaveFormatEx &format) {
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING,
                               format.bits_per_sample == 8 ? "U8" : "S16LE", "layout", G_TYPE_STRING,
                               "interleaved", "rate", G_TYPE_INT, static_cast<int>(format.samples_per_sec),
                               "channels", G_TYPE_INT, static_cast<int>(format.channels), nullptr);
}

// Buffer size in bytes becomes samples per buffer, for example 3200/4 = 800, or a latency time,
// for example 3200 bytes at 32000 bytes/s = 100000 us, with the buffer time kept at four periods
// or more.
GstElement *AddAudioSource(GstBin *bin, const Device &device, const WaveFormatEx &format, int buffer_bytes,
                           GstElement **source) {
    GstElement *src = device.CreateElement();
    if (src && format.block_align > 0 && buffer_bytes > 0) {
        if (HasProperty(src, "samplesperbuffer")) {
            g_object_set(src, "samplesperbuffer", std::max(1, buffer_bytes / format.block_align), nullptr);
        } else if (HasProperty(src, "latency-time") && format.avg_bytes_per_sec > 0) {
            const gint64 us = static_cast<gint64>(buffer_bytes) * 1000000 / format.avg_bytes_per_sec;
            gint64 buffer_us = 0;
            g_object_get(src, "buffer-time", &buffer_us, nullptr);
            g_object_set(src, "latency-time", us, "buffer-time", std::max(buffer_us, 4 * us), nullptr);
        }
    }
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    if (filter) {
        GstCaps *caps = PcmCaps(format);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    if (source) *source = src;
    return AddChain(bin, {src, convert, resample, filter}) ? filter : nullptr;
}

// No clock sync and no preroll wait at the sink, and no last sample is kept.
GstElement *MakeAppSink(const char *name) {
    GstElement *sink = gst_element_factory_make("appsink", name);
    if (sink)
        g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, "enable-last-sample", FALSE,
                     nullptr);
    return sink;
}

// Accepts only BGR and writes rows of 3*width bytes without padding, in reverse order, as source
// row y to output row h-1-y. Example: 640x480 needs 921600 bytes of capacity. width and height
// change only on success.
bool CopyBottomUp(GstSample *sample, uint8_t *out, size_t capacity, int &width, int &height) {
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR)
        return false;
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    const size_t row = static_cast<size_t>(w) * 3;
    if (w <= 0 || h <= 0 || row * h > capacity) return false;
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    // Checks that the mapped size covers every strided row before copying.
    const size_t need = GST_VIDEO_INFO_PLANE_OFFSET(&info, 0) + static_cast<size_t>(stride) * (h - 1) + row;
    const bool ok = map.size >= need;
    if (ok) {
        const uint8_t *top = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
        for (int y = 0; y < h; ++y)
            std::memcpy(out + row * (h - 1 - y), top + static_cast<size_t>(stride) * y, row);
        width = w;
        height = h;
    }
    gst_buffer_unmap(buffer, &map);
    return ok;
}

// Reads only the first channel of each frame. 8-bit samples are scaled to the 16-bit range, so 0
// gives 128*256 = 32768, which is 100. A 16-bit peak of 16384 gives 50.
int PeakPercent(const uint8_t *data, size_t length, const WaveFormatEx &format) {
    if (!data || format.block_align == 0) return 0;
    int peak = 0;
    for (size_t i = 0; i + format.block_align <= length; i += format.block_align) {
        const int v = format.bits_per_sample == 8
                          ? std::abs(data[i] - 128) * 256
                          : std::abs(static_cast<int16_t>(data[i] | data[i + 1] << 8));
        peak = std::max(peak, v);
    }
    return std::min(100, peak * 100 / 32768);
}

// ---- output ------------------------------------------------------------------------------------

std::unique_ptr<AudioOutput> AudioOutput::OpenSilent(const WaveFormatEx &format, Done done) {
    return std::make_unique<SilentOutput>(format, std::move(done));
}

// Returns null for non-PCM, zero channels or rate, or depths other than 8 and 16. A synthetic
// mixer or missing GStreamer gives silent output.
std::unique_ptr<AudioOutput> AudioOutput::Open(int device_index, const WaveFormatEx &format, Done done) {
    if (format.format_tag != kWaveFormatPcm || format.channels == 0 ||
        (format.bits_per_sample != 8 && format.bits_per_sample != 16) || format.samples_per_sec == 0)
        return nullptr;
    if (SyntheticMixer() || !InitGStreamer()) return OpenSilent(format, std::move(done));
    GstElement *sink = nullptr;
    if (device_index >= 0) {
        auto outputs = EnumerateDevices(DeviceKind::AudioOut);
        // An index past the listed outputs gives null, not a silent output.
        if (device_index >= static_cast<int>(outputs.size())) return nullptr;
        sink = outputs[device_index]->CreateElement();
    } else {
        sink = SystemDefaultElement(DeviceKind::AudioOut);
    }
    TuneOutput(sink);
    GstElement *pipeline = gst_pipeline_new("zv-audio-out");
    GstElement *src = gst_element_factory_make("appsrc", "src");
    if (src) {
        GstCaps *caps = PcmCaps(format);
        g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE,
                     nullptr);
        gst_caps_unref(caps);
        // The extra reference is the one GstOutput keeps and releases in its destructor.
        gst_object_ref(src);
    }
    const bool built =
        AddChain(GST_BIN(pipeline), {src, gst_element_factory_make("audioconvert", nullptr),
                                     gst_element_factory_make("audioresample", nullptr), sink});
    if (!built || gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (src) gst_object_unref(src);
        gst_object_unref(pipeline);
        // No working output on this machine: a silent device instead, not a failure.
        return device_index < 0 ? OpenSilent(format, std::move(done)) : nullptr;
    }
    return std::make_unique<GstOutput>(pipeline, src, format, std::move(done));
}

// ---- volume ------------------------------------------------------------------------------------

bool SpeakerVolumeRange(long &minimum, long &maximum) {
    // The synthetic mixer reports 0 to 65535. The real range comes from the first speaker element
    // found.
    if (SyntheticMixer()) {
        minimum = 0;
        maximum = kSyntheticVolumeMax;
        return true;
    }
    AlsaMixer mixer;
    snd_mixer_elem_t *e = mixer.Speakers();
    return e && snd_mixer_selem_get_playback_volume_range(e, &minimum, &maximum) == 0;
}

bool SetSpeakerVolume(long value) {
    if (SyntheticMixer()) {
        // Only the synthetic value is clamped here. ALSA receives the value as given.
        g_synthetic_speakers = std::clamp(value, 0L, kSyntheticVolumeMax);
        return true;
    }
    AlsaMixer mixer;
    snd_mixer_elem_t *e = mixer.Speakers();
    return e && snd_mixer_selem_set_playback_volume_all(e, value) == 0;
}

bool GetSpeakerVolume(long &value) {
    if (SyntheticMixer()) {
        value = g_synthetic_speakers;
        return true;
    }
    AlsaMixer mixer;
    snd_mixer_elem_t *e = mixer.Speakers();
    // Reads the front-left channel only.
    return e && snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value) == 0;
}

bool GetMicrophoneLevel(const Device &device, double &level) {
    if (device.synthetic()) {
        std::lock_guard lock(g_levels_mutex);
        auto it = g_synthetic_levels.find(device.display_name());
        level = it == g_synthetic_levels.end() ? kDefaultSyntheticLevel : it->second;
        return true;
    }
    AlsaMixer mixer;
    snd_mixer_elem_t *e = mixer.Microphone();
    long min = 0, max = 0, value = 0;
    if (!e || snd_mixer_selem_get_capture_volume_range(e, &min, &max) != 0 || max <= min ||
        snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value) != 0)
        return false;
    // Example: range 0–63 with value 21 gives about 0.333.
    level = static_cast<double>(value - min) / static_cast<double>(max - min);
    return true;
}

bool SetMicrophoneLevel(const Device &device, double level) {
    level = std::clamp(level, 0.0, 1.0);
    if (device.synthetic()) {
        std::lock_guard lock(g_levels_mutex);
        g_synthetic_levels[device.display_name()] = level;
        return true;
    }
    AlsaMixer mixer;
    snd_mixer_elem_t *e = mixer.Microphone();
    long min = 0, max = 0;
    if (!e || snd_mixer_selem_get_capture_volume_range(e, &min, &max) != 0) return false;
    // Example: level 0.5 on 0–63 gives 31.5, rounded away from zero to 32.
    return snd_mixer_selem_set_capture_volume_all(
               e, min + std::lround(level * static_cast<double>(max - min))) == 0;
}

void ApplyMicrophoneLevel(const Device &device, GstElement *source) {
    // Only synthetic sources are touched. The volume set here is what SoundBursts reads back as
    // its level.
    if (!device.synthetic() || !source || !HasProperty(source, "volume")) return;
    double level = kDefaultSyntheticLevel;
    GetMicrophoneLevel(device, level);
    g_object_set(source, "volume", level, nullptr);
}

// The result is ignored. On Linux, names longer than 15 characters are rejected.
void NameThread(const char *name) { pthread_setname_np(pthread_self(), name); }

}  // namespace zv::av
