// Dice, the points exchange and the room games. Prices and rates come from the room's record and
// options, dice from the server's random source, never from the request; every payment is one store
// transaction with its ledger lines, and a retransmitted paid request is answered again, not paid again.
#include <algorithm>

#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomSession.h"
#include "server/room/RoomCore.h"
#include "server/room/RoomReplies.h"

namespace zv::server {
namespace {

using namespace roomparts;

using namespace zv::room;

// The client acts on 0 and 1 only; any other refusal leaves its balance as it is.
constexpr uint8_t kDiceThrown = 0, kDiceTooFewCoins = 1, kDiceRefused = 2;
// Game id 1 is the catalogue's entry for buying game points, not a game.
constexpr int32_t kBuyingEntry = 1;

}  // namespace

// Charges options_.dice_gold through one store payment, then broadcasts dice drawn by the server
// to the whole room. The sender's answer comes first in the returned list. A repeated nonzero
// sequence gets the remembered answer back and pays nothing.
RoomCore::Out RoomCore::Dice(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<ThrowDice>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId);
    if (!m) return {};
    if (auto again = AnsweredBefore(*m, msg::kDice, sequence)) return {*again};
    Out out;
    DiceReply reply;
    reply.UserId = q->UserId;
    // The answer is inserted at the front so the sender hears its own result before the broadcast
    // that ToAll appended. It is remembered under this sequence, so a retransmission repeats the
    // same result instead of paying again.
    auto answer = [&](uint8_t result) {
        reply.Result = result;
        out.insert(out.begin(), AnswerTo(from, Encode(reply)));
        Remember(*m, msg::kDice, sequence, out.front());
        return out;
    };
    const int64_t now = clock_.NowMs();
    // Guests, members with UserType 0 and rooms with kOptNoDice are refused before the store is
    // touched.
    if (m->guest || m->user.UserType == 0 || record_.Option(kOptNoDice)) return answer(kDiceRefused);
    // The cooldown applies only after a first paid throw. With a 3000 ms interval, a last throw at
    // 10000 and now at 12000, the gap of 2000 is below 3000 and the request is refused.
    if (m->threw_dice && now - m->last_dice_ms < options_.dice_interval_ms) return answer(kDiceRefused);
    HousePayment pay;
    pay.room_id = room_id_;
    pay.payer = q->UserId;
    pay.kind = kLedgerDice;
    pay.price = options_.dice_gold;
    pay.at_ms = now;
    const auto written = core_.TryStore([&](Store &store) { return store.PayHouse(pay); });
    // An empty TryStore result means nothing was written. It is refused like any other refusal,
    // and the cooldown stays unchanged.
    if (!written) return answer(kDiceRefused);
    const HouseOutcome &paid = *written;
    if (paid.result == PayResult::TooFewCoins) return answer(kDiceTooFewCoins);
    if (paid.result != PayResult::Paid) return answer(kDiceRefused);
    // The cooldown state moves only after the store reports Paid, so a refused or unpaid throw
    // never delays the next one.
    m->threw_dice = true;
    m->last_dice_ms = now;
    reply.Charged = 1;
    reply.Coins = paid.payer.gold;
    DiceThrow thrown;
    thrown.UserId = q->UserId;
    // Each die is always 1 to 6. For example, a draw of 13 gives 13 % 6 + 1 = 2.
    for (auto &d : thrown.Dice) d = random_.NonZeroU32() % 6 + 1;  // what the client drew is ignored
    ToAll(Encode(DiceThrown{thrown}), out);
    return answer(kDiceThrown);
}

// Converts points to gold at record_.PointsExchange gold per 100 points, in one store transaction.
// For example, 500 points at rate 30 give 15000 / 100 = 150 gold.
RoomCore::Out RoomCore::Exchange(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<ExchangePoints>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    if (auto again = AnsweredBefore(*m, msg::kExchangePoints, sequence)) return {*again};
    ExchangeReply reply;
    // Coins and Points are filled only when balances are known. Success stays 0 unless the store
    // paid.
    auto answer = [&](std::optional<Balances> now) {
        if (now) {
            reply.Coins = now->gold;
            reply.Points = now->points;
        }
        const Outgoing a = AnswerTo(from, Encode(reply));
        Remember(*m, msg::kExchangePoints, sequence, a);
        return Out{a};
    };
    if (m->guest || m->user.UserType == 0) return answer(std::nullopt);
    const int64_t rate = record_.PointsExchange;
    int64_t gold = 0;
    // A request below the minimum, a non-positive rate or a product that overflows exchanges
    // nothing. The reply then carries the current balances, or none if that read fails.
    if (q->Points < options_.min_exchange_points || rate <= 0 ||
        __builtin_mul_overflow(q->Points, rate, &gold))
        return answer(core_.TryStore([&](Store &store) { return store.GetBalances(q->UserId); })
                          .value_or(std::nullopt));
    // Integer division truncates, so any product below 100 yields 0 gold.
    gold /= 100;
    const auto written = core_.TryStore([&](Store &store) {
        return store.ExchangePoints(room_id_, q->UserId, q->Points, gold, clock_.NowMs());
    });
    if (!written) return answer(std::nullopt);
    const ExchangeOutcome &done = *written;
    if (done.result == PayResult::Paid) {
        reply.PointsExchanged = q->Points;
        reply.CoinsGained = gold;
        reply.Success = 1;
    }
    // The balances after the attempt are reported whether or not it paid.
    return answer(done.after);
}

// A read-only query, so it takes no sequence and nothing is remembered. A guest gets the reply
// with only UserId set.
RoomCore::Out RoomCore::QueryGamePoints(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<GamePointsQuery>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    const Member *m = Sender(from, q->UserId);
    if (!m) return {};
    GamePointsReply reply;
    reply.UserId = q->UserId;
    if (!m->guest)
        core_.WithStore([&](Store &store) {
            reply.GamePoints = store.GamePoints(q->UserId);
            // Coins are set only when the store has balances for this user.
            if (const auto b = store.GetBalances(q->UserId)) reply.Coins = b->gold;
        });
    return {AnswerTo(from, Encode(reply))};
}

// Spends one game point to start a game listed in the catalogue. The catalogue is taken from the
// options when given, otherwise from the assets.
RoomCore::Out RoomCore::StartGame(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<GameStart>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId);
    if (!m) return {};
    if (auto again = AnsweredBefore(*m, msg::kGameStart, sequence)) return {*again};
    const auto &games = options_.games ? *options_.games : assets::Games();
    // Id 1 is never startable, even though the catalogue lists it.
    const bool known = q->GameId != uint32_t(kBuyingEntry) &&
                       std::any_of(games.begin(), games.end(),
                                   [&](const assets::GameEntry &g) { return uint32_t(g.id) == q->GameId; });
    GameStartReply reply;
    if (known && !m->guest) {
        const GamePointsOutcome spent =
            core_
                .TryStore([&](Store &store) {
                    return store.SpendGamePoint(room_id_, q->UserId, q->GameId, clock_.NowMs());
                })
                .value_or(GamePointsOutcome{});
        reply.Allowed = spent.result == PayResult::Paid ? 1 : 0;
        reply.Value = spent.game_points;  // what is left
    }
    const Outgoing a = AnswerTo(from, Encode(reply));
    Remember(*m, msg::kGameStart, sequence, a);
    return {a};
}

// Buys game points for GamePoints × GamePointsExchange gold. For example, 5 points at rate 200
// cost 1000 gold.
RoomCore::Out RoomCore::BuyGames(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<BuyGamePoints>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId);
    if (!m) return {};
    if (auto again = AnsweredBefore(*m, msg::kBuyGamePoints, sequence)) return {*again};
    GamePointsBought reply;
    reply.UserId = q->UserId;
    if (!m->guest) {
        const int64_t price = int64_t{q->GamePoints} * record_.GamePointsExchange;  // both below 2^32
        const GamePointsOutcome bought =
            core_
                .TryStore([&](Store &store) {
                    // A zero quantity or zero rate buys nothing. Within the same store call, the
                    // reply reports the current balances and game points.
                    if (q->GamePoints == 0 || record_.GamePointsExchange == 0) {
                        GamePointsOutcome o;
                        if (const auto b = store.GetBalances(q->UserId)) o.payer = *b;
                        o.game_points = store.GamePoints(q->UserId);
                        return o;
                    }
                    return store.BuyGamePoints(room_id_, q->UserId, q->GamePoints, price, clock_.NowMs());
                })
                .value_or(GamePointsOutcome{});
        reply.GamePoints = bought.game_points;
        reply.Coins = bought.payer.gold;
        // Bought and Success are set only on Paid. Otherwise the reply still shows the balances
        // the store returned.
        if (bought.result == PayResult::Paid) {
            reply.Bought = q->GamePoints;
            reply.Success = 1;
        }
    }
    const Outgoing a = AnswerTo(from, Encode(reply));
    Remember(*m, msg::kBuyGamePoints, sequence, a);
    return {a};
}

// Grants each registered member one game point per elapsed reward period. A member several periods
// behind catches up within one tick: with periods of 3600000 ms, reward_from_ms at 0 and now at
// 7300000, the loop runs twice and leaves reward_from_ms at 7200000.
void RoomCore::GameTick(Out &out) {
    // The floor of 1 keeps the while loop finite when the option is zero or negative.
    const int64_t now = clock_.NowMs(), hour = std::max<int64_t>(1, options_.game_reward_ms);
    for (auto &[id, m] : members_) {
        if (m.guest) continue;
        while (now - m.reward_from_ms >= hour) {
            const uint32_t user = id;
            const int64_t from_ms = m.reward_from_ms + hour;
            // not written: the hour stays due for the next tick
            const GamePointsOutcome granted =
                core_.WithStore([&](Store &store) { return store.GrantGamePoint(room_id_, user, from_ms); });
            // The mark advances before the result is checked, so a grant the store declines is
            // skipped rather than retried.
            m.reward_from_ms = from_ms;
            if (granted.result != PayResult::Paid) continue;
            // A paid grant sends two notices to the member: the reward itself, then the new game
            // points and gold.
            out.push_back(NoticeTo(m.peer, Encode(PresenceReward{id})));
            out.push_back(
                NoticeTo(m.peer, Encode(GamePointsReply{id, granted.game_points, granted.payer.gold})));
        }
    }
}

}  // namespace zv::server
