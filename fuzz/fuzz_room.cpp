// Datagrams to a room port come from anyone, and room bodies reach the client from the server: no
// bytes may crash a decoder or the room server's handlers, read past what arrived, or send a datagram
// the transport refuses. Every input starts with one member inside the room, so the handlers behind
// the entry check are reached.
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/Timers.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTable.h"
#include "protocol/MessageTypes.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "server/ServerCore.h"
#include "server/Store.h"
#include "server/room/RoomCore.h"

namespace {

using namespace zv::server;
namespace msg = zv::msg;
namespace room = zv::room;

class CountingRandom final : public RandomSource {
public:
    uint32_t NonZeroU32() override { return next_++; }
    uint32_t next_ = 1;
};

constexpr uint32_t kMember = 20001, kRoomId = 100;
const Endpoint kPeers[] = {
    {0x0100007f, 40000}, {0x0100007f, 40001}, {0x0200007f, 40000}, {0x0100007f, 40002}};

std::unique_ptr<Store> MakeStore() {
    auto store = Store::Open(":memory:", StoreOptions{1});
    AccountFields f;
    f.password_md5 = zv::MD5Hex("pw");
    f.gold = 1000;
    f.points = 100;
    f.max_rooms = 3;
    store->AddAccount(kMember, f);
    RoomFields r;
    r.name = "r";
    r.server_port = 8201;
    store->AddRoom(kRoomId, r);
    return store;
}

// Random type bytes would mostly name no room request.
uint8_t RoomRequestFor(uint8_t byte) {
    static const std::vector<uint8_t> requests = [] {
        std::vector<uint8_t> v;
        for (int t = 0; t < 256; ++t) {
            const auto &info = msg::Info(uint8_t(t));
            if (info.request && (info.service & msg::kRoomService) && t != msg::kRoomCheck)
                v.push_back(uint8_t(t));
        }
        return v;
    }();
    const auto &info = msg::Info(byte);
    if (info.request && (info.service & msg::kRoomService) && byte != msg::kRoomCheck) return byte;
    return requests[byte % requests.size()];
}

void Put32(std::vector<uint8_t> &body, size_t at, uint32_t v) {
    if (body.size() < at + 4) return;
    for (int i = 0; i < 4; ++i) body[at + i] = uint8_t(v >> (8 * i));
}

// Where each request carries the sender's user id and entry id.
void PatchIdentity(std::vector<uint8_t> &body, uint8_t type, uint32_t user, uint32_t entry, uint32_t ticket) {
    Put32(body, 0, type);
    switch (type) {
        case msg::kLevelNames:
        case msg::kRights: Put32(body, 4, entry), Put32(body, 8, user); break;
        case msg::kChat:
            Put32(body, 4, ticket), Put32(body, 21, user), Put32(body, 25, entry), Put32(body, 29, kRoomId);
            break;
        case msg::kManage:
        case msg::kAddToList:
        case msg::kRemoveFromList:
        case msg::kListRequest: Put32(body, 5, user), Put32(body, 9, entry); break;
        case msg::kPrivateMicInvite:
        case msg::kEndPrivateMic: Put32(body, 4, user), Put32(body, 12, entry); break;
        case msg::kOnlineStatus:
        case msg::kMicOrder: Put32(body, 4, user); break;
        default: Put32(body, 4, user), Put32(body, 8, entry); break;
    }
}

// Every room message the client decodes.
using Decoded =
    std::tuple<room::EnterReply, room::KeepAliveReply, room::WelcomeReply, room::LevelNamesReply,
               room::RightsReply, room::BalanceNotice, room::ChannelNotice, room::UserEntered, room::UserLeft,
               room::UserState, room::UserValue, room::OnlineStatus, room::MemberBatch, room::CastleReply,
               room::CastleChanged, room::ChatMessage, room::ChatReply, room::Shake, room::AcclaimReply,
               room::Acclaimed, room::MicReply, room::PrivateMicAsk, room::PrivateMicLink, room::InviteReply,
               room::PrivateMicGrant, room::MicOrderNotice, room::PublishGrant, room::LockReply,
               room::AddressReply, room::HardwareReply, room::CoinsReply, room::Managed, room::RoomChanged,
               room::ListAdded, room::ListRemoved, room::ListReply, room::PopularityReply,
               room::WelcomeSetReply, room::GiftHistoryReply, room::GiftReply, room::GiftCounter,
               room::GiftReceived, room::LuckyBonus, room::GiftGiven, room::GiftBroadcast,
               room::FireworksReply, room::FireworksBloom, room::MagicEmotionReply, room::MagicEmotionSent,
               room::DiceReply, room::ExchangeReply, room::GamePointsReply, room::GameStartReply,
               room::GamePointsBought, room::PresenceReward, room::SealPutReply, room::SealClearedReply,
               room::SealPut, room::SealedMe, room::DiceThrown>;

void DecodeAll(const std::vector<uint8_t> &body) {
    std::apply(
        [&](auto... m) {
            (
                [&] {
                    using T = decltype(m);
                    if (auto d = room::Decode<T>(body.data(), body.size()))
                        if (room::Encode(*d).size() > zv::kMaxBody) __builtin_trap();
                }(),
                ...);
        },
        Decoded{});
}

}  // namespace

// Record: flags byte, type byte, 16-bit little-endian length, body bytes (cut to what is left).
// flags: bit 0-1 the sender's address (the member's own, or another), bit 2 write the type and the
// member's identity into the body, bit 3 run the periodic work, bits 4-6 move the clock by that many
// 5 s steps first, bit 7 hand the body to every decoder of the client instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::unique_ptr<Store> store = MakeStore();
    static zv::ManualTimers clock(1'700'000'000'000);
    static CountingRandom random;
    static ServerCore core(*store, clock, random, CoreOptions{.log = [](const std::string &) {}});
    static RoomCore room_core(kRoomId, core, clock, random, [] {
        RoomOptions o;
        o.log = [](const std::string &) {};
        o.filtered_words = {"bad"};
        return o;
    }());

    // earlier inputs' members have gone silent by now
    clock.Advance(kLockMs + 120'000);
    core.Tick();
    room_core.Tick();
    random.next_ = 1;

    zv::hall::LoginRequest login;
    login.UserId = kMember;
    login.PasswordHash = zv::MD5Hex("pw");
    const auto login_body = zv::hall::Encode(login);
    core.Handle({kChatService, {}}, msg::kLogin, login_body.data(), login_body.size(), kPeers[0]);
    room::EnterRequest enter;
    enter.UserId = kMember;
    enter.PasswordHash = login.PasswordHash;
    const auto enter_body = room::Encode(enter);
    uint32_t entry = 0, ticket = 0;
    for (const auto &d : room_core.Handle(msg::kEnterRoom, enter_body.data(), enter_body.size(), kPeers[0]))
        if (const auto r = room::Decode<room::EnterReply>(d.body); r && r->Result == room::kEntered)
            entry = r->EntryId, ticket = r->ServerTicket;
    if (entry == 0) __builtin_trap();  // the harness itself no longer gets in

    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t flags = data[at], type = RoomRequestFor(data[at + 1]);
        size_t length = data[at + 2] | size_t(data[at + 3]) << 8;
        at += 4;
        length = std::min(length, size - at);
        // an exact-size copy, so any read past the body is caught
        std::vector<uint8_t> body(data + at, data + at + length);
        at += length;
        if (flags & 0x80) {
            DecodeAll(body);
            continue;
        }
        if (flags & 4) PatchIdentity(body, type, kMember, entry, ticket);
        clock.Advance(int64_t((flags >> 4) & 7) * 5'000);
        const auto out = room_core.Handle(type, body.data(), body.size(), kPeers[flags & 3]);
        for (const auto &d : out)
            if (d.body.size() < 4 || d.body.size() > zv::kMaxBody) __builtin_trap();
        if (flags & 8)
            for (const auto &d : room_core.Tick())
                if (d.body.size() < 4 || d.body.size() > zv::kMaxBody) __builtin_trap();
    }
    return 0;
}
