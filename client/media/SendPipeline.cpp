/*
 * Implements TSendCore. StartSend creates the relay sender, audio objects, preview and capture
 * when they are missing and keeps them across starts, connects the sender to the chosen relay,
 * then starts video and audio. Each camera frame goes through OnVideoFrame: shown in the preview,
 * encoded into output_ under encode_mutex_, and sent under sender_mutex_. Each microphone chunk
 * goes through OnAudioChunk: converted, sent once the relay status allows, and turned into
 * spectrum levels that the window polls through Levels. StopSend undoes a start but keeps the
 * objects; the destructor frees them.
 */
#include "client/media/SendPipeline.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cstring>

#include "client/media/AVDevices.h"

namespace zv {

// One record for the whole process: the room fills it, and StartSend and RenewKey read it.
TSendParam &SendParam() {
    static TSendParam param;
    return param;
}

std::string CaptureErrorText(int code) {
    static const char *const kTexts[] = {"常规硬件错误",
                                         "尚未选择一个音频设备",
                                         "尚未选择一个视频设备",
                                         "音视频组件初始化失败",
                                         "枚举不到视频设备",
                                         "枚举不到音频设备",
                                         "设置了无效的参数",
                                         "启动视频设备时失败,可能被占用",
                                         "启动音频设备时失败,可能被占用",
                                         "无法发现当前视频设备",
                                         "无法发现当前音频设备",
                                         "初始化视频设备出错",
                                         "初始化音频设备出错",
                                         "运行过程中丢失视频设备",
                                         "运行过程中丢失音频设备",
                                         "运行过程中视频设备出错,可重新使用",
                                         "运行过程中音频设备出错,可重新使用",
                                         "音视频其中一条采集链路在运行过程中出错,但数据流仍在播放"};
    // Codes 16..33 map to the 18 texts in order; for example 29 gives index 13, the camera lost
    // while running. Any other code gets the fallback text.
    const std::string text =
        code >= 16 && code <= 33 ? kTexts[code - 16] : "视频设备可能被占用，请重新选择视频设备";
    return "采集音视频数据时遇到以下错误:\r\n" + text;
}

void ResetFpuControl() {
    // the default environment masks every floating-point exception, as the codecs expect
    std::fesetenv(FE_DFL_ENV);
}

// 11025 Hz x 2 channels x 2 bytes = 44100 bytes a second, with a block align of 4.
WaveFormatEx SpectrumFormat() { return {kWaveFormatPcm, 2, 11025, 44100, 4, 16, 0}; }

namespace {

// Trampolines for the libraries: each casts its context pointer back, so registration must pass
// this core as that pointer.
int32_t SenderStatus(int32_t, uint8_t state, void *owner) {
    static_cast<TSendCore *>(owner)->OnSenderStatus(state);
    return 0;
}

void AudioChunk(void *data, const uint8_t *buffer, int32_t length) {
    static_cast<TSendCore *>(data)->OnAudioChunk(buffer, length);
}

}  // namespace

// The output buffer holds one raw 320x240x3 frame, the largest an encode may write.
TSendCore::TSendCore(std::string driver_path)
    : driver_path_(std::move(driver_path)), output_(kMediaFrameBytes) {}

// StopSend first, so the capture callback is cleared and the encoder freed before the objects go;
// the sender is freed last and a relay error is ignored.
TSendCore::~TSendCore() {
    StopSend();
    capture_.reset();
    preview_.reset();
    audio_cap_.reset();
    converter_.reset();
    spectrum_.reset();
    try {
        if (sender_) mdt_.FreeDTSender(sender_);
    } catch (const TMDTError &) {
    }
}

void TSendCore::SetPreviewWindow(ZvWindow *window, int32_t width, int32_t height) {
    preview_window_ = window;
    preview_width_ = width;
    preview_height_ = height;
}

void TSendCore::ResizePreview(int32_t width, int32_t height) {
    preview_width_ = width;
    preview_height_ = height;
    if (preview_) preview_->VRenderResize(width, height);
}

void TSendCore::StartSend(const TSendParam &p, uint8_t net_select) {
    try {
        // A failed creation leaves sender_ null; connecting and every send then skip the relay.
        if (!sender_) mdt_.CreateDTSender(this, sender_);
    } catch (const TMDTError &) {
    }
    if (!spectrum_) spectrum_ = std::make_unique<TFTTShow>();
    if (!audio_cap_) audio_cap_ = TAVDevices::NewAudioCap();
    if (!converter_) converter_ = TAVDevices::NewAudioConverter(driver_path_);
    net_select_ = net_select;
    ConnectSender(p);
    if (!preview_) preview_ = std::make_unique<TAVShowVideo>();
    // StopSend clears the capture callback, so a kept capture needs it set again.
    if (capture_) {
        capture_->SetVideoCallback([this](const uint8_t *d, int32_t n, uint64_t) { OnVideoFrame(d, n); });
    } else {
        capture_ =
            std::make_unique<TLudrex>([this](const uint8_t *d, int32_t n, uint64_t) { OnVideoFrame(d, n); },
                                      [this](int32_t code) {
                                          if (OnCaptureEvent) OnCaptureEvent(code);
                                      });
    }
    video_on_ = 1;
    StartVideo();
    // Audio starts muted here; only SetAudioOn lets chunks out.
    audio_on_ = 0;  // the user turns sound on
    StartAudio();
    // Set last, and set even when StartVideo failed, so that RenewKey and HandleCaptureEvent act
    // from here on.
    started_ = 1;
}

namespace {
// How the capture library names the screen and, after " - ", each of its windows.
constexpr const char *kScreenShareName = "屏幕共享";
}  // namespace

// The screen or a window is shared only under the name the user chose: windows come and go, and an
// index that now lands on another window must not show that one to the room.
int32_t TSendCore::VideoIndex(const TVideoSettings &s) {
    // Whitespace-only text trims to empty.
    const auto trimmed = [](std::string t) {
        const size_t b = t.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return std::string();
        return t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
    };
    const auto sharing = [](const std::string &name) { return name.rfind(kScreenShareName, 0) == 0; };
    const std::string chosen = trimmed(s.DevName);
    // Negative indexes are passed through as they are, without looking at names.
    if (s.DevIndex < 0 || s.DevIndex > INT32_MAX) return int32_t(s.DevIndex);
    if (sharing(chosen)) capture_->Reset();  // the windows of now, not of when the capture was made
    const std::string at = trimmed(capture_->GetCapDevName(0, int32_t(s.DevIndex)));
    // A non-sharing device at the index is taken by index. A sharing entry is taken only if its
    // name matches: if "屏幕共享 - A" was chosen and index 3 now names "屏幕共享 - B", the list is
    // searched for A, and -1 is returned if A is gone.
    if (!sharing(at) || at == chosen) return int32_t(s.DevIndex);
    if (sharing(chosen))
        for (int32_t i = 0, n = capture_->GetCapDevCount(0); i < n; ++i)
            if (trimmed(capture_->GetCapDevName(0, i)) == chosen) return i;
    return -1;  // nothing selected: the device dialog asks for a choice
}

void TSendCore::ConnectSender(const TSendParam &p) {
    try {
        if (sender_)
            mdt_.SenderConnect(sender_, net_select_ == 0 ? p.RelayAddr1 : p.RelayAddr2,
                               net_select_ == 0 ? p.RelayPort1 : p.RelayPort2, p.ChannelValue, p.RelayRtt, 0,
                               0, p.PublishKey, &SenderStatus, net_select_);
    } catch (const TMDTError &) {
    }
}

void TSendCore::RenewKey(const TSendParam &p) {
    // frames keep coming meanwhile: none is handed to the sender while it connects again
    std::lock_guard lock(sender_mutex_);
    if (started_) ConnectSender(p);
}

bool TSendCore::StartVideo() {
    const TVideoSettings s = ReadSettings ? ReadSettings() : TVideoSettings{};
    // Indexes below -2 skip device setup and sizing and only show the preview and run the capture.
    if (s.DevIndex >= -2) {
        capture_->SelectCapDev(VideoIndex(s), -1);
        int32_t width = 0, height = 0, fps = 0;
        bool sized = false;
        // the room's own asks first; a camera that cannot give them falls back to the usual two sizes
        std::vector<std::pair<int32_t, int32_t>> sizes;
        // For example, room index 2 gives the list 320x240 then 240x180, because the duplicate
        // 320x240 is not added twice.
        if (room_video_) sizes.push_back(SentSizeForRoom(room_size_));
        for (const auto &size : {std::pair{240, 180}, std::pair{320, 240}})
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        // The room's rate is clamped, so 0 becomes 1 and 30 becomes 15; without a room record, the
        // settings' rate is used.
        const int32_t rate = room_video_ ? std::clamp<int32_t>(room_rate_, 1, 15) : int32_t(s.FrameNS);
        for (const auto &[w, h] : sizes) {
            capture_->SetVideoCapDevProperty(w, h, rate);
            // A size counts only if the camera then reports exactly that width and height.
            if (capture_->GetVideoCapDevProperty(width, height, fps) && width == w && height == h) {
                sized = true;
                break;
            }
        }
        if (!sized) {
            capture_->Reset();
            if (OnDialog) OnDialog("请先在个人设置,视频设置中选择视频设备");
            return false;
        }
        // The size code goes with every video frame: 160 wide gives 1, 240 gives 2, and anything
        // else (320) gives 4.
        size_code_ = width == 160 ? 1 : width == 240 ? 2 : 4;
        {
            // The encoder is swapped under the lock so a frame already in OnVideoFrame never uses
            // a half-built encoder.
            std::lock_guard lock(encode_mutex_);
            encoder_ = std::make_unique<TVEnCode>();
            if (!encoder_->Created()) {
                encoder_.reset();
                capture_->Reset();
                return false;
            }
            encoder_->InitVEncoder(width, height, 64000, 25);
        }
        // The preview is initialised to the capture size and drawn into the window rectangle last
        // given by SetPreviewWindow or ResizePreview.
        if (!preview_->Created() || !preview_->InitVideo(width, height) ||
            !preview_->SetWindow(preview_window_, 0, 0, preview_width_, preview_height_) ||
            !preview_->VideoStart()) {
            capture_->Reset();
            return false;
        }
    }
    preview_->VShowWindow();
    if (!capture_->Run()) {
        if (OnDialog) OnDialog(CaptureErrorText(capture_->AVGetLastError()));
        return false;
    }
    return true;
}

void TSendCore::HandleCaptureEvent(int32_t code) {
    // Events are ignored outside a start.
    if (!started_ || !capture_) return;
    switch (code) {
        case kCaptureVideoLost:
        case kCaptureStreamError:
            if (OnDialog) OnDialog(CaptureErrorText(code));
            break;
        case kCaptureVideoBack:
            if (video_on_) RestartVideo();
            break;
        default: break;
    }
}

void TSendCore::RestartVideo() {
    // the camera came back as a new device: list the devices again and start as at the start
    capture_->Stop();
    capture_->Reset();
    capture_->SetVideoCallback([this](const uint8_t *d, int32_t n, uint64_t) { OnVideoFrame(d, n); });
    StartVideo();
}

void TSendCore::StartAudio() {
    if (!audio_cap_ || !converter_) return;
    // Stopping first lets a second start reopen the devices instead of opening them twice.
    StopAudio();
    audio_code_ = kPublishAudioCode;
    WaveFormat68 pcm{}, compressed{};
    AudioFormatsForCode(kPublishAudioCode, pcm, compressed);
    audio_cap_->Format = pcm;
    audio_cap_->ChunkSize = kPublishChunkBytes;
    converter_->TargetFormat = compressed;
    converter_->SourceFormat = audio_cap_->Format;
    audio_cap_->DeviceId = -1;  // the system's default microphone
    audio_cap_->OnChunk = {&AudioChunk, this};
    // If either fails, both are closed and audio_running_ stays 0, so every chunk is dropped.
    if (!converter_->Open() || !audio_cap_->Start()) {
        StopAudio();
        return;
    }
    audio_running_ = 1;
}

void TSendCore::StopAudio() {
    audio_running_ = 0;
    if (audio_cap_) audio_cap_->Stop();
    if (converter_) converter_->Close();
}

void TSendCore::StopSend() {
    if (capture_) {
        capture_->Stop();
        // Clearing the callback stops frames from reaching the preview and encoder.
        capture_->SetVideoCallback({});
    }
    if (preview_) preview_->VHideWindow();
    StopAudio();
    {
        // Taking the lock waits for a frame still being encoded before the encoder is freed.
        std::lock_guard lock(encode_mutex_);
        if (encoder_) {
            ResetFpuControl();
            encoder_.reset();
        }
    }
    try {
        if (sender_) mdt_.SenderDisconnect(sender_);
    } catch (const TMDTError &) {
    }
    // No audio is sent until the relay reports a status again after the next connect.
    can_send_ = 0;
    started_ = 0;
}

void TSendCore::SetAudioOn(bool on) { audio_on_ = on; }

void TSendCore::SetVideoOn(bool on) {
    video_on_ = on;
    // Before a start, only the flag is stored; StartSend sets it on again.
    if (!capture_ || !started_) return;
    if (on) {
        capture_->SetVideoCallback([this](const uint8_t *d, int32_t n, uint64_t) { OnVideoFrame(d, n); });
        capture_->Run();
    } else {
        capture_->SetVideoCallback({});
        capture_->Stop();
    }
}

void TSendCore::SetMicMuted(bool muted) { mic_muted_ = muted; }

void TSendCore::SetRoomVideo(uint8_t size_index, uint8_t frame_rate) {
    room_video_ = true;
    room_size_ = size_index;
    room_rate_ = frame_rate;
}

std::pair<int32_t, int32_t> SentSizeForRoom(uint8_t size_index) {
    // Indexes 0 and 1 have their own sizes; 2, 3, 4 and any other value send 320x240.
    if (size_index == 0) return {160, 120};
    if (size_index == 1) return {240, 180};  // 176*144 has no size code; the nearest that has
    return {320, 240};
}

std::array<int32_t, 10> TSendCore::Levels() const {
    std::array<int32_t, 10> out{};
    std::lock_guard lock(levels_mutex_);
    // The first ten bars of the last spectrum are copied under the lock, so the window never sees
    // a half-written set.
    std::copy_n(levels_.begin(), out.size(), out.begin());
    return out;
}

namespace {
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void TSendCore::OnVideoFrame(const uint8_t *data, int32_t length) {
    // The clock is read only when a measurement callback is set.
    const int64_t began = OnSent ? SteadyNs() : 0;
    // The preview is drawn before the encode lock, so it never waits for another frame's encode.
    if (preview_) preview_->ShowVideo(data);
    std::lock_guard lock(encode_mutex_);
    if (!encoder_) return;
    int32_t key = 0;
    const int32_t encoded = encoder_->VEncode(data, length, kMediaFrameBytes, output_.data(), key);
    // Frames that failed, came out empty, or are 230000 bytes or more are dropped, as they are
    // when there is no sender.
    if (encoded <= 0 || encoded >= kMaxSentFrame || !sender_) return;
    try {
        std::lock_guard sending(sender_mutex_);
        mdt_.SendData(sender_, output_.data(), encoded, size_code_, key == 1 ? kKindKeyFrame : kKindVideo);
        const uint64_t index = video_sent_++;
        if (OnSent) OnSent(kKindVideo, index, began);
    } catch (const TMDTError &) {
    }
}

void TSendCore::OnAudioChunk(const uint8_t *data, int32_t length) {
    const int64_t began = OnSent ? SteadyNs() : 0;
    // The code is read once so the check and the send use the same value; publishing sets 5,
    // inside the 4..6 accepted.
    const uint8_t code = audio_code_;
    if (!audio_running_ || !audio_on_ || code < 4 || code > 6 || !converter_) return;
    if (!converter_->Convert(data, length)) return;
    // the codec keeps a block back now and then: nothing to send for that chunk
    if (!mic_muted_ && can_send_ && sender_ && converter_->OutputLength() > 0) {
        try {
            std::lock_guard sending(sender_mutex_);
            mdt_.SendData(sender_, converter_->OutputBuffer(), converter_->OutputLength(), code, kKindAudio);
            const uint64_t index = audio_sent_++;
            if (OnSent) OnSent(kKindAudio, index, began);
        } catch (const TMDTError &) {
        }
    }
    ResetFpuControl();
    if (spectrum_) {
        TOutputArray levels{};
        // The 4096-byte request is fixed; a 1024-byte chunk passes its real length, and the rest
        // is treated as silence.
        spectrum_->ComputeFFT(data, kSpectrumBytes, levels, SpectrumFormat(), length);
        // Bars are capped at 16, the top of the meter's range.
        for (auto &l : levels) l = std::min(l, 16);
        std::lock_guard lock(levels_mutex_);
        levels_ = levels;
    }
}

}  // namespace zv
