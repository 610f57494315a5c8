// Room staff: locking, look-ups, management actions, settings, flags, the manager and owner lists,
// popularity and welcome texts.
#pragma once

#include "protocol/MessageTypes.h"
#include "protocol/room/RoomRecords.h"

namespace zv::room {

// Fields writes 4 + 4 + 1 = 9 bytes. The 13 noted is 4 more, as in the other fixed sizes of this
// file.
struct LockRoom {  // 2, 13 bytes
    static constexpr uint8_t kType = msg::kLockRoom;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint8_t Lock = 0;
};
// One Fields serves both reading and writing through Io. The order of the calls is the byte order
// on the wire, so reordering them changes the format.
template <class Io>
void Fields(Io &io, Rec<Io, LockRoom> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U8(r.Lock);
}

// Fields writes 4 + 1 bytes, which with the 4 outside it makes the 9 noted.
struct LockReply {  // 130, 9 bytes
    static constexpr uint8_t kType = msg::kLockAnswer;
    uint32_t UserId = 0;
    uint8_t Locked = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, LockReply> &r) {
    io.U32(r.UserId);
    io.U8(r.Locked);
}

// 3 clears the kicked list, 4 the banned-address list.
struct ClearList {  // 3 or 4, 12 bytes
    // There is no kType here: the type numbers come from the ClearKicked and ClearBanned aliases
    // at the end of the file.
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ClearList> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
}

// 5 (address), 65 (adapter and disk): a member looks another up.
struct LookUp {  // 17 bytes
    // Typed through the ViewAddress and ViewHardware aliases; Fields writes 13 of the 17 bytes.
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t TargetId = 0;
    uint8_t UserType = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, LookUp> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.TargetId);
    io.U8(r.UserType);
}

struct AddressReply {  // 133, 13 + n bytes
    static constexpr uint8_t kType = msg::kAddressAnswer;
    uint32_t UserId = 0;
    uint32_t Addr = 0;  // network order
    std::string Location;
};
template <class Io>
void Fields(Io &io, Rec<Io, AddressReply> &r) {
    io.U32(r.UserId);
    // Ipv4 moves the 4 bytes in memory order, so Addr stays in network order on both ends.
    io.Ipv4(r.Addr);
    // The short string ends the body, giving 4 + 4 + 1 + n bytes plus the 4 outside, which is the
    // 13 + n noted.
    io.ShortString(r.Location);
}

struct HardwareReply {  // 193, 22 + n bytes
    static constexpr uint8_t kType = msg::kHardwareAnswer;
    uint32_t UserId = 0;
    std::string Adapter;  // string[12]
    std::string DiskSerial;
};
template <class Io>
void Fields(Io &io, Rec<Io, HardwareReply> &r) {
    io.U32(r.UserId);
    // A Text of 12 always takes a length byte and 12 bytes, 13 in all, however short the adapter
    // text is.
    io.Text(r.Adapter, 12);
    io.ShortString(r.DiskSerial);
}

struct ViewCoins {  // 46, 20 bytes
    static constexpr uint8_t kType = msg::kViewCoins;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t TargetId = 0;
    uint8_t UserType = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ViewCoins> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.TargetId);
    io.U8(r.UserType);
    // Three zero bytes after UserType make this body 20 bytes, where the same fields in LookUp
    // take 17.
    io.Pad(3);
}

struct CoinsReply {  // 174, 24 bytes
    static constexpr uint8_t kType = msg::kCoinsAnswer;
    uint32_t UserId = 0;
    int64_t Coins = 0;
    int64_t Points = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, CoinsReply> &r) {
    io.U32(r.UserId);
    io.I64(r.Coins);
    io.I64(r.Points);
}

enum ManageAction : uint8_t {
    kRemoveFromRoom = 0,
    kMakeTempManager = 1,
    kEndTempManager = 2,
    kRemoveFromMicOrder = 3,
    kAddToMicOrder = 4,
    kAddMicTime = 5,
    kForbidSpeaker = 6,
    kAllowSpeaker = 7,
};
// 180000 ms is three minutes.
inline constexpr uint32_t kAddedMicTimeMs = 180000;

struct Manage {  // 48, 26 bytes
    static constexpr uint8_t kType = msg::kManage;
    uint8_t Action = 0;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t TargetId = 0;
    uint32_t Value = 0;  // removal kind, or the milliseconds added
    uint8_t UserType = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Manage> &r) {
    io.U8(r.Action);
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.TargetId);
    io.U32(r.Value);
    // Four padding bytes lie between Value and UserType: 1 + 4 × 4 + 4 + 1 = 22 written, and with
    // the 4 outside that makes 26.
    io.Pad(4);
    io.U8(r.UserType);
}

struct Managed {  // 49, 17 bytes
    static constexpr uint8_t kType = msg::kManaged;
    uint8_t Action = 0;
    uint32_t ActorId = 0;
    uint32_t TargetId = 0;
    uint32_t Ms = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Managed> &r) {
    io.U8(r.Action);
    io.U32(r.ActorId);
    io.U32(r.TargetId);
    io.U32(r.Ms);
}

struct RoomSettings {  // 50, 295 bytes
    static constexpr uint8_t kType = msg::kRoomSettings;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    RoomRecord Room;
};
template <class Io>
void Fields(Io &io, Rec<Io, RoomSettings> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    // RoomRecord's own Fields writes it inside this body. By the sizes noted it takes 295 - 12 =
    // 283 bytes, the same as the 291 - 8 in RoomChanged.
    Fields(io, r.Room);
}

struct RoomChanged {  // 51, 291 bytes
    static constexpr uint8_t kType = msg::kRoomChanged;
    uint32_t ChangedBy = 0;
    RoomRecord Room;
};
template <class Io>
void Fields(Io &io, Rec<Io, RoomChanged> &r) {
    io.U32(r.ChangedBy);
    Fields(io, r.Room);
}

struct SetUserFlags {  // 52, 27 bytes
    static constexpr uint8_t kType = msg::kSetUserFlags;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t TargetId = 0;
    std::array<uint8_t, 10> Flags{};
    uint8_t UserType = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, SetUserFlags> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.TargetId);
    // All 10 flag bytes go out as they are, with no length byte.
    io.Bytes(r.Flags);
    io.U8(r.UserType);
}

inline constexpr uint8_t kManagerList = 1;  // any other value: the owner list

// 53 adds to and 54 removes from a list.
struct ListChange {  // 18 bytes
    // Only 1 (kManagerList) picks the manager list.
    uint8_t List = 0;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t TargetId = 0;
    uint8_t UserType = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ListChange> &r) {
    io.U8(r.List);
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.TargetId);
    io.U8(r.UserType);
}

// 181 and 182: the id added to or removed from a list (0 removed: the list was emptied).
struct ListChanged {  // 9 bytes
    uint8_t List = 0;
    uint32_t UserId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ListChanged> &r) {
    io.U8(r.List);
    io.U32(r.UserId);
}

struct ListRequest {  // 55, 13 bytes
    static constexpr uint8_t kType = msg::kListRequest;
    uint8_t List = 0;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ListRequest> &r) {
    io.U8(r.List);
    io.U32(r.UserId);
    io.U32(r.EntryId);
}

struct ListReply {  // 183, 6 + 26 x count bytes
    static constexpr uint8_t kType = msg::kListAnswer;
    // (2031 - 6) / 26 = 77 entries, because 78 entries would need 2028 bytes, more than the 2025
    // available.
    static constexpr size_t kMaxEntries = (kMaxBody - 6) / ListEntry::kSize;
    uint8_t List = 0;
    std::vector<ListEntry> Entries;
};
template <class Io>
void Fields(Io &io, Rec<Io, ListReply> &r) {
    io.U8(r.List);
    // The count goes before the entries, with kMaxEntries as its bound. Each entry then goes
    // through ListEntry's own Fields at a width of ListEntry::kSize.
    io.Count8(r.Entries, ListReply::kMaxEntries);
    io.Items(r.Entries, ListEntry::kSize, [](auto &io, auto &e) { Fields(io, e); });
}

struct PopularityRequest {  // 56, 12 bytes
    static constexpr uint8_t kType = msg::kPopularity;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, PopularityRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
}

struct PopularityReply {  // 184, 8 bytes
    static constexpr uint8_t kType = msg::kPopularityAnswer;
    uint32_t Popularity = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, PopularityReply> &r) {
    io.U32(r.Popularity);
}

struct SetWelcomeTexts {  // 60, 16 + n bytes
    static constexpr uint8_t kType = msg::kSetWelcomeTexts;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    std::string Text;  // parts separated by "+"
};
template <class Io>
void Fields(Io &io, Rec<Io, SetWelcomeTexts> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    // The length goes out as a 32-bit field ahead of the text. Both are bounded by kMaxBody - 16 =
    // 2015, so 16 + 2015 stays within the 2031-byte body.
    io.TailLength32(r.Text, kMaxBody - 16);
    io.Tail(r.Text, kMaxBody - 16);
}

struct WelcomeSetReply {  // 188, 5 bytes
    static constexpr uint8_t kType = msg::kWelcomeSetAnswer;
    uint8_t Success = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, WelcomeSetReply> &r) {
    // Success is the only field: 1 byte plus the 4 outside makes the 5 noted.
    io.U8(r.Success);
}

using ClearKicked = Numbered<msg::kClearKicked, ClearList>;
using ClearBanned = Numbered<msg::kClearBanned, ClearList>;
using ViewAddress = Numbered<msg::kViewAddress, LookUp>;
using ViewHardware = Numbered<msg::kViewHardware, LookUp>;
using AddToList = Numbered<msg::kAddToList, ListChange>;
using RemoveFromList = Numbered<msg::kRemoveFromList, ListChange>;
using ListAdded = Numbered<msg::kListAddedAnswer, ListChanged>;
using ListRemoved = Numbered<msg::kListRemovedAnswer, ListChanged>;

}  // namespace zv::room
