// Dice, the game points of the room games, the points exchange and the presence reward.
#pragma once

#include "protocol/MessageTypes.h"
#include "protocol/room/RoomRecords.h"

namespace zv::room {

// 24 throws the dice, 25 tells the room what they showed.
struct DiceThrow {  // 20 bytes
    uint32_t UserId = 0;
    std::array<uint32_t, 3> Dice{};  // each 1..6
};
template <class Io>
void Fields(Io &io, Rec<Io, DiceThrow> &r) {
    io.U32(r.UserId);
    for (auto &d : r.Dice) io.U32(d);
}
using ThrowDice = Numbered<msg::kDice, DiceThrow>;
using DiceThrown = Numbered<msg::kDiceThrown, DiceThrow>;

struct DiceReply {  // 152, 18 bytes
    static constexpr uint8_t kType = msg::kDiceAnswer;
    uint8_t Charged = 0;  // non-zero: Coins is the new balance
    uint32_t UserId = 0;
    uint8_t Result = 0;  // 0 thrown, 1 too few coins
    int64_t Coins = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, DiceReply> &r) {
    io.U8(r.Charged);
    io.U32(r.UserId);
    io.U8(r.Result);
    io.I64(r.Coins);
}

struct ExchangePoints {  // 30, 20 bytes: points into coins
    static constexpr uint8_t kType = msg::kExchangePoints;
    uint32_t UserId = 0;
    uint32_t EntryId = 0;
    int64_t Points = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ExchangePoints> &r) {
    io.U32(r.UserId);
    io.U32(r.EntryId);
    io.I64(r.Points);
}

struct ExchangeReply {  // 158, 41 bytes
    static constexpr uint8_t kType = msg::kExchangeAnswer;
    int64_t PointsExchanged = 0;
    int64_t CoinsGained = 0;
    int64_t Coins = 0;  // the new balances
    int64_t Points = 0;
    uint8_t Success = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, ExchangeReply> &r) {
    io.Pad(4);
    io.I64(r.PointsExchanged);
    io.I64(r.CoinsGained);
    io.I64(r.Coins);
    io.I64(r.Points);
    io.U8(r.Success);
}

struct GamePointsQuery {  // 81, 8 bytes: sent when a game is over
    static constexpr uint8_t kType = msg::kGamePoints;
    uint32_t UserId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GamePointsQuery> &r) {
    io.U32(r.UserId);
}

struct GameStart {  // 82, 12 bytes
    static constexpr uint8_t kType = msg::kGameStart;
    uint32_t UserId = 0;
    uint32_t GameId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GameStart> &r) {
    io.U32(r.UserId);
    io.U32(r.GameId);
}

struct BuyGamePoints {  // 83, 12 bytes
    static constexpr uint8_t kType = msg::kBuyGamePoints;
    uint32_t UserId = 0;
    uint32_t GamePoints = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, BuyGamePoints> &r) {
    io.U32(r.UserId);
    io.U32(r.GamePoints);
}

struct GamePointsReply {  // 209, 24 bytes
    static constexpr uint8_t kType = msg::kGamePointsAnswer;
    uint32_t UserId = 0;
    uint32_t GamePoints = 0;
    int64_t Coins = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GamePointsReply> &r) {
    io.U32(r.UserId);
    io.U32(r.GamePoints);
    io.Pad(4);
    io.I64(r.Coins);
}

struct GameStartReply {  // 210, 21 bytes
    static constexpr uint8_t kType = msg::kGameStartAnswer;
    uint32_t Value = 0;  // handed to the game movie as it is
    uint8_t Allowed = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GameStartReply> &r) {
    io.Pad(12);
    io.U32(r.Value);
    io.U8(r.Allowed);
}

struct GamePointsBought {  // 211, 25 bytes
    static constexpr uint8_t kType = msg::kBuyGamePointsAnswer;
    uint32_t UserId = 0;
    uint32_t Bought = 0;
    uint32_t GamePoints = 0;  // the new balances
    int64_t Coins = 0;
    uint8_t Success = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, GamePointsBought> &r) {
    io.U32(r.UserId);
    io.U32(r.Bought);
    io.U32(r.GamePoints);
    io.I64(r.Coins);
    io.U8(r.Success);
}

struct PresenceReward {  // 87, 8 bytes: an hour in the room earned a game point
    static constexpr uint8_t kType = msg::kPresenceReward;
    uint32_t UserId = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, PresenceReward> &r) {
    io.U32(r.UserId);
}

}  // namespace zv::room
