/*
 * Sends the user's own mic requests and a manager's mic actions through the room session, checking
 * the room's options, the rights key and the rights table first. Each call returns the refusal
 * text, or empty when a request went out or nothing applies. SetMicState keeps the time of the
 * last public-mic request, so repeated grabs wait the room's interval.
 */
#include "client/room/RoomMic.h"

#include <algorithm>

#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomRights.h"

namespace zv {

std::string TRoomMic::SetMicState(uint8_t wanted, int64_t now_ms) {
    if (!session_.LoggedIn()) return "未登陆";
    const TRoomLoginParam p = session_.Param();
    // Leaves the current mic before asking for another; this inner call cannot recurse again
    // because its wanted state is off, and its result is ignored.
    if (p.State.MicState != room::kMicNone && wanted != room::kMicNone) SetMicState(room::kMicNone, now_ms);
    switch (wanted) {
        case room::kMicNone:
            session_.SendLeaveMic();
            if (OnStopPublishing) OnStopPublishing();
            return {};
        case room::kMicPublic: {
            const room::RoomRecord r = session_.Room();
            if (r.Option(room::kOptManualMicOrder) && !room::TestRight(p.RightsKey, room::kRightNoLimits))
                return "房间当前设定为禁止抢麦";
            // asked_public_ skips the wait on the first grab, since last_public_ms_ starts at 0.
            // Example: interval 10000, last grab at 5000, now 8500 gives (10000+5000-8500)/1000 =
            // 6 seconds, with integer division dropping the half second.
            if (asked_public_ && now_ms - last_public_ms_ < int64_t(r.MicGrabIntervalMs)) {
                const int64_t seconds = (int64_t(r.MicGrabIntervalMs) + last_public_ms_ - now_ms) / 1000;
                return "您" + std::to_string(seconds) + "秒后才能再次抢麦";
            }
            if (!session_.SendMicRequest(room::kMicPublic)) return "未登陆";
            // The time is recorded only after the request went out, so a failed send starts no
            // wait.
            last_public_ms_ = now_ms;
            asked_public_ = true;
            return {};
        }
        case room::kMicLive: return session_.SendMicRequest(room::kMicLive) ? "" : "未登陆";
        case room::kMicPrivateVip:
        case room::kMicPrivateAccepted:
            if (!room::TestRight(p.RightsKey, room::kRightPrivateMic)) return "您没有权限开启私麦";
            return session_.SendMicRequest(wanted) ? "" : "未登陆";
        default: return {};
    }
}

std::string TRoomMic::Act(TAction action, uint32_t target) {
    if (!session_.LoggedIn()) return "未登陆";
    const TRoomLoginParam p = session_.Param();
    const auto me = session_.Member(p.UserId), them = session_.Member(target);
    // An absent member, or acting on oneself, yields an empty result without sending.
    if (!me || !them || target == p.UserId) return {};
    const std::string table = session_.RightsTable();
    const auto order = session_.MicOrder();
    const bool in_order = std::any_of(order.begin(), order.end(),
                                      [&](const room::MicOrderEntry &e) { return e.UserId == target; });
    switch (action) {
        case TAction::Invite: {
            if (!room::MayAct(table, me->User, them->User, 6)) return {};
            const uint8_t t = p.UserGroup;
            // User groups 1, 2 and 29 and the room owner may invite even when the room orders the
            // mic manually.
            if (session_.Room().Option(room::kOptManualMicOrder) && t != 1 && t != 2 && t != 29 &&
                me->User.State.RoomRole != room::kRoleOwner)
                return "房间当前设定为禁止抢麦,您没有权限执行此操作！";
            if (!in_order) session_.SendManage(room::kAddToMicOrder, target);
            return {};
        }
        case TAction::Cancel:
            // Cancelling applies to a member in the mic order or one broadcasting live.
            if (room::MayAct(table, me->User, them->User, 6) &&
                (in_order || them->User.State.MicState == room::kMicLive))
                session_.SendManage(room::kRemoveFromMicOrder, target);
            return {};
        case TAction::AddTime:
            if (room::MayAct(table, me->User, them->User, 6) && in_order)
                session_.SendManage(room::kAddMicTime, target, room::kAddedMicTimeMs);
            return {};
        case TAction::InvitePrivate:
        case TAction::CancelPrivate:
            if (room::MayAct(table, me->User, them->User, 10))
                session_.SendPrivateMicInvite(target, action == TAction::CancelPrivate);
            return {};
        case TAction::DropViewer: session_.SendPrivateMicLink(target, 2); return {};
    }
    return {};
}

}  // namespace zv
