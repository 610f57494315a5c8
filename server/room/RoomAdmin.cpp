// Room staff: removals and bans, temporary managers, gags and speaker bans, the lock, look-ups, the
// room's settings, the staff lists, popularity and welcome texts. The client's menus decide nothing
// here: each command needs the actor's own rights-key bit and the room's rights table again.
// Addresses and hardware identifiers are personal data: they go to the staff who may see them and
// never into the log.
#include <arpa/inet.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/Gbk.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomMembers.h"
#include "server/room/RoomCore.h"
#include "server/room/RoomReplies.h"
#include "server/room/RoomSettings.h"

namespace zv::server {
namespace {

using namespace roomparts;

using namespace zv::room;

// Rights-table actions.
constexpr unsigned kActKick = 1, kActBanAddress = 2, kActViewAddress = 3, kActForbidEntry = 4, kActGag = 5,
                   kActTempManager = 9, kActViewCoins = 11, kActHardware = 12, kActSpeakerBan = 13;
constexpr unsigned kRightUnremovable = 15;
// Management notice actions of the gag.
constexpr uint8_t kManagedGagged = 10, kManagedUngagged = 11;
constexpr size_t kMaxManagers = 30, kMaxDeputies = 10;
constexpr uint32_t kMaxIntervalMs = 24u * 3600 * 1000;
constexpr size_t kMaxWelcomeParts = 4;

// Removal kinds (the request's value) in order: what each bans, the key bit and the table action.
struct Removal {
    int ban;
    unsigned key_bit, action;
};
constexpr Removal kRemovals[] = {{kBanKick, kRightKick, kActKick},
                                 {kBanEntry, kRightKick, kActForbidEntry},
                                 {kBanAddress, kRightBanAddress, kActBanAddress},
                                 {kBanAdapter, kRightBanHardware, kActHardware},
                                 {kBanDisk, kRightBanHardware, kActHardware}};

std::string LocationOf(uint32_t addr) {
    const uint32_t a = ntohl(addr);
    if (a >> 24 == 127) return "本机";
    if (a >> 24 == 10 || a >> 20 == 0xAC1 || a >> 16 == 0xC0A8) return "局域网";
    return "";
}

// The length limit counts bytes after GBK conversion, while the character test runs on the
// original bytes. Bytes of 0x80 and above pass the character test because of the unsigned cast, so
// only control bytes below 0x20 and the listed characters are refused.
bool CleanText(const std::string &text, size_t max_gbk_bytes, std::string_view forbidden) {
    if (ToGbk(text).size() > max_gbk_bytes) return false;
    return std::none_of(text.begin(), text.end(), [&](char c) {
        return static_cast<unsigned char>(c) < 0x20 || forbidden.find(c) != std::string_view::npos;
    });
}

// What the settings dialog may write; the rest of a record is the server's.
constexpr unsigned kBasicOptions[] = {kOptNoPublicChat,   kOptNoPrivateChat,   kOptNoAcclaim,
                                      kOptManualMicOrder, kOptRoomLocked,      kOptNoSpeaker,
                                      kOptNoDice,         kOptChatNotFiltered, kOptGiftsHideSpeaker};

// The record a request proposes, on top of the stored one. Without the advanced right the advanced and
// the audio-video pages (which the dialog shows only with it) keep their stored values unasked, as the
// dialog cannot have meant to change them.
RoomRecord Proposed(const RoomRecord &stored, const RoomRecord &asked, bool advanced) {
    // Starts from the request and puts back the fields the dialog may not write: the id, the
    // reserved fields and both exchange rates.
    RoomRecord r = asked;
    r.RoomId = stored.RoomId;
    r.Reserved8 = stored.Reserved8;
    r.Reserved20 = stored.Reserved20;
    r.Reserved31 = stored.Reserved31;
    r.PointsExchange = stored.PointsExchange;
    r.GamePointsExchange = stored.GamePointsExchange;
    // Options start from the stored value, so only the bits in kBasicOptions can change from a
    // basic request.
    r.Options = stored.Options;
    for (unsigned bit : kBasicOptions) SetBit(r.Options, bit, asked.Option(bit));
    if (advanced) {
        // The VIP bit is the one option that needs the advanced right; with that right, every
        // other field comes from the request.
        SetBit(r.Options, kOptVipRoom, asked.Option(kOptVipRoom));
        return r;
    }
    // Without the advanced right, the video, capacity, points, share, owner and entry-limit fields
    // stay as stored.
    r.VideoChannels = stored.VideoChannels;
    r.MaxUsers = stored.MaxUsers;
    r.MsPerPoint = stored.MsPerPoint;
    r.OwnerShare = stored.OwnerShare;
    r.OwnerId = stored.OwnerId;
    r.MinLevel = stored.MinLevel;
    r.MinCoins = stored.MinCoins;
    r.VideoBufferDelay = stored.VideoBufferDelay;
    r.VideoBitRate = stored.VideoBitRate;
    r.VideoSize = stored.VideoSize;
    r.VideoFrameRate = stored.VideoFrameRate;
    return r;
}

// The name must be non-empty, at most 30 GBK bytes, with no '|', quote or angle brackets. The
// description allows '|' and up to 100 bytes. The password refuses only control bytes and allows
// up to 32 bytes.
bool Valid(const RoomRecord &r) {
    if (r.Name.empty() || !CleanText(r.Name, 30, "|'<>") || !CleanText(r.Description, 100, "'<>") ||
        !CleanText(r.Password, 32, ""))
        return false;
    // The ranges a record must keep: size and bit rate 0–4, frame rate 1–15, channels 1–3, owner
    // share 0–100.
    if (r.VideoSize > 4 || r.VideoBitRate > 4 || r.VideoFrameRate < 1 || r.VideoFrameRate > 15 ||
        r.VideoChannels < 1 || r.VideoChannels > 3 || r.OwnerShare > 100)
        return false;
    // Each timing field must be at most kMaxIntervalMs, which is 86,400,000 ms (24 hours).
    for (uint32_t ms : {r.KickMs, r.MicGrabIntervalMs, r.GiftIntervalMs, r.MicTimeMs, r.ChatIntervalMs})
        if (ms > kMaxIntervalMs) return false;
    return true;
}

}  // namespace

// Returns the target only when every check passes, and null otherwise. A trial actor is refused.
// An absent target is refused. The actor's key must hold key_bit, unless key_bit is 0.
// Self-targeting needs guard.self. The castle guard shields castle king and queen keys from
// non-staff. The removal guard shields kRightUnremovable holders from all but user type 1. Last
// comes the room's rights table through MayDo.
RoomCore::Member *RoomCore::TargetFor(const Member &actor, uint32_t target_id, unsigned key_bit,
                                      unsigned action, Guard guard) {
    auto it = members_.find(target_id);
    // a trial account is kept out of the administration whatever its rights
    if (actor.trial) return nullptr;
    // bit 0 is no right of the key: 0 asks for none
    if (it == members_.end() || (key_bit && !TestRight(actor.user.RightsKey, key_bit))) return nullptr;
    Member &target = it->second;
    const uint8_t type = actor.user.UserType;
    // Acting on oneself skips both the castle and removal guards and depends only on guard.self
    // and the table.
    if (&target == &actor) {
        if (!guard.self) return nullptr;
    } else {
        const uint32_t key = target.user.RightsKey;
        if (guard.castle && !IsStaff(type) &&
            (TestRight(key, kRightCastleKing) || TestRight(key, kRightCastleQueen)))
            return nullptr;
        if (guard.removal && type != 1 && TestRight(key, kRightUnremovable)) return nullptr;
    }
    return MayDo(actor, target, action) ? &target : nullptr;
}

// The key is always rebuilt from user type and role, then castle bits, so a role change can also
// take rights away. The broadcast copy carries the new key and the replace marker; the stored
// State does not.
void RoomCore::SetRole(Member &m, uint8_t role, Out &out) {
    UserRecord &u = m.user;
    u.State.RoomRole = role;
    u.RightsKey = RightsKeyOf(u.UserType, role);
    SetCastleBits(u, m.guest);
    // the marker goes with this notice only: a later state notice must not bring back an older key
    StateBlock s = u.State;
    s.NewRightsKey = u.RightsKey;
    s.Marker = kReplaceRightsMarker;
    ToAll(Encode(UserState{u.UserId, s}), out);
}

// Brings every member's role in line with RoleOf, which gives the role from the stored lists and
// owner. A temporary manager has no stored role, so it keeps that role while RoleOf gives none.
// Only members whose role changes get a notice.
void RoomCore::FollowRoles(Out &out) {
    for (auto &[id, m] : members_) {
        uint8_t role = RoleOf(id);
        if (role == kRoleNone && m.user.State.RoomRole == kRoleTempManager) role = kRoleTempManager;
        if (role != m.user.State.RoomRole) SetRole(m, role, out);
    }
}

void RoomCore::ApplyRecord(const RoomRecord &r, Out &out) {
    // Compared before record_ is overwritten, since afterwards both owners would match.
    const bool new_owner = r.OwnerId != record_.OwnerId;
    record_ = r;
    // Seats follow the channel count, capped at 3. When shrinking from 3 to 1, the members on
    // seats 1 and 2 are taken off the mic before the resize drops those seats. Growing adds empty
    // seats.
    const size_t slots = std::min<size_t>(r.VideoChannels, 3);
    if (slots != seats_.size()) {
        for (size_t i = slots; i < seats_.size(); ++i)
            if (seats_[i].user) DropMic(members_.at(seats_[i].user), out);
        seats_.resize(slots);
        MicChanged(out);
    }
    // A new owner changes RoleOf results, so roles are followed only after record_ holds the new
    // owner.
    if (new_owner) FollowRoles(out);
}

RoomCore::Out RoomCore::ManageMember(const room::Manage &q, Endpoint from) {
    std::lock_guard lock(mutex_);
    // Sender ties the request to the endpoint and entry; an unmatched sender gets no reply at all.
    Member *actor = Sender(from, q.UserId, q.EntryId);
    if (!actor) return {};
    Out out;
    const std::string target_id = std::to_string(q.TargetId);
    switch (q.Action) {
        case kRemoveFromRoom: {
            // q.Value indexes kRemovals, so anything from 5 up is refused before the table is
            // read.
            if (q.Value >= std::size(kRemovals)) return {};
            const Removal &how = kRemovals[q.Value];
            Member *target =
                TargetFor(*actor, q.TargetId, how.key_bit, how.action, {.castle = true, .removal = true});
            if (!target) return {};
            std::string value = target_id;
            int64_t until = kUntilCleared;
            // Only a kick expires, at now plus KickMs. Every other kind lasts until cleared.
            if (how.ban == kBanKick) until = clock_.NowMs() + int64_t{record_.KickMs};
            // The address ban stores the network-order value as a decimal string; adapter and disk
            // bans store the texts the member reported.
            if (how.ban == kBanAddress) value = std::to_string(target->peer.addr);
            if (how.ban == kBanAdapter) value = target->mac;
            if (how.ban == kBanDisk) value = target->disk;
            // an adapter or disk the member never told cannot be banned; better a kick than banning ""
            if (value.empty()) return {};
            // With KickMs at 0, a kick stores no ban and only removes the member, who may come
            // straight back.
            if (how.ban != kBanKick || record_.KickMs > 0)
                core_.WithStore([&](Store &store) { store.SetRoomBan(room_id_, how.ban, value, until); });
            // Sent before Remove, so the target is still a member and receives it.
            ToAll(Encode(Managed{kRemoveFromRoom, q.UserId, q.TargetId, 0}), out);
            // the notice above is the removed member's close text
            Remove(q.TargetId, kLeftByItself, out);
            // Only ids and the kind number go to the log, never the address or hardware values.
            Log("user " + target_id + " removed by " + std::to_string(q.UserId) + " (kind " +
                std::to_string(q.Value) + ")");
            return out;
        }
        case kMakeTempManager:
        case kEndTempManager: {
            // Temporary manager changes need the Group2 bit and the table's action 9. They use no
            // guards, so acting on oneself is refused.
            Member *target = TargetFor(*actor, q.TargetId, kRightGroup2, kActTempManager, {});
            const bool make = q.Action == kMakeTempManager;
            // Making needs a member with no role, and ending needs a current temporary manager, so
            // owners and listed managers are never touched here.
            if (!target || target->user.State.RoomRole != (make ? kRoleNone : kRoleTempManager)) return {};
            SetRole(*target, make ? kRoleTempManager : kRoleNone, out);
            break;
        }
        case kForbidSpeaker:
        case kAllowSpeaker: {
            Member *target = TargetFor(*actor, q.TargetId, kRightSpeakerBan, kActSpeakerBan, {});
            const bool forbid = q.Action == kForbidSpeaker;
            // A request that asks for the state the member already has is dropped with no notice.
            if (!target || TestBit(target->user.State.Flags, kFlagNoSpeaker) == forbid) return {};
            // The ban is written to the store first, then the in-memory flag is set, then the
            // state is broadcast.
            core_.WithStore([&](Store &store) {
                if (forbid)
                    store.SetRoomBan(room_id_, kBanSpeaker, target_id, kUntilCleared);
                else
                    store.DropRoomBan(room_id_, kBanSpeaker, target_id);
            });
            SetBit(target->user.State.Flags, kFlagNoSpeaker, forbid);
            ToAll(Encode(UserState{q.TargetId, target->user.State}), out);
            break;
        }
        default: return {};
    }
    // The temporary-manager and speaker cases share this closing notice, sent after their state
    // notices.
    ToAll(Encode(Managed{q.Action, q.UserId, q.TargetId, 0}), out);
    return out;
}

RoomCore::Out RoomCore::SetUserFlags(const uint8_t *body, size_t size, Endpoint from) {
    // Decoded before the lock, so malformed bodies never wait on the room.
    const auto q = Decode<room::SetUserFlags>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *actor = Sender(from, q->UserId, q->EntryId);
    // nobody lifts its own gag, and gagging oneself is no command
    Member *target =
        actor ? TargetFor(*actor, q->TargetId, kRightGroup2, kActGag, {.castle = true}) : nullptr;
    // of the flags only the gag is the client's to ask for
    const bool gag = TestBit(q->Flags, kFlagNoChat);
    // Any other bits in q->Flags are ignored, and an unchanged gag state sends nothing.
    if (!target || TestBit(target->user.State.Flags, kFlagNoChat) == gag) return {};
    const std::string id = std::to_string(q->TargetId);
    core_.WithStore([&](Store &store) {
        if (gag)
            store.SetRoomBan(room_id_, kBanChat, id, kUntilCleared);
        else
            store.DropRoomBan(room_id_, kBanChat, id);
    });
    SetBit(target->user.State.Flags, kFlagNoChat, gag);
    Out out;
    ToAll(Encode(UserState{q->TargetId, target->user.State}), out);
    // The state notice goes first, then the management notice using the gag's own action numbers
    // 10 and 11.
    ToAll(Encode(Managed{gag ? kManagedGagged : kManagedUngagged, q->UserId, q->TargetId, 0}), out);
    return out;
}

RoomCore::Out RoomCore::Lock(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<LockRoom>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    // Locking needs only the Group2 key bit and no rights-table action.
    if (!m || !TestRight(m->user.RightsKey, kRightGroup2)) return {};
    const bool locked = q->Lock != 0;
    // The sender is always answered with the state asked for, even when nothing changes.
    Out out{AnswerTo(from, Encode(LockReply{q->UserId, uint8_t(locked ? 1 : 0)}))};
    if (record_.Option(kOptRoomLocked) == locked) return out;
    RoomRecord r = record_;
    SetBit(r.Options, kOptRoomLocked, locked);
    // The copy is saved with the current welcome texts and rights; record_ takes it only after the
    // store call returns.
    core_.WithStore([&](Store &store) { SaveRoomSettings(store, room_id_, {r, welcome_, rights_}); });
    record_ = r;
    ToAll(Encode(RoomChanged{q->UserId, record_}), out);
    Log(std::string(locked ? "locked" : "unlocked") + " by " + std::to_string(q->UserId));
    return out;
}

RoomCore::Out RoomCore::ClearBans(uint8_t type, const uint8_t *body, size_t size, Endpoint from) {
    const auto q = wire::Decode<ClearList>(body, size, msg::Info(type).min_size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    // Clearing kicks needs kRightClearLists plus Group2. Clearing bans needs kRightClearLists plus
    // Group3. Trial accounts are refused either way.
    const bool kicks = type == msg::kClearKicked;
    if (!m || m->trial || !TestRight(m->user.RightsKey, kRightClearLists) ||
        !TestRight(m->user.RightsKey, kicks ? kRightGroup2 : kRightGroup3))
        return {};
    core_.WithStore([&](Store &store) {
        if (kicks)
            store.ClearRoomBans(room_id_, kBanKick, kBanEntry);
        else
            store.ClearRoomBans(room_id_, kBanAddress, kBanDisk);
    });
    Log(std::string(kicks ? "kicks" : "bans") + " cleared by " + std::to_string(q->UserId));
    // Success sends nothing back; the result shows only in the store and the log.
    return {};
}

RoomCore::Out RoomCore::LookUp(uint8_t type, const uint8_t *body, size_t size, Endpoint from) {
    const auto q = wire::Decode<room::LookUp>(body, size, msg::Info(type).min_size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *actor = Sender(from, q->UserId, q->EntryId);
    if (!actor) return {};
    const uint8_t actor_type = actor->user.UserType;
    if (type == msg::kViewHardware) {
        // Hardware look-ups are limited to user types 1 and 29 and the room owner. Key bit 0 then
        // leaves the decision to the rights table.
        if (actor_type != 1 && actor_type != 29 && actor->user.State.RoomRole != kRoleOwner) return {};
        const Member *t = TargetFor(*actor, q->TargetId, 0, kActHardware, {.self = true});
        if (!t) return {};
        return {AnswerTo(from, Encode(HardwareReply{q->TargetId, t->mac, t->disk}))};
    }
    const Member *t = TargetFor(*actor, q->TargetId, kRightViewAddress, kActViewAddress, {.self = true});
    if (!t) return {};
    uint32_t addr = t->peer.addr;
    // the full address is for the community's administrators only
    if (actor_type != 1 && actor_type != 2) addr = htonl(ntohl(addr) & 0xFFFFFF00u);
    return {AnswerTo(from, Encode(AddressReply{q->TargetId, addr, LocationOf(t->peer.addr)}))};
}

RoomCore::Out RoomCore::ViewCoins(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::ViewCoins>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *actor = Sender(from, q->UserId, q->EntryId);
    // Self look-ups are allowed, so a member can see its own balances with the right.
    if (!actor || !TargetFor(*actor, q->TargetId, kRightViewCoins, kActViewCoins, {.self = true})) return {};
    const uint32_t id = q->TargetId;
    const auto b = core_.WithStore([&](Store &store) { return store.GetBalances(id); });
    // A guest has no account, so nothing is sent back.
    if (!b) return {};  // a guest has no account
    return {AnswerTo(from, Encode(CoinsReply{id, b->gold, b->points}))};
}

RoomCore::Out RoomCore::ChangeSettings(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::RoomSettings>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *actor = Sender(from, q->UserId, q->EntryId);
    if (!actor || actor->trial) return {};
    // Either Group3 or Group4 lets the actor change settings; Group4 alone also unlocks the
    // advanced pages through Proposed.
    const bool basic = TestRight(actor->user.RightsKey, kRightGroup3);
    const bool advanced = TestRight(actor->user.RightsKey, kRightGroup4);
    if (!basic && !advanced) return {};
    const RoomRecord r = Proposed(record_, q->Room, advanced);
    // Valid runs first and short-circuits, so an invalid record never reaches the store.
    const bool ok = Valid(r) && core_.WithStore([&](Store &store) {
        // An OwnerId of 0 means no owner. Any other value must be a stored account below
        // kGuestIdBase.
        if (r.OwnerId != 0 && (r.OwnerId >= kGuestIdBase || !store.FindAccount(r.OwnerId))) return false;
        // the rooms table's name and password win when the settings are read
        if (store.FindRoom(room_id_)) {
            RoomFields names;
            names.name = r.Name;
            names.password = r.Password;
            store.UpdateRoom(room_id_, names);
        }
        SaveRoomSettings(store, room_id_, {r, welcome_, rights_});
        return true;
    });
    // a refused change puts the sender's window back to the room as it is
    if (!ok) return {NoticeTo(from, Encode(RoomChanged{0, record_}))};
    Out out;
    // The room notice is queued before ApplyRecord, so mic and role notices from the change follow
    // it.
    ToAll(Encode(RoomChanged{q->UserId, r}), out);
    ApplyRecord(r, out);
    Log("settings changed by " + std::to_string(q->UserId));
    return out;
}

RoomCore::Out RoomCore::ChangeList(uint8_t type, const uint8_t *body, size_t size, Endpoint from) {
    const auto q = wire::Decode<ListChange>(body, size, msg::Info(type).min_size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *actor = Sender(from, q->UserId, q->EntryId);
    if (!actor || actor->trial || !TestRight(actor->user.RightsKey, kRightGroup3)) return {};
    const bool managers = q->List == room::kManagerList;
    // The manager list needs Group3; the deputy list also needs the room owner or staff.
    if (!managers && actor->user.State.RoomRole != kRoleOwner && !IsStaff(actor->user.UserType)) return {};
    std::vector<uint32_t> &list = managers ? managers_ : deputies_;
    const int stored = managers ? server::kManagerList : kOwnerList;
    const uint32_t id = q->TargetId;
    const bool listed = std::find(list.begin(), list.end(), id) != list.end();
    const bool add = type == msg::kAddToList;
    if (add) {
        // An add is refused for id 0, for the actor itself, for an id already listed, or when the
        // list already has 30 managers or 10 deputies.
        if (id == 0 || id == q->UserId || listed || list.size() >= (managers ? kMaxManagers : kMaxDeputies))
            return {};
        const bool known = core_.WithStore([&](Store &store) {
            // Guest ids and unknown accounts cannot be listed; the store row is written before the
            // id joins the list in memory.
            if (id >= kGuestIdBase || !store.FindAccount(id)) return false;
            store.SetRoomStaff(room_id_, id, stored, true);
            return true;
        });
        if (!known) return {};
        list.push_back(id);
    } else {
        // Removing id 0 clears the whole list; a non-zero id must be listed.
        if (id != 0 && !listed) return {};
        // Copied before erase_if empties the list, so the store learns every id that was removed.
        const std::vector<uint32_t> gone = id ? std::vector<uint32_t>{id} : list;
        core_.WithStore([&](Store &store) {
            for (uint32_t g : gone) store.SetRoomStaff(room_id_, g, stored, false);
        });
        std::erase_if(list, [&](uint32_t x) { return id == 0 || x == id; });
    }
    ListChanged changed;
    // The reply uses room::kManagerList for managers and 2 for deputies.
    changed.List = managers ? room::kManagerList : 2;
    changed.UserId = id;
    Out out;
    if (add)
        out.push_back(AnswerTo(from, Encode(ListAdded{changed})));
    else
        out.push_back(AnswerTo(from, Encode(ListRemoved{changed})));
    // List changes move RoleOf results, so members' roles and keys are refreshed at once.
    FollowRoles(out);
    Log(std::string(managers ? "manager" : "deputy") + " list changed by " + std::to_string(q->UserId));
    return out;
}

RoomCore::Out RoomCore::SendList(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<ListRequest>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *actor = Sender(from, q->UserId, q->EntryId);
    if (!actor || !TestRight(actor->user.RightsKey, kRightGroup3)) return {};
    const bool managers = q->List == room::kManagerList;
    ListReply reply;
    reply.List = managers ? room::kManagerList : 2;
    core_.WithStore([&](Store &store) {
        for (uint32_t id : managers ? managers_ : deputies_) {
            // Replies stop at ListReply::kMaxEntries; a missing account leaves an empty nickname.
            if (reply.Entries.size() == ListReply::kMaxEntries) break;
            ListEntry e;
            e.UserId = id;
            if (const auto a = store.FindAccount(id)) e.NickName = a->nickname;
            reply.Entries.push_back(std::move(e));
        }
    });
    return {AnswerTo(from, Encode(reply))};
}

RoomCore::Out RoomCore::Popularity(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<PopularityRequest>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m || m->trial || !TestRight(m->user.RightsKey, kRightGroup3)) return {};
    const uint32_t entries =
        core_.WithStore([&](Store &store) { return store.RoomEntries(room_id_); }) + entries_unbooked_;
    return {AnswerTo(from, Encode(PopularityReply{entries}))};
}

RoomCore::Out RoomCore::SetWelcome(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<SetWelcomeTexts>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    // Parts are separated by '+', so at most three '+' (four parts) pass. The GBK size must leave
    // 16 bytes of room under kMaxBody.
    const bool ok = !m->trial && TestRight(m->user.RightsKey, kRightGroup3) &&
                    size_t(std::count(q->Text.begin(), q->Text.end(), '+')) < kMaxWelcomeParts &&
                    ToGbk(q->Text).size() <= kMaxBody - 16;
    if (ok) {
        core_.WithStore([&](Store &store) {
            SaveRoomSettings(store, room_id_, {record_, q->Text, rights_});
        });
        welcome_ = q->Text;
        Log("welcome texts changed by " + std::to_string(q->UserId));
    }
    // The sender always gets the outcome flag, 1 for saved and 0 for refused.
    return {AnswerTo(from, Encode(WelcomeSetReply{uint8_t(ok ? 1 : 0)}))};
}

}  // namespace zv::server
