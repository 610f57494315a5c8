#include "server/room/RoomCore.h"
#include "server/room/RoomReplies.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/Gbk.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomRights.h"
#include "protocol/room/RoomSession.h"
#include "server/room/RoomSettings.h"

namespace zv::server {
namespace {

using namespace roomparts;

using namespace zv::room;

// User types of the community's staff, and the groups that enter password rooms unasked.
bool SkipsRoomPassword(uint8_t type) {
    return type == 1 || type == 15 || type == 17 || type == 21 || type == 22;
}

// Rank for the room's minimum level: guests, basic members, other members, staff.
uint32_t LevelOf(uint8_t type, bool guest) {
    if (guest) return 0;
    if (type == 6) return 1;
    return IsStaff(type) ? 3 : 2;
}

void DefaultLog(const std::string &line) { std::fprintf(stderr, "zvserver: %s\n", line.c_str()); }

// The administration changes the castle while the room serves; the room looks this often.
constexpr int64_t kCastlePollMs = 5000;

// The least spacing the server holds a member to where the client waits interval_ms: two datagrams sent
// that far apart may arrive closer, and the network's jitter must not cost a fair line.
int64_t AllowingJitter(int64_t interval_ms) { return interval_ms - std::min<int64_t>(interval_ms / 10, 500); }

double CastleTime(const Castle &c) { return c.since_ms ? UnixMsToDateTime(c.since_ms) : 0; }

// Whether the request being handled on this thread came from a present member as itself.
thread_local bool t_from_member = false;
// the request being handled gets no answer, even an empty one
thread_local bool t_unanswered = false;

}  // namespace

RoomCore::RoomCore(uint32_t room_id, ServerCore &core, const Clock &wall_clock, RandomSource &random,
                   RoomOptions options)
    : room_id_(room_id), core_(core), clock_(wall_clock), random_(random), options_(std::move(options)) {
    if (!options_.log) options_.log = DefaultLog;
    core_.WithStore([&](Store &store) {
        const bool stored = store.FindRoomSettings(room_id).has_value();
        RoomSettings settings = LoadRoomSettings(store, room_id);
        record_ = settings.record;
        welcome_ = settings.welcome;
        rights_ = settings.rights;
        if (!stored) SaveRoomSettings(store, room_id, settings);  // the administration edits them there
        managers_ = store.RoomStaff(room_id, kManagerList);
        deputies_ = store.RoomStaff(room_id, kOwnerList);
        castle_ = store.FindCastle(room_id);
    });
    last_tick_ms_ = last_castle_poll_ms_ = clock_.NowMs();
    keys_sent_s_ = clock_.NowMs() / 1000;
    // a room without its own rates takes the server's, and its members see them in the record
    if (record_.PointsExchange == 0) record_.PointsExchange = options_.exchange_percent;
    record_.PointsExchange = std::min(record_.PointsExchange, kMaxExchangePercent);
    if (record_.GamePointsExchange == 0) record_.GamePointsExchange = options_.game_point_gold;
    seats_.resize(std::min<size_t>(record_.VideoChannels, 3));
    core_.AddRoom(this);
}

RoomCore::~RoomCore() {
    core_.RemoveRoom(this);
    std::lock_guard lock(mutex_);
    BookEntries();
}

void RoomCore::SetSend(std::function<void(const std::vector<Outgoing> &)> send) {
    std::lock_guard lock(mutex_);
    send_ = std::move(send);
}

void RoomCore::Log(const std::string &line) const {
    options_.log("room " + std::to_string(room_id_) + ": " + line);
}

size_t RoomCore::MemberCount() {
    std::lock_guard lock(mutex_);
    return members_.size();
}

RoomRecord RoomCore::Record() {
    std::lock_guard lock(mutex_);
    return record_;
}

void RoomCore::Save() {
    core_.WithStore([&](Store &store) { SaveRoomSettings(store, room_id_, {record_, welcome_, rights_}); });
}

ChannelTable RoomCore::Channels(uint32_t ticket) const {
    ChannelTable t{};
    const int64_t now_s = clock_.NowMs() / 1000;
    for (uint32_t slot = 0; slot < t.size(); ++slot) {
        if (slot < 3 && slot >= record_.VideoChannels) continue;
        auto &c = t[slot];
        c.Addr1 = c.Addr2 = options_.relay.addr;
        c.Port1 = c.Port2 = options_.relay.port;
        c.ChannelId = room_id_ * 4 + slot;
        if (options_.relay_secret)
            c.ChannelKey = Masked(IssueRelayKey(*options_.relay_secret, RelayRole::kView, c.ChannelId, now_s,
                                                options_.relay_key_lifetime_s),
                                  ticket);
    }
    return t;
}

uint8_t RoomCore::RoleOf(uint32_t user_id) const {
    if (user_id != 0 && user_id == record_.OwnerId) return kRoleOwner;
    if (std::find(deputies_.begin(), deputies_.end(), user_id) != deputies_.end()) return kRoleDeputy;
    if (std::find(managers_.begin(), managers_.end(), user_id) != managers_.end()) return kRoleManager;
    return kRoleNone;
}

uint32_t RoomCore::RightsKeyOf(uint8_t user_type, uint8_t role) const {
    uint32_t key = 0;
    auto add = [&](std::initializer_list<unsigned> bits) {
        for (unsigned b : bits) key = WithRight(key, b);
    };
    if (!IsBasic(user_type)) add({kRightVipRoom, kRightVipFaces});
    if (role == kRoleTempManager) add({kRightGroup1, kRightBulletin});
    if (role == kRoleManager)
        add({kRightFullRoom, kRightKick, kRightGroup1, kRightGroup2, kRightPrivateMic, kRightBulletin,
             kRightClearLists, kRightPrivateMicOthers, kRightSpeakerBan});
    if (role == kRoleOwner || role == kRoleDeputy)
        add({kRightFullRoom, kRightKick, kRightBanAddress, kRightGroup1, kRightGroup2, kRightGroup3,
             kRightPrivateMic, kRightNoLimits, kRightViewAddress, kRightBulletin, kRightClearLists,
             kRightPrivateMicOthers, kRightViewCoins, kRightBanHardware, kRightSpeakerBan});
    if (user_type == 1)
        key = WithRight(0xFFFFFFFFu, 2, false);  // everything but leaving the list
    else if (IsStaff(user_type))
        add({kRightFullRoom, kRightKick, kRightBanAddress, kRightGroup1, kRightGroup2, kRightGroup3,
             kRightGroup4, kRightViewAddress, kRightBulletin, kRightClearLists, kRightViewCoins, kRightHide});
    // only the castle record crowns a member, whatever the type grants
    return WithRight(WithRight(key, kRightCastleKing, false), kRightCastleQueen, false);
}

void RoomCore::SetCastleBits(UserRecord &u, bool guest) const {
    u.RightsKey = WithRight(u.RightsKey, kRightCastleKing, !guest && castle_.king == u.UserId);
    u.RightsKey = WithRight(u.RightsKey, kRightCastleQueen, !guest && castle_.queen == u.UserId);
}

void RoomCore::PollCastle(Out &out) {
    last_castle_poll_ms_ = clock_.NowMs();
    Castle now;
    try {
        now = core_.WithStore([&](Store &store) { return store.FindCastle(room_id_); });
    } catch (const StoreError &) {
        return;  // the next look may do; the room serves on
    }
    if (now.SameAs(castle_)) {
        castle_ = std::move(now);  // a renamed king still gets his new name in answers
        return;
    }
    const Castle before = std::exchange(castle_, std::move(now));
    for (auto &[id, m] : members_) SetCastleBits(m.user, m.guest);
    ToAll(Encode(CastleChanged{before.king, before.queen, castle_.king, castle_.queen, castle_.amount,
                               CastleTime(castle_)}),
          out);
    Log("castle king " + std::to_string(castle_.king) + ", queen " + std::to_string(castle_.queen));
}

std::string RoomCore::FilterText(const std::string &text) const {
    if (record_.Option(kOptChatNotFiltered)) return text;
    std::string out = text;
    for (const auto &word : options_.filtered_words) {
        if (word.empty()) continue;
        for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1))
            out.replace(at, word.size(), "*");
    }
    return out;
}

RoomCore::Member *RoomCore::ByPeer(Endpoint from) {
    auto it = by_peer_.find(from);
    if (it == by_peer_.end()) return nullptr;
    auto m = members_.find(it->second);
    return m == members_.end() ? nullptr : &m->second;
}

RoomCore::Member *RoomCore::Sender(Endpoint from, uint32_t user_id, std::optional<uint32_t> entry_id) {
    Member *m = ByPeer(from);
    if (!m || m->user.UserId != user_id || (entry_id && m->entry_id != *entry_id)) return nullptr;
    t_from_member = true;
    return m;
}

void RoomCore::ToAll(const Body &body, Out &out, uint32_t except) {
    for (const auto &[id, m] : members_)
        if (id != except) out.push_back(NoticeTo(m.peer, body));
}

void RoomCore::Remove(uint32_t user_id, uint8_t reason, Out &out) {
    auto it = members_.find(user_id);
    if (it == members_.end()) return;
    const Endpoint peer = it->second.peer;
    const bool was_public = DropMic(it->second, out, false);
    for (auto &[id, other] : members_) {
        other.mic_askers.erase(user_id);
        other.mic_viewers.erase(user_id);
    }
    by_peer_.erase(peer);
    members_.erase(it);
    core_.LeaveRoom(user_id, room_id_);
    const Body left = Encode(UserLeft{user_id, reason});
    ToAll(left, out);
    if (reason != kLeftByItself) out.push_back(NoticeTo(peer, left));
    if (was_public) MicChanged(out);
}

std::vector<Outgoing> RoomCore::Handle(uint8_t type, const uint8_t *body, size_t size, Endpoint from,
                                       uint32_t sequence) {
    const msg::MessageInfo &info = msg::Info(type);
    if (!body || !info.request || !(info.service & msg::kRoomService) || size < info.size ||
        WireReader(body, size).U32() != type)
        return {};
    Out out;
    t_from_member = false;
    t_unanswered = false;
    try {
        out = Dispatch(type, body, size, from, sequence);
    } catch (const StoreError &) {
        return {};  // the core logged the outage; unanswered, the transport asks again
    } catch (const std::exception &e) {
        Log("request " + std::to_string(type) + " failed: " + e.what());
        return {};
    }
    // a member's refused request is answered too, so its transport stops asking; strangers and forged
    // entries learn nothing
    if (t_from_member && !t_unanswered && info.reliable && info.answer != 0 &&
        std::none_of(out.begin(), out.end(), [&](const Outgoing &d) { return d.to == from && d.answer; }))
        out.insert(out.begin(), AnswerTo(from, EncodeAck(info.answer)));
    return out;
}

RoomCore::Out RoomCore::Dispatch(uint8_t type, const uint8_t *body, size_t size, Endpoint from,
                                 uint32_t sequence) {
    {
        switch (type) {
            case msg::kEnterRoom: return Enter(body, size, from, sequence);
            case msg::kLeaveRoom: return Leave(body, size, from);
            case msg::kKeepAlive: return KeepAlive(body, size, from);
            case msg::kChat: return Chat(body, size, from, sequence);
            case msg::kOnlineStatus: return OnlineStatus(body, size, from);
            case msg::kShake: return Shake(body, size, from);
            case msg::kAcclaim: return Acclaim(body, size, from);
            case msg::kMicRequest: return MicRequest(body, size, from);
            case msg::kLeaveMic: return LeaveMic(body, size, from);
            case msg::kPrivateMicAsk: return PrivateMicAsk(body, size, from);
            case msg::kPrivateMicLink: return PrivateMicLink(body, size, from);
            case msg::kPrivateMicAnswer: return PrivateMicAnswer(body, size, from);
            case msg::kPrivateMicInvite:
            case msg::kEndPrivateMic: return PrivateMicTarget(type, body, size, from);
            case msg::kMediaSwitch: return MediaSwitch(body, size, from);
            case msg::kManage: return Manage(body, size, from);
            case msg::kLockRoom: return Lock(body, size, from);
            case msg::kClearKicked:
            case msg::kClearBanned: return ClearBans(type, body, size, from);
            case msg::kViewAddress:
            case msg::kViewHardware: return LookUp(type, body, size, from);
            case msg::kViewCoins: return ViewCoins(body, size, from);
            case msg::kRoomSettings: return ChangeSettings(body, size, from);
            case msg::kSetUserFlags: return SetUserFlags(body, size, from);
            case msg::kAddToList:
            case msg::kRemoveFromList: return ChangeList(type, body, size, from);
            case msg::kListRequest: return SendList(body, size, from);
            case msg::kPopularity: return Popularity(body, size, from);
            case msg::kSetWelcomeTexts: return SetWelcome(body, size, from);
            case msg::kSendGift: return GiveGift(body, size, from, sequence);
            case msg::kGiftMessages: return GiftMessagesSwitch(body, size, from);
            case msg::kFireworks: return BuyFireworks(body, size, from, sequence);
            case msg::kMagicEmotion: return SendMagicEmotion(body, size, from, sequence);
            case msg::kPutSeal: return PutSeal(body, size, from, sequence);
            case msg::kClearSeal: return ClearSeal(body, size, from, sequence);
            case msg::kDice: return Dice(body, size, from, sequence);
            case msg::kExchangePoints: return Exchange(body, size, from, sequence);
            case msg::kGamePoints: return QueryGamePoints(body, size, from);
            case msg::kGameStart: return StartGame(body, size, from, sequence);
            case msg::kBuyGamePoints: return BuyGames(body, size, from, sequence);
            case msg::kMemberList:
            case msg::kMicOrder:
            case msg::kWelcomeTexts:
            case msg::kLevelNames:
            case msg::kCastle:
            case msg::kGiftHistory:
            case msg::kRights: return Fetch(type, body, size, from);
            default: return {};
        }
    }
}

uint8_t RoomCore::EnterResult(const EnterRequest &q, const RoomEntrant &who, bool staff, bool owner,
                              Endpoint from) {
    if (who.result == RoomEntrant::Check::WrongPassword) return kEnterWrongPassword;
    if (who.result == RoomEntrant::Check::Banned) return kEnterBannedEverywhere;
    if (who.result == RoomEntrant::Check::Busy) return kEnterServerFull;  // never a wrong password
    if (q.ClientVersion < options_.min_client_version) return kEnterVersionTooLow;
    const bool privileged = staff || owner;
    if (std::find(record_.BlackList.begin(), record_.BlackList.end(), who.user_id) !=
            record_.BlackList.end() &&
        !staff)
        return kEnterBlackListed;
    if (!staff) {
        const int64_t now = clock_.NowMs();
        const std::string id = std::to_string(who.user_id);
        const auto [kicked, banned] = core_.WithStore([&](Store &store) {
            auto on = [&](int kind, const std::string &value) {
                return !value.empty() && store.RoomBanned(room_id_, kind, value, now);
            };
            return std::pair{on(kBanKick, id) || on(kBanEntry, id),
                             on(kBanAddress, std::to_string(from.addr)) || on(kBanAdapter, q.Mac) ||
                                 on(kBanDisk, q.DiskSerial)};
        });
        if (kicked) return kEnterKicked;
        if (banned) return kEnterBlackListed;
    }
    if (record_.Option(kOptRoomLocked) && !privileged) return kEnterRoomLocked;
    if (record_.Option(kOptVipRoom) && IsBasic(who.user_type) && !privileged) return kEnterVipOnly;
    if (LevelOf(who.user_type, who.guest) < record_.MinLevel && !privileged) return kEnterLevelTooLow;
    if (!record_.Password.empty() && q.RoomPassword != record_.Password && !privileged &&
        !SkipsRoomPassword(who.user_type))
        return kEnterWrongRoomPassword;
    if (record_.MinCoins > 0 && who.gold < int64_t(record_.MinCoins) && !staff) return kEnterTooFewCoins;
    const bool present = members_.contains(who.user_id);
    if (!present && record_.MaxUsers > 0 && members_.size() >= record_.MaxUsers && !privileged)
        return kEnterRoomFull;
    if (!present && core_.RoomMembersTotal() >= options_.max_members_total) return kEnterServerFull;
    return kEntered;
}

RoomCore::Out RoomCore::Enter(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    const auto q = Decode<EnterRequest>(body, size);
    if (!q) return {};
    // a slow password check runs on a hash worker, never on the room's thread; its outcome comes back
    // there, and the entry is answered from there
    const RoomEntrant who = core_.CheckRoomEntrant(
        q->UserId, q->PasswordHash, from,
        [this, q = *q, from, sequence](const RoomEntrant &who) { Checked(q, who, from, sequence); });
    if (who.result == RoomEntrant::Check::Pending) return {};
    return Admit(*q, who, from);
}

void RoomCore::Checked(const EnterRequest &q, const RoomEntrant &who, Endpoint from, uint32_t sequence) {
    // the room may have closed meanwhile: only a registered room is reached
    core_.ForEachRoom([&](RoomCore &room) {
        if (&room != this) return;
        Out out;
        try {
            out = who.result == RoomEntrant::Check::Busy ? Out{} : Admit(q, who, from);
        } catch (const StoreError &) {
            return;  // unanswered: asked again
        } catch (const std::exception &e) {
            Log(std::string("entry failed: ") + e.what());
            return;
        }
        for (auto &d : out)
            if (d.answer) d.sequence = sequence;
        // under the room's lock, as the closing network waits for it before its sockets go
        std::lock_guard lock(mutex_);
        if (send_ && !out.empty()) send_(out);
    });
}

RoomCore::Out RoomCore::Admit(const EnterRequest &request, const RoomEntrant &who, Endpoint from) {
    const EnterRequest *q = &request;
    std::lock_guard lock(mutex_);
    const uint8_t role = RoleOf(q->UserId);
    const bool staff = IsStaff(who.user_type) && !who.guest;
    EnterReply reply;
    reply.UserId = q->UserId;
    reply.Room = record_;
    reply.Result = EnterResult(*q, who, staff, role != kRoleNone, from);
    // a gag or speaker ban outlasts the entry; read before anything changes, so a store that fails
    // here leaves the entry unanswered (asked again) and the room as it was
    bool gagged = false, speaker_banned = false;
    if (reply.Result == kEntered)
        core_.WithStore([&](Store &store) {
            const std::string id = std::to_string(who.user_id);
            const int64_t now = clock_.NowMs();
            gagged = store.RoomBanned(room_id_, kBanChat, id, now);
            speaker_banned = store.RoomBanned(room_id_, kBanSpeaker, id, now);
        });
    if (reply.Result == kEntered && !core_.JoinRoom(who.user_id, room_id_, who.max_rooms))
        reply.Result = kEnterInOtherRoom;
    if (reply.Result != kEntered) {
        Log("entry of " + std::to_string(q->UserId) + " refused (" + std::to_string(reply.Result) + ")");
        if (reply.Result == kEnterWrongPassword) reply.UserId = 0;
        return {AnswerTo(from, Encode(reply))};
    }

    Out out;
    PollCastle(out);  // so a member crowned a moment ago enters crowned
    // an entry from elsewhere ends the older one; a re-entry from the same address replaces it quietly,
    // keeping its place on the mic
    std::optional<Member> kept;
    if (auto old = members_.find(who.user_id); old != members_.end()) {
        if (old->second.peer != from) {
            Remove(who.user_id, kOtherRoom, out);
            core_.JoinRoom(who.user_id, room_id_, who.max_rooms);
        } else {
            kept = std::move(old->second);
            by_peer_.erase(kept->peer);
            members_.erase(old);
        }
    }
    if (auto other = by_peer_.find(from); other != by_peer_.end()) Remove(other->second, kLeftByItself, out);

    Member m;
    m.peer = from;
    m.guest = who.guest;
    m.entry_id = random_.NonZeroU32();
    m.ticket = random_.NonZeroU32();
    m.last_seen_ms = m.reward_from_ms = clock_.NowMs();
    m.addr = q->LocalAddr;
    m.mac = q->Mac;
    m.disk = q->DiskSerial;
    m.trial = who.trial;
    m.no_gift_messages = q->NoGiftMessages != 0;  // the member's saved setting, from the first gift on
    UserRecord &u = m.user;
    u.UserId = who.user_id;
    u.UserType = who.guest ? 0 : who.user_type;
    u.RightsKey = RightsKeyOf(u.UserType, role);
    SetCastleBits(u, who.guest);
    u.OrderKey = staff                 ? 0
                 : role == kRoleOwner  ? 1
                 : role != kRoleNone   ? 2
                 : who.guest           ? 9
                 : IsBasic(u.UserType) ? 5
                                       : 3;
    u.NickName = who.nickname;
    u.LevelIcon = uint8_t(u.UserType + 1);  // level pictures count from 1: the type's own picture
    u.State.RoomRole = role;
    // none for guests: they have no account
    u.WeekStar = who.week_star;
    u.MonthStar = who.month_star;
    u.VehicleId = who.vehicle;
    if (q->Hidden == 3 && TestRight(u.RightsKey, kRightHide)) u.State.OnlineStatus = 3;
    SetBit(u.State.Flags, kFlagNoChat, gagged);
    SetBit(u.State.Flags, kFlagNoSpeaker, speaker_banned);
    // every entry counts for the room's popularity, written with the others at the next tick
    ++entries_unbooked_;
    RestoreSeal(m);  // a seal outlasts a re-entry within its time
    if (kept) {
        m.reward_from_ms =
            kept->reward_from_ms;  // a re-entry neither restarts the hour nor the dice interval
        m.last_dice_ms = kept->last_dice_ms;
        m.threw_dice = kept->threw_dice;
        u.State.MicState = kept->user.State.MicState;
        u.State.PublishesAudio = kept->user.State.PublishesAudio;
        u.State.PublishesVideo = kept->user.State.PublishesVideo;
        m.last_mic_ask_ms = kept->last_mic_ask_ms;
        m.asked_mic = kept->asked_mic;
        m.private_index = kept->private_index;
        m.private_invited = kept->private_invited;
        m.mic_askers = std::move(kept->mic_askers);
        m.mic_viewers = std::move(kept->mic_viewers);
    }

    reply.UserId = u.UserId;
    reply.EntryId = m.entry_id;
    reply.ServerTicket = m.ticket;
    reply.Coins = who.gold;
    reply.Points = who.points;
    reply.Extra = uint32_t(std::clamp<int64_t>(options_.speaker_gold, 0, UINT32_MAX));  // the speaker's price
    reply.User = u;
    reply.Channels = Channels(m.ticket);
    if (!who.guest) {
        // the visit is written with the others at the next tick: an entry storm costs no commit each
        std::optional<RoomVisit> visit;
        if (const auto unbooked = visits_unbooked_.find(u.UserId); unbooked != visits_unbooked_.end())
            visit = unbooked->second;
        else
            visit = core_.TryStore([&](Store &store) { return store.FindRoomVisit(u.UserId); });
        if (visit && visit->at_ms) {
            reply.LastLogin = UnixMsToDateTime(visit->at_ms);
            reply.LastLoginAddr = visit->addr;
        }
        visits_unbooked_[u.UserId] = {clock_.NowMs(), from.addr};
    }
    const Body entered = Encode(UserEntered{u});
    ToAll(entered, out);
    by_peer_[from] = u.UserId;
    Member &in = members_[u.UserId] = std::move(m);
    if (kept) MicOnEntry(in, out);
    out.insert(out.begin(), AnswerTo(from, Encode(reply)));
    Log(std::string(who.guest ? "guest " : "user ") + std::to_string(u.UserId) + " entered");
    return out;
}

RoomCore::Out RoomCore::Leave(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<LeaveRequest>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Out out;
    if (Sender(from, q->UserId, q->EntryId)) {
        Remove(q->UserId, kLeftByItself, out);
        Log("user " + std::to_string(q->UserId) + " left");
    }
    // answered also when already gone, so the client's transport stops asking
    out.insert(out.begin(), AnswerTo(from, EncodeAck(msg::kLeaveAnswer)));
    return out;
}

RoomCore::Out RoomCore::KeepAlive(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::KeepAlive>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    m->last_seen_ms = clock_.NowMs();
    return {AnswerTo(from, Encode(KeepAliveReply{q->UserId}))};
}

RoomCore::Out RoomCore::Members(Member &to) {
    Out out;
    MemberBatch batch;
    size_t left = members_.size();
    for (const auto &[id, m] : members_) {
        batch.Users.push_back(m.user);
        --left;
        if (batch.Users.size() == MemberBatch::kMaxPerDatagram || left == 0) {
            batch.More = left ? 1 : 0;
            out.push_back(NoticeTo(to.peer, Encode(batch)));
            batch.Users.clear();
        }
    }
    if (out.empty()) out.push_back(NoticeTo(to.peer, Encode(MemberBatch{})));
    JoinCountUps(to, out);
    return out;
}

RoomCore::Out RoomCore::Fetch(uint8_t type, const uint8_t *body, size_t size, Endpoint from) {
    std::lock_guard lock(mutex_);
    Member *m = ByPeer(from);
    if (!m) return {};
    switch (type) {
        case msg::kMemberList: return Members(*m);
        case msg::kMicOrder: return {NoticeTo(from, MicOrderBody())};
        case msg::kWelcomeTexts: return {AnswerTo(from, Encode(WelcomeReply{welcome_}))};
        case msg::kLevelNames: {
            const auto q = Decode<LevelNamesRequest>(body, size);
            if (!q || q->UserId != m->user.UserId || q->EntryId != m->entry_id) return {};
            return {AnswerTo(from, Encode(LevelNamesReply{DefaultLevelNames()}))};
        }
        case msg::kCastle:
            return {
                AnswerTo(from, Encode(CastleReply{castle_.king, castle_.king_name, castle_.queen,
                                                  castle_.queen_name, castle_.amount, CastleTime(castle_)}))};
        case msg::kGiftHistory: return {AnswerTo(from, Encode(GiftHistoryReply{gift_events_}))};
        case msg::kRights: {
            const auto q = Decode<RightsRequest>(body, size);
            if (!q || q->UserId != m->user.UserId || q->EntryId != m->entry_id) return {};
            return {AnswerTo(from, Encode(RightsReply{RightsTableFor(rights_, m->user.UserType)}))};
        }
        default: return {};
    }
}

RoomCore::Out RoomCore::OnlineStatus(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::OnlineStatus>(body, size);
    if (!q || q->Status > 3) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId);
    if (!m) return {};
    // hiding is a right; anybody else shows as online
    const uint8_t status = q->Status == 3 && !TestRight(m->user.RightsKey, kRightHide) ? 0 : q->Status;
    m->user.State.OnlineStatus = status;
    Out out;
    ToAll(Encode(room::OnlineStatus{q->UserId, status}), out);
    return out;
}

RoomCore::Out RoomCore::Shake(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::Shake>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    if (!Sender(from, q->UserId, q->EntryId)) return {};
    auto target = members_.find(q->TargetId);
    if (target == members_.end() || q->TargetId == q->UserId) return {};
    return {NoticeTo(target->second.peer, Encode(*q))};
}

RoomCore::Out RoomCore::Acclaim(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::Acclaim>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    Out out;
    // a link report goes to everybody else as it is; it is not an acclaim
    if (q->AcclaimId == room::kLinkReport) {
        // sent without retransmissions every few seconds: nothing answers it
        t_unanswered = true;
        ToAll(Encode(room::Acclaimed{q->UserId, room::kLinkReport, q->Value, 0}), out, q->UserId);
        return out;
    }
    room::AcclaimReply reply;
    auto answer = [&](uint8_t result) -> Out {
        reply.Result = result;
        return {AnswerTo(from, Encode(reply))};
    };
    auto target = members_.find(q->Value);
    if (target == members_.end() || target->first == q->UserId || target->second.user.UserType == 0)
        return answer(kAcclaimRefused);
    if (record_.Option(kOptNoAcclaim)) return answer(kAcclaimRoomForbids);
    const int64_t now = clock_.NowMs();
    // a basic member waits two minutes; a VIP's acclaims must be more than a second apart
    const int64_t elapsed = now - m->last_acclaim_ms;
    const bool too_soon = IsBasic(m->user.UserType) ? elapsed < 120000 : elapsed <= 1000;
    if (m->acclaimed && too_soon) return answer(kAcclaimRefused);
    const uint32_t sender = q->UserId;
    HousePayment pay;
    pay.room_id = room_id_;
    pay.payer = sender;
    pay.kind = kLedgerAcclaim;
    pay.price = std::max<int64_t>(0, options_.acclaim_coins);
    pay.item_id = q->AcclaimId;
    pay.at_ms = now;
    // a charge goes through the ledger like every other; unwritten, the acclaim is refused
    const auto written = core_.TryStore([&](Store &store) {
        if (pay.price > 0) return store.PayHouse(pay);
        HouseOutcome free;
        if (const auto b = store.GetBalances(sender)) free = {PayResult::Paid, *b};
        return free;
    });
    if (!written) return answer(kAcclaimRefused);
    if (written->result != PayResult::Paid) {
        reply.Coins = written->payer.gold;
        reply.Points = written->payer.points;
        return answer(kAcclaimTooFewCoins);
    }
    const std::optional<Balances> after = written->payer;
    m->last_acclaim_ms = now;
    m->acclaimed = true;
    reply.Coins = after->gold;
    reply.Points = after->points;
    const uint32_t value = ++target->second.user.LastAcclaim;
    out.push_back(AnswerTo(from, Encode(reply)));
    ToAll(Encode(room::Acclaimed{sender, q->AcclaimId, q->Value, value}), out);
    return out;
}

// Speaker messages and system announcements reach every room of the server: a speaker is heard beyond
// the room it is bought in, and an announcement comes from the community's administrators.
RoomCore::Out RoomCore::Chat(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence) {
    auto q = Decode<ChatMessage>(body, size);
    if (!q) return {};
    std::optional<Body> wide;
    Out out = Say(&*q, from, sequence, wide);
    if (wide) TellOtherRooms(*wide);
    return out;
}

RoomCore::Out RoomCore::Say(ChatMessage *q, Endpoint from, uint32_t sequence, std::optional<Body> &wide) {
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->SenderId, q->EntryId);
    if (m && (q->ServerTicket != m->ticket || q->RoomId != room_id_)) {
        t_from_member = false;  // a stale ticket is no member's line
        return {};
    }
    if (!m) return {};
    if (q->Kind == kSpeaker) {
        Out out;
        wide = Speaker(*m, *q, from, sequence, out);
        // a room whose gifts hide speaker messages shows its buyer alone what it bought
        if (wide && HidesSpeaker(*wide))
            out.push_back(NoticeTo(from, *wide));
        else if (wide)
            ToAll(*wide, out);
        return out;
    }
    const UserRecord &u = m->user;
    const int64_t now = clock_.NowMs();
    ChatReply reply;
    reply.Kind = q->Kind;
    auto refuse = [&](uint8_t result) -> Out {
        reply.Result = result;
        return {AnswerTo(from, Encode(reply))};
    };
    const bool is_public = q->Public != 0;
    auto target = members_.end();
    if (q->TargetId != 0) {
        target = members_.find(q->TargetId);
        if (target == members_.end() && !(q->Kind == kSpeaker || q->Kind == kAnnouncement))
            return refuse(kChatRoomForbids);
    }
    if (TestBit(u.State.Flags, kFlagNoChat) && q->Kind != kAutoReply) return refuse(kChatSenderBanned);
    switch (q->Kind) {
        case kChatLine:
        case kAutoReply: {
            if (q->Kind == kAutoReply && (is_public || target == members_.end()))
                return refuse(kChatRoomForbids);
            if (!is_public && target == members_.end()) return refuse(kChatRoomForbids);
            if (q->Kind == kAutoReply || TestRight(u.RightsKey, kRightNoLimits)) break;
            const size_t bar = q->Text.find('|');
            const std::string typed = ToGbk(bar == std::string::npos ? q->Text : q->Text.substr(bar + 1));
            if (IsBasic(u.UserType) && !is_public) return refuse(kChatSenderBanned);
            if (IsBasic(u.UserType) && is_public && typed.size() > options_.guest_text_bytes)
                return refuse(kChatTooLong);
            if (is_public && record_.Option(kOptNoPublicChat)) return refuse(kChatRoomForbids);
            if (!is_public && record_.Option(kOptNoPrivateChat)) return refuse(kChatRoomForbids);
            if (m->chatted && now - m->last_chat_ms < AllowingJitter(record_.ChatIntervalMs))
                return refuse(kChatTooSoon);
            if (IsBasic(u.UserType) && is_public && m->chatted_public &&
                now - m->last_public_chat_ms < AllowingJitter(options_.guest_chat_interval_ms))
                return refuse(kChatTooSoon);
            break;
        }
        case kBulletin:
            // the client opens the bulletin editor for either right
            if (!TestRight(u.RightsKey, kRightGroup1) && !TestRight(u.RightsKey, kRightBulletin))
                return refuse(kChatSenderBanned);
            q->TargetId = 0;
            q->Public = 1;
            break;
        case kAnnouncement:
            // only system administrators see the announcement box
            if (m->guest || m->trial || (u.UserType != 1 && u.UserType != 29))
                return refuse(kChatSenderBanned);
            q->TargetId = u.UserId;
            q->Public = 1;
            break;
        default:
            // kind 2 is the server's own bulletin, never a client's
            return refuse(kChatSenderBanned);
    }
    m->last_chat_ms = now;
    m->chatted = true;
    if (is_public) {
        m->last_public_chat_ms = now;
        m->chatted_public = true;
    }
    q->UserType = u.UserType;
    if (q->Kind != kAutoReply) q->Text = FilterText(q->Text);
    // the sender's ticket and entry are its own secrets: with them a forged datagram speaks as it
    q->ServerTicket = 0;
    q->EntryId = 0;
    const Body line = Encode(*q);
    Out out{AnswerTo(from, Encode(reply))};
    if (q->Public) {
        ToAll(line, out);
    } else {
        out.push_back(NoticeTo(from, line));
        out.push_back(NoticeTo(target->second.peer, line));
    }
    if (q->Kind == kAnnouncement) wide = line;
    return out;
}

std::vector<Outgoing> RoomCore::Tick() {
    std::lock_guard lock(mutex_);
    const int64_t now = clock_.NowMs();
    const int64_t elapsed = std::max<int64_t>(0, now - last_tick_ms_);
    last_tick_ms_ = now;
    Out out;
    std::vector<uint32_t> gone;
    for (auto &[id, m] : members_)
        if (now - m.last_seen_ms > options_.keepalive_timeout_ms) gone.push_back(id);
    for (uint32_t id : gone) {
        Log("user " + std::to_string(id) + " stopped keeping alive");
        Remove(id, kHandshakeTimeout, out);
    }
    if (now - last_castle_poll_ms_ >= kCastlePollMs) PollCastle(out);
    MicTick(out);
    KeyTick(out);
    BookEntries();
    // each part keeps what it could not write for the next tick; none may end the room
    for (void (RoomCore::*part)(Out &) : {&RoomCore::SealTick, &RoomCore::GameTick}) {
        try {
            (this->*part)(out);
        } catch (const StoreError &) {
        }
    }
    PresenceTick(elapsed, out);
    return out;
}

void RoomCore::BookEntries() {
    if (entries_unbooked_ == 0 && visits_unbooked_.empty()) return;
    const std::vector<std::pair<uint32_t, RoomVisit>> visits(visits_unbooked_.begin(),
                                                             visits_unbooked_.end());
    const uint32_t entries = entries_unbooked_;
    // not written: kept for the next tick
    if (!core_.TryStore([&](Store &store) {
            store.PutRoomVisits(visits);
            if (entries) store.CountRoomEntries(room_id_, entries);
        }))
        return;
    visits_unbooked_.clear();
    entries_unbooked_ = 0;
}

// Channel keys expire: while the old ones have half their life left every member gets fresh ones
// (notice 70), every publishing member its grant again with a fresh publish key and every viewer of a
// private mic its grant with a fresh view key, so media go on however long a room stays on the mic: a
// sender or viewer that connects again uses the fresh key.
void RoomCore::KeyTick(Out &out) {
    if (!options_.relay_secret) return;
    const int64_t now_s = clock_.NowMs() / 1000;
    if (now_s - keys_sent_s_ < std::max<int64_t>(1, options_.relay_key_lifetime_s / 2)) return;
    keys_sent_s_ = now_s;
    for (const auto &[id, m] : members_) {
        out.push_back(NoticeTo(m.peer, Encode(ChannelNotice{Channels(m.ticket)})));
        GrantAgain(m, out);
        ViewAgain(m, out);
    }
}

// Presence turns into points (or costs them) by the room's rate. Presence that could not be booked
// stays with the member and is booked at a later tick, once.
void RoomCore::PresenceTick(int64_t elapsed, Out &out) {
    const int64_t per_point = record_.MsPerPoint;
    if (per_point == 0) return;
    const int64_t step = per_point < 0 ? -per_point : per_point;
    std::vector<uint32_t> broke;
    bool store_down = false;
    for (auto &[id, m] : members_) {
        if (m.guest) continue;
        m.presence_ms += elapsed;
        const int64_t points = m.presence_ms / step;
        if (points == 0 || store_down) continue;
        const int64_t delta = per_point < 0 ? -points : points;
        const uint32_t user = id;
        const auto after = core_.TryStore([&](Store &store) { return store.AddPoints(user, delta); });
        if (!after) {
            store_down = true;  // the others wait for the store as well
            continue;
        }
        m.presence_ms -= points * step;
        if (!*after) {
            if (delta < 0) broke.push_back(id);
            continue;
        }
        out.push_back(NoticeTo(m.peer, Encode(BalanceNotice{id, (*after)->gold, (*after)->points})));
    }
    for (uint32_t id : broke) Remove(id, kTooFewCoinsLeft, out);
}

}  // namespace zv::server
