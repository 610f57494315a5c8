// Requests to the chat, hall and room servers come from anyone: no body may crash the handlers or
// read outside what arrived. The input is a run of requests, so one input can log in and then use
// the session (keys are predictable here).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/Timers.h"
#include "protocol/Digest.h"
#include "server/ServerCore.h"
#include "server/Store.h"

namespace {

using namespace zv::server;

class CountingRandom final : public RandomSource {
public:
    uint32_t NonZeroU32() override { return next_++; }
    uint32_t next_ = 1;
};

// One member (20001, password "pw", safe-box password "box") with session key 1, and one room on the
// room socket below.
std::unique_ptr<Store> MakeStore() {
    auto store = Store::Open(":memory:", StoreOptions{1});
    AccountFields f;
    f.password_md5 = zv::MD5Hex("pw");
    f.safe_password_md5 = zv::MD5Hex("box");
    f.gold = 1000;
    f.points = 100;
    store->AddAccount(20001, f);
    RoomFields room;
    room.name = "r";
    room.server_port = 8201;
    store->AddRoom(100, room);
    store->AddRelay("10.0.0.1", 5000);
    return store;
}

}  // namespace

// Record: flags byte, type byte, 16-bit little-endian length, body bytes (cut to what is left).
// flags: bits 0-1 the socket (chat, hall, room, all), bit 3 run the periodic work, bits 4-6 move the
// clock by that many 20 s steps first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const zv::server::Endpoint kPeer{0x0100007f, 40000};
    static const Listener kListeners[] = {
        {kChatService, {}},
        {kHallService, {}},
        {kRoomService, {0x0100007f, 8201}},
        {kChatService | kHallService | kRoomService, {0x0100007f, 8201}},
    };
    auto store = MakeStore();
    zv::ManualTimers clock(1'700'000'000'000);
    CountingRandom random;
    ServerCore core(*store, clock, random, CoreOptions{.log = [](const std::string &) {}});

    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t flags = data[at], type = data[at + 1];
        size_t length = data[at + 2] | size_t(data[at + 3]) << 8;
        at += 4;
        length = std::min(length, size - at);
        // an exact-size copy, so any read past the body is caught
        const std::vector<uint8_t> body(data + at, data + at + length);
        at += length;
        clock.Advance(int64_t((flags >> 4) & 7) * 20'000);
        const auto out = core.Handle(kListeners[flags & 3], type, body.data(), body.size(), kPeer);
        for (const auto &d : out)
            if (d.body.empty() || d.body.size() > 2031)
                __builtin_trap();  // never a datagram the transport refuses
        if (flags & 8) core.Tick();
    }
    return 0;
}
