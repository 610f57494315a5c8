// The records the room messages share: the room description, media channels, mic-order entries and the
// member record with its state block. Texts are UTF-8 here and GBK on the wire; reserved bytes are kept
// as received so a record can be sent back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/Fields.h"
#include "protocol/MessageTable.h"

namespace zv::room {

using wire::Body;
using wire::Rec;

// Bit n of a bit field is 0x80 >> (n % 8) in byte n / 8; the rights key is tested the same way on its
// four bytes in memory (little-endian) order.
template <size_t N>
bool TestBit(const std::array<uint8_t, N> &bits, unsigned n) {
    return n / 8 < N && (bits[n / 8] & (0x80u >> (n % 8))) != 0;
}
template <size_t N>
void SetBit(std::array<uint8_t, N> &bits, unsigned n, bool on = true) {
    if (n / 8 >= N) return;
    if (on)
        bits[n / 8] |= uint8_t(0x80u >> (n % 8));
    else
        bits[n / 8] &= uint8_t(~(0x80u >> (n % 8)));
}
inline bool TestRight(uint32_t rights_key, unsigned n) {
    return n < 32 && ((rights_key >> (8 * (n / 8))) & (0x80u >> (n % 8))) != 0;
}
inline uint32_t WithRight(uint32_t rights_key, unsigned n, bool on = true) {
    if (n >= 32) return rights_key;
    const uint32_t bit = (0x80u >> (n % 8)) << (8 * (n / 8));
    return on ? rights_key | bit : rights_key & ~bit;
}

// Rights bits of the rights key.
inline constexpr unsigned kRightSystem = 1, kRightFullRoom = 4, kRightKick = 5, kRightBanAddress = 7,
                          kRightGroup1 = 9, kRightGroup2 = 10, kRightGroup3 = 11, kRightGroup4 = 12,
                          kRightPrivateMic = 13, kRightNoLimits = 18, kRightVipRoom = 20, kRightVipFaces = 21,
                          kRightViewAddress = 22, kRightHide = 23, kRightBulletin = 24, kRightCastleKing = 25,
                          kRightCastleQueen = 26, kRightClearLists = 27, kRightPrivateMicOthers = 28,
                          kRightViewCoins = 29, kRightBanHardware = 30, kRightSpeakerBan = 31;

// Room option bits (RoomRecord::Options).
enum RoomOption : unsigned {
    kOptNoPublicChat = 0,
    kOptNoPrivateChat = 1,
    kOptNoAcclaim = 2,
    kOptManualMicOrder = 3,
    kOptRoomLocked = 6,
    kOptNoSpeaker = 8,
    kOptVipRoom = 9,
    kOptNoDice = 10,
    kOptChatNotFiltered = 11,
    kOptGiftsHideSpeaker = 12,
};

struct RoomRecord {  // 283 bytes
    static constexpr size_t kSize = 283;
    uint32_t RoomId = 0;
    uint32_t OwnerId = 0;
    uint8_t Reserved8 = 0;
    uint8_t VideoChannels = 0;
    uint16_t MaxUsers = 0;
    int32_t MsPerPoint = 0;  // negative: points are deducted
    uint32_t OwnerShare = 0;
    std::array<uint8_t, 3> Reserved20{};
    uint32_t PointsExchange = 0;
    uint32_t GamePointsExchange = 0;
    std::array<uint8_t, 2> Reserved31{};
    std::string Name;         // string[30]
    std::string Description;  // string[100]
    uint32_t MinLevel = 0;
    uint32_t MinCoins = 0;
    uint32_t VideoBufferDelay = 0;
    uint8_t VideoBitRate = 0;
    uint8_t VideoSize = 0;
    uint8_t VideoFrameRate = 0;
    std::string Password;  // string[32]
    uint32_t KickMs = 0;
    uint32_t MicGrabIntervalMs = 0;
    uint32_t GiftIntervalMs = 0;
    uint32_t MicTimeMs = 0;
    uint32_t ChatIntervalMs = 0;
    std::array<uint8_t, 26> Options{};
    std::array<uint32_t, 6> BlackList{};

    bool Option(unsigned bit) const { return TestBit(Options, bit); }
};
template <class Io>
void Fields(Io &io, Rec<Io, RoomRecord> &r) {
    io.U32(r.RoomId);
    io.U32(r.OwnerId);
    io.U8(r.Reserved8);
    io.U8(r.VideoChannels);
    io.U16(r.MaxUsers);
    io.I32(r.MsPerPoint);
    io.U32(r.OwnerShare);
    io.Bytes(r.Reserved20);
    io.U32(r.PointsExchange);
    io.U32(r.GamePointsExchange);
    io.Bytes(r.Reserved31);
    io.Text(r.Name, 30);
    io.Text(r.Description, 100);
    io.U32(r.MinLevel);
    io.U32(r.MinCoins);
    io.U32(r.VideoBufferDelay);
    io.U8(r.VideoBitRate);
    io.U8(r.VideoSize);
    io.U8(r.VideoFrameRate);
    io.Text(r.Password, 32);
    io.U32(r.KickMs);
    io.U32(r.MicGrabIntervalMs);
    io.U32(r.GiftIntervalMs);
    io.U32(r.MicTimeMs);
    io.U32(r.ChatIntervalMs);
    io.Bytes(r.Options);
    for (auto &id : r.BlackList) io.U32(id);
}

struct ChannelEntry {  // 20 bytes
    static constexpr size_t kSize = 20;
    uint32_t Addr1 = 0;  // relay for the first network line, network order
    uint32_t Addr2 = 0;
    uint16_t Port1 = 0;
    uint16_t Port2 = 0;
    uint32_t ChannelId = 0;
    uint32_t ChannelKey = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ChannelEntry> &c) {
    io.Ipv4(c.Addr1);
    io.Ipv4(c.Addr2);
    io.U16(c.Port1);
    io.U16(c.Port2);
    io.U32(c.ChannelId);
    io.U32(c.ChannelKey);
}
using ChannelTable = std::array<ChannelEntry, 4>;  // three video channels and the live broadcast
template <class Io>
void Fields(Io &io, Rec<Io, ChannelTable> &t) {
    for (auto &c : t) Fields(io, c);
}

struct MicOrderEntry {  // 8 bytes
    static constexpr size_t kSize = 8;
    uint32_t UserId = 0;
    int32_t Channel = -1;  // outside the channel table: waiting
};
template <class Io>
void Fields(Io &io, Rec<Io, MicOrderEntry> &e) {
    io.U32(e.UserId);
    io.I32(e.Channel);
}

// Mic states of a member.
enum MicState : uint8_t {
    kMicNone = 0,
    kMicPublic = 1,
    kMicLive = 2,
    kMicPrivateVip = 4,
    kMicPrivateAccepted = 5
};
// Room roles of a member.
enum RoomRole : uint8_t {
    kRoleNone = 0,
    kRoleOwner = 1,
    kRoleDeputy = 2,
    kRoleManager = 3,
    kRoleTempManager = 4
};
inline constexpr uint32_t kReplaceRightsMarker = 999999;
inline constexpr unsigned kFlagNoChat = 3;     // user flag bit: forbidden to chat
inline constexpr unsigned kFlagNoSpeaker = 4;  // user flag bit: forbidden to send speaker messages

struct StateBlock {  // 24 bytes
    static constexpr size_t kSize = 24;
    uint8_t MicState = 0;
    uint8_t RoomRole = 0;
    uint32_t NewRightsKey = 0;
    uint32_t Marker = 0;  // kReplaceRightsMarker: NewRightsKey replaces the rights key
    std::array<uint8_t, 10> Flags{};
    uint8_t PublishesAudio = 0;
    uint8_t PublishesVideo = 0;
    uint8_t OnlineStatus = 0;  // 0 online, 1 busy, 2 away, 3 hidden
    uint8_t Reserved23 = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, StateBlock> &s) {
    io.U8(s.MicState);
    io.U8(s.RoomRole);
    io.U32(s.NewRightsKey);
    io.U32(s.Marker);
    io.Bytes(s.Flags);
    io.U8(s.PublishesAudio);
    io.U8(s.PublishesVideo);
    io.U8(s.OnlineStatus);
    io.U8(s.Reserved23);
}

struct UserRecord {  // 75 bytes
    static constexpr size_t kSize = 75;
    uint32_t UserId = 0;
    uint8_t UserType = 0;
    uint32_t RightsKey = 0;
    uint8_t OrderKey = 0;
    std::string NickName;  // string[20]
    uint8_t LevelIcon = 0;
    uint8_t WeekStar = 0;
    uint8_t MonthStar = 0;
    uint32_t LastAcclaim = 0;
    StateBlock State;
    uint32_t SealId = 0;
    std::array<uint8_t, 4> Reserved66{};
    uint8_t StaticIcon = 0;
    uint32_t VehicleId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, UserRecord> &u) {
    io.U32(u.UserId);
    io.U8(u.UserType);
    io.U32(u.RightsKey);
    io.U8(u.OrderKey);
    io.Text(u.NickName, 20);
    io.U8(u.LevelIcon);
    io.U8(u.WeekStar);
    io.U8(u.MonthStar);
    io.U32(u.LastAcclaim);
    Fields(io, u.State);
    io.U32(u.SealId);
    io.Bytes(u.Reserved66);
    io.U8(u.StaticIcon);
    io.U32(u.VehicleId);
}

// The entries of the manager and owner lists (response 183).
struct ListEntry {  // 26 bytes
    static constexpr size_t kSize = 26;
    uint32_t UserId = 0;
    uint8_t Reserved4 = 0;
    std::string NickName;  // string[20]
};
template <class Io>
void Fields(Io &io, Rec<Io, ListEntry> &e) {
    io.U32(e.UserId);
    io.U8(e.Reserved4);
    io.Text(e.NickName, 20);
}

// Messages of the room carry their number as T::kType; their sizes come from the message table.
template <class T>
Body Encode(const T &message) {
    return wire::Encode(T::kType, message, msg::Info(T::kType).size);
}
template <class T>
std::optional<T> Decode(const uint8_t *p, size_t n) {
    return wire::Decode<T>(p, n, msg::Info(T::kType).min_size);
}
template <class T>
std::optional<T> Decode(const Body &b) {
    return Decode<T>(b.data(), b.size());
}

// Messages that share one layout under two numbers.
template <uint8_t Type, class Layout>
struct Numbered : Layout {
    static constexpr uint8_t kType = Type;
};
template <class Io, uint8_t Type, class Layout>
void Fields(Io &io, Numbered<Type, Layout> &r) {
    Fields(io, static_cast<Layout &>(r));
}
template <class Io, uint8_t Type, class Layout>
void Fields(Io &io, const Numbered<Type, Layout> &r) {
    Fields(io, static_cast<const Layout &>(r));
}

// A body of the type alone: the acknowledgement of a request the room defines no answer for.
struct Ack {
    uint8_t Type = 0;
};
Body EncodeAck(uint8_t type);

}  // namespace zv::room
