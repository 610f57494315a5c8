// libCodec.so: VP8 (libvpx, real-time mode) behind the codec's flat exports; colour conversion
// through libyuv.
//
// Each encoded frame is a 7-byte header and one VP8 frame. The header carries a frame number, so the
// decoder itself notices a lost frame and shows nothing until the next key frame, and the VP8
// frame's length, which VP8 cannot check itself: a cut frame is dropped, not shown half-decoded.
#include "components/Codec.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

// Byte 0 of each header; Decode refuses any other value.
constexpr uint8_t kMagic = 0x5A;
// Byte 1 is 0x11 for a key frame and 0x10 otherwise; Decode compares only the high nibble against
// this value.
constexpr uint8_t kVersion = 0x10;  // high nibble; bit 0 is the key-frame flag
// Header layout: magic, version and key flag, frame number in two little-endian bytes, then the
// VP8 length in three little-endian bytes.
constexpr int kHeaderBytes = 7;
// Used twice: as the frame count in kf_max_dist, and as the timestamp gap after which Encode
// forces a key frame.
constexpr int64_t kKeyIntervalMs = 2000;  // a late viewer waits at most this long for a picture
// libvpx real-time speed: 6 is where quality stops rising much for the time spent (codec_bench).
constexpr int kCpuUsed = -6;

using Clock = std::chrono::steady_clock;

// The product is computed in 64 bits so large sizes cannot overflow; 320x240 gives 230400 and
// fits, while 320x241 does not.
bool FitsOutput(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width * height * 3 <= ZV_CODEC_FRAME_BYTES;
}

struct Encoder {
    vpx_codec_ctx_t ctx{};
    vpx_image_t image{};
    bool ready = false;
    int width = 0, height = 0;
    int64_t min_step_ms = 40;
    int64_t pts_ms = 0;
    int64_t last_key_pts_ms = 0;
    bool have_key = false;
    bool force_key = false;
    Clock::time_point last_call{};
    // Wraps from 65535 to 0, and the decoder's 16-bit comparison follows the wrap.
    uint16_t frame_number = 0;

    ~Encoder() { Reset(); }
    // Destroys the context and the image only when Init finished; Init calls this first, so
    // initialising again with a new size frees the old image.
    void Reset() {
        if (!ready) return;
        vpx_codec_destroy(&ctx);
        vpx_img_free(&image);
        ready = false;
    }

    bool Init(int w, int h, int bit_rate, int frame_rate) {
        Reset();
        if (!FitsOutput(w, h)) return false;
        if (bit_rate <= 0) bit_rate = 64000;
        if (frame_rate <= 0 || frame_rate > 60) frame_rate = 25;
        vpx_codec_enc_cfg_t cfg;
        if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
        cfg.g_w = static_cast<unsigned>(w);
        cfg.g_h = static_cast<unsigned>(h);
        // Milliseconds, so a camera slower than frame_rate gets its real frame durations.
        cfg.g_timebase = {1, 1000};
        cfg.g_threads = 1;
        cfg.g_lag_in_frames = 0;
        cfg.g_pass = VPX_RC_ONE_PASS;
        cfg.g_error_resilient = 0;
        cfg.rc_end_usage = VPX_CBR;
        // libvpx takes kilobits per second: a bit_rate of 64000 gives 64, and 2000 is first raised
        // to 8000, giving 8.
        cfg.rc_target_bitrate = static_cast<unsigned>(std::clamp(bit_rate, 8000, 4000000) / 1000);
        cfg.rc_min_quantizer = 2;
        cfg.rc_max_quantizer = 56;
        cfg.rc_undershoot_pct = 100;
        cfg.rc_overshoot_pct = 15;
        cfg.rc_buf_initial_sz = 500;
        cfg.rc_buf_optimal_sz = 600;
        cfg.rc_buf_sz = 1000;
        cfg.rc_dropframe_thresh = 0;
        cfg.kf_mode = VPX_KF_AUTO;
        cfg.kf_min_dist = 0;
        // For example, 25 frames per second gives 25 * 2000 / 1000 = 50 frames.
        cfg.kf_max_dist = static_cast<unsigned>(frame_rate * kKeyIntervalMs / 1000);
        // If this fails, the codec context has not been initialised yet, so nothing else needs
        // freeing.
        if (!vpx_img_alloc(&image, VPX_IMG_FMT_I420, cfg.g_w, cfg.g_h, 16)) return false;
        if (vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
            vpx_img_free(&image);
            return false;
        }
        vpx_codec_control(&ctx, VP8E_SET_CPUUSED, kCpuUsed);
        vpx_codec_control(&ctx, VP8E_SET_NOISE_SENSITIVITY, 0);
        vpx_codec_control(&ctx, VP8E_SET_STATIC_THRESHOLD, 1);
        vpx_codec_control(&ctx, VP8E_SET_TOKEN_PARTITIONS, VP8_ONE_TOKENPARTITION);
        // Keeps key frames small enough not to starve the frames after them.
        vpx_codec_control(&ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 600u);
        ready = true;
        width = w;
        height = h;
        // 25 frames per second gives 40 ms and 60 gives 16 ms; this is the smallest timestamp step
        // Encode uses.
        min_step_ms = 1000 / frame_rate;
        pts_ms = 0;
        have_key = false;
        force_key = false;
        // A cleared last_call makes the first Encode after Init keep timestamp 0 and use
        // min_step_ms as the duration.
        last_call = {};
        frame_number = 0;
        return true;
    }

    int32_t Encode(const uint8_t *frame, int32_t frame_length, int32_t capacity, uint8_t *out,
                   int32_t *key_flag) {
        // The input must hold at least one full width*height*3 picture, and the output must have
        // room for more than the header.
        if (!ready || !frame || !out || frame_length < width * height * 3 || capacity <= kHeaderBytes)
            return 0;
        // Bottom-up rows: a negative height reads the source upside down.
        libyuv::RGB24ToI420(frame, width * 3, image.planes[VPX_PLANE_Y], image.stride[VPX_PLANE_Y],
                            image.planes[VPX_PLANE_U], image.stride[VPX_PLANE_U], image.planes[VPX_PLANE_V],
                            image.stride[VPX_PLANE_V], width, -height);

        const Clock::time_point now = Clock::now();
        int64_t step = min_step_ms;
        // Later calls advance by the real gap, clamped to the range from min_step_ms to 1000 ms.
        // At 25 frames per second, calls 100 ms apart add 100, and a 3 s pause adds only 1000.
        if (last_call != Clock::time_point{}) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last_call).count();
            step = std::clamp<int64_t>(elapsed, min_step_ms, 1000);
            pts_ms += step;
        }
        last_call = now;

        vpx_enc_frame_flags_t flags = 0;
        // A key frame is forced after a dropped oversized frame, before the first key frame, or
        // once 2000 ms of timestamps have passed since the last key frame.
        if (force_key || !have_key || pts_ms - last_key_pts_ms >= kKeyIntervalMs) flags |= VPX_EFLAG_FORCE_KF;
        if (vpx_codec_encode(&ctx, &image, pts_ms, static_cast<unsigned long>(step), flags,
                             VPX_DL_REALTIME) != VPX_CODEC_OK)
            return 0;

        int64_t length = kHeaderBytes;
        bool key = false, fits = true;
        vpx_codec_iter_t iter = nullptr;
        // Packets that do not fit are skipped, but the loop still reads every packet the encoder
        // has ready.
        while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&ctx, &iter)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            const auto size = static_cast<int64_t>(pkt->data.frame.sz);
            if (length + size > capacity) {
                fits = false;
                continue;
            }
            std::memcpy(out + length, pkt->data.frame.buf, static_cast<size_t>(size));
            length += size;
            key = key || (pkt->data.frame.flags & VPX_FRAME_IS_KEY);
        }
        // The number is taken before the fit checks below.
        const uint16_t number = frame_number++;
        if (!fits) {
            // The receiver sees a gap in the numbers and waits for this key frame.
            force_key = true;
            return 0;
        }
        if (length == kHeaderBytes) return 0;  // the encoder dropped the frame
        if (key) {
            have_key = true;
            force_key = false;
            last_key_pts_ms = pts_ms;
        }
        // For example, frame number 258 with a 1000-byte payload writes bytes 2 to 6 as 02 01 E8
        // 03 00.
        out[0] = kMagic;
        out[1] = static_cast<uint8_t>(kVersion | (key ? 1 : 0));
        out[2] = static_cast<uint8_t>(number);
        out[3] = static_cast<uint8_t>(number >> 8);
        const int64_t payload = length - kHeaderBytes;
        out[4] = static_cast<uint8_t>(payload);
        out[5] = static_cast<uint8_t>(payload >> 8);
        out[6] = static_cast<uint8_t>(payload >> 16);
        if (key_flag) *key_flag = key ? 1 : 0;
        return static_cast<int32_t>(length);
    }
};

struct Decoder {
    vpx_codec_ctx_t ctx{};
    bool ready = false;
    bool have_key = false;
    uint16_t next_number = 0;

    ~Decoder() { Reset(); }
    void Reset() {
        if (ready) vpx_codec_destroy(&ctx);
        ready = false;
        have_key = false;
    }

    bool Init() {
        Reset();
        vpx_codec_dec_cfg_t cfg{};
        cfg.threads = 1;
        ready = vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), &cfg, 0) == VPX_CODEC_OK;
        return ready;
    }

    int32_t Decode(const uint8_t *data, int32_t length, uint8_t *out, int32_t *key_flag) {
        if (!ready && !Init()) return 0;
        // Requires more than 10 bytes, so after the 7-byte header at least four VP8 bytes remain.
        if (!data || !out || length <= kHeaderBytes + 3) return 0;
        if (data[0] != kMagic || (data[1] & 0xF0) != kVersion) return 0;
        const bool key = data[1] & 1;
        const auto number = static_cast<uint16_t>(data[2] | data[3] << 8);
        // The length field must equal the bytes actually received: a 1000-byte packet must declare
        // 993, so a truncated frame is lost rather than half decoded.
        if ((data[4] | data[5] << 8 | data[6] << 16) != length - kHeaderBytes) return Lose();
        const uint8_t *vp8 = data + kHeaderBytes;
        const auto vp8_length = static_cast<unsigned>(length - kHeaderBytes);
        // VP8 marks key frames with a clear bit 0 of the frame tag.
        if (key != ((vp8[0] & 1) == 0)) return Lose();
        // A key frame's size is checked by peeking before decoding, so no picture larger than the
        // output buffer is ever decoded. A key frame is accepted whatever its number and restarts
        // the count.
        if (key) {
            vpx_codec_stream_info_t info{};
            info.sz = sizeof info;
            if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), vp8, vp8_length, &info) != VPX_CODEC_OK ||
                !info.is_kf || !FitsOutput(info.w, info.h))
                return Lose();
        } else if (!have_key || number != next_number) {
            // A frame that is not a key frame needs an earlier key frame and exactly the next
            // number.
            return Lose();
        }
        if (vpx_codec_decode(&ctx, vp8, vp8_length, nullptr, 0) != VPX_CODEC_OK) return Lose();
        int corrupted = 0;
        // A frame that libvpx reports as corrupted is treated as a loss, even though decoding
        // succeeded.
        if (vpx_codec_control(&ctx, VP8D_GET_FRAME_CORRUPTED, &corrupted) == VPX_CODEC_OK && corrupted)
            return Lose();
        vpx_codec_iter_t iter = nullptr;
        const vpx_image_t *img = vpx_codec_get_frame(&ctx, &iter);
        // The size is checked again on the decoded image itself, since out holds only
        // ZV_CODEC_FRAME_BYTES.
        if (!img || img->fmt != VPX_IMG_FMT_I420 || !FitsOutput(img->d_w, img->d_h)) return Lose();
        const int w = static_cast<int>(img->d_w), h = static_cast<int>(img->d_h);
        // The negative height writes the rows bottom-up into out, matching the encoder's input
        // layout.
        libyuv::I420ToRGB24(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U],
                            img->stride[VPX_PLANE_U], img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], out,
                            w * 3, w, -h);
        have_key = true;
        next_number = static_cast<uint16_t>(number + 1);
        if (key_flag) *key_flag = key ? 1 : 0;
        return w * h * 3;
    }

    // Nothing is shown until the next key frame.
    int32_t Lose() {
        // Clearing have_key makes every following frame that is not a key frame fail the check in
        // Decode.
        have_key = false;
        return 0;
    }
};

}  // namespace

// Returns null instead of throwing when allocation fails.
void *CreateVEncoder(void) { return new (std::nothrow) Encoder; }

// Exceptions are caught here and in the other exports, so none crosses the C interface.
int32_t InitVEncoder(void *encoder, int32_t width, int32_t height, int32_t bit_rate, int32_t frame_rate) {
    if (!encoder) return 0;
    try {
        return static_cast<Encoder *>(encoder)->Init(width, height, bit_rate, frame_rate) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t VEncode(void *encoder, const uint8_t *frame, int32_t frame_length, int32_t out_capacity, uint8_t *out,
                int32_t *key_frame) {
    // Cleared first, so every return of 0 leaves *key_frame at 0.
    if (key_frame) *key_frame = 0;
    if (!encoder) return 0;
    try {
        return static_cast<Encoder *>(encoder)->Encode(frame, frame_length, out_capacity, out, key_frame);
    } catch (...) {
        return 0;
    }
}

// Deleting null does nothing, so a failed Create can be passed here.
void DestroyVEncoder(void *encoder) { delete static_cast<Encoder *>(encoder); }

void *CreateVDecoder(void) { return new (std::nothrow) Decoder; }

int32_t InitVDecoder(void *decoder) {
    if (!decoder) return 0;
    try {
        return static_cast<Decoder *>(decoder)->Init() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Works even without InitVDecoder, because Decode initialises the decoder on its first call.
int32_t VDecode(void *decoder, const uint8_t *data, int32_t length, uint8_t *out, int32_t *key_frame) {
    if (key_frame) *key_frame = 0;
    if (!decoder) return 0;
    try {
        return static_cast<Decoder *>(decoder)->Decode(data, length, out, key_frame);
    } catch (...) {
        return 0;
    }
}

void DestroyVDecoder(void *decoder) { delete static_cast<Decoder *>(decoder); }
