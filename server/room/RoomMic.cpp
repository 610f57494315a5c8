// The room's mics: the public mic order and its slots, the live broadcast and private mics. A member's
// mic state (its state block's first byte) says which mic it is on; state 1 covers waiting in the
// order as well as sitting on a slot.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "server/room/RoomCore.h"
#include "server/room/RoomReplies.h"

#include "protocol/room/RoomRights.h"

namespace zv::server {
namespace {

using namespace roomparts;

using namespace zv::room;

// Public seats publish on channel room_id_ * 4 + seat and the live broadcast on room_id_ * 4 + 3,
// so room 10's live channel is 43. Grants also carry 3 as the live mic's slot.
constexpr uint32_t kLiveSlot = 3;
// Slot value sent in private grants, which have no seat.
constexpr uint8_t kNoSlot = 255;
// The grant carries 16 bits of channel: the public and live channels below 0x8000, the private ones
// above, 64 per room.
constexpr uint32_t kPrivateBase = 0x8000;
// A room's private mics are indexed 0..63. MicRequest refuses a private mic once other members
// hold all 64 indexes.
constexpr int kPrivatePerRoom = 64;
// Cap on one mic-time addition in Manage, in milliseconds. For example, asking for 500000 adds
// 180000.
constexpr uint32_t kMaxAddedMicMs = 180000;

// Rights-table actions.
constexpr unsigned kActMicOrder = 6, kActWatchVipMic = 7, kActPrivateMic = 10;
// Management notice actions of the mic.
constexpr uint8_t kManageOffOrder = 3, kManageOntoOrder = 4, kManageMicTime = 5, kManagedPrivateInvite = 8,
                  kManagedPrivateEnd = 9;

// What the live broadcast needs: the owner's and deputies' unlimited right, or being staff.
bool MayBroadcast(const UserRecord &u) {
    return TestRight(u.RightsKey, kRightNoLimits) || IsStaff(u.UserType);
}

// A publishing window starts with its picture on and its sound off; viewers follow these flags until the
// publisher switches either.
void PublishingStarts(UserRecord &u) {
    u.State.PublishesVideo = 1;
    u.State.PublishesAudio = 0;
}

}  // namespace

// Returns 0 when no relay secret is configured. Otherwise it passes the role, the channel, the
// current time in whole seconds and the configured lifetime to IssueRelayKey.
uint32_t RoomCore::RelayKey(RelayRole role, uint32_t channel) const {
    if (!options_.relay_secret) return 0;
    return IssueRelayKey(*options_.relay_secret, role, channel, clock_.NowMs() / 1000,
                         options_.relay_key_lifetime_s);
}

// Each room owns a block of 64 channels above 0x8000, and the index picks one channel in it.
// Example: room 700 gives 700 % 512 = 188, so the block starts at 0x8000 | 188 * 64 = 0xAF00, and
// index 5 gives 0xAF05. An index of 64 or more would reach the next room's block.
uint32_t RoomCore::PrivateChannel(int index) const {
    return kPrivateBase | ((room_id_ % (0x8000 / kPrivatePerRoom)) * kPrivatePerRoom) | uint32_t(index);
}

// Scans the seats in order. -1 means the user holds no seat, whether it is waiting in the order or
// is not on the public mic at all.
int RoomCore::SeatOf(uint32_t user_id) const {
    for (size_t i = 0; i < seats_.size(); ++i)
        if (seats_[i].user == user_id) return int(i);
    return -1;
}

bool RoomCore::InMicOrder(uint32_t user_id) const {
    return std::find(mic_order_.begin(), mic_order_.end(), user_id) != mic_order_.end();
}

// Lists the order from front to back with each entry's seat, which is -1 while waiting. It stops
// at kMaxEntries, so later waiters are left out of the notice but keep their place.
Body RoomCore::MicOrderBody() const {
    MicOrderNotice n;
    for (uint32_t id : mic_order_) {
        if (n.Entries.size() == MicOrderNotice::kMaxEntries) break;
        n.Entries.push_back({id, SeatOf(id)});
    }
    return Encode(n);
}

bool RoomCore::MayDo(const Member &actor, const Member &target, unsigned action) const {
    return MayAct(rights_, actor.user, target.user, action);
}

// Sets the mic state and broadcasts it. Leaving every mic also clears both publish flags, while
// the public state leaves the flags as they are until MicChanged seats the member.
void RoomCore::SetMicState(Member &m, uint8_t state, Out &out) {
    m.user.State.MicState = state;
    if (state == kMicNone) m.user.State.PublishesAudio = m.user.State.PublishesVideo = 0;
    // a public mic waits for its seat; the others publish at once
    if (state == kMicLive || state == kMicPrivateVip || state == kMicPrivateAccepted)
        PublishingStarts(m.user);
    ToAll(Encode(UserState{m.user.UserId, m.user.State}), out);
}

// With kMicNone only the user id and the state are filled in, which withdraws the earlier grant.
// Otherwise the relay address goes out twice and the publish key is masked with the member's
// ticket.
void RoomCore::Grant(const Member &m, uint8_t state, uint32_t channel, uint8_t slot, Out &out) {
    PublishGrant g;
    g.Kept = m.user.UserId;
    g.Granted = state;
    if (state != kMicNone) {
        g.Addr1 = g.Addr2 = options_.relay.addr;
        g.Port1 = g.Port2 = options_.relay.port;
        // The channel is cut to 16 bits. The room-id checks in MicRequest and Manage keep public
        // and live channels below 0x8000.
        g.Channel = uint16_t(channel);
        g.Key = Masked(RelayKey(RelayRole::kPublish, channel), m.ticket);
        g.Slot = slot;
    }
    out.push_back(NoticeTo(m.peer, Encode(g)));
}

// Takes the member off every mic and clears what belongs to it: its place in the order, banked
// extra time, seat, live broadcast, private index, askers and viewers. The result says whether it
// was in the public order. The caller must then run MicChanged, because this method does not.
bool RoomCore::DropMic(Member &m, Out &out, bool tell_member) {
    const uint32_t id = m.user.UserId;
    const uint8_t was = m.user.State.MicState;
    const auto in_order = std::find(mic_order_.begin(), mic_order_.end(), id);
    const bool was_public = in_order != mic_order_.end();
    if (was_public) mic_order_.erase(in_order);
    extra_mic_ms_.erase(id);
    const int seat = SeatOf(id);
    if (seat >= 0) seats_[size_t(seat)] = {};
    // Only a member who held a channel (a seat, live or private) gets the revoking grant. One
    // merely waiting in the order was never granted, so it only sees the state change.
    const bool granted = seat >= 0 || live_ == id || m.private_index >= 0;
    if (live_ == id) live_ = 0;
    m.private_index = -1;
    m.mic_askers.clear();
    m.mic_viewers.clear();
    // The state notice goes out only if the member was on some mic, so dropping an idle member
    // broadcasts nothing.
    if (was != kMicNone) {
        m.user.State.MicState = kMicNone;
        m.user.State.PublishesAudio = m.user.State.PublishesVideo = 0;
        ToAll(Encode(UserState{id, m.user.State}), out, tell_member ? 0 : id);
    }
    if (tell_member && granted) Grant(m, kMicNone, 0, 0, out);
    return was_public;
}

// Fills each empty seat with the first waiter in the order that has no seat yet, then broadcasts
// the order. A seat ends at now + MicTimeMs + any banked extra. It is 0, meaning no limit, when
// the room sets no mic time or the member has the unlimited right. Example: 300000 ms with 60000
// banked ends the seat 360000 ms from now.
void RoomCore::MicChanged(Out &out) {
    const int64_t now = clock_.NowMs();
    for (size_t slot = 0; slot < seats_.size(); ++slot) {
        if (seats_[slot].user) continue;
        for (uint32_t id : mic_order_) {
            if (SeatOf(id) >= 0) continue;
            // at() throws if an id in the order has no member. A member must therefore be dropped
            // from the order before it leaves members_.
            Member &m = members_.at(id);
            int64_t until = 0;
            if (record_.MicTimeMs > 0 && !TestRight(m.user.RightsKey, kRightNoLimits)) {
                until = now + record_.MicTimeMs;
                if (auto extra = extra_mic_ms_.find(id); extra != extra_mic_ms_.end()) until += extra->second;
            }
            // Being seated uses up the banked time, even on an unlimited seat where the bank was
            // never added.
            extra_mic_ms_.erase(id);
            seats_[slot] = {id, until};
            Grant(m, kMicPublic, room_id_ * 4 + uint32_t(slot), uint8_t(slot), out);
            // The publishing flags are switched on only here, when the seat is taken, and not when
            // the member joined the order.
            PublishingStarts(m.user);
            ToAll(Encode(UserState{id, m.user.State}), out);
            break;
        }
    }
    ToAll(MicOrderBody(), out);
}

// Drops every seat whose limit has passed; an until_ms of 0 means unlimited. It refills the seats
// once at the end, so several expiries in one tick produce a single order notice.
void RoomCore::MicTick(Out &out) {
    const int64_t now = clock_.NowMs();
    bool changed = false;
    for (auto &seat : seats_) {
        if (!seat.user || !seat.until_ms || now < seat.until_ms) continue;
        DropMic(members_.at(seat.user), out);
        changed = true;
    }
    if (changed) MicChanged(out);
}

// A member entering the room gets the current order and, if it still holds a seat, the live
// channel or a private channel, that grant again.
void RoomCore::MicOnEntry(const Member &m, Out &out) {
    out.push_back(NoticeTo(m.peer, MicOrderBody()));
    GrantAgain(m, out);
}

// Sends each current viewer of the member's private mic its view grant again, with the key masked
// by that viewer's own ticket. Viewers who have left the room are skipped but stay in mic_viewers.
void RoomCore::ViewAgain(const Member &m, Out &out) {
    if (m.private_index < 0) return;
    const uint32_t channel = PrivateChannel(m.private_index);
    for (uint32_t id : m.mic_viewers) {
        const auto viewer = members_.find(id);
        if (viewer == members_.end()) continue;
        const PrivateMicGrant g{m.user.UserId,
                                1,
                                options_.relay.addr,
                                options_.relay.port,
                                options_.relay.addr,
                                options_.relay.port,
                                channel,
                                Masked(RelayKey(RelayRole::kView, channel), viewer->second.ticket)};
        out.push_back(NoticeTo(viewer->second.peer, Encode(g)));
    }
}

// The else-if order makes a seat win over live and live over private. A member holding none of
// these gets no grant.
void RoomCore::GrantAgain(const Member &m, Out &out) {
    const uint32_t id = m.user.UserId;
    if (const int seat = SeatOf(id); seat >= 0)
        Grant(m, kMicPublic, room_id_ * 4 + uint32_t(seat), uint8_t(seat), out);
    else if (live_ == id)
        Grant(m, kMicLive, room_id_ * 4 + kLiveSlot, kLiveSlot, out);
    else if (m.private_index >= 0)
        Grant(m, m.user.State.MicState, PrivateChannel(m.private_index), kNoSlot, out);
}

// The answer is inserted at the front of out, so the reply reaches the sender before the notices
// produced along the way.
RoomCore::Out RoomCore::MicRequest(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::MicRequest>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    Out out;
    auto answer = [&](uint8_t result) {
        out.insert(out.begin(), AnswerTo(from, Encode(MicReply{result})));
        return out;
    };
    const UserRecord &u = m->user;
    const uint8_t now_on = u.State.MicState;
    // the room's channel numbers must fit the grant
    if (room_id_ * 4 + kLiveSlot >= kPrivateBase) return answer(kMicNotAllowed);
    // The next mic request of any kind uses up a private-mic invitation, whether the request
    // succeeds or not.
    const bool invited = std::exchange(m->private_invited, false);
    switch (q->Wanted) {
        case kMicPublic: {
            // A member already waiting or seated is answered granted, with no change to the order
            // or the ask timer.
            if (InMicOrder(u.UserId)) return answer(kMicGranted);
            if (IsBasic(u.UserType) || seats_.empty()) return answer(kMicNotAllowed);
            const bool unlimited = TestRight(u.RightsKey, kRightNoLimits);
            if (record_.Option(kOptManualMicOrder) && !unlimited) return answer(kMicNotAllowed);
            const int64_t now = clock_.NowMs();
            // The first ask has no cooldown. Later asks need MicGrabIntervalMs since the last
            // accepted ask: with 5000 ms, an ask 3000 ms after the previous one gets kMicTooSoon.
            // Refused asks do not move the timer.
            if (m->asked_mic && now - m->last_mic_ask_ms < int64_t(record_.MicGrabIntervalMs))
                return answer(kMicTooSoon);
            m->asked_mic = true;
            m->last_mic_ask_ms = now;
            // Leaves any live or private mic first. The member then joins at the end of the order,
            // and MicChanged may seat it at once.
            DropMic(*m, out);
            mic_order_.push_back(u.UserId);
            SetMicState(*m, kMicPublic, out);
            MicChanged(out);
            return answer(kMicGranted);
        }
        case kMicLive: {
            if (live_ == u.UserId) return answer(kMicGranted);
            if (!MayBroadcast(u)) return answer(kNoLiveRight);
            // The room has one live broadcaster at a time; the holder must leave before another
            // member can take it.
            if (live_ != 0) return answer(kLiveBusy);
            const bool was_public = DropMic(*m, out);
            live_ = u.UserId;
            SetMicState(*m, kMicLive, out);
            Grant(*m, kMicLive, room_id_ * 4 + kLiveSlot, kLiveSlot, out);
            // Leaving the public order may free a seat or move other waiters up.
            if (was_public) MicChanged(out);
            return answer(kMicGranted);
        }
        case kMicPrivateVip:
        case kMicPrivateAccepted: {
            if (now_on == q->Wanted) return answer(kMicGranted);
            // An invitation lets a member without the private-mic right open only the VIP kind.
            const bool invited_here = invited && q->Wanted == kMicPrivateVip;
            if (!invited_here && (IsBasic(u.UserType) || !TestRight(u.RightsKey, kRightPrivateMic)))
                return answer(kMicNotAllowed);
            // Marks the indexes held by others and takes the lowest free one. The member's own
            // index is not counted because DropMic below releases it, so the member may get the
            // same index again or a lower one.
            std::vector<bool> used(kPrivatePerRoom);
            for (const auto &[id, other] : members_)
                if (id != u.UserId && other.private_index >= 0) used[size_t(other.private_index)] = true;
            const auto free = std::find(used.begin(), used.end(), false);
            if (free == used.end()) return answer(kMicNotAllowed);
            const bool was_public = DropMic(*m, out);
            m->private_index = int(free - used.begin());
            SetMicState(*m, q->Wanted, out);
            Grant(*m, q->Wanted, PrivateChannel(m->private_index), kNoSlot, out);
            if (was_public) MicChanged(out);
            return answer(kMicGranted);
        }
        default: return answer(kMicNotAllowed);
    }
}

// Only leaving the public order runs MicChanged. Leaving the live or a private mic just broadcasts
// the state and revokes the grant.
RoomCore::Out RoomCore::LeaveMic(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::LeaveMic>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    if (!m) return {};
    Out out;
    if (DropMic(*m, out)) MicChanged(out);
    return out;
}

// A viewer asks to watch a member's private mic. For the VIP kind the rights decide at once. For
// the accepted kind the viewer is recorded as an asker and the owner gets the ask, which it
// answers through PrivateMicAnswer. Asks with a bad target, or aimed at oneself, get no reply.
RoomCore::Out RoomCore::PrivateMicAsk(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::PrivateMicAsk>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *viewer = Sender(from, q->UserId, q->EntryId);
    auto owner = members_.find(q->OwnerId);
    if (!viewer || owner == members_.end() || q->OwnerId == q->UserId || owner->second.private_index < 0)
        return {};
    Member &o = owner->second;
    if (o.user.State.MicState == kMicPrivateVip) {
        // nobody answers for a mic open to VIP viewers: the right decides at once
        if (!TestRight(viewer->user.RightsKey, kRightNoLimits) && !MayDo(*viewer, o, kActWatchVipMic))
            return {};
        const uint32_t channel = PrivateChannel(o.private_index);
        PrivateMicGrant g{o.user.UserId,
                          1,
                          options_.relay.addr,
                          options_.relay.port,
                          options_.relay.addr,
                          options_.relay.port,
                          channel,
                          Masked(RelayKey(RelayRole::kView, channel), viewer->ticket)};
        o.mic_viewers.insert(viewer->user.UserId);
        return {NoticeTo(viewer->peer, Encode(g))};
    }
    o.mic_askers.insert(viewer->user.UserId);
    return {NoticeTo(o.peer, Encode(room::PrivateMicAsk{viewer->user.UserId, 0, o.user.UserId}))};
}

// Only the owner of an accepted-kind private mic answers, and only for a pending asker. Erasing
// the asker means each ask can be answered once. A refusal sends a grant in which this code sets
// only OwnerId.
RoomCore::Out RoomCore::PrivateMicAnswer(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::PrivateMicAnswer>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *o = Sender(from, q->UserId, q->EntryId);
    auto viewer = members_.find(q->ViewerId);
    if (!o || viewer == members_.end() || o->user.State.MicState != kMicPrivateAccepted ||
        !o->mic_askers.erase(q->ViewerId))
        return {};
    PrivateMicGrant g;
    g.OwnerId = o->user.UserId;
    if (q->Accept) {
        const uint32_t channel = PrivateChannel(o->private_index);
        g.Accepted = 1;
        g.Addr1 = g.Addr2 = options_.relay.addr;
        g.Port1 = g.Port2 = options_.relay.port;
        g.Channel = channel;
        g.Key = Masked(RelayKey(RelayRole::kView, channel), viewer->second.ticket);
        o->mic_viewers.insert(q->ViewerId);
    }
    return {NoticeTo(viewer->second.peer, Encode(g))};
}

// States 0 and 1 come from a viewer about o's mic; state 2 comes from the owner about viewer o. In
// every case the notice goes to o, carrying both ids and the state.
RoomCore::Out RoomCore::PrivateMicLink(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::PrivateMicLink>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    auto other = members_.find(q->OtherId);
    if (!m || other == members_.end() || q->OtherId == q->UserId) return {};
    Member &o = other->second;
    switch (q->State) {
        case 0:  // watching o's mic now: only as o let it
            if (!o.mic_viewers.contains(q->UserId)) return {};
            break;
        case 1: {  // stopped watching o's mic
            // Both sets are cleared, so a pending ask is withdrawn as well. The notice goes out
            // only if either set held the viewer.
            const bool knew = o.mic_viewers.erase(q->UserId) + o.mic_askers.erase(q->UserId) > 0;
            if (!knew) return {};
            break;
        }
        case 2:  // the owner cuts a viewer off
            if (!m->mic_viewers.erase(q->OtherId)) return {};
            break;
        default: return {};
    }
    return {NoticeTo(o.peer, Encode(room::PrivateMicLink{q->UserId, 0, q->OtherId, q->State}))};
}

// Handles the invitation (type kPrivateMicInvite) and, for any other type, ending the target's
// private mic. Both need the actor's private-mic right over a target other than itself.
RoomCore::Out RoomCore::PrivateMicTarget(uint8_t type, const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<PrivateMicInvite>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *actor = Sender(from, q->UserId, q->EntryId);
    auto target = members_.find(q->TargetId);
    const bool allowed = actor && target != members_.end() && q->TargetId != q->UserId &&
                         MayDo(*actor, target->second, kActPrivateMic);
    Out out;
    if (type == msg::kPrivateMicInvite) {
        if (!actor) return {};
        // An invitation is refused unless the target is on no mic. An actor found by Sender always
        // gets an answer: 0 for sent, 1 for refused.
        const bool ok = allowed && target->second.user.State.MicState == kMicNone;
        out.push_back(AnswerTo(from, Encode(InviteReply{uint8_t(ok ? 0 : 1)})));
        if (!ok) return out;
        // This flag lets the target's next MicRequest open a VIP private mic without the
        // private-mic right.
        target->second.private_invited = true;
        out.push_back(NoticeTo(target->second.peer, EncodeAck(msg::kPrivateMicInvite)));
        ToAll(Encode(Managed{kManagedPrivateInvite, q->UserId, q->TargetId, 0}), out);
        return out;
    }
    // Ending needs a target holding a private mic. The target is taken off, told with OffMic, and
    // the room is told who ended it.
    if (!allowed || target->second.private_index < 0) return {};
    DropMic(target->second, out);
    out.push_back(NoticeTo(target->second.peer, Encode(OffMic{})));
    ToAll(Encode(Managed{kManagedPrivateEnd, q->UserId, q->TargetId, 0}), out);
    return out;
}

RoomCore::Out RoomCore::MediaSwitch(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::MediaSwitch>(body, size);
    if (!q) return {};
    std::lock_guard lock(mutex_);
    Member *m = Sender(from, q->UserId, q->EntryId);
    // Any mic state other than none counts here, including members still waiting in the public
    // order, whose flags change before they get a seat.
    if (!m || m->user.State.MicState == kMicNone) return {};
    m->user.State.PublishesVideo = q->Video ? 1 : 0;
    m->user.State.PublishesAudio = q->Audio ? 1 : 0;
    Out out;
    ToAll(Encode(UserState{q->UserId, m->user.State}), out);
    return out;
}

// Handles the three mic actions under the lock and passes the other manage actions to
// ManageMember. TargetFor decides whether the actor may apply the mic-order action to the target.
RoomCore::Out RoomCore::Manage(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = Decode<room::Manage>(body, size);
    if (!q) return {};
    if (q->Action != kManageOffOrder && q->Action != kManageOntoOrder && q->Action != kManageMicTime)
        return ManageMember(*q, from);
    std::lock_guard lock(mutex_);
    Member *actor = Sender(from, q->UserId, q->EntryId);
    Member *found =
        actor ? TargetFor(*actor, q->TargetId, kRightGroup1, kActMicOrder, {.castle = true, .self = true})
              : nullptr;
    if (!found) return {};
    Member &target = *found;
    const uint32_t id = q->TargetId;
    Out out;
    uint32_t ms = 0;
    switch (q->Action) {
        case kManageOffOrder: {
            // Takes a member out of the order or off the live broadcast. This action does not end
            // a private mic.
            if (!InMicOrder(id) && live_ != id) return {};
            const bool was_public = DropMic(target, out);
            out.push_back(NoticeTo(target.peer, Encode(OffMic{})));
            if (was_public) MicChanged(out);
            break;
        }
        case kManageOntoOrder:
            // With the manual order option, only staff and the room owner may put a member on.
            if (record_.Option(kOptManualMicOrder) && !IsStaff(actor->user.UserType) &&
                actor->user.State.RoomRole != kRoleOwner)
                return {};
            if (target.user.State.MicState != kMicNone || seats_.empty() ||
                room_id_ * 4 + kLiveSlot >= kPrivateBase)
                return {};
            // Skips the ask cooldown and the basic-type rule that MicRequest applies.
            mic_order_.push_back(id);
            SetMicState(target, kMicPublic, out);
            MicChanged(out);
            break;
        // Adds at most kMaxAddedMicMs. A waiting member's time is banked in extra_mic_ms_ and used
        // when it is seated. A seated member with a limit has its end moved later. An unlimited
        // seat is left unchanged, yet the notice still goes out.
        case kManageMicTime: {
            if (!InMicOrder(id) || q->Value == 0) return {};
            ms = std::min(q->Value, kMaxAddedMicMs);
            if (const int seat = SeatOf(id); seat < 0)
                extra_mic_ms_[id] += ms;
            else if (seats_[size_t(seat)].until_ms)
                seats_[size_t(seat)].until_ms += ms;
            break;
        }
        default: return {};  // the other actions are not the mic's
    }
    // Value carries the added time only for kManageMicTime and is 0 for the other actions.
    ToAll(Encode(Managed{q->Action, q->UserId, id, ms}), out);
    return out;
}

}  // namespace zv::server
