// libQuorra.so: the audio codec driver. Converts 16-bit PCM to the Ogg Vorbis format (tag 0x6771)
// and back with libvorbis.
//
// A compressed buffer is a run of Vorbis audio packets, each behind its 16-bit little-endian length.
// The three header packets are never sent: they depend only on the format, so each side makes them
// from the format record with the same encoder set-up, and a receiver can join mid-stream.
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "components/AcmDriver.h"

namespace zv {
namespace {

constexpr size_t kLengthBytes = 2;

struct StreamFormat {
    int rate = 0;
    int channels = 0;
    long bit_rate = 0;
};

bool ValidPcm(const WaveFormatEx &f, const StreamFormat &s) {
    return f.format_tag == kWaveFormatPcm && f.bits_per_sample == 16 && f.channels == s.channels &&
           static_cast<int>(f.samples_per_sec) == s.rate && f.block_align == 2 * s.channels;
}

// The compressed side decides the stream: one of the rates and channel counts of the audio codes.
bool CompressedFormat(const WaveFormatEx &f, StreamFormat &s) {
    if (f.format_tag != kWaveFormatOggVorbis || f.avg_bytes_per_sec == 0 || f.avg_bytes_per_sec > 64000)
        return false;
    const bool known =
        (f.samples_per_sec == 22050 && f.channels == 2) || (f.samples_per_sec == 11025 && f.channels <= 2);
    if (!known || f.channels == 0) return false;
    s = {static_cast<int>(f.samples_per_sec), f.channels, static_cast<long>(f.avg_bytes_per_sec) * 8};
    return true;
}

// Average bit rate without bit-rate management: cheaper than managed mode, and the same set-up
// (hence the same header packets) for the same format on both sides.
bool SetupEncoder(vorbis_info &vi, const StreamFormat &s) {
    vorbis_info_init(&vi);
    if (vorbis_encode_setup_managed(&vi, s.channels, s.rate, -1, s.bit_rate, -1) == 0 &&
        vorbis_encode_ctl(&vi, OV_ECTL_RATEMANAGE2_SET, nullptr) == 0 && vorbis_encode_setup_init(&vi) == 0)
        return true;
    vorbis_info_clear(&vi);
    // A bit rate outside what the set-up tables cover: the lowest quality instead.
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, s.channels, s.rate, 0.0f) == 0) return true;
    vorbis_info_clear(&vi);
    return false;
}

class Stream {
public:
    virtual ~Stream() = default;
    // Writes whole units into target and returns the bytes written.
    virtual size_t Convert(const uint8_t *source, size_t source_length, uint8_t *target,
                           size_t target_length) = 0;
};

class Encoder final : public Stream {
public:
    explicit Encoder(const StreamFormat &s) : format_(s) {
        if (!SetupEncoder(vi_, s)) return;
        info_ = true;
        if (vorbis_analysis_init(&vd_, &vi_) != 0) return;
        vorbis_block_init(&vd_, &vb_);
        ready_ = true;
    }
    ~Encoder() override {
        if (ready_) {
            vorbis_block_clear(&vb_);
            vorbis_dsp_clear(&vd_);
        }
        if (info_) vorbis_info_clear(&vi_);
    }
    bool ready() const { return ready_; }

    size_t Convert(const uint8_t *source, size_t source_length, uint8_t *target,
                   size_t target_length) override {
        const int channels = format_.channels;
        const size_t frames = source_length / (2 * static_cast<size_t>(channels));
        if (frames > 0) {
            float **buffer = vorbis_analysis_buffer(&vd_, static_cast<int>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c) {
                    const uint8_t *p = source + (i * channels + c) * 2;
                    buffer[c][i] = static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0f;
                }
            vorbis_analysis_wrote(&vd_, static_cast<int>(frames));
            while (vorbis_analysis_blockout(&vd_, &vb_) == 1) {
                vorbis_analysis(&vb_, nullptr);
                vorbis_bitrate_addblock(&vb_);
                ogg_packet op;
                while (vorbis_bitrate_flushpacket(&vd_, &op) == 1) {
                    if (op.bytes <= 0 || op.bytes > 0xFFFF) continue;
                    pending_bytes_ += static_cast<size_t>(op.bytes);
                    pending_.emplace_back(op.packet, op.packet + op.bytes);
                }
            }
        }
        // A target that is never emptied must not make the queue grow without end.
        while (pending_bytes_ > kMaxPendingBytes) PopFront();
        size_t written = 0;
        while (!pending_.empty()) {
            const size_t need = kLengthBytes + pending_.front().size();
            if (need > target_length) {  // can never fit
                PopFront();
                continue;
            }
            if (written + need > target_length) break;  // waits for the next call
            const auto &packet = pending_.front();
            target[written] = static_cast<uint8_t>(packet.size());
            target[written + 1] = static_cast<uint8_t>(packet.size() >> 8);
            std::memcpy(target + written + kLengthBytes, packet.data(), packet.size());
            written += need;
            PopFront();
        }
        return written;
    }

private:
    static constexpr size_t kMaxPendingBytes = 64 * 1024;
    void PopFront() {
        pending_bytes_ -= pending_.front().size();
        pending_.pop_front();
    }
    StreamFormat format_;
    vorbis_info vi_{};
    vorbis_dsp_state vd_{};
    vorbis_block vb_{};
    bool info_ = false, ready_ = false;
    std::deque<std::vector<uint8_t>> pending_;
    size_t pending_bytes_ = 0;
};

class Decoder final : public Stream {
public:
    explicit Decoder(const StreamFormat &s) : format_(s) {
        vorbis_info_init(&vi_);
        vorbis_comment_init(&vc_);
        info_ = true;
        if (!ReadHeaders(s)) return;
        if (vorbis_synthesis_init(&vd_, &vi_) != 0) return;
        vorbis_block_init(&vd_, &vb_);
        ready_ = true;
    }
    ~Decoder() override {
        if (ready_) {
            vorbis_block_clear(&vb_);
            vorbis_dsp_clear(&vd_);
        }
        if (info_) {
            vorbis_comment_clear(&vc_);
            vorbis_info_clear(&vi_);
        }
    }
    bool ready() const { return ready_; }

    size_t Convert(const uint8_t *source, size_t source_length, uint8_t *target,
                   size_t target_length) override {
        size_t offset = 0;
        while (offset + kLengthBytes < source_length) {
            const size_t length = source[offset] | source[offset + 1] << 8;
            offset += kLengthBytes;
            if (length == 0 || length > source_length - offset)
                break;  // not our framing: the rest is dropped
            // libvorbis reads packets through a non-const pointer; it does not write to them.
            packet_.assign(source + offset, source + offset + length);
            offset += length;
            ogg_packet op{};
            op.packet = packet_.data();
            op.bytes = static_cast<long>(length);
            op.granulepos = -1;
            op.packetno = packet_number_++;
            if (vorbis_synthesis(&vb_, &op) != 0 || vorbis_synthesis_blockin(&vd_, &vb_) != 0) continue;
            float **pcm;
            int frames;
            while ((frames = vorbis_synthesis_pcmout(&vd_, &pcm)) > 0) {
                for (int i = 0; i < frames; ++i)
                    for (int c = 0; c < format_.channels; ++c) {
                        const float v = std::clamp(pcm[c][i] * 32768.0f, -32768.0f, 32767.0f);
                        pending_.push_back(static_cast<int16_t>(std::lrint(v)));
                    }
                vorbis_synthesis_read(&vd_, frames);
            }
        }
        const size_t max_samples = static_cast<size_t>(format_.rate) * format_.channels;  // one second
        if (pending_.size() > max_samples) pending_.erase(pending_.begin(), pending_.end() - max_samples);
        const size_t frame_bytes = 2 * static_cast<size_t>(format_.channels);
        const size_t samples = std::min(pending_.size(), target_length / frame_bytes * format_.channels);
        for (size_t i = 0; i < samples; ++i) {
            const auto v = static_cast<uint16_t>(pending_[i]);
            target[2 * i] = static_cast<uint8_t>(v);
            target[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(samples));
        return samples * 2;
    }

private:
    // The header packets the sender's encoder would have made for this format.
    bool ReadHeaders(const StreamFormat &s) {
        vorbis_info enc_info;
        if (!SetupEncoder(enc_info, s)) return false;
        bool ok = false;
        vorbis_dsp_state enc;
        if (vorbis_analysis_init(&enc, &enc_info) == 0) {
            vorbis_comment comment;
            vorbis_comment_init(&comment);
            ogg_packet headers[3];
            ok = vorbis_analysis_headerout(&enc, &comment, &headers[0], &headers[1], &headers[2]) == 0;
            for (int i = 0; ok && i < 3; ++i) ok = vorbis_synthesis_headerin(&vi_, &vc_, &headers[i]) == 0;
            vorbis_comment_clear(&comment);
            vorbis_dsp_clear(&enc);
        }
        vorbis_info_clear(&enc_info);
        return ok && vi_.channels == s.channels && vi_.rate == s.rate;
    }

    StreamFormat format_;
    vorbis_info vi_{};
    vorbis_comment vc_{};
    vorbis_dsp_state vd_{};
    vorbis_block vb_{};
    bool info_ = false, ready_ = false;
    int64_t packet_number_ = 3;
    std::vector<uint8_t> packet_;
    std::deque<int16_t> pending_;
};

enum class Direction { None, Encode, Decode };

Direction Classify(const AcmStreamInstance &si, StreamFormat &s) {
    if (!si.source || !si.target || si.filter) return Direction::None;
    if (CompressedFormat(*si.target, s) && ValidPcm(*si.source, s)) return Direction::Encode;
    if (CompressedFormat(*si.source, s) && ValidPcm(*si.target, s)) return Direction::Decode;
    return Direction::None;
}

// The stream a stream instance asks for, or null when the pair is not ours.
std::unique_ptr<Stream> MakeStream(const AcmStreamInstance &si) {
    StreamFormat s;
    switch (Classify(si, s)) {
        case Direction::Encode: {
            auto e = std::make_unique<Encoder>(s);
            if (e->ready()) return e;
            break;
        }
        case Direction::Decode: {
            auto d = std::make_unique<Decoder>(s);
            if (d->ready()) return d;
            break;
        }
        case Direction::None: break;
    }
    return nullptr;
}

// One opened driver; its streams live until it is closed.
struct Driver {
    std::mutex mutex;
    std::vector<std::unique_ptr<Stream>> streams;

    Stream *Find(uintptr_t id) {
        for (auto &s : streams)
            if (reinterpret_cast<uintptr_t>(s.get()) == id) return s.get();
        return nullptr;
    }
};

std::mutex g_drivers_mutex;
std::unordered_set<Driver *> g_drivers;

// Streams of one driver are used by one thread at a time (the device library's rule), but another
// driver may close concurrently: the registry lock covers only the look-up.
Driver *FindDriver(uintptr_t id) {
    std::lock_guard lock(g_drivers_mutex);
    auto it = g_drivers.find(reinterpret_cast<Driver *>(id));
    return it == g_drivers.end() ? nullptr : *it;
}

bool ValidInstance(intptr_t param) {
    const auto *si = reinterpret_cast<const AcmStreamInstance *>(param);
    return si && (si->size >= sizeof(AcmStreamInstance) || si->size == kAcmStreamInstanceSize32);
}

intptr_t StreamOpen(Driver &driver, AcmStreamInstance &si) {
    if (si.open_flags & kAcmOpenQuery) {
        // A query only asks; convert creates the stream on its first call.
        StreamFormat s;
        return Classify(si, s) != Direction::None ? kAcmOk : kAcmNotPossible;
    }
    auto stream = MakeStream(si);
    if (!stream) return kAcmNotPossible;
    std::lock_guard lock(driver.mutex);
    si.driver_stream = reinterpret_cast<uintptr_t>(stream.get());
    driver.streams.push_back(std::move(stream));
    return kAcmOk;
}

intptr_t StreamClose(Driver &driver, AcmStreamInstance &si) {
    std::lock_guard lock(driver.mutex);
    auto &v = driver.streams;
    const auto it = std::find_if(v.begin(), v.end(), [&](const auto &s) {
        return reinterpret_cast<uintptr_t>(s.get()) == si.driver_stream;
    });
    if (it == v.end()) return kAcmInvalidHandle;
    v.erase(it);
    si.driver_stream = 0;
    return kAcmOk;
}

intptr_t StreamConvert(Driver &driver, AcmStreamInstance &si, AcmStreamHeader *sh) {
    if (!sh || (sh->size < sizeof(AcmStreamHeader) && sh->size != kAcmStreamHeaderSize32) || !sh->source ||
        !sh->target)
        return kAcmInvalidParam;
    sh->source_used = 0;
    sh->target_used = 0;
    Stream *stream;
    {
        std::lock_guard lock(driver.mutex);
        stream = si.driver_stream ? driver.Find(si.driver_stream) : nullptr;
        if (si.driver_stream && !stream) return kAcmInvalidHandle;
        if (!stream) {
            auto made = MakeStream(si);
            if (!made) return kAcmNotPossible;
            stream = made.get();
            si.driver_stream = reinterpret_cast<uintptr_t>(stream);
            driver.streams.push_back(std::move(made));
        }
    }
    const size_t written = stream->Convert(sh->source, sh->source_length, sh->target, sh->target_length);
    sh->source_used = sh->source_length;
    sh->target_used = static_cast<uint32_t>(written);
    // Nothing to hand on yet (the codec's look-ahead, or a frame that held no audio): the caller
    // must not send or play an empty buffer.
    return written > 0 ? kAcmOk : kAcmNotPossible;
}

intptr_t Dispatch(uintptr_t driver_id, uint32_t message, intptr_t param1, intptr_t param2) {
    switch (message) {
        case kDrvLoad:
        case kDrvEnable:
        case kDrvDisable:
        case kDrvFree: return 1;
        case kDrvOpen: {
            auto *driver = new Driver;
            std::lock_guard lock(g_drivers_mutex);
            g_drivers.insert(driver);
            return reinterpret_cast<intptr_t>(driver);
        }
        case kDrvClose: {
            Driver *driver;
            {
                std::lock_guard lock(g_drivers_mutex);
                auto it = g_drivers.find(reinterpret_cast<Driver *>(driver_id));
                if (it == g_drivers.end()) return 0;
                driver = *it;
                g_drivers.erase(it);
            }
            delete driver;
            return 1;
        }
        case kAcmStreamOpen:
        case kAcmStreamClose:
        case kAcmStreamConvert: {
            Driver *driver = FindDriver(driver_id);
            if (!driver) return kAcmInvalidHandle;
            if (!ValidInstance(param1)) return kAcmInvalidParam;
            auto &si = *reinterpret_cast<AcmStreamInstance *>(param1);
            if (message == kAcmStreamOpen) return StreamOpen(*driver, si);
            if (message == kAcmStreamClose) return StreamClose(*driver, si);
            return StreamConvert(*driver, si, reinterpret_cast<AcmStreamHeader *>(param2));
        }
        default: return message < 0x4000 ? 0 : kAcmNotSupported;  // other driver messages: not handled
    }
}

}  // namespace
}  // namespace zv

extern "C" __attribute__((visibility("default"))) intptr_t DriverProc(uintptr_t driver_id,
                                                                      void *driver_handle, uint32_t message,
                                                                      intptr_t param1, intptr_t param2) {
    try {
        return zv::Dispatch(driver_id, message, param1, param2);
    } catch (...) {
        return zv::kAcmNotPossible;
    }
}
