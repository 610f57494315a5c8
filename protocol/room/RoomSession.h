// Entering, keeping and leaving a room, and the data a member fetches after entering.
#pragma once

#include "protocol/MessageTypes.h"
#include "protocol/room/RoomRecords.h"

namespace zv::room {

// The field order on the wire is the order in Fields below. The struct has no members for the
// padded bytes, so whatever they held is not kept.
struct EnterRequest {  // 10, 180 bytes
    static constexpr uint8_t kType = msg::kEnterRoom;
    uint32_t UserId = 0;
    std::string NickName;      // string[20]
    std::string PasswordHash;  // string[32]: MD5 of the account password, as the hall has it
    std::string RoomPassword;  // string[32]
    uint32_t LocalAddr = 0;    // network order
    uint32_t ClientVersion = 0;
    std::string Mac;         // string[12]
    std::string DiskSerial;  // string[32]
    std::array<uint8_t, 12> OptionBits{};
    uint8_t Hidden = 0;  // 3: hidden entry
    uint8_t NoGiftMessages = 0;
    uint32_t ServerAddr = 0;  // network order
    uint8_t Line = 0;
    uint8_t UserType = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, EnterRequest> &r) {
    io.U32(r.UserId);
    io.Text(r.NickName, 20);
    io.Text(r.PasswordHash, 32);
    io.Text(r.RoomPassword, 32);
    // Both addresses go through Ipv4 rather than U32, matching the network-order notes on the
    // fields.
    io.Ipv4(r.LocalAddr);
    io.U32(r.ClientVersion);
    io.Text(r.Mac, 12);
    io.Text(r.DiskSerial, 32);
    // Ten bytes between the disk serial and the option bits are passed over.
    io.Pad(10);
    io.Bytes(r.OptionBits);
    io.U8(r.Hidden);
    io.U8(r.NoGiftMessages);
    io.Ipv4(r.ServerAddr);
    io.U8(r.Line);
    // One byte between Line and UserType is passed over.
    io.Pad(1);
    io.U8(r.UserType);
}

// Results of an enter request.
enum EnterResult : uint8_t {
    kEntered = 0,
    kEnterWrongPassword = 1,
    kEnterRoomLocked = 2,
    kEnterRoomFull = 3,
    kEnterServerFull = 4,
    kEnterLevelTooLow = 5,
    kEnterWrongRoomPassword = 6,
    kEnterKicked = 7,
    kEnterBlackListed = 8,
    kEnterTooFewCoins = 9,
    kEnterVersionTooLow = 10,
    kEnterChannelsNotReady = 11,
    kEnterInOtherRoom = 12,
    kEnterVipOnly = 13,
    kEnterBannedEverywhere = 14,
};

// The fixed fields take 45 bytes, the room record 283, the member record 75 and the channel table
// 4 x 20 = 80. That makes 483 of the 487.
struct EnterReply {  // 138, 487 bytes
    static constexpr uint8_t kType = msg::kEnterAnswer;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint8_t Result = 0;
    double LastLogin = 0;        // TDateTime
    uint32_t LastLoginAddr = 0;  // network order
    uint32_t ServerTicket = 0;
    int64_t Coins = 0;
    int64_t Points = 0;
    uint32_t Extra = 0;
    RoomRecord Room;
    UserRecord User;
    ChannelTable Channels{};
};
template <class Io>
void Fields(Io &io, Rec<Io, EnterReply> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U8(r.Result);
    // LastLogin is a TDateTime carried as a double.
    io.DateTime(r.LastLogin);
    io.Ipv4(r.LastLoginAddr);
    io.U32(r.ServerTicket);
    // Coins and points are signed 64-bit values, unlike the 32-bit ids around them.
    io.I64(r.Coins);
    io.I64(r.Points);
    io.U32(r.Extra);
    Fields(io, r.Room);
    Fields(io, r.User);
    Fields(io, r.Channels);
}

// The user id comes before the entry id here, as in KeepAlive; LevelNamesRequest and RightsRequest
// put the entry id first.
struct LeaveRequest {  // 11, 12 bytes
    static constexpr uint8_t kType = msg::kLeaveRoom;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, LeaveRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
}

struct KeepAlive {  // 12, 12 bytes
    static constexpr uint8_t kType = msg::kKeepAlive;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, KeepAlive> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
}

struct KeepAliveReply {  // 140, 8 bytes
    static constexpr uint8_t kType = msg::kKeepAliveAnswer;
    uint32_t UserId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, KeepAliveReply> &r) {
    io.U32(r.UserId);
}

// This request carries no data; Pad(4) fills the four bytes that bring it to 8.
struct MemberListRequest {  // 6, 8 bytes
    static constexpr uint8_t kType = msg::kMemberList;
};
template <class Io>
void Fields(Io &io, Rec<Io, MemberListRequest> &) {
    io.Pad(4);
}

struct MicOrderRequest {  // 7, 8 bytes
    static constexpr uint8_t kType = msg::kMicOrder;
    uint32_t UserId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, MicOrderRequest> &r) {
    io.U32(r.UserId);
}

struct WelcomeRequest {  // 9, 8 bytes
    static constexpr uint8_t kType = msg::kWelcomeTexts;
};
template <class Io>
void Fields(Io &io, Rec<Io, WelcomeRequest> &) {
    io.Pad(4);
}

// The text is a 32-bit length, then that many bytes. Both are bounded by kMaxBody - 8, the room
// left after the 8 fixed bytes.
struct WelcomeReply {  // 137, 8 + n bytes
    static constexpr uint8_t kType = msg::kWelcomeAnswer;
    std::string Text;  // parts separated by "+"
};
template <class Io>
void Fields(Io &io, Rec<Io, WelcomeReply> &r) {
    // The length is written or read before the text itself, so it must come first.
    io.TailLength32(r.Text, kMaxBody - 8);
    io.Tail(r.Text, kMaxBody - 8);
}

struct LevelNamesRequest {  // 13, 12 bytes (the entry id comes first here)
    static constexpr uint8_t kType = msg::kLevelNames;
    uint32_t EntryId = 0;
    uint32_t UserId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, LevelNamesRequest> &r) {
    io.U32(r.EntryId);
    io.U32(r.UserId);
}

// Four bytes are passed over, then a 16-bit length and the names. The bound of kMaxBody - 10
// leaves room for those 10 fixed bytes.
struct LevelNamesReply {  // 141, 10 + n bytes
    static constexpr uint8_t kType = msg::kLevelNamesAnswer;
    std::string Text;  // names separated by "|"
};
template <class Io>
void Fields(Io &io, Rec<Io, LevelNamesReply> &r) {
    io.Pad(4);
    io.TailLength16(r.Text, kMaxBody - 10);
    io.Tail(r.Text, kMaxBody - 10);
}

struct RightsRequest {  // 71, 14 bytes
    static constexpr uint8_t kType = msg::kRights;
    uint32_t EntryId = 0;
    uint32_t UserId = 0;
    uint8_t RoomRole = 0;
    uint8_t UserType = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, RightsRequest> &r) {
    io.U32(r.EntryId);
    io.U32(r.UserId);
    io.U8(r.RoomRole);
    io.U8(r.UserType);
}

// A 16-bit length, then the text. The bound of kMaxBody - 6 equals kMaxRightsTableBytes, the most
// of the table one answer can hold.
struct RightsReply {  // 199, 6 + n bytes
    static constexpr uint8_t kType = msg::kRightsAnswer;
    std::string Text;  // the rights table as text
};
template <class Io>
void Fields(Io &io, Rec<Io, RightsReply> &r) {
    io.TailLength16(r.Text, kMaxBody - 6);
    io.Tail(r.Text, kMaxBody - 6);
}

// The id and the two 64-bit balances take 20 of the 24 bytes.
struct BalanceNotice {  // 15, 24 bytes
    static constexpr uint8_t kType = msg::kBalanceNotice;
    uint32_t UserId = 0;
    int64_t Coins = 0;
    int64_t Points = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, BalanceNotice> &r) {
    io.U32(r.UserId);
    io.I64(r.Coins);
    io.I64(r.Points);
}

// The same four-entry table as at the end of EnterReply: 4 x 20 = 80 of the 84 bytes.
struct ChannelNotice {  // 70, 84 bytes
    static constexpr uint8_t kType = msg::kChannelTable;
    ChannelTable Channels{};
};
template <class Io>
void Fields(Io &io, Rec<Io, ChannelNotice> &r) {
    Fields(io, r.Channels);
}

}  // namespace zv::room
