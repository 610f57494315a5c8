// The fireworks player's description file is rewritten by the client and may hold anything.
#include <cstdint>
#include <string_view>

#include "players/fireworks/Description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto d =
        zv::fireworks::ParseDescription(std::string_view(reinterpret_cast<const char *>(data), size));
    if (d)
        for (const auto *map : {&d->fireworks, &d->extended})
            for (const auto &[key, entry] : *map)
                if (entry.frame_files.size() > static_cast<size_t>(zv::fireworks::kMaxImageCount))
                    __builtin_trap();
    return 0;
}
