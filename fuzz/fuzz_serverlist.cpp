// The server list file is downloaded: damaged or forged ones must only ever give a list or nothing.
#include <cstdint>
#include <string>

#include "client/foundation/DataFiles.h"
#include "protocol/Scrambler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    zv::TServerList::FromScrambledText(text);
    // scrambled, the bytes reach the INI reader as they are
    zv::TServerList list = zv::TServerList::FromScrambledText(zv::Scramble(text));
    if (list.Lines.size() > 10) __builtin_trap();
    return 0;
}
