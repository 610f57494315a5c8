// A codec library whose encode and decode throw, for the binding's error handling.
#include <cstdint>
#include <stdexcept>

namespace {
int g_instance;
}

extern "C" {
void *CreateVEncoder() { return &g_instance; }
// Initialisation throws, so the encoder fails before any frame is encoded.
int32_t InitVEncoder(void *, int32_t, int32_t, int32_t, int32_t) { throw std::runtime_error("init"); }
int32_t VEncode(void *, const uint8_t *, int32_t, int32_t, uint8_t *, int32_t *key) {
    *key = 1;
    throw std::runtime_error("encode");
}
void DestroyVEncoder(void *) {}
void *CreateVDecoder() { return &g_instance; }
// Decoder initialisation succeeds, so decoding reaches VDecode and its throw.
int32_t InitVDecoder(void *) { return 1; }
int32_t VDecode(void *, const uint8_t *, int32_t, uint8_t *, int32_t *key) {
    *key = 1;
    throw std::runtime_error("decode");
}
void DestroyVDecoder(void *) {}
// The spectrum entry throws as well, for the binding's handling outside the codec calls.
void ComputeFFT(const void *, int32_t, int32_t *, const void *) { throw std::runtime_error("spectrum"); }
}
