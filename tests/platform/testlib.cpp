// A run-time library for the loader tests.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t ZvTestAdd(int32_t a, int32_t b) { return a + b; }
