// Who is in the room: arrivals, departures, state changes, the member list in batches, the castle king
// and queen.
#pragma once

#include "protocol/MessageTypes.h"
#include "protocol/room/RoomRecords.h"

namespace zv::room {

struct UserEntered {  // 16, 79 bytes
    static constexpr uint8_t kType = msg::kUserEntered;
    UserRecord User;
};
template <class Io>
void Fields(Io &io, Rec<Io, UserEntered> &r) {
    Fields(io, r.User);
}

// Why a member left (4 also tells the member itself that it entered another room).
enum LeaveReason : uint8_t {
    kLeftByItself = 0,
    kHandshakeTimeout = 1,
    kTooFewCoinsLeft = 2,
    kRoomRestart = 3,
    kOtherRoom = 4
};

struct UserLeft {  // 17, 9 bytes
    static constexpr uint8_t kType = msg::kUserLeft;
    uint32_t UserId = 0;
    uint8_t Reason = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, UserLeft> &r) {
    io.U32(r.UserId);
    io.U8(r.Reason);
}

struct UserState {  // 18, 32 bytes
    static constexpr uint8_t kType = msg::kUserState;
    uint32_t UserId = 0;
    StateBlock State;
};
template <class Io>
void Fields(Io &io, Rec<Io, UserState> &r) {
    io.U32(r.UserId);
    Fields(io, r.State);
}

struct UserValue {  // 20, 12 bytes: the member's seal field
    static constexpr uint8_t kType = msg::kUserValue;
    uint32_t UserId = 0;
    uint32_t Value = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, UserValue> &r) {
    io.U32(r.UserId);
    io.U32(r.Value);
}

struct OnlineStatus {  // 34, 9 bytes: request and notice
    static constexpr uint8_t kType = msg::kOnlineStatus;
    uint32_t UserId = 0;
    uint8_t Status = 0;  // 0 online, 1 busy, 2 away, 3 hidden
};
template <class Io>
void Fields(Io &io, Rec<Io, OnlineStatus> &r) {
    io.U32(r.UserId);
    io.U8(r.Status);
}

struct MemberBatch {  // 67, 8 + 75 x count bytes
    static constexpr uint8_t kType = msg::kMemberBatch;
    // 26
    static constexpr size_t kMaxPerDatagram = (kMaxBody - 8) / UserRecord::kSize;
    uint16_t More = 0;  // 0: the last batch
    std::vector<UserRecord> Users;
};
template <class Io>
void Fields(Io &io, Rec<Io, MemberBatch> &r) {
    io.Count16(r.Users, MemberBatch::kMaxPerDatagram);
    io.U16(r.More);
    io.Items(r.Users, UserRecord::kSize, [](auto &io, auto &u) { Fields(io, u); });
}

struct CastleRequest {  // 29, 66 bytes of which only the type is used
    static constexpr uint8_t kType = msg::kCastle;
};
template <class Io>
void Fields(Io &io, Rec<Io, CastleRequest> &) {
    io.Pad(62);
}

struct CastleReply {  // 157, 66 bytes
    static constexpr uint8_t kType = msg::kCastleAnswer;
    uint32_t KingId = 0;
    std::string KingName;  // string[20]
    uint32_t QueenId = 0;
    std::string QueenName;  // string[20]
    uint32_t Amount = 0;
    double Since = 0;  // TDateTime
};
template <class Io>
void Fields(Io &io, Rec<Io, CastleReply> &r) {
    io.U32(r.KingId);
    io.Text(r.KingName, 20);
    io.U32(r.QueenId);
    io.Text(r.QueenName, 20);
    io.U32(r.Amount);
    io.DateTime(r.Since);
}

struct CastleChanged {  // 63, 36 bytes
    static constexpr uint8_t kType = msg::kCastleChanged;
    uint32_t OldKing = 0;
    uint32_t OldQueen = 0;
    uint32_t NewKing = 0;
    uint32_t NewQueen = 0;
    uint32_t Amount = 0;
    double Since = 0;  // TDateTime at 28
};
template <class Io>
void Fields(Io &io, Rec<Io, CastleChanged> &r) {
    io.U32(r.OldKing);
    io.U32(r.OldQueen);
    io.U32(r.NewKing);
    io.U32(r.NewQueen);
    io.U32(r.Amount);
    io.Pad(4);
    io.DateTime(r.Since);
}

}  // namespace zv::room
