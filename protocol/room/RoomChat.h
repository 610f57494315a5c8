// Chat lines (also bulletins, speaker messages and automatic replies), window shakes and acclaim.
#pragma once

#include "protocol/MessageTypes.h"
#include "protocol/room/RoomRecords.h"

namespace zv::room {

enum ChatKind : uint8_t {
    kChatLine = 0,
    kBulletin = 1,
    kBulletin2 = 2,
    kSpeaker = 3,
    kAnnouncement = 4,
    kAutoReply = 5,
};

struct ChatMessage {  // 47, 44 + n bytes: the request, and the notice relaying it as sent
    static constexpr uint8_t kType = msg::kChat;
    static constexpr size_t kMaxText = kMaxBody - 44;
    uint32_t ServerTicket = 0;
    uint32_t SenderTick = 0;
    uint8_t Kind = kChatLine;
    uint8_t FontSize = 0;
    uint32_t FontColor = 0;  // COLORREF, red in the low byte
    uint8_t Bold = 0;
    uint8_t Italic = 0;
    uint8_t Underline = 0;
    uint32_t SenderId = 0;
    uint32_t EntryId = 0;
    uint32_t RoomId = 0;
    uint32_t TargetId = 0;  // 0: everybody
    uint8_t Public = 1;     // 0: whispered
    uint8_t Reserved38 = 0;
    uint8_t UserType = 0;
    std::string Text;
};
template <class Io>
void Fields(Io &io, Rec<Io, ChatMessage> &r) {
    io.U32(r.ServerTicket);
    io.U32(r.SenderTick);
    io.U8(r.Kind);
    io.U8(r.FontSize);
    io.U32(r.FontColor);
    io.U8(r.Bold);
    io.U8(r.Italic);
    io.U8(r.Underline);
    io.U32(r.SenderId);
    io.U32(r.EntryId);
    io.U32(r.RoomId);
    io.U32(r.TargetId);
    io.U8(r.Public);
    io.U8(r.Reserved38);
    io.TailLength32(r.Text, ChatMessage::kMaxText);
    io.U8(r.UserType);
    io.Tail(r.Text, ChatMessage::kMaxText);
}

// Results of a chat request.
enum ChatResult : uint8_t {
    kChatSent = 0,
    kChatTooFewCoins = 1,   // speaker
    kChatRoomForbids = 2,   // speaker forbidden in the room, or public/private chat switched off
    kChatSenderBanned = 3,  // the sender may not speak or use the speaker
    kChatTooSoon = 4,
    kChatTooLong = 5,
};

struct ChatReply {  // 175, 26 bytes (the balances matter for speaker messages)
    static constexpr uint8_t kType = msg::kChatAnswer;
    uint8_t Kind = 0;
    uint8_t Result = 0;
    int64_t Coins = 0;
    int64_t Points = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ChatReply> &r) {
    io.U8(r.Kind);
    io.Pad(4);
    io.U8(r.Result);
    io.I64(r.Coins);
    io.I64(r.Points);
}

struct Shake {  // 19, 16 bytes: request and the notice to the target
    static constexpr uint8_t kType = msg::kShake;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t TargetId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Shake> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.TargetId);
}

inline constexpr uint32_t kLinkReport = 999;  // acclaim id of a link-quality report

struct Acclaim {  // 57, 20 bytes
    static constexpr uint8_t kType = msg::kAcclaim;
    uint32_t UserId = 0;
    uint32_t AcclaimId = 0;  // kLinkReport: Value is the round-trip time
    uint32_t EntryId = 0;
    uint32_t Value = 0;  // target user id, or the round-trip time in ms
};
template <class Io>
void Fields(Io &io, Rec<Io, Acclaim> &r) {
    io.U32(r.UserId);
    io.U32(r.AcclaimId);
    io.U32(r.EntryId);
    io.U32(r.Value);
}

// Results of an acclaim: 1 and 2 are the ones the client explains; 3 is this server's refusal of a
// target that is missing or a guest, or of an acclaim too soon after the last one.
enum AcclaimResult : uint8_t {
    kAcclaimDone = 0,
    kAcclaimTooFewCoins = 1,
    kAcclaimRoomForbids = 2,
    kAcclaimRefused = 3
};

struct AcclaimReply {  // 185, 29 bytes
    static constexpr uint8_t kType = msg::kAcclaimAnswer;
    uint8_t Result = 0;
    int64_t Coins = 0;
    int64_t Points = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, AcclaimReply> &r) {
    io.Pad(8);
    io.U8(r.Result);
    io.I64(r.Coins);
    io.I64(r.Points);
}

struct Acclaimed {  // 58, 20 bytes
    static constexpr uint8_t kType = msg::kAcclaimed;
    uint32_t SenderId = 0;
    uint32_t AcclaimId = 0;
    uint32_t TargetId = 0;  // link report: the sender's round-trip time
    uint32_t Value = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Acclaimed> &r) {
    io.U32(r.SenderId);
    io.U32(r.AcclaimId);
    io.U32(r.TargetId);
    io.U32(r.Value);
}

}  // namespace zv::room
