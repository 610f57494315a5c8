// A media relay component that only keeps the relays it is given; port 1 it refuses.
#include <cstdint>
#include <mutex>
#include <vector>

namespace {
std::mutex g_mutex;
std::vector<uint64_t> g_relays;  // address << 16 | port
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t AddTranser(uint32_t relay_addr, uint16_t relay_port) {
    std::lock_guard lock(g_mutex);
    g_relays.push_back(uint64_t{relay_addr} << 16 | relay_port);
    return relay_port == 1 ? -1 : 0;
}

// Copies out and forgets what was given so far; returns how many there were.
__attribute__((visibility("default"))) int32_t FakeRelayTakeTransers(uint64_t *out, int32_t capacity) {
    std::lock_guard lock(g_mutex);
    const auto n = static_cast<int32_t>(g_relays.size());
    for (int32_t i = 0; i < n && i < capacity; ++i) out[i] = g_relays[static_cast<size_t>(i)];
    g_relays.clear();
    return n;
}
}
