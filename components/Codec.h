// The video codec's exports (libCodec.so). Frames are 24-bit RGB: blue, green, red per pixel, rows
// bottom-up and unpadded. A handle of null means failure.
#pragma once

#include <stdint.h>

#if defined(ZV_COMPONENT_BUILD)
#define ZV_CODEC_API __attribute__((visibility("default")))
#else
#define ZV_CODEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Largest picture either side handles: 320x240x3.
#define ZV_CODEC_FRAME_BYTES 230400

ZV_CODEC_API void *CreateVEncoder(void);
// bit_rate: target bits per second; frame_rate: the highest frame rate the rate control plans for.
// Non-zero on success.
ZV_CODEC_API int32_t InitVEncoder(void *encoder, int32_t width, int32_t height, int32_t bit_rate,
                                  int32_t frame_rate);
// Encoded length, 0 when the frame is dropped (bad input, or more than out_capacity bytes);
// *key_frame is 1 for a key frame.
ZV_CODEC_API int32_t VEncode(void *encoder, const uint8_t *frame, int32_t frame_length, int32_t out_capacity,
                             uint8_t *out, int32_t *key_frame);
ZV_CODEC_API void DestroyVEncoder(void *encoder);

ZV_CODEC_API void *CreateVDecoder(void);
ZV_CODEC_API int32_t InitVDecoder(void *decoder);
// Writes the picture at the sender's size into out (ZV_CODEC_FRAME_BYTES bytes) and returns its
// length; 0 when there is nothing to show (bad data, or waiting for a key frame).
ZV_CODEC_API int32_t VDecode(void *decoder, const uint8_t *data, int32_t length, uint8_t *out,
                             int32_t *key_frame);
ZV_CODEC_API void DestroyVDecoder(void *decoder);

#ifdef __cplusplus
}
#endif
