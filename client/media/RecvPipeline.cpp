/*
 * Receives one publisher's picture and sound through a receiver of the media relay component.
 * TRecvCore creates the receiver with itself as owner, so RelayState and RelayData route the
 * relay's callbacks back into OnState and OnData. Sound goes to TAPlayback, which sets up its
 * converter and player again whenever the frame code changes; each decoded block also feeds the
 * spectrum bars that TakeLevels reads. Video is decoded under video_mutex_ into decoded_, shown
 * only after a key frame has ended any gap, and copied into repaint_ for Repaint and
 * RepaintPicture. SetVideoWindow and SetBlock should come before StartRecv, which reads the window
 * and relay values they store.
 */
#include "client/media/RecvPipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/media/AVDevices.h"
#include "client/media/SendPipeline.h"

namespace zv {

// Codes 0, 3 and any code above 4 fall to the default; for example, code 2 gives 240 x 180.
void VideoSizeOfCode(uint8_t code, int32_t &width, int32_t &height) {
    switch (code) {
        case 1: width = 160, height = 120; break;
        case 2: width = 240, height = 180; break;
        case 4: width = 320, height = 240; break;
        default: width = 224, height = 168; break;
    }
}

// ---- sound

TAPlayback::TAPlayback(std::string driver_path)
    : player_(TAVDevices::NewAudioPlayer()), converter_(TAVDevices::NewAudioConverter(driver_path)) {}

TAPlayback::~TAPlayback() { SetEnabled(false); }

// Switching off resets code_ to 0, so the first frame after switching on again prepares its format
// anew, even if the code is unchanged.
void TAPlayback::SetEnabled(bool on) {
    std::lock_guard lock(mutex_);
    enabled_ = on;
    if (on) return;
    if (player_) player_->Stop();
    code_ = 0;
}

// Runs under mutex_ from Frame. A repeated code returns at once, but code 0 is never treated as
// prepared. Otherwise the converter is closed before it reopens, and the player is stopped before
// its format changes. prepared_ counts only setups that succeed.
bool TAPlayback::Prepare(uint8_t code) {
    if (code == code_) return code != 0;
    WaveFormat68 pcm{}, compressed{};
    if (!AudioFormatsForCode(code, pcm, compressed)) return false;
    converter_->SourceFormat = compressed;
    converter_->TargetFormat = pcm;
    if (converter_->FOpen) converter_->Close();
    if (!converter_->Open()) return false;
    if (player_->Active) player_->Stop();
    player_->Format = pcm;
    player_->DeviceId = -1;  // the system's default output
    if (!player_->Start()) {
        converter_->Close();
        return false;
    }
    code_ = code;
    ++prepared_;
    return true;
}

// Frames shorter than 5 bytes are dropped. After each frame whose format is ready, OnPcm receives
// at most kSpectrumBytes bytes of the converter's output.
void TAPlayback::Frame(const uint8_t *data, int32_t length, uint8_t code) {
    std::lock_guard lock(mutex_);
    if (!enabled_ || !player_ || !converter_ || length < 5) return;
    if (!Prepare(code)) return;
    if (converter_->Convert(data, length)) {
        player_->Write(converter_->OutputBuffer(), converter_->OutputLength());
        ++played_;
    }
    ResetFpuControl();
    if (OnPcm) OnPcm(converter_->OutputBuffer(), std::min(converter_->OutputLength(), kSpectrumBytes));
}

// ---- the window's receiver

namespace {

// owner is the TRecvCore that passed this to CreateDTReceiver.
int32_t RelayState(int32_t, uint8_t state, int32_t, int32_t, void *owner) {
    static_cast<TRecvCore *>(owner)->OnState(state);
    return 0;
}

int32_t RelayData(int32_t, const uint8_t *data, int32_t length, void *owner, uint8_t kind, uint8_t format,
                  uint32_t, uint32_t sequence) {
    static_cast<TRecvCore *>(owner)->OnData(kind, format, data, length, sequence);
    return 0;
}

}  // namespace

// If creating the receiver fails, receiver_ stays null and Connect tries again. The OnPcm handler
// runs on the relay's thread and keeps the first 10 spectrum levels under levels_mutex_ for
// TakeLevels.
TRecvCore::TRecvCore(std::string driver_path)
    : driver_path_(std::move(driver_path)), decoded_(kMediaFrameBytes), repaint_(kMediaFrameBytes) {
    try {
        mdt_.CreateDTReceiver(this, receiver_);
    } catch (const TMDTError &) {
    }
    spectrum_ = std::make_unique<TFTTShow>();
    playback_ = std::make_unique<TAPlayback>(driver_path_);
    playback_->OnPcm = [this](const uint8_t *pcm, int32_t length) {
        TOutputArray levels{};
        spectrum_->ComputeFFT(pcm, kSpectrumBytes, levels, SpectrumFormat(), length);
        std::lock_guard lock(levels_mutex_);
        std::copy_n(levels.begin(), 10, levels_.begin());
    };
    playback_->SetEnabled(true);
}

TRecvCore::~TRecvCore() {
    try {
        if (receiver_) {
            mdt_.RecvDisconnect(receiver_);
            mdt_.FreeDTReceiver(receiver_);
        }
    } catch (const TMDTError &) {
    }
    receiver_ = nullptr;
    playback_->SetEnabled(false);
    std::lock_guard lock(video_mutex_);
    video_.reset();
    decoder_.reset();
}

// This only stores the window and size; they take effect at the next StartRecv. MoveVideo also
// applies them to a running renderer.
void TRecvCore::SetVideoWindow(ZvWindow *window, int32_t width, int32_t height) {
    window_ = window;
    window_width_ = width;
    window_height_ = height;
}

void TRecvCore::MoveVideo(ZvWindow *window, int32_t width, int32_t height) {
    std::lock_guard lock(video_mutex_);
    window_ = window;
    window_width_ = width;
    window_height_ = height;
    if (video_) video_->SetWindow(window, 0, 0, width, height);
}

void TRecvCore::ResizeVideo(int32_t width, int32_t height) {
    window_width_ = width;
    window_height_ = height;
    std::lock_guard lock(video_mutex_);
    if (video_) video_->VRenderResize(width, height);
}

// For example, while channel 7 is received with key A, a block for channel 7 with key B reconnects
// at once. A block for another channel is only stored until the next StartRecv.
void TRecvCore::SetBlock(const TReceiveBlock &block, uint8_t net_select) {
    // a fresh key for the channel being received (the room renews keys before they expire): connect
    // again with it, so that no later reconnection is refused for an expired key
    const bool renewed =
        receiving_ && block.ChannelValue == block_.ChannelValue && block.PublishKey != block_.PublishKey;
    block_ = block;
    net_select_ = net_select;
    if (renewed) Connect();
}

// The renderer is created once and kept, and starts at 240 x 180 until frame size codes correct
// it. A decoder exists only if the whole renderer setup succeeded. Objects that failed creation
// are dropped, so VideoFrame returns early.
void TRecvCore::StartRecv() {
    receiving_ = 1;
    {
        std::lock_guard lock(video_mutex_);
        if (!video_) video_ = std::make_unique<TAVShowVideo>();
        width_ = 240, height_ = 180;
        if (video_->Created() && video_->InitVideo(width_, height_) &&
            video_->SetWindow(window_, 0, 0, window_width_, window_height_) && video_->VideoStart()) {
            if (!decoder_) decoder_ = std::make_unique<TVDeCode>();
            if (decoder_->Created()) decoder_->InitVDecoder();
        }
        if (!video_->Created()) video_.reset();
        if (decoder_ && !decoder_->Created()) decoder_.reset();
        init_count_ = 0;
        last_seq_ = 0;
        have_frame_ = 0;
    }
    need_key_ = 1;
    hold_display_ = 0;
    shown_ = 0;
    Connect();
}

// Any old receiver is freed and a new one is created. A net_select of 0 picks the first relay; any
// other value picks the second. The relay is then told which kinds to forward, following the
// current switches.
void TRecvCore::Connect() {
    try {
        if (receiver_) mdt_.FreeDTReceiver(receiver_);
        receiver_ = nullptr;
        mdt_.CreateDTReceiver(this, receiver_);
        if (receiver_)
            mdt_.RecvConnect(receiver_, net_select_ == 0 ? block_.RelayAddr1 : block_.RelayAddr2,
                             net_select_ == 0 ? block_.RelayPort1 : block_.RelayPort2, block_.ChannelValue,
                             block_.RelayRtt, block_.PublishKey, &RelayState, &RelayData, net_select_);
        if (receiver_) mdt_.DisableAVTrans(receiver_, audio_on_, video_on_);
    } catch (const TMDTError &) {
    }
}

// The receiver object is kept. Clearing repaint_ and have_frame_ makes RepaintPicture return false
// until a new picture is drawn.
void TRecvCore::StopRecv() {
    try {
        if (receiver_) mdt_.RecvDisconnect(receiver_);
    } catch (const TMDTError &) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recv_state_ = 0;
    receiving_ = 0;
    std::lock_guard lock(video_mutex_);
    std::fill(repaint_.begin(), repaint_.end(), 0);
    have_frame_ = 0;
}

// Turning video on makes the next pictures wait for a key frame.
void TRecvCore::SetVideoOn(bool on) {
    video_on_ = on;
    need_key_ = on;
    try {
        if (receiver_) mdt_.DisableAVTrans(receiver_, audio_on_, video_on_);
    } catch (const TMDTError &) {
    }
}

// recv_state_ is only set nonzero by OnState and is reset by StopRecv. So turning sound on while
// receiving, with no state reported yet, connects again first.
void TRecvCore::SetAudioOn(bool on) {
    if (on && recv_state_ == 0 && receiving_) Connect();
    audio_on_ = on;
    try {
        if (receiver_) mdt_.DisableAVTrans(receiver_, audio_on_, video_on_);
    } catch (const TMDTError &) {
    }
}

// Sound counts as handled only when the played count advanced.
void TRecvCore::OnData(uint8_t kind, uint8_t format, const uint8_t *data, int32_t length, uint32_t sequence) {
    if (ignore_data_ || !receiving_ || !data || length <= 0) return;
    if (kind == kKindAudio) {
        if (!audio_on_) return;
        const uint64_t played = playback_->Played();
        playback_->Frame(data, length, format);
        if (OnHandled && playback_->Played() != played) OnHandled(kKindAudio, sequence);
    } else if (kind == kKindVideo || kind == kKindKeyFrame) {
        if (video_on_) VideoFrame(data, length, format, sequence);
    }
}

// The first five frames after a start set the picture size from their code again.
void TRecvCore::VideoFrame(const uint8_t *data, int32_t length, uint8_t code, uint32_t sequence) {
    bool first = false;
    {
        std::lock_guard lock(video_mutex_);
        if (init_count_ < 5) {
            VideoSizeOfCode(code, width_, height_);
            if (video_) video_->InitVideo(width_, height_);
            ++init_count_;
        }
        // For example, after sequence 10 a frame numbered 12 marks a gap, and pictures are held
        // until a key frame arrives. Because last_seq_ is 0 after a start, a first frame numbered
        // above 1 also holds.
        if (sequence > last_seq_ + 1) {
            need_key_ = 1;
            hold_display_ = 1;
        }
        last_seq_ = sequence;
        if (!decoder_) return;
        int32_t key = 0;
        if (decoder_->VDecode(data, length, decoded_.data(), key) <= 0) return;
        if (need_key_) {
            if (key == 1) {
                need_key_ = 0;
                hold_display_ = 0;
            } else {
                hold_display_ = 1;
            }
        } else {
            hold_display_ = 0;
        }
        if (hold_display_ || !video_) return;
        video_->ShowVideo(decoded_.data());
        std::copy(decoded_.begin(), decoded_.end(), repaint_.begin());
        first = !have_frame_;
        have_frame_ = 1;
        ++shown_;
    }
    // Both callbacks run after video_mutex_ is released.
    if (OnHandled) OnHandled(kKindVideo, sequence);
    if (first && OnFirstPicture) OnFirstPicture();
}

bool TRecvCore::RepaintPicture(std::vector<uint8_t> &out, int32_t &width, int32_t &height) const {
    std::lock_guard lock(video_mutex_);
    if (!have_frame_) return false;
    // The copy covers only the current size; at 240 x 180 that is 129600 bytes.
    out.assign(repaint_.begin(), repaint_.begin() + width_ * height_ * 3);
    width = width_;
    height = height_;
    return true;
}

void TRecvCore::Repaint() {
    std::lock_guard lock(video_mutex_);
    if (video_on_ && video_ && have_frame_) video_->ShowVideo(repaint_.data());
}

void TRecvCore::Snapshot(const std::string &path) {
    std::lock_guard lock(video_mutex_);
    if (video_) video_->VideoSnap(path);
}

// Each bar is capped at 16 and set back to 0, so every call returns only the levels gathered since
// the last one.
std::array<int32_t, 10> TRecvCore::TakeLevels() {
    std::array<int32_t, 10> out{};
    std::lock_guard lock(levels_mutex_);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = std::min(levels_[i], 16);
        levels_[i] = 0;
    }
    return out;
}

}  // namespace zv
