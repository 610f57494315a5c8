// The mic queue, publishing grants and private mics.
#pragma once

#include "protocol/MessageTypes.h"
#include "protocol/room/RoomRecords.h"

namespace zv::room {

struct MicRequest {  // 37, 13 bytes
    static constexpr uint8_t kType = msg::kMicRequest;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint8_t Wanted = 0;  // a MicState
};
template <class Io>
void Fields(Io &io, Rec<Io, MicRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U8(r.Wanted);
}

// Refusals of a mic request (0: granted or queued).
enum MicResult : uint8_t {
    kMicGranted = 0,
    kMicTooSoon = 1,
    kMicNotAllowed = 3,
    kNoLiveRight = 5,
    kLiveBusy = 6
};

struct MicReply {  // 165, 6 bytes
    static constexpr uint8_t kType = msg::kMicAnswer;
    uint8_t Result = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, MicReply> &r) {
    io.Pad(1);
    io.U8(r.Result);
}

struct LeaveMic {  // 38, 12 bytes
    static constexpr uint8_t kType = msg::kLeaveMic;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, LeaveMic> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
}

struct PrivateMicAsk {  // 40, 16 bytes: request, and the notice to the mic's owner
    static constexpr uint8_t kType = msg::kPrivateMicAsk;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t OwnerId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, PrivateMicAsk> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.OwnerId);
}

struct PrivateMicLink {  // 41, 17 bytes: request, and the notice to the other member
    static constexpr uint8_t kType = msg::kPrivateMicLink;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t OtherId = 0;
    uint8_t State = 0;  // 0 receiving, 1 stopped, 2 cut off by the owner
};
template <class Io>
void Fields(Io &io, Rec<Io, PrivateMicLink> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.OtherId);
    io.U8(r.State);
}

// 42 invites to a private mic and 43 ends one; the target comes before the entry id here.
struct PrivateMicTarget {  // 17 bytes (the notice to the invited member has no data)
    uint32_t UserId = 0;
    uint32_t TargetId = 0;
    uint32_t EntryId = 0;
    uint8_t UserType = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, PrivateMicTarget> &r) {
    io.U32(r.UserId);
    io.U32(r.TargetId);
    io.U32(r.EntryId);
    io.U8(r.UserType);
}
using PrivateMicInvite = Numbered<msg::kPrivateMicInvite, PrivateMicTarget>;
using EndPrivateMic = Numbered<msg::kEndPrivateMic, PrivateMicTarget>;

struct InviteReply {  // 170, 5 bytes
    static constexpr uint8_t kType = msg::kInviteAnswer;
    uint8_t Result = 0;  // 0: the next private mic for VIP viewers is accepted at once
};
template <class Io>
void Fields(Io &io, Rec<Io, InviteReply> &r) {
    io.U8(r.Result);
}

struct PrivateMicAnswer {  // 64, 37 bytes: the owner answers a viewer
    static constexpr uint8_t kType = msg::kPrivateMicAnswer;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t ViewerId = 0;
    uint8_t Accept = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, PrivateMicAnswer> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.ViewerId);
    io.U8(r.Accept);
    io.Pad(20);
}

struct PrivateMicGrant {  // notice 64, 37 bytes: the viewer learns where to watch
    static constexpr uint8_t kType = msg::kPrivateMicAnswer;
    uint32_t OwnerId = 0;
    uint8_t Accepted = 0;
    uint32_t Addr1 = 0;
    uint16_t Port1 = 0;
    uint32_t Addr2 = 0;
    uint16_t Port2 = 0;
    uint32_t Channel = 0;
    uint32_t Key = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, PrivateMicGrant> &r) {
    io.U32(r.OwnerId);
    io.Pad(8);
    io.U8(r.Accepted);
    io.Ipv4(r.Addr1);
    io.U16(r.Port1);
    io.Ipv4(r.Addr2);
    io.U16(r.Port2);
    io.U32(r.Channel);
    io.U32(r.Key);
}

struct MediaSwitch {  // 66, 14 bytes
    static constexpr uint8_t kType = msg::kMediaSwitch;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint8_t Video = 0;
    uint8_t Audio = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, MediaSwitch> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U8(r.Video);
    io.U8(r.Audio);
}

struct MicOrderNotice {  // 23, 55 + 8 x count bytes
    static constexpr uint8_t kType = msg::kMicOrderNotice;
    static constexpr size_t kMaxEntries = std::min<size_t>(255, (kMaxBody - 55) / MicOrderEntry::kSize);
    std::vector<MicOrderEntry> Entries;
};
template <class Io>
void Fields(Io &io, Rec<Io, MicOrderNotice> &r) {
    io.Count8(r.Entries, MicOrderNotice::kMaxEntries);
    io.Pad(50);
    io.Items(r.Entries, MicOrderEntry::kSize, [](auto &io, auto &e) { Fields(io, e); });
}

struct PublishGrant {  // 39, 32 bytes
    static constexpr uint8_t kType = msg::kPublishGrant;
    uint32_t Kept = 0;
    uint32_t Addr1 = 0;
    uint16_t Port1 = 0;
    uint32_t Addr2 = 0;
    uint16_t Port2 = 0;
    uint16_t Channel = 0;
    uint8_t Granted = 0;  // a MicState; 0 ends publishing
    uint32_t Key = 0;
    uint8_t Slot = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, PublishGrant> &r) {
    io.U32(r.Kept);
    io.Ipv4(r.Addr1);
    io.U16(r.Port1);
    io.Ipv4(r.Addr2);
    io.U16(r.Port2);
    io.U16(r.Channel);
    io.Pad(4);
    io.U8(r.Granted);
    io.U32(r.Key);
    io.U8(r.Slot);
}

struct OffMic {  // 44, 4 bytes
    static constexpr uint8_t kType = msg::kOffMic;
};
template <class Io>
void Fields(Io &, Rec<Io, OffMic> &) {}

}  // namespace zv::room
