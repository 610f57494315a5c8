// Gifts and fireworks: the room's economy. Prices come from the published gift catalogue, never from
// the request; every payment is one store transaction with its ledger lines.
#include <algorithm>
#include <limits>

#include "protocol/room/RoomGifts.h"
#include "server/room/RoomCore.h"
#include "server/room/RoomReplies.h"

namespace zv::server {
namespace {

using namespace roomparts;

using namespace zv::room;

constexpr uint32_t kMaxGiftQuantity = 999999;
constexpr size_t kAnswersKept = 16;  // per member: a retransmission comes within seconds
constexpr uint8_t kLuckyGroup = 6;
constexpr uint8_t kCurrencyGroup = 4;  // paid to the receiver in gold, as Notick is
// What the client's fireworks dialog offers when the catalogue does not price them.
constexpr int64_t kSmallFireworksPrice = 100000, kBigFireworksPrice = 300000;

// Lucky gifts: every unit draws once in kLuckyDraw and wins the first prize whose bound is above the
// draw. The expected payout (0.3 of the price) stays below what the house keeps of a lucky gift.
constexpr uint32_t kLuckyDraw = 10000;
struct LuckyPrize {
    uint32_t below;
    int64_t multiplier;
};
constexpr LuckyPrize kLuckyPrizes[] = {{1, 500}, {6, 100}, {106, 10}, {606, 2}};

const char *const kFireworksStyles[] = {"玫瑰", "生日", "元宝", "么么", "心跳", "炸弹"};

uint32_t Clamp32(int64_t v) {
    return uint32_t(std::clamp<int64_t>(v, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

std::optional<Outgoing> RoomCore::AnsweredBefore(const Member &m, uint8_t type, uint32_t sequence) const {
    if (sequence == 0) return std::nullopt;
    const uint64_t key = uint64_t{type} << 32 | sequence;
    for (const auto &[k, answer] : m.answered)
        if (k == key) return answer;
    return std::nullopt;
}

void RoomCore::Remember(Member &m, uint8_t type, uint32_t sequence, const Outgoing &answer) {
    if (sequence == 0) return;
    m.answered.emplace_back(uint64_t{type} << 32 | sequence, answer);
    if (m.answered.size() > kAnswersKept) m.answered.pop_front();
}

void RoomCore::KeepEvent(const GiftEvent &event, Out &out) {
    gift_events_.Previous = std::exchange(gift_events_.Current, event);
    ToAll(Encode(GiftBroadcast{gift_events_}), out);
}

void RoomCore::TellOtherRooms(const GiftEvent &event) {
    core_.ForEachRoom([&](RoomCore &room) {
        if (&room != this) room.ServerWideGift(event);
    });
    const Body body = Encode(GiftBroadcast{{event, {}}});
    core_.Broadcast(ServerCore::kBroadcastGift, std::string(body.begin(), body.end()));
}

void RoomCore::FromOtherProcess(int kind, const std::string &body) {
    const Body bytes(body.begin(), body.end());
    if (kind == ServerCore::kBroadcastGift) {
        if (const auto b = Decode<GiftBroadcast>(bytes)) ServerWideGift(b->Current);
    } else if (kind == ServerCore::kBroadcastChat && !bytes.empty()) {
        ServerWideChat(bytes);
    }
}

void RoomCore::ServerWideGift(const GiftEvent &event) {
    std::lock_guard lock(mutex_);
    Out out;
    // the giver's room may show its words unfiltered; here the room's own switch holds
    GiftEvent kept = event;
    kept.Message = FilterText(event.Message);
    KeepEvent(kept, out);
    if (send_) send_(out);
}

// The castle's king is the room's biggest giver, the queen the second: gold given in this room as gifts
// and fireworks, summed from the ledger; a tie goes to whoever reached the sum first. The castle is
// written only when the king or the queen changes (whatever the administration set meanwhile), with
// the king's sum as what the title cost.
void RoomCore::FollowGivers(Out &out) {
    bool changed = false;
    try {
        changed = core_.WithStore([&](Store &store) {
            const auto top = store.TopGivers(room_id_, 2);
            const uint32_t king = top.empty() ? 0 : top[0].user_id,
                           queen = top.size() > 1 ? top[1].user_id : 0;
            const Castle now = store.FindCastle(room_id_);
            if (top.empty() || (now.king == king && now.queen == queen)) return false;
            store.SetCastle(room_id_, {king, queen, int64_t{Clamp32(top[0].gold)}}, clock_.NowMs());
            return true;
        });
    } catch (const StoreError &) {  // the core logged the outage; the next gift tries again
    }
    if (changed) PollCastle(out);
}

RoomCore::Out RoomCore::GiftMessagesSwitch(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<GiftMessages>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    if (Member *m = Sender(from, q->UserId)) m->no_gift_messages = q->Off != 0;
    return {};
}

RoomCore::Out RoomCore::GiveGift(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<SendGift>(body, size);
    if (!q) return {};
    Out out;
    std::optional<GiftEvent> wide;
    {
        std::lock_guard lock(mutex_);
        Member *m = Sender(from, q->UserId, q->EntryId);
        if (!m) return {};
        if (auto again = AnsweredBefore(*m, msg::kSendGift, sequence)) return {*again};
        GiftReply reply{q->UserId, q->ReceiverId, q->GiftId, q->Quantity};
        auto refuse = [&](uint8_t result, std::optional<Balances> now = std::nullopt) -> Out {
            if (!now && !m->guest)
                if (auto read = core_.TryStore([&](Store &store) { return store.GetBalances(q->UserId); }))
                    now = *read;
            if (now) {
                reply.Coins = now->gold;
                reply.Points = now->points;
            }
            reply.Result = result;
            const Outgoing answer = AnswerTo(from, Encode(reply));
            Remember(*m, msg::kSendGift, sequence, answer);
            return {answer};
        };
        // Result 2 ("gifts are forbidden") answers whatever the client should not have sent: its
        // tip is the nearest the client has, and an answer stops its retransmissions.
        if (m->guest || m->user.UserType == 0) return refuse(kGiftsForbidden);
        const auto &catalogue = options_.gifts ? *options_.gifts : assets::Gifts();
        const auto gift = std::find_if(catalogue.begin(), catalogue.end(), [&](const assets::GiftEntry &g) {
            return uint32_t(g.id) == q->GiftId;
        });
        if (gift == catalogue.end() || q->GiftId == kSmallFireworksGift || q->GiftId == kBigFireworksGift ||
            q->GiftId == kBatchGift || gift->price < 0)
            return refuse(kGiftsForbidden);
        if (q->Quantity == 0 || q->Quantity > kMaxGiftQuantity || q->ReceiverId == q->UserId)
            return refuse(kGiftsForbidden);
        const auto receiver = members_.find(q->ReceiverId);
        // a guest has no account to credit
        if (receiver == members_.end() || receiver->second.guest) return refuse(kGiftMissing);
        const int64_t now = clock_.NowMs();
        if (q->Quantity > 1 && m->gave && now - m->last_gift_ms < int64_t{record_.GiftIntervalMs})
            return refuse(kGiftsForbidden);

        GiftPayment pay;
        pay.room_id = room_id_;
        pay.sender = q->UserId;
        pay.receiver = q->ReceiverId;
        pay.gift_id = q->GiftId;
        pay.quantity = q->Quantity;
        pay.at_ms = now;
        // the house never pays out more than a gift's price, whatever the catalogue says
        const int64_t percent = std::clamp<int64_t>(gift->exchange_percent, 0, 100);
        int64_t scaled = 0;
        if (__builtin_mul_overflow(int64_t{gift->price}, int64_t{q->Quantity}, &pay.price) ||
            __builtin_mul_overflow(pay.price, percent, &scaled))
            return refuse(kGiftsForbidden);
        pay.share = scaled / 100;
        pay.share_in_gold = gift->notick || gift->group == kCurrencyGroup;
        // spares the lucky draws of a gift that cannot be paid; the store decides anyway
        const auto read = core_.TryStore([&](Store &store) { return store.GetBalances(q->UserId); });
        if (!read || !*read) return refuse(kGiftsForbidden);
        const auto &before = *read;
        if (before->gold < pay.price) return refuse(kGiftTooFewCoins, before);
        std::string multipliers;
        if (gift->group == kLuckyGroup)
            for (uint32_t unit = 0; unit < q->Quantity; ++unit) {
                const uint32_t draw = random_.NonZeroU32() % kLuckyDraw;
                const auto prize = std::find_if(std::begin(kLuckyPrizes), std::end(kLuckyPrizes),
                                                [&](const LuckyPrize &p) { return draw < p.below; });
                if (prize == std::end(kLuckyPrizes)) continue;
                int64_t won = 0;
                if (__builtin_mul_overflow(prize->multiplier, int64_t{gift->price}, &won) ||
                    __builtin_add_overflow(pay.bonus, won, &pay.bonus))
                    return refuse(kGiftsForbidden);
                // the notice names as many wins as fit; the bonus pays them all
                const std::string item = std::to_string(prize->multiplier);
                if (multipliers.size() + item.size() + 1 <= LuckyBonus::kMaxText)
                    multipliers += (multipliers.empty() ? "" : ",") + item;
            }
        // a payment the store could not write is refused: nothing moved
        const auto written = core_.TryStore([&](Store &store) { return store.PayGift(pay); });
        if (!written) return refuse(kGiftsForbidden);
        const GiftOutcome &paid = *written;
        switch (paid.result) {
            case PayResult::Paid: break;
            case PayResult::TooFewCoins: return refuse(kGiftTooFewCoins, paid.sender);
            case PayResult::NoAccount: return refuse(kGiftMissing);
            case PayResult::Overflow:
            case PayResult::TooFewPoints: return refuse(kGiftsForbidden, paid.sender);
        }
        m->Gave(now);
        // hidden is what the room knows of the sender, not what its request claims
        const uint8_t anonymous = m->user.State.OnlineStatus == 3 ? 1 : 0;
        reply.Coins = paid.sender.gold;
        reply.Points = paid.sender.points;
        reply.Result = kGiftDone;
        out.push_back(AnswerTo(from, Encode(reply)));
        Remember(*m, msg::kSendGift, sequence, out.back());
        out.push_back(NoticeTo(receiver->second.peer,
                               Encode(GiftReceived{q->UserId, q->GiftId, q->Quantity, paid.receiver.gold,
                                                   paid.receiver.points, anonymous})));
        const GiftGiven shown{q->UserId, q->ReceiverId, anonymous,
                              q->GiftId, q->Quantity,   Clamp32(paid.receiver_total)};
        const Body given = Encode(shown);
        for (const auto &[id, member] : members_)
            if (!member.no_gift_messages || id == q->UserId || id == q->ReceiverId)
                out.push_back(NoticeTo(member.peer, given));
        if (q->Quantity > 1) StartCountUp(shown, now);
        if (!multipliers.empty())
            ToAll(Encode(LuckyBonus{q->UserId, q->GiftId, anonymous, multipliers}), out);
        if (pay.price >= options_.wide_gift_gold) {
            GiftEvent e;
            if (!anonymous) {  // shown as a mystery sender everywhere: its name stays here
                e.SenderId = q->UserId;
                e.SenderName = m->user.NickName;
            }
            e.ReceiverId = q->ReceiverId;
            e.ReceiverName = receiver->second.user.NickName;
            e.RoomText = record_.Name;
            e.GiftId = q->GiftId;
            e.Quantity = q->Quantity;
            e.Time = UnixMsToDateTime(now);
            e.Message = FilterText(q->Message);
            e.Anonymous = anonymous;
            KeepEvent(e, out);
            wide = e;
        }
        FollowGivers(out);
    }
    if (wide) TellOtherRooms(*wide);
    return out;
}

RoomCore::Out RoomCore::BuyFireworks(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<room::Fireworks>(body, size);
    if (!q) return {};
    Out out;
    std::optional<GiftEvent> wide;
    {
        std::lock_guard lock(mutex_);
        Member *m = Sender(from, q->UserId, q->EntryId);
        if (!m) return {};
        if (auto again = AnsweredBefore(*m, msg::kFireworks, sequence)) return {*again};
        FireworksReply reply{q->UserId};
        auto answer = [&](uint8_t result, int64_t coins) {
            reply.Coins = coins;
            reply.Result = result;
            out.insert(out.begin(), AnswerTo(from, Encode(reply)));
            Remember(*m, msg::kFireworks, sequence, out.front());
        };
        // result 2: a request the client should not have sent (the client shows nothing for it)
        constexpr uint8_t kDone = 0, kTooFewCoins = 1, kRefused = 2;
        if (q->Type > kBigFireworks || q->Style < 1 || q->Style > std::size(kFireworksStyles) ||
            q->RoomId != room_id_ || m->guest || m->user.UserType == 0) {
            answer(kRefused, 0);
            return out;
        }
        const bool big = q->Type == kBigFireworks;
        const uint32_t gift_id = big ? kBigFireworksGift : kSmallFireworksGift;
        const auto &catalogue = options_.gifts ? *options_.gifts : assets::Gifts();
        const auto gift = std::find_if(catalogue.begin(), catalogue.end(),
                                       [&](const assets::GiftEntry &g) { return uint32_t(g.id) == gift_id; });
        FireworksPayment pay;
        pay.room_id = room_id_;
        pay.buyer = q->UserId;
        pay.gift_id = gift_id;
        pay.price = gift != catalogue.end() ? gift->price : big ? kBigFireworksPrice : kSmallFireworksPrice;
        pay.at_ms = clock_.NowMs();
        if (pay.price < 0) {
            answer(kRefused, 0);
            return out;
        }
        // small: the room's staff accounts, present or not; big: the registered members present
        if (big) {
            for (const auto &[id, member] : members_)
                if (!member.guest) pay.sharers.push_back(id);
        } else {
            pay.sharers.push_back(record_.OwnerId);
            pay.sharers.insert(pay.sharers.end(), deputies_.begin(), deputies_.end());
            pay.sharers.insert(pay.sharers.end(), managers_.begin(), managers_.end());
        }
        const auto written = core_.TryStore([&](Store &store) { return store.PayFireworks(pay); });
        if (!written) {
            answer(kRefused, 0);
            return out;
        }
        const FireworksOutcome &paid = *written;
        if (paid.result != PayResult::Paid) {
            answer(paid.result == PayResult::TooFewCoins ? kTooFewCoins : kRefused, paid.buyer.gold);
            return out;
        }
        answer(kDone, paid.buyer.gold);
        const std::string style = kFireworksStyles[q->Style - 1];
        const std::string message = FilterText(q->Message);
        for (const auto &[id, member] : members_) {
            FireworksBloom bloom;
            bloom.BuyerId = q->UserId;
            bloom.BuyerName = m->user.NickName;
            bloom.AddresseeId = id;
            bloom.RoomNumber = room_id_;
            bloom.Message = message;
            bloom.Type = q->Type;
            bloom.Style = q->Style;
            bloom.NotCredited = 1;
            for (const auto &[credited, balances] : paid.credited)
                if (credited == id) {
                    bloom.Coins = balances.gold;
                    bloom.Share = paid.share;
                    bloom.NotCredited = 0;
                }
            out.push_back(NoticeTo(member.peer, Encode(bloom)));
        }
        const uint8_t anonymous = m->user.State.OnlineStatus == 3 ? 1 : 0;
        GiftEvent e;
        if (!anonymous) {
            e.SenderId = q->UserId;
            e.SenderName = m->user.NickName;
        }
        e.ReceiverId = room_id_;
        e.ReceiverName = style;
        e.RoomText = record_.Name;
        e.GiftId = gift_id;
        e.Quantity = 1;
        e.Time = UnixMsToDateTime(pay.at_ms);
        e.Message = message;
        e.Anonymous = anonymous;
        KeepEvent(e, out);
        if (big) wide = e;
        FollowGivers(out);
    }
    if (wide) TellOtherRooms(*wide);
    return out;
}

void RoomCore::StartCountUp(const GiftGiven &gift, int64_t now_ms) {
    // the finished ones go first; past the cap the oldest count-up gives way
    std::erase_if(counting_, [&](const CountUp &c) { return CountUpStep(c, now_ms) > c.given.Quantity; });
    if (counting_.size() >= kMaxCountUps) counting_.erase(counting_.begin());
    counting_.push_back({gift, now_ms});
}

uint32_t RoomCore::CountUpStep(const CountUp &c, int64_t now_ms) {
    return 1 + uint32_t(std::clamp<int64_t>((now_ms - c.at_ms) / kCountUpStepMs, 0, UINT32_MAX - 1));
}

void RoomCore::JoinCountUps(const Member &to, Out &out) const {
    const int64_t now = clock_.NowMs();
    for (const CountUp &c : counting_) {
        const uint32_t step = CountUpStep(c, now);
        if (step > c.given.Quantity || !members_.contains(c.given.SenderId) ||
            !members_.contains(c.given.ReceiverId) || to.no_gift_messages)
            continue;
        out.push_back(
            NoticeTo(to.peer, Encode(GiftCounter{c.given.SenderId, c.given.ReceiverId, c.given.GiftId, step,
                                                 c.given.Total, c.given.Quantity, c.given.Anonymous})));
    }
}

}  // namespace zv::server
