// The media device layer shared by the capture and device libraries: GStreamer device lists,
// the synthetic test-pattern camera and tone microphone, hot-plug events, source chains, PCM output
// (a real sink or a silent device) and the sound system's mixer.
//
// Synthetic devices appear only when ZV_SYNTHETIC_DEVICES asks for them: "1" (camera and
// microphone), or a comma list of "camera", "microphone" and "only" ("only" hides the real devices,
// so a machine's own hardware never changes what tests see). They are listed before real devices.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/AcmDriver.h"

namespace zv::av {

// False when GStreamer cannot start; every operation then finds no devices.
bool InitGStreamer();

enum class DeviceKind { Video = 0, AudioIn = 1, AudioOut = 2 };

struct SyntheticConfig {
    bool camera = false, microphone = false, only = false;
};
SyntheticConfig SyntheticDevices();

class Device {
public:
    Device(DeviceKind kind, std::string friendly, std::string display, GstDevice *device, bool synthetic,
           bool system_default = false);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    DeviceKind kind() const { return kind_; }
    const std::string &friendly_name() const { return friendly_; }
    // Unique per device and stable across enumerations; hot-plug events name devices by it.
    const std::string &display_name() const { return display_; }
    bool synthetic() const { return synthetic_; }
    // Stands for whatever the sound system calls its default at the time an element is made.
    bool system_default() const { return system_default_; }
    // A new element for the device (floating ref), null when it cannot be made. Synthetic sources
    // pass nothing while their device is unplugged.
    GstElement *CreateElement() const;
    // Whether the device supports raw audio of this rate, channels and bits (audio devices only).
    bool SupportsAudio(int rate, int channels, int bits) const;

private:
    DeviceKind kind_;
    std::string friendly_, display_;
    GstDevice *device_;
    bool synthetic_, system_default_;
};
using DevicePtr = std::shared_ptr<const Device>;

// In the system's order; synthetic devices first.
std::vector<DevicePtr> EnumerateDevices(DeviceKind kind);

// The device that id -1 names; null when the kind has no device at all. Synthetic devices, when
// asked for, are the default; otherwise an input is the sound server's default source (PulseAudio,
// or PipeWire through its PulseAudio service; ALSA's "default" without a server) and a camera the
// first listed one (cameras have no system default).
DevicePtr DefaultDevice(DeviceKind kind);

// Hot-plug: the handler learns (display name, present) on a thread of the device layer. The
// subscription ends when the returned object is destroyed; after that no call is running.
using HotplugHandler = std::function<void(const std::string &display_name, bool present)>;
std::shared_ptr<void> SubscribeHotplug(HotplugHandler handler);

// Unplugs or plugs back the synthetic device of a kind (tests and demos).
void SetSyntheticPresent(DeviceKind kind, bool present);
bool SyntheticPresent(DeviceKind kind);
// The next buffer of the synthetic source of a kind becomes a stream error (tests).
void FailSyntheticOnce(DeviceKind kind);

// source ! videoconvert ! videoscale ! videorate ! capsfilter (BGR, width x height at the rate
// 10,000,000 / frame_time_100ns) added to bin. Returns the capsfilter, null on failure; *source
// receives the source element.
GstElement *AddVideoSource(GstBin *bin, const Device &device, int width, int height, int64_t frame_time_100ns,
                           GstElement **source = nullptr);
// source ! audioconvert ! audioresample ! capsfilter (PCM of the format) added to bin; the source is
// asked for buffers of buffer_bytes. Returns the capsfilter, null on failure.
GstElement *AddAudioSource(GstBin *bin, const Device &device, const WaveFormatEx &format, int buffer_bytes,
                           GstElement **source = nullptr);
GstCaps *PcmCaps(const WaveFormatEx &format);
// A new appsink (floating ref): no clock sync, no signals.
GstElement *MakeAppSink(const char *name);

// Copies a BGR video sample as bottom-up rows without padding. False (nothing written) when the
// sample is not BGR, its buffer is shorter than its caps say, or out holds fewer than
// width * height * 3 bytes.
bool CopyBottomUp(GstSample *sample, uint8_t *out, size_t capacity, int &width, int &height);

// Level in percent (0..100) of channel 0's peak in a PCM buffer.
int PeakPercent(const uint8_t *data, size_t length, const WaveFormatEx &format);

// PCM playback. Each written block is handed back through the done handler (on a device-layer
// thread) when the device is finished with it; destruction hands back what is still queued.
class AudioOutput {
public:
    using Done = std::function<void(void *cookie)>;
    virtual ~AudioOutput() = default;
    // device_index -1: the system's default output. A machine without a working output, or with
    // its own devices hidden ("only"), gets a silent device that plays in real time.
    static std::unique_ptr<AudioOutput> Open(int device_index, const WaveFormatEx &format, Done done);
    static std::unique_ptr<AudioOutput> OpenSilent(const WaveFormatEx &format, Done done);
    // The block stays the caller's until done names its cookie.
    virtual bool Write(const uint8_t *data, size_t length, void *cookie) = 0;
    virtual bool silent() const = 0;
};

// The speakers' master volume on the sound system's mixer, opened anew for each call. With the
// machine's own devices hidden ("only") it is an in-memory control (0..65535), so tests never touch
// the machine's.
bool SpeakerVolumeRange(long &minimum, long &maximum);
bool SetSpeakerVolume(long value);
bool GetSpeakerVolume(long &value);

// The microphone input level (0..1) of an input device. Synthetic devices keep it in memory (it
// scales the tone); real devices use the mixer's capture controls. False when there is none.
bool GetMicrophoneLevel(const Device &device, double &level);
bool SetMicrophoneLevel(const Device &device, double level);
// Applies the stored level of a synthetic device to a running source element.
void ApplyMicrophoneLevel(const Device &device, GstElement *source);

// The picture controls of a video chain in bin (brightness, contrast, hue, saturation): the camera's
// own where it has them, else those of the chain's colour-balance stage. Labels as the element gives
// them.
struct PictureControl {
    std::string label;
    int minimum = 0, maximum = 0, value = 0;
};
std::vector<PictureControl> PictureControls(GstBin *bin);
bool SetPictureControl(GstBin *bin, const std::string &label, int value);

// Names the calling thread (at most 15 characters) so tests can see that it ended.
void NameThread(const char *name);

}  // namespace zv::av
