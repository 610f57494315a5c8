// Scrambled settings and the server list file may be damaged or forged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/Scrambler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    zv::Unscramble(text);
    zv::UnscrambleText(text);
    if (zv::Unscramble(zv::Scramble(text)) != text) std::abort();
    return 0;
}
