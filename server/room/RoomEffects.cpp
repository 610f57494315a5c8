// Effects members pay the house for: magic emotions, seals and their clearing, speaker messages. Prices
// come from the deployment data's catalogues and the room's options, never from the request; each
// payment is one store transaction with its ledger line, and a seal is written in the same one.
#include <algorithm>
#include <limits>

#include "platform/Gbk.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "server/room/RoomCore.h"
#include "server/room/RoomReplies.h"

namespace zv::server {
namespace {

using namespace roomparts;

using namespace zv::room;

// What the seal dialog shows for a seal without a usable display time.
constexpr int32_t kDefaultSealMinutes = 15;
constexpr size_t kFontNameBytes = 30;

// The receiving clients split a speaker line at its first '&', '*' and '|': a nickname holding one
// would shift the parts, so those become their full-width forms.
std::string SpeakerName(const std::string &nick) {
    std::string out;
    for (const char c : nick) {
        if (c == '&')
            out += "＆";
        else if (c == '*')
            out += "＊";
        else if (c == '|')
            out += "｜";
        else
            out += c;
    }
    return out;
}

}  // namespace

void RoomCore::ShowSeal(Member &m, uint32_t seal_id, int64_t until_ms, Out &out) {
    m.user.SealId = seal_id;
    m.seal_until_ms = seal_id ? until_ms : 0;
    ToAll(Encode(UserValue{m.user.UserId, seal_id}), out);
}

void RoomCore::RestoreSeal(Member &m) {
    if (m.guest) return;
    // unread, the member enters without its seal rather than not at all
    const auto seal =
        core_.TryStore([&](Store &store) { return store.FindSeal(room_id_, m.user.UserId, clock_.NowMs()); });
    m.user.SealId = seal && *seal ? (*seal)->seal_id : 0;
    m.seal_until_ms = seal && *seal ? (*seal)->until_ms : 0;
}

void RoomCore::SealTick(Out &out) {
    const int64_t now = clock_.NowMs();
    for (auto &[id, m] : members_) {
        if (m.user.SealId == 0 || m.seal_until_ms > now) continue;
        const uint32_t user = id, seal = m.user.SealId;
        // an expired seal is not read back, so one left in the store does no harm
        core_.TryStore([&](Store &store) { store.DropSeal(room_id_, user, seal); });
        ShowSeal(m, 0, 0, out);
    }
}

RoomCore::Out RoomCore::SendMagicEmotion(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<MagicEmotion>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    if (auto again = AnsweredBefore(*m, msg::kMagicEmotion, sequence)) return {*again};
    Out out;
    MagicEmotionReply reply;
    auto answer = [&](uint8_t result, std::optional<Balances> now = std::nullopt) {
        PaidAnswer(*m, from, msg::kMagicEmotion, sequence, reply, result, now, out);
        return out;
    };
    // result 2 ("gifts are forbidden") answers what the client should not have sent
    if (m->guest || IsBasic(m->user.UserType)) return answer(kGiftsForbidden);
    const auto &catalogue = options_.magic_emotions ? *options_.magic_emotions : assets::MagicEmotions();
    const auto emotion = std::find_if(catalogue.begin(), catalogue.end(), [&](const assets::MagicEntry &e) {
        return uint32_t(e.id) == q->EmotionId;
    });
    if (emotion == catalogue.end()) return answer(kGiftMissing);
    if (q->ReceiverId == q->UserId || !members_.contains(q->ReceiverId)) return answer(kGiftsForbidden);
    HousePayment pay;
    pay.room_id = room_id_;
    pay.payer = q->UserId;
    pay.kind = kLedgerMagicEmotion;
    pay.price = emotion->price < 0 ? -int64_t{emotion->price} : emotion->price;  // what the dialog shows
    pay.item_id = q->EmotionId;
    pay.at_ms = clock_.NowMs();
    const auto written = core_.TryStore([&](Store &store) { return store.PayHouse(pay); });
    if (!written) return answer(kGiftsForbidden);
    const HouseOutcome &paid = *written;
    if (paid.result != PayResult::Paid)
        return answer(paid.result == PayResult::TooFewCoins ? kGiftTooFewCoins : kGiftsForbidden, paid.payer);
    m->Gave(pay.at_ms);
    ToAll(Encode(MagicEmotionSent{q->UserId, q->ReceiverId, q->EmotionId}), out);
    return answer(kGiftDone, paid.payer);
}

// One seal per member, in this room, for its display time; kept in the store so that it outlasts a
// re-entry. Every refusal is result 2: the client shows nothing else for a request it should not have
// sent.
RoomCore::Out RoomCore::PutSeal(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<room::PutSeal>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    if (auto again = AnsweredBefore(*m, msg::kPutSeal, sequence)) return {*again};
    Out out;
    SealPutReply reply;
    reply.ReceiverId = q->ReceiverId;
    reply.SealId = q->SealId;
    auto answer = [&](uint8_t result, std::optional<Balances> now = std::nullopt) {
        PaidAnswer(*m, from, msg::kPutSeal, sequence, reply, result, now, out);
        return out;
    };
    const auto &catalogue = options_.seals ? *options_.seals : assets::Seals();
    const auto seal = std::find_if(catalogue.begin(), catalogue.end(),
                                   [&](const assets::SealEntry &s) { return uint32_t(s.id) == q->SealId; });
    if (seal == catalogue.end() || seal->price < 0 || q->SealId == 0) return answer(kGiftsForbidden);
    if (m->guest || m->user.UserType == 0) return answer(kGiftsForbidden);
    const auto receiver = members_.find(q->ReceiverId);
    if (receiver == members_.end() || receiver->second.guest || receiver->second.user.UserType == 0 ||
        receiver->second.user.SealId != 0)
        return answer(kGiftsForbidden);
    HousePayment pay;
    pay.room_id = room_id_;
    pay.payer = q->UserId;
    pay.kind = kLedgerSeal;
    pay.price = seal->price;
    pay.item_id = q->SealId;
    pay.at_ms = clock_.NowMs();
    const int64_t minutes = seal->show_minutes > 0 ? seal->show_minutes : kDefaultSealMinutes;
    const int64_t until = pay.at_ms + minutes * 60000;
    const auto written =
        core_.TryStore([&](Store &store) { return store.PaySeal(pay, q->ReceiverId, until); });
    if (!written) return answer(kGiftsForbidden);
    const HouseOutcome &paid = *written;
    if (paid.result != PayResult::Paid)
        return answer(paid.result == PayResult::TooFewCoins ? kGiftTooFewCoins : kGiftsForbidden, paid.payer);
    m->Gave(pay.at_ms);
    const SealNotice notice{q->UserId, q->ReceiverId, q->SealId};
    ToAll(Encode(SealPut{notice}), out);
    out.push_back(NoticeTo(receiver->second.peer, Encode(SealedMe{notice})));
    ShowSeal(receiver->second, q->SealId, until, out);
    return answer(kGiftDone, paid.payer);
}

// Anybody may pay to clear a present member's seal; the request names the seal it saw, so a seal that
// changed meanwhile is not cleared by mistake.
RoomCore::Out RoomCore::ClearSeal(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<room::ClearSeal>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    if (auto again = AnsweredBefore(*m, msg::kClearSeal, sequence)) return {*again};
    Out out;
    SealClearedReply reply;
    reply.ReceiverId = q->ReceiverId;
    reply.SealId = q->SealId;
    auto answer = [&](uint8_t result, std::optional<Balances> now = std::nullopt) {
        PaidAnswer(*m, from, msg::kClearSeal, sequence, reply, result, now, out);
        return out;
    };
    // the client ignores results other than 0 and 1
    constexpr uint8_t kRefused = 2;
    const auto receiver = members_.find(q->ReceiverId);
    if (m->guest || receiver == members_.end() || q->SealId == 0 ||
        receiver->second.user.SealId != q->SealId || receiver->second.seal_until_ms <= clock_.NowMs())
        return answer(kRefused);
    HousePayment pay;
    pay.room_id = room_id_;
    pay.payer = q->UserId;
    pay.kind = kLedgerSealCleared;
    pay.price = std::max<int64_t>(0, options_.seal_clear_gold);
    pay.item_id = q->SealId;
    pay.at_ms = clock_.NowMs();
    const auto written = core_.TryStore([&](Store &store) { return store.PaySeal(pay, q->ReceiverId); });
    if (!written) return answer(kRefused);
    const HouseOutcome &paid = *written;
    if (paid.result != PayResult::Paid)
        return answer(paid.result == PayResult::TooFewCoins ? uint8_t{kGiftTooFewCoins} : kRefused,
                      paid.payer);
    m->Gave(pay.at_ms);
    ShowSeal(receiver->second, 0, 0, out);
    return answer(kGiftDone, paid.payer);
}

std::optional<Body> RoomCore::Speaker(Member &m, ChatMessage &q, Endpoint from, uint32_t sequence, Out &out) {
    if (auto again = AnsweredBefore(m, msg::kChat, sequence)) {
        out.push_back(*again);
        return std::nullopt;
    }
    const UserRecord &u = m.user;
    ChatReply reply;
    reply.Kind = kSpeaker;
    auto answer = [&](uint8_t result, std::optional<Balances> now = std::nullopt) {
        PaidAnswer(m, from, msg::kChat, sequence, reply, result, now, out);
    };
    if (m.guest || u.UserType == 0 || TestBit(u.State.Flags, kFlagNoSpeaker) ||
        TestBit(u.State.Flags, kFlagNoChat)) {
        answer(kChatSenderBanned);
        return std::nullopt;
    }
    if (record_.Option(kOptNoSpeaker)) {
        answer(kChatRoomForbids);
        return std::nullopt;
    }
    // "type&nick*font|message": the type and nickname are the room's own; the client's are dropped
    std::string rest = q.Text;
    const std::string claimed = std::to_string(u.UserType) + "&" + u.NickName + "*";
    if (rest.starts_with(claimed)) {
        rest.erase(0, claimed.size());
    } else if (const size_t amp = rest.find('&'); amp != std::string::npos) {
        const size_t star = rest.find('*', amp + 1);
        rest.erase(0, star == std::string::npos ? amp + 1 : star + 1);
    }
    const size_t bar = rest.find('|');
    const std::string font =
        bar == std::string::npos ? "" : FromGbk(GbkCut(ToGbk(rest.substr(0, bar)), kFontNameBytes));
    const std::string message = FilterText(bar == std::string::npos ? rest : rest.substr(bar + 1));
    if (message.empty()) {  // nothing to publish: not sold
        answer(kChatRoomForbids);
        return std::nullopt;
    }
    HousePayment pay;
    pay.room_id = room_id_;
    pay.payer = u.UserId;
    pay.kind = kLedgerSpeaker;
    pay.price = std::max<int64_t>(0, options_.speaker_gold);
    pay.at_ms = clock_.NowMs();
    const auto written = core_.TryStore([&](Store &store) { return store.PayHouse(pay); });
    if (!written) {
        answer(kChatRoomForbids);
        return std::nullopt;
    }
    const HouseOutcome &paid = *written;
    if (paid.result != PayResult::Paid) {
        answer(paid.result == PayResult::TooFewCoins ? kChatTooFewCoins : kChatRoomForbids, paid.payer);
        return std::nullopt;
    }
    answer(kChatSent, paid.payer);
    q.Text = std::to_string(u.UserType) + "&" + SpeakerName(u.NickName) + "*" + font + "|" + message;
    q.UserType = u.UserType;
    q.RoomId = room_id_;  // where it was said, shown with it everywhere
    q.TargetId = 1;
    q.Public = 1;
    q.Reserved38 = 0;
    // the sender's ticket and entry are its own secrets, not for other rooms
    q.ServerTicket = 0;
    q.EntryId = 0;
    return Encode(q);
}

void RoomCore::TellOtherRooms(const Body &line) {
    core_.ForEachRoom([&](RoomCore &room) {
        if (&room != this) room.ServerWideChat(line);
    });
    core_.Broadcast(ServerCore::kBroadcastChat, std::string(line.begin(), line.end()));
}

bool RoomCore::HidesSpeaker(const Body &line) const {
    if (!record_.Option(kOptGiftsHideSpeaker)) return false;
    const auto q = Decode<ChatMessage>(line);
    return q && q->Kind == kSpeaker;
}

void RoomCore::ServerWideChat(const Body &line) {
    std::lock_guard lock(mutex_);
    auto q = Decode<ChatMessage>(line);
    if (!q || HidesSpeaker(line)) return;  // the room keeps its banner for gifts
    // the room it was said in may show its words unfiltered; here the room's own switch holds
    const size_t bar = q->Text.find('|');
    const size_t from = bar == std::string::npos ? 0 : bar + 1;
    q->Text = q->Text.substr(0, from) + FilterText(q->Text.substr(from));
    Out out;
    ToAll(Encode(*q), out);
    if (send_) send_(out);
}

}  // namespace zv::server
