// A transport that keeps every body it is asked to send, for tests of what a window or session sends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "client/messaging/TransCenter.h"

namespace zv::test {

struct SentBodies : ITransSender {
    std::vector<std::vector<uint8_t>> bodies;
    bool SendTo(uint32_t, uint16_t, uint8_t, const void *body, uint16_t length, uint16_t, uint32_t, uint32_t,
                uint32_t, uint8_t) override {
        const auto *p = static_cast<const uint8_t *>(body);
        bodies.emplace_back(p, p + length);
        return true;
    }
    size_t Count(uint8_t type) const {
        return size_t(
            std::count_if(bodies.begin(), bodies.end(), [&](const auto &b) { return b[0] == type; }));
    }
};

}  // namespace zv::test
