// Receiving without widgets: a receiver of the media relay component whose frames are split by kind;
// video is decoded into one fixed buffer and drawn through the render library, held back after a gap
// until the next key frame; sound is decompressed and played through the device library's objects.
// The receive window drives it and draws its state.
//
// Threads: the data and state callbacks run on the relay component's threads and do the decoding,
// drawing (which only queues the picture) and playing there; the flags they share with the window's
// thread are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/media/AVCode.h"
#include "client/media/AVShow.h"
#include "client/media/FTTShow.h"
#include "client/media/MDTClient.h"
#include "devices/uAVInterface.h"

namespace zv {

// What the room fills for a window before it starts.
struct TReceiveBlock {
    uint32_t WindowKind = 0;  // low byte 1: a mic slot window
    uint32_t RelayAddr1 = 0, RelayAddr2 = 0;
    uint16_t RelayPort1 = 0, RelayPort2 = 0;
    int32_t RelayRtt = 0;
    uint32_t ChannelValue = 0;
    uint32_t PublishKey = 0;
    int32_t SlotIndex = -1;  // -1: a floating window
};

// The picture size of a video frame's size code (other codes: 224 x 168).
void VideoSizeOfCode(uint8_t code, int32_t &width, int32_t &height);

// One window's sound: frames decompressed by a converter and written to a player, the format
// prepared again whenever a frame's code differs from the last.
class TAPlayback {
public:
    explicit TAPlayback(std::string driver_path);
    ~TAPlayback();
    // Called with every decoded block (the window's spectrum).
    std::function<void(const uint8_t *pcm, int32_t length)> OnPcm;
    void SetEnabled(bool on);  // off stops the player and forgets the format
    bool Enabled() const { return enabled_; }
    void Frame(const uint8_t *data, int32_t length, uint8_t code);
    uint8_t Code() const { return code_; }
    uint64_t Prepared() const { return prepared_; }  // how often a format was set up
    uint64_t Played() const { return played_; }      // blocks written to the player
    bool HasObjects() const { return player_ && converter_; }

private:
    bool Prepare(uint8_t code);
    std::mutex mutex_;
    std::unique_ptr<TAudioPlayer> player_;
    std::unique_ptr<TAudioConverting> converter_;
    bool enabled_ = false;
    uint8_t code_ = 0;
    uint64_t prepared_ = 0, played_ = 0;
};

class TRecvCore {
public:
    explicit TRecvCore(std::string driver_path);
    ~TRecvCore();
    TRecvCore(const TRecvCore &) = delete;
    TRecvCore &operator=(const TRecvCore &) = delete;

    void SetVideoWindow(ZvWindow *window, int32_t width, int32_t height);
    // The picture goes to another window (the zoom window and back) while receiving.
    void MoveVideo(ZvWindow *window, int32_t width, int32_t height);
    void ResizeVideo(int32_t width, int32_t height);
    void SetBlock(const TReceiveBlock &block, uint8_t net_select);
    const TReceiveBlock &Block() const { return block_; }

    void StartRecv();
    void StopRecv();
    bool Receiving() const { return receiving_; }
    // While set every frame is dropped (the window shows nobody).
    void SetIgnoreData(bool on) { ignore_data_ = on; }
    // The user's switches; both tell the relay which kinds to forward.
    void SetVideoOn(bool on);
    void SetAudioOn(bool on);
    bool VideoOn() const { return video_on_; }
    bool AudioOn() const { return audio_on_; }
    uint8_t RecvState() const { return recv_state_; }

    // Called on the relay thread when a picture is drawn for the first time since the start.
    std::function<void()> OnFirstPicture;
    // The repaint copy of the last picture drawn; false when there is none.
    bool RepaintPicture(std::vector<uint8_t> &out, int32_t &width, int32_t &height) const;
    void Repaint();
    void Snapshot(const std::string &path);
    std::array<int32_t, 10> TakeLevels();  // the bars, each set back to 0
    uint64_t PicturesShown() const { return shown_; }
    bool Holding() const { return hold_display_; }
    TAPlayback &Playback() { return *playback_; }

    // Measurement: a picture was handed to the render library or sound to the player (kind 0 or 1,
    // the relay's sequence number). On the relay's thread; set before the start.
    std::function<void(uint8_t kind, uint32_t sequence)> OnHandled;

    // ---- the relay component's callbacks (public so tests can feed them)
    void OnData(uint8_t kind, uint8_t format, const uint8_t *data, int32_t length, uint32_t sequence);
    void OnState(uint8_t state) {
        if (state) recv_state_ = state;
    }

private:
    void VideoFrame(const uint8_t *data, int32_t length, uint8_t code, uint32_t sequence);
    void Connect();

    std::string driver_path_;
    TMDTClient mdt_;
    void *receiver_ = nullptr;
    TReceiveBlock block_;
    uint8_t net_select_ = 0;
    std::unique_ptr<TAVShowVideo> video_;
    std::unique_ptr<TVDeCode> decoder_;
    std::unique_ptr<TFTTShow> spectrum_;
    std::unique_ptr<TAPlayback> playback_;
    ZvWindow *window_ = nullptr;
    int32_t window_width_ = 0, window_height_ = 0;

    std::atomic<uint8_t> receiving_{0}, ignore_data_{0}, recv_state_{0}, audio_on_{0}, video_on_{1},
        need_key_{1}, hold_display_{0}, have_frame_{0};
    std::atomic<uint64_t> shown_{0};
    mutable std::mutex video_mutex_;  // the decoder and its buffers
    uint32_t last_seq_ = 0;
    int init_count_ = 0;
    int32_t width_ = 224, height_ = 168;
    std::vector<uint8_t> decoded_, repaint_;
    mutable std::mutex levels_mutex_;
    TOutputArray levels_{};
};

}  // namespace zv
