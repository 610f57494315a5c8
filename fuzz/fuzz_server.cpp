// Requests to the chat, hall and room servers come from anyone: no body may crash the handlers or
// read outside what arrived. Every input starts logged in, so the handlers behind the session gate
// are reached; the input is a run of requests on that session.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/Timers.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTable.h"
#include "protocol/MessageTypes.h"
#include "server/ServerCore.h"
#include "server/Store.h"

namespace {

using namespace zv::server;
namespace msg = zv::msg;

class CountingRandom final : public RandomSource {
public:
    uint32_t NonZeroU32() override { return next_++; }
    uint32_t next_ = 1;
};

constexpr uint32_t kMember = 20001;

// The member as every input finds it, whatever earlier inputs changed.
AccountFields MemberFields() {
    AccountFields f;
    f.account = "member";
    f.nickname = "m";
    f.face = 1;
    f.password_md5 = zv::MD5Hex("pw");
    f.safe_password_md5 = zv::MD5Hex("box");
    f.gold = 1000;
    f.points = 100;
    f.safe_gold = 500;
    f.safe_points = 50;
    f.unlock = true;
    return f;
}

// The member above and one room on the room socket below.
std::unique_ptr<Store> MakeStore() {
    auto store = Store::Open(":memory:", StoreOptions{1});
    store->AddAccount(kMember, MemberFields());
    RoomFields room;
    room.name = "r";
    room.server_port = 8201;
    store->AddRoom(100, room);
    store->AddRelay("10.0.0.1", 5000);
    return store;
}

// Random type bytes would mostly name no request and stop at the first check.
uint8_t RequestTypeFor(uint8_t byte) {
    static const std::vector<uint8_t> requests = [] {
        std::vector<uint8_t> v;
        for (int t = 0; t < 256; ++t)
            if (msg::Info(uint8_t(t)).request) v.push_back(uint8_t(t));
        return v;
    }();
    return msg::Info(byte).request ? byte : requests[byte % requests.size()];
}

void Put32(std::vector<uint8_t> &body, size_t at, uint32_t v) {
    if (body.size() < at + 4) return;
    for (int i = 0; i < 4; ++i) body[at + i] = uint8_t(v >> (8 * i));
}

// Where each request carries the user id and the session key; -1: not carried.
void PatchSession(std::vector<uint8_t> &body, uint8_t type, uint32_t user, uint32_t key) {
    int user_at = -1, key_at = -1;
    switch (type) {
        case msg::kLogout:
        case msg::kUpdateProfile:
        case msg::kOpenSafeBox:
        case msg::kSafeBoxTransfer: user_at = 4, key_at = 8; break;
        case msg::kUserInfo: user_at = 4, key_at = 12; break;  // the asked-about user at 8
        case msg::kInstallReport: key_at = 4, user_at = 8; break;
        case msg::kHeartbeat: user_at = 4; break;
        default: break;
    }
    Put32(body, 0, type);
    if (user_at >= 0) Put32(body, size_t(user_at), user);
    if (key_at >= 0) Put32(body, size_t(key_at), key);
}

}  // namespace

// Record: flags byte, type byte, 16-bit little-endian length, body bytes (cut to what is left).
// flags: bits 0-1 the socket (chat, hall, room, all), bit 2 write the type and the live session's
// user id and key into the body, bit 3 run the periodic work, bits 4-6 move the clock by that many
// 20 s steps first. The type byte names a request, or picks one when it names none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Endpoint kPeer{0x0100007f, 40000};
    static const Listener kListeners[] = {
        {kChatService, {}},
        {kHallService, {}},
        {kRoomService, {0x0100007f, 8201}},
        {kChatService | kHallService | kRoomService, {0x0100007f, 8201}},
    };
    static const std::unique_ptr<Store> store = MakeStore();
    static zv::ManualTimers clock(1'700'000'000'000);
    static CountingRandom random;
    static ServerCore core(*store, clock, random, CoreOptions{.log = [](const std::string &) {}});

    // Past any lock-out and session of earlier inputs (the periodic work drops those sessions), with
    // the same member and keys each time, so a saved input replays alone as it ran.
    clock.Advance(kLockMs + 60'000);
    core.Tick();
    store->UpdateAccount(kMember, MemberFields());
    random.next_ = 1;

    uint32_t user = 0, key = 0;
    const auto take_login = [&](const std::vector<Outgoing> &out) {
        for (const auto &d : out) {
            if (d.type() != msg::kLoginAnswer) continue;
            const auto a = zv::hall::DecodeLoginAnswer(d.body.data(), d.body.size());
            if (a && a->Result == 0) user = a->UserId, key = a->SessionKey;
        }
    };
    zv::hall::LoginRequest login;
    login.UserId = kMember;
    login.PasswordHash = zv::MD5Hex("pw");
    const auto login_body = zv::hall::Encode(login);
    take_login(core.Handle(kListeners[0], msg::kLogin, login_body.data(), login_body.size(), kPeer));
    if (key == 0) __builtin_trap();  // the harness itself no longer gets in

    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t flags = data[at], type = RequestTypeFor(data[at + 1]);
        size_t length = data[at + 2] | size_t(data[at + 3]) << 8;
        at += 4;
        length = std::min(length, size - at);
        // an exact-size copy, so any read past the body is caught
        std::vector<uint8_t> body(data + at, data + at + length);
        at += length;
        if (flags & 4) PatchSession(body, type, user, key);
        clock.Advance(int64_t((flags >> 4) & 7) * 20'000);
        const auto out = core.Handle(kListeners[flags & 3], type, body.data(), body.size(), kPeer);
        for (const auto &d : out)
            if (d.body.empty() || d.body.size() > 2031)
                __builtin_trap();  // never a datagram the transport refuses
        take_login(out);
        if (flags & 8) core.Tick();
    }
    return 0;
}
