// Gifts and the effects members pay for: giving, the notices of gifts given, lucky bonuses, the
// server-wide gift broadcast and its history, fireworks, magic emotions and seals.
#pragma once

#include "protocol/MessageTypes.h"
#include "protocol/room/RoomRecords.h"

namespace zv::room {

inline constexpr uint32_t kSmallFireworksGift = 412;  // fireworks for the current room
inline constexpr uint32_t kBigFireworksGift = 413;    // fireworks for the whole server
inline constexpr uint32_t kBatchGift = 1000;          // opens the batch dialog, never sent

struct GiftHistoryRequest {  // 8, 270 bytes of which only the type is used
    static constexpr uint8_t kType = msg::kGiftHistory;
};
template <class Io>
void Fields(Io &io, Rec<Io, GiftHistoryRequest> &) {
    io.Pad(266);
}

struct SendGift {  // 26, 67 bytes
    static constexpr uint8_t kType = msg::kSendGift;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t ReceiverId = 0;
    uint8_t GroupId = 0;  // the gift's panel tab
    uint32_t GiftId = 0;
    uint32_t Quantity = 0;
    std::string Message;    // string[40]
    uint8_t Anonymous = 0;  // 1: the sender is hidden
};
template <class Io>
void Fields(Io &io, Rec<Io, SendGift> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.ReceiverId);
    io.U8(r.GroupId);
    io.U32(r.GiftId);
    io.U32(r.Quantity);
    io.Text(r.Message, 40);
    io.U8(r.Anonymous);
}

// Results of a gift, seal or magic emotion (3 means a missing receiver for gifts, a missing emotion
// for magic emotions).
enum GiftResult : uint8_t { kGiftDone = 0, kGiftTooFewCoins = 1, kGiftsForbidden = 2, kGiftMissing = 3 };

struct GiftReply {  // 154, 37 bytes
    static constexpr uint8_t kType = msg::kGiftAnswer;
    uint32_t SenderId = 0;
    uint32_t ReceiverId = 0;
    uint32_t GiftId = 0;
    uint32_t Quantity = 0;
    int64_t Coins = 0;  // the sender's balances
    int64_t Points = 0;
    uint8_t Result = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GiftReply> &r) {
    io.U32(r.SenderId);
    io.U32(r.ReceiverId);
    io.U32(r.GiftId);
    io.U32(r.Quantity);
    io.I64(r.Coins);
    io.I64(r.Points);
    io.U8(r.Result);
}

struct GiftCounter {  // 27, 29 bytes: the count-up lines of a gift
    static constexpr uint8_t kType = msg::kGiftCounter;
    uint32_t SenderId = 0;
    uint32_t ReceiverId = 0;
    uint32_t GiftId = 0;
    uint32_t FirstNumber = 0;  // the first running number to show
    uint32_t Total = 0;        // the receiver's total of this gift
    uint32_t Quantity = 0;
    uint8_t Anonymous = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GiftCounter> &r) {
    io.U32(r.SenderId);
    io.U32(r.ReceiverId);
    io.U32(r.GiftId);
    io.U32(r.FirstNumber);
    io.U32(r.Total);
    io.U32(r.Quantity);
    io.U8(r.Anonymous);
}

struct GiftReceived {  // 31, 33 bytes: to the receiver alone
    static constexpr uint8_t kType = msg::kGiftReceived;
    uint32_t SenderId = 0;
    uint32_t GiftId = 0;
    uint32_t Quantity = 0;
    int64_t Coins = 0;  // the receiver's balances
    int64_t Points = 0;
    uint8_t Anonymous = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GiftReceived> &r) {
    io.U32(r.SenderId);
    io.U32(r.GiftId);
    io.U32(r.Quantity);
    io.I64(r.Coins);
    io.I64(r.Points);
    io.U8(r.Anonymous);
}

struct LuckyBonus {  // 35, 22 + n bytes
    static constexpr uint8_t kType = msg::kLuckyBonus;
    static constexpr size_t kMaxText = kMaxBody - 22;
    uint32_t SenderId = 0;
    uint32_t GiftId = 0;
    uint8_t Anonymous = 0;
    std::string Multipliers;  // comma-separated, one per lucky unit that won
};
template <class Io>
void Fields(Io &io, Rec<Io, LuckyBonus> &r) {
    io.U32(r.SenderId);
    io.Pad(4);
    io.U32(r.GiftId);
    io.TailLength32(r.Multipliers, LuckyBonus::kMaxText);
    io.U8(r.Anonymous);
    io.Pad(1);
    io.Tail(r.Multipliers, LuckyBonus::kMaxText);
}

struct GiftMessages {  // 36, 9 bytes
    static constexpr uint8_t kType = msg::kGiftMessages;
    uint8_t Off = 0;  // 1: send me no gift messages
    uint32_t UserId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GiftMessages> &r) {
    io.U8(r.Off);
    io.U32(r.UserId);
}

struct GiftGiven {  // 62, 25 bytes: to everybody in the room
    static constexpr uint8_t kType = msg::kGiftGiven;
    uint32_t SenderId = 0;
    uint32_t ReceiverId = 0;
    uint8_t Anonymous = 0;
    uint32_t GiftId = 0;
    uint32_t Quantity = 0;
    uint32_t Total = 0;  // the receiver's total of this gift
};
template <class Io>
void Fields(Io &io, Rec<Io, GiftGiven> &r) {
    io.U32(r.SenderId);
    io.U32(r.ReceiverId);
    io.U8(r.Anonymous);
    io.U32(r.GiftId);
    io.U32(r.Quantity);
    io.U32(r.Total);
}

// One event of the server-wide broadcast. For fireworks the receiver fields hold the room number and
// the fireworks name.
struct GiftEvent {  // 133 bytes
    static constexpr size_t kSize = 133;
    uint32_t SenderId = 0;
    std::string SenderName;  // string[20]
    uint32_t ReceiverId = 0;
    std::string ReceiverName;  // string[20]
    std::string RoomText;      // string[20], shown after the gift picture
    uint32_t GiftId = 0;       // 0 in a previous event is read as 411
    uint32_t Quantity = 0;
    double Time = 0;      // TDateTime
    std::string Message;  // string[40]
    uint8_t Anonymous = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GiftEvent> &e) {
    io.Pad(4);
    io.U32(e.SenderId);
    io.Text(e.SenderName, 20);
    io.U32(e.ReceiverId);
    io.Text(e.ReceiverName, 20);
    io.Text(e.RoomText, 20);
    io.U32(e.GiftId);
    io.U32(e.Quantity);
    io.DateTime(e.Time);
    io.Text(e.Message, 40);
    io.U8(e.Anonymous);
}

struct GiftEvents {  // 270 bytes: the latest event and the one before
    GiftEvent Current;
    GiftEvent Previous;
};
template <class Io>
void Fields(Io &io, Rec<Io, GiftEvents> &r) {
    Fields(io, r.Current);
    Fields(io, r.Previous);
}
using GiftBroadcast = Numbered<msg::kGiftBroadcast, GiftEvents>;
using GiftHistoryReply = Numbered<msg::kGiftHistoryAnswer, GiftEvents>;

enum FireworksType : uint8_t { kSmallFireworks = 0, kBigFireworks = 1 };

struct Fireworks {  // 72, 141 bytes
    static constexpr uint8_t kType = msg::kFireworks;
    uint32_t UserId = 0;
    std::string NickName;  // string[20]
    uint32_t EntryId = 0;
    uint8_t Type = kSmallFireworks;
    uint8_t Style = 0;    // 1..6
    std::string Message;  // string[100]
    uint32_t RoomId = 0;
    uint8_t Anonymous = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Fireworks> &r) {
    io.U32(r.UserId);
    io.Text(r.NickName, 20);
    io.U32(r.EntryId);
    io.U8(r.Type);
    io.U8(r.Style);
    io.Text(r.Message, 100);
    io.U32(r.RoomId);
    io.U8(r.Anonymous);
}

struct FireworksReply {  // 200, 17 bytes
    static constexpr uint8_t kType = msg::kFireworksAnswer;
    uint32_t BuyerId = 0;
    int64_t Coins = 0;
    uint8_t Result = 0;  // 0 done, 1 too few coins
};
template <class Io>
void Fields(Io &io, Rec<Io, FireworksReply> &r) {
    io.U32(r.BuyerId);
    io.I64(r.Coins);
    io.U8(r.Result);
}

struct FireworksBloom {  // 69, 157 bytes: one copy to each member
    static constexpr uint8_t kType = msg::kFireworksBloom;
    uint32_t BuyerId = 0;
    std::string BuyerName;  // string[20]
    uint32_t AddresseeId = 0;
    int64_t Coins = 0;  // the addressee's balance, valid when credited
    uint32_t RoomNumber = 0;
    std::string Message;  // string[100]
    uint8_t Type = kSmallFireworks;
    uint8_t Style = 0;
    int64_t Share = 0;        // coins credited to the addressee
    uint8_t NotCredited = 0;  // 0: the addressee got its share
};
template <class Io>
void Fields(Io &io, Rec<Io, FireworksBloom> &r) {
    io.U32(r.BuyerId);
    io.Text(r.BuyerName, 20);
    io.U32(r.AddresseeId);
    io.I64(r.Coins);
    io.U32(r.RoomNumber);
    io.Text(r.Message, 100);
    io.U8(r.Type);
    io.U8(r.Style);
    io.I64(r.Share);
    io.U8(r.NotCredited);
}

struct MagicEmotion {  // 45, 20 bytes
    static constexpr uint8_t kType = msg::kMagicEmotion;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t ReceiverId = 0;
    uint32_t EmotionId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, MagicEmotion> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.ReceiverId);
    io.U32(r.EmotionId);
}

struct MagicEmotionReply {  // 173, 33 bytes
    static constexpr uint8_t kType = msg::kMagicEmotionAnswer;
    int64_t Coins = 0;
    int64_t Points = 0;
    uint8_t Result = 0;  // a GiftResult
};
template <class Io>
void Fields(Io &io, Rec<Io, MagicEmotionReply> &r) {
    io.Pad(12);
    io.I64(r.Coins);
    io.I64(r.Points);
    io.U8(r.Result);
}

struct MagicEmotionSent {  // 59, 16 bytes
    static constexpr uint8_t kType = msg::kMagicEmotionSent;
    uint32_t SenderId = 0;
    uint32_t ReceiverId = 0;
    uint32_t EmotionId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, MagicEmotionSent> &r) {
    io.U32(r.SenderId);
    io.U32(r.ReceiverId);
    io.U32(r.EmotionId);
}

// 32 puts a seal on a member, 33 clears the member's seal.
struct SealRequest {  // 21 bytes
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    uint32_t ReceiverId = 0;
    uint8_t Put = 0;  // 1 putting, 0 clearing
    uint32_t SealId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, SealRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.U32(r.ReceiverId);
    io.U8(r.Put);
    io.U32(r.SealId);
}
using PutSeal = Numbered<msg::kPutSeal, SealRequest>;
using ClearSeal = Numbered<msg::kClearSeal, SealRequest>;

// 160 and 161 answer 32 and 33.
struct SealReply {  // 34 bytes
    uint32_t ReceiverId = 0;
    uint32_t SealId = 0;
    int64_t Coins = 0;
    int64_t Points = 0;
    uint8_t Result = 0;  // a GiftResult (2 only when putting)
};
template <class Io>
void Fields(Io &io, Rec<Io, SealReply> &r) {
    io.Pad(4);
    io.U32(r.ReceiverId);
    io.U32(r.SealId);
    io.Pad(1);
    io.I64(r.Coins);
    io.I64(r.Points);
    io.U8(r.Result);
}
using SealPutReply = Numbered<msg::kSealPutAnswer, SealReply>;
using SealClearedReply = Numbered<msg::kSealClearedAnswer, SealReply>;

// 21 tells the room, 22 the member who got the seal.
struct SealNotice {  // 16 bytes
    uint32_t SenderId = 0;
    uint32_t ReceiverId = 0;
    uint32_t SealId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, SealNotice> &r) {
    io.U32(r.SenderId);
    io.U32(r.ReceiverId);
    io.U32(r.SealId);
}
using SealPut = Numbered<msg::kSealPut, SealNotice>;
using SealedMe = Numbered<msg::kSealedMe, SealNotice>;

}  // namespace zv::room
