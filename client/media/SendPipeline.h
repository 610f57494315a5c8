// Publishing without widgets: the camera through the capture library into the preview and the video
// encoder, the microphone through the device library's capture and converter objects, both sent
// through a sender of the media relay component. The publishing window drives it and draws its state.
//
// Threads: the video callback runs on the capture library's worker, the audio chunks on the device
// library's capture thread, the sender status on the relay component's thread; the state they share
// with the window is atomic. Frames are encoded one at a time into one output buffer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/media/AVCode.h"
#include "client/media/AVShow.h"
#include "client/media/FTTShow.h"
#include "client/media/Ludrex.h"
#include "client/media/MDTClient.h"
#include "devices/uAVInterface.h"

namespace zv {

// What the room fills before each start.
struct TSendParam {
    std::string LabelText;
    uint32_t RelayAddr1 = 0;
    uint16_t RelayPort1 = 0;
    uint32_t RelayAddr2 = 0;
    uint16_t RelayPort2 = 0;
    int32_t RelayRtt = 0;
    uint32_t ChannelValue = 0;
    uint32_t PublishKey = 0;
};
TSendParam &SendParam();

// The text of a capture error code for the error dialog.
std::string CaptureErrorText(int code);

// The picture sent for a room's size index: the nearest a receiver can show (the size codes go up to
// 320*240), as width and height.
std::pair<int32_t, int32_t> SentSizeForRoom(uint8_t size_index);

// Frame kinds and the audio format code of publishing.
inline constexpr uint8_t kKindAudio = 0, kKindVideo = 1, kKindKeyFrame = 2;
inline constexpr uint8_t kPublishAudioCode = 5;
// The microphone's blocks while publishing: 1024 bytes (23 ms at 11025 Hz stereo), about one codec
// packet each. Every sample waits for its block to fill before it goes anywhere, so larger blocks
// (3072 bytes were 70 ms) are heard that much later; what goes on the wire is the same.
inline constexpr int32_t kPublishChunkBytes = 1024;
inline constexpr int32_t kMediaFrameBytes = 230400;  // 320 x 240 x 3
// Encoded frames this long or longer are dropped.
inline constexpr int32_t kMaxSentFrame = 230000;
// A spectrum is always asked for this many bytes; shorter blocks are padded with silence.
inline constexpr int32_t kSpectrumBytes = 4096;
inline constexpr uint32_t kDefaultFpuControl = 0x133F;
// Capture device events that publishing acts on.
inline constexpr int32_t kCaptureVideoLost = 29, kCaptureVideoBack = 31, kCaptureStreamError = 33;
void ResetFpuControl();

// The PCM format record handed to the spectrum with every block (11025 Hz, stereo, 16 bits).
WaveFormatEx SpectrumFormat();

class TSendCore {
public:
    struct TVideoSettings {
        int64_t DevIndex = 0;
        int64_t FrameNS = 7;
        std::string DevName;  // the name chosen with the index
    };

    // driver_path: the audio codec driver the converter uses ("Quorra.dll" of the program directory).
    explicit TSendCore(std::string driver_path);
    ~TSendCore();
    TSendCore(const TSendCore &) = delete;
    TSendCore &operator=(const TSendCore &) = delete;

    // Where the preview draws; set before a start.
    void SetPreviewWindow(ZvWindow *window, int32_t width, int32_t height);
    void ResizePreview(int32_t width, int32_t height);
    // The camera settings at each start (the window reads them from the settings file).
    std::function<TVideoSettings()> ReadSettings;
    // A dialog for the user: the device dialog or the capture error (the window's thread).
    std::function<void(const std::string &text)> OnDialog;

    // net_select 0 publishes through the first relay of the record, any other value the second.
    void StartSend(const TSendParam &param, uint8_t net_select);
    // A fresh publish key for the running start (the room hands one out before the old one expires):
    // the sender connects again with it, so that no later reconnection is refused for an expired key.
    void RenewKey(const TSendParam &param);
    void StopSend();
    void SetAudioOn(bool on);  // the user's audio switch (off at every start)
    void SetVideoOn(bool on);  // the user's video switch
    void SetMicMuted(bool muted);
    // The picture the room's record asks for: size index (0 160*120, 1 176*144, 2 320*240, 3 352*288,
    // 4 648*480) and pictures a second (1..15; 0 read as 1). Until set, the settings' rate and the
    // first of 240*180 and 320*240 the camera takes.
    void SetRoomVideo(uint8_t size_index, uint8_t frame_rate);
    bool AudioOn() const { return audio_on_; }
    bool MicMuted() const { return mic_muted_; }
    bool VideoOn() const { return video_on_; }
    bool Started() const { return started_; }
    bool AudioRunning() const { return audio_running_; }
    uint8_t SizeCode() const { return size_code_; }
    uint8_t CanSend() const { return can_send_; }
    // The level bars 0..9 as the last audio block left them (0..16, negative: nothing).
    std::array<int32_t, 10> Levels() const;
    uint64_t VideoFramesSent() const { return video_sent_; }
    uint64_t AudioFramesSent() const { return audio_sent_; }

    // Measurement: a frame went to the relay (kind, its number in its stream from 0, steady-clock ns
    // when its callback began). On the callback's thread; set before the start.
    std::function<void(uint8_t kind, uint64_t index, int64_t began_ns)> OnSent;

    // A capture device event (29 camera lost, 31 camera back, 33 stream error) on the capture
    // library's event thread; the window hands it to HandleCaptureEvent on its own thread.
    std::function<void(int32_t code)> OnCaptureEvent;
    // On the window's thread, while publishing: a lost camera or a broken stream is told to the user
    // (OnDialog with the capture error text); a camera that is back starts the picture again when
    // the user has pictures on.
    void HandleCaptureEvent(int32_t code);

    // ---- the libraries' callbacks (public so tests can feed them)
    void OnVideoFrame(const uint8_t *data, int32_t length);
    void OnAudioChunk(const uint8_t *data, int32_t length);
    void OnSenderStatus(uint8_t state) { can_send_ = state; }

private:
    bool StartVideo();
    int32_t VideoIndex(const TVideoSettings &s);
    void RestartVideo();
    void StartAudio();
    void StopAudio();
    void ConnectSender(const TSendParam &param);

    std::string driver_path_;
    TMDTClient mdt_;
    void *sender_ = nullptr;
    uint8_t net_select_ = 0;
    std::unique_ptr<TLudrex> capture_;
    std::unique_ptr<TAVShowVideo> preview_;
    std::unique_ptr<TVEnCode> encoder_;
    std::unique_ptr<TFTTShow> spectrum_;
    std::unique_ptr<TAudioCap> audio_cap_;
    std::unique_ptr<TAudioConverting> converter_;
    ZvWindow *preview_window_ = nullptr;
    int32_t preview_width_ = 0, preview_height_ = 0;
    bool room_video_ = false;
    uint8_t room_size_ = 0, room_rate_ = 0;

    std::atomic<uint8_t> can_send_{0}, audio_on_{0}, audio_running_{0}, mic_muted_{0}, size_code_{0},
        audio_code_{0}, started_{0}, video_on_{1};
    std::atomic<uint64_t> video_sent_{0}, audio_sent_{0};
    std::mutex encode_mutex_;  // one output buffer: one frame at a time
    std::mutex sender_mutex_;  // no frame goes to the sender while it connects again
    std::vector<uint8_t> output_;
    mutable std::mutex levels_mutex_;
    TOutputArray levels_{};
};

}  // namespace zv
