// A video codec whose encoder yields frames of the length the test asks for (and counts its calls), for
// the publisher's rule on which encoded lengths are sent. Its decoder decodes nothing.
#include <atomic>
#include <cstdint>

namespace {
int g_instance;
std::atomic<int32_t> g_length{1000};
std::atomic<int32_t> g_calls{0};
}  // namespace

extern "C" {
__attribute__((visibility("default"))) void *CreateVEncoder() { return &g_instance; }
__attribute__((visibility("default"))) int32_t InitVEncoder(void *, int32_t, int32_t, int32_t, int32_t) {
    return 1;
}
__attribute__((visibility("default"))) int32_t VEncode(void *, const uint8_t *, int32_t, int32_t, uint8_t *,
                                                       int32_t *key) {
    *key = 1;
    ++g_calls;
    return g_length;
}
__attribute__((visibility("default"))) void DestroyVEncoder(void *) {}
__attribute__((visibility("default"))) void *CreateVDecoder() { return &g_instance; }
__attribute__((visibility("default"))) int32_t InitVDecoder(void *) { return 1; }
__attribute__((visibility("default"))) int32_t VDecode(void *, const uint8_t *, int32_t, uint8_t *,
                                                       int32_t *) {
    return 0;
}
__attribute__((visibility("default"))) void DestroyVDecoder(void *) {}

// ---- for the test
__attribute__((visibility("default"))) void SizedCodecSetLength(int32_t length) { g_length = length; }
__attribute__((visibility("default"))) int32_t SizedCodecCalls() { return g_calls; }
}
