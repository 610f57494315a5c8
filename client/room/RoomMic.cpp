#include "client/room/RoomMic.h"

namespace zv {

std::string TRoomMic::SetMicState(uint8_t wanted, int64_t now_ms) {
    if (!session_.LoggedIn()) return "未登陆";
    const TRoomLoginParam p = session_.Param();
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
            if (asked_public_ && now_ms - last_public_ms_ < int64_t(r.MicGrabIntervalMs)) {
                const int64_t seconds = (int64_t(r.MicGrabIntervalMs) + last_public_ms_ - now_ms) / 1000;
                return "您" + std::to_string(seconds) + "秒后才能再次抢麦";
            }
            if (!session_.SendMicRequest(room::kMicPublic)) return "未登陆";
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

}  // namespace zv
